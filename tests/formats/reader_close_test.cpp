// Readers that open RD close it again whatever the file holds: whole, cut short at any byte,
// or refused. A channel left open would hold the file and feed the next reader stale bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/gif/gif_read.h"
#include "formats/gif/gif_write.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/jpeg/jpeg_markers.h"
#include "formats/png/png_io.h"
#include "formats/psd/psd_layers.h"
#include "formats/psd/psd_read.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "movie/avi_scan.h"
#include "movie/wav_scan.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "tests/formats/psd_fixture.h"
#include "tests/support/bmp_fixture.h"
#include "tests/movie/avi_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/decoded_picture.h"

namespace {

struct Reader {
  const char* name;
  std::function<int(const std::string& path)> read;
};

// Runs every reader on every cut of the file (from nothing to all of it) and checks RD after.
void expectclosedoneverycut(const std::string& whole, const std::vector<Reader>& readers) {
  ScratchDir dir;
  ASSERT_GT(whole.size(), 16u);
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    const std::string path = dir.write("in.bin", whole.substr(0, cut));
    for (const Reader& r : readers) {
      SCOPED_TRACE(testing::Message() << r.name << " cut at " << cut << " of " << whole.size());
      testing::internal::CaptureStdout();
      const int rc = r.read(path);
      conflush();
      testing::internal::GetCapturedStdout();
      EXPECT_NE(rfclosed(), 0) << "result " << rc;
      if (cut == whole.size()) {
        EXPECT_EQ(rc, 0);
      }
    }
  }
}

class ReaderClose : public testing::Test {
 protected:
  void SetUp() override {
    channelsreset();
    keysetconsole(-1);
    keyreset();
  }
  void TearDown() override { channelsreset(); }
};

TEST_F(ReaderClose, GifReaderAndProbe) {
  ScratchDir dir;
  const int w = 5, h = 3;
  std::vector<uint8_t> r(w * h + 16), g(w * h + 16), b(w * h + 16, 9), a(w * h + 16, 255);
  for (int i = 0; i < w * h; ++i) {
    r[i] = static_cast<uint8_t>(i * 17);
    g[i] = static_cast<uint8_t>(i % 3 * 80);
  }
  const std::string path = dir.file("p.gif");
  testing::internal::CaptureStdout();
  ASSERT_EQ(gifsave(path.c_str(), w, h, r.data(), g.data(), b.data(), a.data(), 0, SaveOptions{}),
            0);
  testing::internal::GetCapturedStdout();
  auto load = [](const std::string& p, int n, int asrecorded) {
    uint8_t inuse = 0;
    PlaneBuf pr, pg, pb, pa;
    DecodedPicture pic;
    return loadgif(p.c_str(), n, asrecorded, kScriptVersionBuiltin, {&pr, &pg, &pb, &pa, &inuse},
                   pic);
  };
  expectclosedoneverycut(
      dir.read("p.gif"),
      {{"loadgif", [&](const std::string& p) { return load(p, 0, 0); }},
       {"loadgif layer 1", [&](const std::string& p) { return load(p, 1, 1); }},
       {"gifinfo", [](const std::string& p) { return gifinfo(p.c_str(), g_imginfo); }}});
}

// A small picture of a few colours, saved by saver into dir as name; the file's bytes.
template <typename Saver>
std::string savedpicture(ScratchDir& dir, const char* name, Saver saver) {
  const int w = 6, h = 4;
  std::vector<uint8_t> r(w * h + 16), g(w * h + 16), b(w * h + 16, 40), a(w * h + 16, 255);
  for (int i = 0; i < w * h; ++i) {
    r[i] = static_cast<uint8_t>(i * 9);
    g[i] = static_cast<uint8_t>(255 - i * 7);
  }
  a[3] = 0;  // one clear pixel: the PNG keeps its alpha
  const std::string path = dir.file(name);
  testing::internal::CaptureStdout();
  const int rc = saver(path.c_str(), w, h, r.data(), g.data(), b.data(), a.data(), 1, SaveOptions{});
  conflush();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  return dir.read(name);
}

TEST_F(ReaderClose, PngReaderAndProbe) {
  ScratchDir dir;
  expectclosedoneverycut(savedpicture(dir, "p.png", pngsave),
                         {{"loadpng",
                           [](const std::string& p) {
                             int32_t width = 0, height = 0;
                             uint8_t inuse = 0, alpha = 0;
                             PlaneBuf r, g, b, a;
                             return loadinto(loadpng, p.c_str(), &width, &height, &r, &g, &b, &a, &inuse,
                                            &alpha);
                           }},
                          {"pnginfo", [](const std::string& p) { return pnginfo(p.c_str(), g_imginfo); }}});
}

