// A picture file that fails to load costs what the file held: a header that asks for a huge
// picture with little data behind it must not make the loader claim and clear its planes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/support/e2e.h"

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

// A grey PNG of w x h at depth bits whose compressed data stops (unfinished) after the given
// filtered rows: the header's picture is never filled.
std::string brokenpng(uint32_t w, uint32_t h, int depth, const std::string& rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr += static_cast<char>(depth);
  ihdr += std::string("\0\0\0\0", 4);  // grey, deflate, standard filters, not interlaced
  chunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 9);
  std::string out(rows.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
  z.avail_in = static_cast<uInt>(rows.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  chunk(png, "IDAT", out);
  chunk(png, "IEND", "");
  return png;
}

RunResult load(const ScratchDir& dir, const std::string& png) {
  dir.write("in.png", png);
  dir.write("s.txt", "FA 1 \"in.png\"\n");
  RunOptions o;
  o.cwd = dir.path();
  return e2erun(e2eprogram("lumivane"), {"s.txt"}, o);
}

TEST(LoadCostE2E, BrokenOffPngCostsWhatItsFileHeld) {
  // The same run on a picture of 4 x 4: what the program needs whatever it loads.
  ScratchDir small;
  const RunResult base = load(small, brokenpng(4, 4, 8, std::string(4 * 5, '\0')));
  ASSERT_FALSE(base.timedout);
  ASSERT_GT(base.maxrsskb, 0);

  std::mt19937 noise(7);
  std::string random(5 * 8193, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i % 8193 == 0 ? 0 : noise());
  struct Case {
    const char* name;
    std::string png;
  };
  const Case cases[] = {
      // 65535 x 4096 grey from one row of zeros: some 300 bytes that claim 256 MB a plane.
      {"one row of a huge header", brokenpng(65535, 4096, 8, std::string(65536, '\0'))},
      // Enough data to be a plausible start of such a picture (1-bit rows that do not
      // compress), which breaks off after five rows.
      {"five rows then the end", brokenpng(65535, 4096, 1, random)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const RunResult r = load(dir, c.png);
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_NE(r.out.find("Unsupported image file : in.png (FA)"), std::string::npos) << r.out;
    // Four planes of this picture are a gigabyte; the file holds a few kilobytes.
    EXPECT_LT(r.maxrsskb - base.maxrsskb, 96 * 1024) << r.out;
  }
}

}  // namespace
