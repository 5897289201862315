// Files the slot BMP writer makes, decoded by an independent reader: a small BMP parser in
// Python's standard library (struct) that knows nothing of this program. Skipped without
// python3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bmp/bmp_format.h"
#include "formats/img_probe.h"
#include "image/slot_bmp_write.h"
#include "platform/keys.h"
#include "formats/save_options.h"
#include "tests/support/e2e.h"

namespace {

// Prints "w h" and then one "r g b a" line per pixel, top row first. Follows the BMP format
// as documented: bottom-up unless the height is negative, rows padded to 4 bytes, colour
// tables of 4-byte entries, channel masks for 32-bit bit-field files.
const char* kReader = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:2] == b'BM'
off, hsize = struct.unpack_from('<II', data, 10)
w, h, planes, bits, comp = struct.unpack_from('<iiHHI', data, 18)
masks = None
if comp == 3:
    masks = struct.unpack_from('<IIII' if hsize >= 56 else '<III', data, 54)
table = []
if bits <= 8:
    start = 14 + hsize
    for i in range(1 << bits):
        b, g, r, _ = struct.unpack_from('<BBBB', data, start + 4 * i)
        table.append((r, g, b, 255))
stride = (w * bits + 31) // 32 * 4
def chan(v, m):
    if m == 0:
        return None
    shift = (m & -m).bit_length() - 1
    return (v & m) >> shift
print(w, abs(h))
for y in range(abs(h)):
    row = off + stride * (abs(h) - 1 - y if h > 0 else y)
    for x in range(w):
        if bits <= 8:
            bitpos = x * bits
            byte = data[row + bitpos // 8]
            idx = (byte >> (8 - bits - bitpos % 8)) & ((1 << bits) - 1)
            px = table[idx]
        elif bits == 24:
            b, g, r = data[row + 3 * x: row + 3 * x + 3]
            px = (r, g, b, 255)
        else:
            v, = struct.unpack_from('<I', data, row + 4 * x)
            if masks:
                a = chan(v, masks[3]) if len(masks) > 3 else None
                px = (chan(v, masks[0]), chan(v, masks[1]), chan(v, masks[2]), 255 if a is None else a)
            else:
                px = (v >> 16 & 255, v >> 8 & 255, v & 255, v >> 24)
        print(*px)
)PY";

bool havepython() { return std::system("python3 -c 1 >/dev/null 2>&1") == 0; }

TEST(SlotBmpPythonTest, IndependentReaderSeesTheSamePixels) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  ScratchDir dir;
  std::string script = dir.write("reader.py", kReader);
  imginforeset();
  keytake();
  struct Case {
    int colours;
    int8_t trans;
    int alphamode;
  } cases[] = {{2, 0, 0}, {12, 0, 0}, {60, 0, 0}, {300, 0, 0}, {300, 1, 1}, {300, 1, 3}, {300, 1, 0}};
  const int w = 7, h = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours * 10 + c.alphamode);
    std::vector<uint8_t> r(w * h + 16), g(w * h + 16), b(w * h + 16), a(w * h + 16);
    for (int i = 0; i < w * h; i++) {
      int k = (i * 13) % c.colours;
      r[i] = static_cast<uint8_t>(k * 3);
      g[i] = static_cast<uint8_t>(k / 5 * 9);
      b[i] = static_cast<uint8_t>(255 - k % 200);
      a[i] = static_cast<uint8_t>(c.trans ? i * 7 : 255);
    }
    g_bmpout.BmpAlphaMode = static_cast<uint8_t>(c.alphamode);
    std::string out = dir.file("o.bmp");
    testing::internal::CaptureStdout();
    int rc = imgsave(out.c_str(), w, h, r.data(), g.data(), b.data(), a.data(), c.trans,
                     SaveOptions{});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    std::string cmd = "python3 " + script + " " + out + " > " + dir.file("px.txt");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream px(dir.read("px.txt"));
    int pw = 0, ph = 0;
    px >> pw >> ph;
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    for (int i = 0; i < w * h; i++) {
      int pr, pg, pb, pa;
      px >> pr >> pg >> pb >> pa;
      ASSERT_TRUE(px) << i;
      EXPECT_EQ(pr, r[i]) << i;
      EXPECT_EQ(pg, g[i]) << i;
      EXPECT_EQ(pb, b[i]) << i;
      if (c.trans) {
        EXPECT_EQ(pa, a[i]) << i;
      }
    }
  }
  bmpoutreset();
}

}  // namespace