// The frame-size reader walks every cut; the decoder ends the program on a header the library
// cannot parse, so it reads the whole file and a refused one.
TEST_F(ReaderClose, JpegReaders) {
  ScratchDir dir;
  const std::string whole = savedpicture(dir, "p.jpg", jpgsave);
  expectclosedoneverycut(whole, {{"jpgreadsize", [](const std::string& p) {
                                    int32_t width = 0, height = 0;
                                    return jpgreadsize(width, height, p.c_str());
                                  }}});
  const auto load = [](const std::string& p) {
    int32_t width = 0, height = 0;
    uint8_t inuse = 0, alpha = 0;
    PlaneBuf r, g, b, a;
    testing::internal::CaptureStdout();
    const int32_t rc = loadinto(loadjpg, p.c_str(), &width, &height, &r, &g, &b, &a, &inuse, &alpha);
    conflush();
    testing::internal::GetCapturedStdout();
    return rc;
  };
  EXPECT_EQ(load(dir.write("whole.jpg", whole)), 0);
  EXPECT_NE(rfclosed(), 0);
  EXPECT_EQ(load(dir.write("not.jpg", "\xFF\xD9 no picture")), 2);
  EXPECT_NE(rfclosed(), 0);
}

TEST_F(ReaderClose, LayeredImageReaders) {
  using namespace psdfix;
  const std::vector<uint8_t> plane = {10, 20, 30, 40};
  Layer layer;
  layer.bottom = 2;
  layer.right = 2;
  layer.name = "one";
  for (int id : {0, 1, 2}) layer.channels.push_back({id, rawchannel(plane)});
  File f;
  f.width = 2;
  f.height = 2;
  f.resources = resource(0x0409, Bytes(8, 'x'));
  f.layers = layersection({layer});
  f.merged = rawmerged({&plane, &plane, &plane});
  const PsdReadOptions opt;
  expectclosedoneverycut(
      f.bytes(),
      {{"psdinfo", [](const std::string& p) { return psdinfo(p.c_str(), g_imginfo); }},
       {"psdplanememload",
        [&](const std::string& p) {
          DecodedPicture pic;
          PsdPlane r, g, b, a;
          return psdplanememload(p.c_str(), opt, {&r, &g, &b, &a, nullptr}, pic);
        }},
       {"psdlayermemload",
        [&](const std::string& p) {
          DecodedPicture pic;
          PsdLayerFacts facts;
          uint8_t inuse = 0;
          PsdPlane r, g, b, a;
          return psdlayermemload(p.c_str(), 1, opt, {&r, &g, &b, &a, &inuse}, pic, facts);
        }},
       {"psdchklayerbytes",
        [](const std::string& p) {
          PsdLayerScan s;
          return psdchklayerbytes(&s, p.c_str(), 1);
        }},
       {"psdchkImgResource", [](const std::string& p) {
          PsdResourceScan s;
          return psdchkImgResource(&s, p.c_str());
        }}});
}

TEST_F(ReaderClose, MovieAndSoundScans) {
  expectclosedoneverycut(expectedavi(TestPic(2, 2, 1), 2, 10.0f, false),
                         {{"aviscan", [](const std::string& p) {
                           AviScanResult out;
                           return aviscan(p.c_str(), -1, out);
                         }}});
  std::string fmt;
  le16(fmt, 1);      // PCM
  le16(fmt, 1);      // mono
  le32(fmt, 8000);   // samples per second
  le32(fmt, 16000);  // bytes per second
  le16(fmt, 2);      // block
  le16(fmt, 16);     // bits
  std::string body = "WAVEfmt ";
  le32(body, 16);
  body += fmt + "data";
  le32(body, 8);
  body += std::string(8, '\x11');
  std::string wav = "RIFF";
  le32(wav, static_cast<int64_t>(body.size()));
  expectclosedoneverycut(wav + body, {{"wavscan", [](const std::string& p) {
                                        WavScanResult out;
                                        return wavscan(p.c_str(), out);
                                      }}});
}

// The slot loader probes the kind on RD, hands a BMP on with RD open to the BMP reader and
// closes it for every other kind, known or not (plain and assigned names alike).
TEST_F(ReaderClose, SlotLoaderWhateverTheKind) {
  ScratchDir dir;
  BmpFixture bmp;
  bmp.width = 3;
  bmp.height = 2;
  bmp.pixels = std::string(2 * 12, '\x40');
  const auto load = [](const char* fields) {
    return [fields](const std::string& p) {
      const int rc = slotload(3, (p + fields).c_str(), 1, "", LoadRules{});
      slottablereset();
      return rc;
    };
  };
  for (const std::string& whole :
       {bmpfixturebytes(bmp), savedpicture(dir, "p.png", pngsave)}) {
    expectclosedoneverycut(whole, {{"slotload", load("")}, {"slotload assigned", load(";L1")}});
  }
  // A file of no known kind is refused with RD closed.
  const std::string other = dir.write("x.bin", std::string(300, 'x'));
  EXPECT_EQ(slotload(3, other.c_str(), 1, "", LoadRules{}), RESULT_NOT_READABLE);
  EXPECT_NE(rfclosed(), 0);
}

}  // namespace
