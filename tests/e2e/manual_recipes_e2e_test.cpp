// The recipes the manual gives a newcomer, run as it shows them: flattening a transparent
// picture onto a colour, opaque thumbnails, the input's layer count, how $c moves from argument
// to argument and how options apply, the remainder without a % operator, a batch into a
// sub-folder and a movie from frames. Each checks the pixels or the text the manual promises,
// so a change that makes the manual wrong fails here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/png/png_io.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/e2e.h"

namespace {

using Px = std::array<int, 4>;

struct Png {
  int32_t w = 0, h = 0;
  std::vector<Px> px;  // row by row
};

Png readpng(const std::string& path) {
  Png p;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  if (loadinto(loadpng, path.c_str(), &p.w, &p.h, &r, &g, &b, &a, &inuse, &alpha) != 0) return {};
  for (int32_t i = 0; i < p.w * p.h; ++i) p.px.push_back({r.get()[i], g.get()[i], b.get()[i], a.get()[i]});
  return p;
}

RunResult run(const ScratchDir& dir, const std::vector<std::string>& args) {
  RunResult r = e2erun(e2eprogram("lumivane"), args,
                       {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen", "LC_ALL=C"}});
  EXPECT_FALSE(r.timedout);
  return r;
}

// A 3 x 1 red picture: opaque, half see-through (alpha 128), fully transparent.
void writeredfade(const ScratchDir& dir) {
  dir.write("mk.txt",
            "MCP 1 3,1 255,0,0 255\n"
            "MCP 2 1,1 255,0,0 128\n"
            "MCP 3 1,1 255,0,0 0\n"
            "CI 1 1,0 2 0,0 0,0 0\n"
            "CI 1 2,0 3 0,0 0,0 0\n"
            "MIS 1 \"fade.png\"\n"
            "VQ\n");
  RunResult r = run(dir, {"mk.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
}

// BC before FI is what see-through pixels are mixed with; after FI it is only added to every
// pixel; BL alone is never added back at output.
TEST(ManualRecipesE2E, WhereTheBackgroundColourStandsDecidesTheFlattening) {
  struct Case {
    const char* what;
    const char* lines;
    Px opaque, half, clear;
  };
  const Case cases[] = {
      {"BC before FI mixes", "BC 0,0,255\nFI\n", {255, 0, 0, 255}, {128, 0, 127, 255}, {0, 0, 255, 255}},
      {"BC after FI adds", "FI\nBC 0,0,255\n", {255, 0, 255, 255}, {128, 0, 255, 255}, {0, 0, 255, 255}},
      {"BL alone darkens", "BL 255,255,255\nFI\n", {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeredfade(dir);
    dir.write("flat.txt", std::string("QL 0\nG 1\n") + c.lines + "OFN \"%sb0-flat.png\"\nBS\n");
    RunResult r = run(dir, {"flat.txt", "fade.png"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const Png p = readpng(dir.file("fade-flat.png"));
    ASSERT_EQ(p.px.size(), 3u);
    EXPECT_EQ(p.px[0], c.opaque);
    EXPECT_EQ(p.px[1], c.half);
    EXPECT_EQ(p.px[2], c.clear);
  }
}

// A loaded picture's background is see-through, and scaling reads it beyond the edge: FE on
// the source (or MPFA 255 on the copy) gives an opaque thumbnail, FE on the copy does not.
TEST(ManualRecipesE2E, OpaqueThumbnailsNeedFeBeforeTheScaling) {
  struct Case {
    const char* what;
    const char* before;
    const char* after;
    bool opaque;
  };
  const Case cases[] = {
      {"nothing", "", "", false},
      {"FE on the source", "FE 2\n", "", true},
      {"FE on the copy", "", "FE 3\n", false},
      {"MPFA on the copy", "", "MPFA 3 255\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("th.txt", std::string("MCP 1 9,7 200,100,50 255\nMIS 1 \"src.png\"\nFA 2 \"src.png\"\n") +
                            c.before + "ISC 2 3 0.5\n" + c.after + "MIS 3 \"thumb.png\"\nVQ\n");
    RunResult r = run(dir, {"th.txt"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const Png p = readpng(dir.file("thumb.png"));
    ASSERT_EQ(p.w, 5);
    ASSERT_EQ(p.h, 4);
    int seethrough = 0;
    for (const Px& x : p.px) seethrough += x[3] != 255;
    if (c.opaque) {
      EXPECT_EQ(seethrough, 0);
    } else {
      EXPECT_GT(seethrough, 0);
      EXPECT_LT(p.px[0][3], 255) << "the corner mixes with the see-through background";
    }
  }
}

// $lyrs is the layer count of the input image (frames of a movie, layers of a PSD, 0 for a
// PNG); a file loaded with FA leaves it as it is.
TEST(ManualRecipesE2E, LayerCountIsTheInputImages) {
  ScratchDir dir;
  dir.write("mk.txt",
            "MCP 1 8,6 0,0,0 0\n"
            "MCP 2 4,2 240,120,40 255\n"
            "CI 1 2,2 2 0,0 3,1 0\n"
            "MIS 1 \"layer.psd\"\n"
            "MIS 2 \"plain.png\"\n"
            "$1=0\n"
            "RE 3\n"
            "  MIS 2 \"movie.avi;FR%$1\"\n"
            "  $1+=1\n"
            "@\n"
            "VQ\n");
  RunResult r = run(dir, {"mk.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  dir.write("count.txt",
            "OTN \"count.csv\"\n"
            "OT \"#d,\",$lyrs\n"
            "FA 1 \"layer.psd\"\n"
            "FA 2 \"movie.avi;FR1\"\n"
            "OT \"#d\",$lyrs\n"
            "VQ\n");
  const std::pair<const char*, const char*> cases[] = {
      {"movie.avi", "3,3"}, {"layer.psd", "1,1"}, {"plain.png", "0,0"}};
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    r = run(dir, {"count.txt", input});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(dir.read("count.csv"), want);
    std::remove(dir.file("count.csv").c_str());
  }
}

// Within a pass each run that draws adds 1 to $c for the next argument (a run that VQ ends
// does not); -F, -T and -S hold for the whole line, -C and -$n=v from where they stand.
TEST(ManualRecipesE2E, CounterAndOptionsAcrossArguments) {
  ScratchDir dir;
  for (const char* name : {"a", "b"}) {
    dir.write(std::string(name) + ".txt", std::string("S 4,4\nOTAN \"log.txt\"\nOT \"") + name +
                                              "#d:#g|\",$c,$5\n");
    dir.write(std::string(name) + "q.txt", std::string("OTAN \"log.txt\"\nOT \"") + name +
                                               "q#d:#g|\",$c,$5\nVQ\n");
  }
  struct Case {
    std::vector<std::string> args;
    const char* log;
  };
  const Case cases[] = {
      {{"a.txt", "b.txt"}, "a0:0|b1:0|"},
      {{"aq.txt", "bq.txt"}, "aq0:0|bq0:0|"},
      {{"aq.txt", "-F3", "-T4", "bq.txt"}, "aq3:0|bq3:0|aq4:0|bq4:0|"},
      {{"-C5", "a.txt", "-C7", "b.txt"}, "a5:0|b7:0|"},
      {{"aq.txt", "-C5", "bq.txt"}, "aq5:0|bq5:0|"},
      {{"aq.txt", "-$5=2", "bq.txt"}, "aq0:0|bq0:2|"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    std::remove(dir.file("log.txt").c_str());
    RunResult r = run(dir, c.args);
    ASSERT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(dir.read("log.txt"), c.log);
  }
}

// % is no operator in an expression; the remainder comes from the %= assignment.
TEST(ManualRecipesE2E, RemainderByAssignmentOnly) {
  ScratchDir dir;
  dir.write("mod.txt", "OTN \"mod.csv\"\n$1=7\n$1%=3\n$2=-7\n$2%=3\nOT \"#g,#g\",$1,$2\nVQ\n");
  RunResult r = run(dir, {"mod.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(dir.read("mod.csv"), "1,2");

  dir.write("op.txt", "$1=7%3\nVQ\n");
  r = run(dir, {"op.txt"});
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_NE(r.out.find("Unexpected command or string : %"), std::string::npos) << r.out;
}

// Output names go beside the input picture and the program makes no folder: a batch into a
// missing sub-folder writes nothing, makes no folder, goes on with the next picture and ends
// with exit code 4; once the folder is there, each picture lands in it at half its size, its
// edge as opaque as its middle (FE before the scaling).
TEST(ManualRecipesE2E, BatchIntoASubFolderNeedsTheFolder) {
  ScratchDir dir;
  dir.write("mk.txt",
            "MCP 1 8,6 200,100,50 255\nMIS 1 \"a.png\"\n"
            "MCP 2 6,4 10,20,30 255\nMIS 2 \"b.png\"\nVQ\n");
  RunResult r = run(dir, {"mk.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  dir.write("web.txt", "QL 0\nG 1\nFE 0\nSF $x/2,$y/2\nAM 0\nFI 0\nOFN \"web/%sb0.png\"\nBS\n");

  r = run(dir, {"web.txt", "a.png", "b.png"});
  EXPECT_EQ(r.exitcode, 4) << r.out;
  EXPECT_FALSE(dir.exists("web"));
  for (const char* name : {"web/a.png", "web/b.png"})
    EXPECT_NE(r.out.find(std::string("Cannot save ") + name + ": No such file or directory"),
              std::string::npos)
        << name << "\n" << r.out;

  ASSERT_TRUE(std::filesystem::create_directory(dir.file("web")));
  r = run(dir, {"web.txt", "a.png", "b.png"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const Png a = readpng(dir.file("web/a.png")), b = readpng(dir.file("web/b.png"));
  EXPECT_EQ(a.w, 4);
  EXPECT_EQ(a.h, 3);
  EXPECT_EQ(b.w, 3);
  EXPECT_EQ(b.h, 2);
  const Png source = readpng(dir.file("a.png"));
  ASSERT_FALSE(source.px.empty());
  for (const Px& x : a.px) EXPECT_EQ(x, source.px[0]);
}

// $c counts on from picture to picture, so a movie named by OFN takes the pictures as frames in
// the order they are named; a picture of another size is refused and the run ends with 4.
TEST(ManualRecipesE2E, MovieFromFramesKeepsTheirOrder) {
  ScratchDir dir;
  dir.write("mk.txt",
            "MCP 1 6,4 250,0,0 255\nMIS 1 \"f1.png\"\n"
            "MCP 1 6,4 0,250,0 255\nMIS 1 \"f2.png\"\n"
            "MCP 1 6,4 0,0,250 255\nMIS 1 \"f3.png\"\n"
            "MCP 1 5,4 9,9,9 255\nMIS 1 \"odd.png\"\nVQ\n");
  RunResult r = run(dir, {"mk.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  dir.write("clip.txt", "QL 0\nG 1\nFI\nFPS 2\nOFN \"clip.avi\"\nBS\n");
  r = run(dir, {"clip.txt", "f3.png", "f1.png", "f2.png"});
  ASSERT_EQ(r.exitcode, 0) << r.out;

  dir.write("back.txt",
            "$1=0\nRE 3\n  FA 1 \"clip.avi;FR%$1\"\n  MIS 1 \"back%d.png\",$1\n  $1+=1\n@\nVQ\n");
  r = run(dir, {"back.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const char* order[] = {"f3.png", "f1.png", "f2.png"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(order[k]);
    const Png want = readpng(dir.file(order[k]));
    const Png got = readpng(dir.file("back" + std::to_string(k) + ".png"));
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    for (size_t i = 0; i < want.px.size(); ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(got.px[i][c], want.px[i][c]) << "pixel " << i;
  }

  std::remove(dir.file("clip.avi").c_str());
  r = run(dir, {"clip.txt", "f1.png", "odd.png", "f2.png"});
  EXPECT_EQ(r.exitcode, 4);
  EXPECT_NE(r.out.find("Different image size"), std::string::npos) << r.out;
}

}  // namespace
