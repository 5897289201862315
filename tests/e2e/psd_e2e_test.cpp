// The real program with layered images: a PSD input probed and converted, one of its layers
// loaded into a slot and saved, the picture saved as PSD, and RLI replacing a layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/psd/psd_read.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "tests/formats/psd_fixture.h"
#include "tests/support/e2e.h"

namespace {

using Plane = std::vector<uint8_t>;

RunResult lumivane(const ScratchDir& dir, const std::vector<std::string>& args) {
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C"};
  return e2erun(e2eprogram("lumivane"), args, o);
}

psdfix::Layer layer(int top, int left, int h, int w, uint8_t v, const std::string& name) {
  psdfix::Layer l;
  l.top = top;
  l.left = left;
  l.bottom = top + h;
  l.right = left + w;
  for (int c = 0; c < 3; c++) l.channels.push_back({c, psdfix::rawchannel(Plane(size_t(w) * h, uint8_t(v + c)))});
  l.name = name;
  return l;
}

std::string twolayers() {
  psdfix::File f;
  f.width = 6;
  f.height = 5;
  Plane r(30), g(30, 7), b(30, 200);
  for (int i = 0; i < 30; i++) r[i] = uint8_t(i * 8);
  f.merged = psdfix::rawmerged({&r, &g, &b});
  f.layers = psdfix::layersection({layer(0, 0, 5, 6, 10, "back"), layer(1, 2, 3, 2, 90, "to go")});
  return f.bytes();
}

// Loads a file into slot 9 of this process.
void loadback(const ScratchDir& dir, const std::string& spec) {
  slottablereset();
  channelsreset();
  testing::internal::CaptureStdout();
  int rc = slotload(9, dir.file(spec).c_str(), 1, "", LoadRules{});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << spec;
}

TEST(PsdE2e, InputLayersSavesAndLayerReplacement) {
  ScratchDir dir;
  dir.write("in.psd", twolayers());
  dir.write("dst.psd", twolayers());
  dir.write("s.txt",
            "FA 4 \"in.psd;L2\"\n"
            "MIS 4 layer.png\n"
            "MIS 0 back.psd\n"
            "RLI dst.psd 1 in.psd 2\n"
            "VQ\n");
  RunResult r = lumivane(dir, {"s.txt", "in.psd"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("3-ch (6,5) (rgbmode=3) CT=0 IR=0 LMI="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(2 layers) "), std::string::npos);
  EXPECT_NE(r.out.find("Assigned file: "), std::string::npos);
  EXPECT_NE(r.out.find("1:dest PSD (1): dst.psd \n1:src  PSD (2): in.psd \n"), std::string::npos);

  loadback(dir, "layer.png");
  EXPECT_EQ(slotgetwidth(9), 2);
  EXPECT_EQ(slotgetheight(9), 3);
  EXPECT_EQ(g_slots.SlotPlaneR[9][0], 90);
  EXPECT_EQ(g_slots.SlotPlaneB[9][5], 92);

  loadback(dir, "back.psd");  // the merged picture through the whole run
  EXPECT_EQ(slotgetwidth(9), 6);
  EXPECT_EQ(g_slots.SlotPlaneR[9][29], 29 * 8);
  EXPECT_EQ(g_slots.SlotPlaneG[9][3], 7);

  // The replaced layer is not drawn into the merged picture: viewers and a plain FA show the
  // destination as it was.
  loadback(dir, "dst.psd");
  EXPECT_EQ(g_slots.SlotPlaneR[9][29], 29 * 8);
  EXPECT_EQ(g_slots.SlotPlaneB[9][0], 200);

  // The layer takes the source layer's name with its pixels and place.
  loadback(dir, "dst.psd;L1");
  EXPECT_STREQ(g_slots.SlotLayerName[9], "to go");
  EXPECT_EQ(g_slots.SlotPosX[9], 2);
  EXPECT_EQ(g_slots.SlotPosY[9], 1);
  EXPECT_EQ(slotgetwidth(9), 2);
  EXPECT_FALSE(dir.exists("lumtmp90.psd"));
}

// RLI goes on with the path it found each file under, not the bare name: files beside a script
// in a sub-folder, and a destination that only the output folder (the input image's) holds.
TEST(PsdE2e, LayerReplacementUsesThePathsItFound) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* dest;  // where the destination lies
    const char* src;   // where the source lies
  };
  const Case cases[] = {
      {"beside a script in a sub-folder", {"sub/s.txt"}, "sub/dst.psd", "sub/src.psd"},
      {"destination in the output folder", {"s.txt", "img/in.psd"}, "img/dst.psd", "src.psd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_directory(dir.file("img"));
    dir.write("img/in.psd", twolayers());
    dir.write(c.dest, twolayers());
    dir.write(c.src, twolayers());
    dir.write(c.args[0], "RLI dst.psd 1 src.psd 2\nVQ\n");
    RunResult r = lumivane(dir, c.args);
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    loadback(dir, std::string(c.dest) + ";L1");
    EXPECT_STREQ(g_slots.SlotLayerName[9], "to go");
    EXPECT_EQ(g_slots.SlotPosX[9], 2);
    EXPECT_EQ(slotgetwidth(9), 2);
  }
}

TEST(PsdE2e, LayerReplacementFailuresEndTheScriptAndKeepTheFile) {
  ScratchDir dir;
  dir.write("dst.psd", twolayers());
  dir.write("s.txt", "RLI dst.psd 1 none.psd 1\nVQ\n");
  RunResult r = lumivane(dir, {"s.txt"});
  EXPECT_NE(r.exitcode, 0);
  EXPECT_NE(r.out.find("Cannot find PSD file (2) : none.psd"), std::string::npos) << r.out;
  dir.write("t.txt", "RLI dst.psd 3 dst.psd 1\nVQ\n");
  r = lumivane(dir, {"t.txt"});
  EXPECT_NE(r.exitcode, 0);
  EXPECT_NE(r.out.find("Layer 3 not found.\n"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("dst.psd"), twolayers());
}

// A replacement that fails on what it reads says so on stderr too, naming the file it was
// reading; the console keeps its own line.
TEST(PsdE2e, LayerReplacementFailuresSayWhyOnStderrNamingTheFile) {
  // The merged image's compression field is 0x0100, no compression there is.
  std::string badmerged = twolayers();
  const size_t merged = badmerged.size() - (2 + 3 * 30);
  ASSERT_EQ(badmerged.substr(merged, 2), std::string("\0\0", 2));
  badmerged[merged] = 1;
  struct Case {
    const char* rli;
    const char* out;  // the console's line
    const char* err;
  };
  const std::string ptr = "(ptr:" + std::to_string(merged) + ").";
  const Case cases[] = {
      {"RLI dst.psd 3 dst.psd 1", "Layer 3 not found.\n",
       "Cannot replace layer 3 of dst.psd with layer 1 of dst.psd: dst.psd: Layer 3 not found.\n"},
      {"RLI dst.psd 1 src.psd 5", "Layer 5 not found.\n",
       "Cannot replace layer 1 of dst.psd with layer 5 of src.psd: src.psd: Layer 5 not found.\n"},
      {"RLI dst.psd 1 text.psd 1", "",
       "Cannot replace layer 1 of dst.psd with layer 1 of text.psd: text.psd: It is no PSD file.\n"},
      {"RLI bad.psd 1 src.psd 2", "Unsupported compression type: 0100 ",
       "Cannot replace layer 1 of bad.psd with layer 2 of src.psd: bad.psd: Unsupported compression "
       "type: 0100 "},
      {"RLI dst.psd 1 bad.psd 2", "Unsupported compression type: 0100 ",
       "Cannot replace layer 1 of dst.psd with layer 2 of bad.psd: bad.psd: Unsupported compression "
       "type: 0100 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rli);
    ScratchDir dir;
    dir.write("dst.psd", twolayers());
    dir.write("src.psd", twolayers());
    dir.write("bad.psd", badmerged);
    dir.write("text.psd", "not a layered image");
    dir.write("s.txt", std::string(c.rli) + "\nVQ\n");
    RunResult r = lumivane(dir, {"s.txt"});
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (std::string(c.out).starts_with("Unsupported")) {
      EXPECT_NE(r.err.find(ptr), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.read("dst.psd"), twolayers());
    EXPECT_EQ(dir.read("bad.psd"), badmerged);
  }
}

// ImageMagick's "-compress zip" stores a PSD's layer channels ZIP-compressed (its merged image
// PackBits): the merged image loads, the layer is refused, naming each channel on stderr.
TEST(PsdE2e, ZipCompressedLayerChannelsAreRefusedWithTheirNames) {
  std::string convert;
  for (const char* c : {"/usr/local/bin/convert", "/usr/bin/convert"})
    if (std::filesystem::exists(c)) convert = c;
  if (convert.empty()) GTEST_SKIP() << "no ImageMagick convert";
  ScratchDir dir;
  RunResult made = e2erun(convert, {"-size", "4x3", "xc:red", "-depth", "8", "-compress", "zip",
                                    dir.file("z.psd")});
  ASSERT_EQ(made.exitcode, 0) << made.err;
  dir.write("s.txt", "FA 1 \"z.psd\"\nMIS 1 \"merged.bmp\"\nFA 2 \"z.psd;L1\"\nVQ\n");
  RunResult r = lumivane(dir, {"s.txt"});
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("psdlayermemload Err(6)."), std::string::npos) << r.out;
  for (const char* channel : {"1 of 3 (red)", "2 of 3 (green)", "3 of 3 (blue)"}) {
    EXPECT_NE(r.err.find(std::string("Cannot read channel ") + channel +
                         " of layer 1 of z.psd: ZIP compression is not supported (type 2)\n"),
              std::string::npos)
        << r.err;
  }
  loadback(dir, "merged.bmp");
  EXPECT_EQ(slotreadr(9, 3, 2), 255);
  EXPECT_EQ(slotreadg(9, 3, 2), 0);
}

}  // namespace
