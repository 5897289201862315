// Conversions that keep pixels: with quantisation off and gamma 1, a script of FI (the input
// pixel) or FI 0 (slot 0, the same image) gives back every pixel of a random 8-bit picture,
// read from BMP or PNG and written as BMP or PNG.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/png/png_io.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/decoded_picture.h"

namespace {

constexpr int32_t kW = 23, kH = 17;  // odd sizes: rows of a BMP carry padding

struct Picture {
  std::vector<uint8_t> r, g, b;
};

Picture randompicture(unsigned seed) {
  std::mt19937 rng(seed);
  Picture p;
  for (int i = 0; i < kW * kH; ++i) {
    p.r.push_back(static_cast<uint8_t>(rng()));
    p.g.push_back(static_cast<uint8_t>(rng()));
    p.b.push_back(static_cast<uint8_t>(rng()));
  }
  // The extremes, where a level too high or too low shows first.
  p.r[0] = p.g[0] = p.b[0] = 0;
  p.r[1] = p.g[1] = p.b[1] = 255;
  p.r[2] = 254, p.g[2] = 1, p.b[2] = 128;
  return p;
}

std::string bmpof(const Picture& p) {
  BmpFixture f;
  f.width = kW;
  f.height = kH;
  f.bits = 24;
  for (int y = kH - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < kW; ++x) {
      const int i = y * kW + x;
      row += static_cast<char>(p.b[i]);
      row += static_cast<char>(p.g[i]);
      row += static_cast<char>(p.r[i]);
    }
    row.resize((row.size() + 3) & ~size_t{3}, '\0');
    f.pixels += row;
  }
  return bmpfixturebytes(f);
}

// The picture of a 24-bit bottom-up BMP; empty when the file is not one of kW x kH.
Picture readbmp(const std::string& f) {
  Picture p;
  if (f.size() < 54 || bmpget32(f, 18) != kW || bmpget32(f, 22) != kH || bmpget16(f, 28) != 24)
    return p;
  const size_t off = bmpget32(f, 10), stride = (kW * 3 + 3) & ~3;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t at = off + (kH - 1 - y) * stride + x * 3;
      p.b.push_back(static_cast<uint8_t>(f[at]));
      p.g.push_back(static_cast<uint8_t>(f[at + 1]));
      p.r.push_back(static_cast<uint8_t>(f[at + 2]));
    }
  }
  return p;
}

Picture readpng(const std::string& path) {
  Picture p;
  int32_t w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  if (loadinto(loadpng, path.c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha) != 0 || w != kW || h != kH)
    return p;
  p.r.assign(r.get(), r.get() + kW * kH);
  p.g.assign(g.get(), g.get() + kW * kH);
  p.b.assign(b.get(), b.get() + kW * kH);
  return p;
}

int differences(const Picture& a, const Picture& b) {
  if (a.r.size() != b.r.size()) return -1;
  int n = 0;
  for (size_t i = 0; i < a.r.size(); ++i) n += a.r[i] != b.r[i] || a.g[i] != b.g[i] || a.b[i] != b.b[i];
  return n;
}

TEST(ConvertE2E, FillFromTheInputKeepsEveryPixel) {
  for (const char* in : {"in.bmp", "in.png"}) {
    for (const char* fill : {"FI", "FI 0"}) {
      for (const char* out : {"out.bmp", "out.png"}) {
        SCOPED_TRACE(std::string(in) + " " + fill + " " + out);
        ScratchDir dir;
        const Picture p = randompicture(7);
        if (std::string(in) == "in.bmp") {
          dir.write(in, bmpof(p));
        } else {
          ASSERT_EQ(pngsave(dir.file(in).c_str(), kW, kH, p.r.data(), p.g.data(), p.b.data(),
                            nullptr, 0, SaveOptions{}),
                    0);
        }
        dir.write("s.txt", std::string("QL 0\nG 1\n") + fill + "\nOFN \"" + out + "\"\nBS\n");
        RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt", in},
                             {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
        ASSERT_FALSE(r.timedout);
        ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
        const Picture got = std::string(out) == "out.bmp" ? readbmp(dir.read(out))
                                                          : readpng(dir.file(out));
        EXPECT_EQ(differences(p, got), 0) << r.out;
      }
    }
  }
}

}  // namespace
