// The real program with plug-ins: SP in scripts and in the settings file, pictures a plug-in
// reads, names inside archives for slots, includes and sub-process scripts, and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/linked_program.h"
#include "tests/support/tar_fixture.h"

namespace {

const std::string kPpm = std::string("P6 2 1 255\n") + std::string("\xFF\x80\x00\x01\x02\x03", 6);
const std::string kPgm = std::string("P5\n3 1\n255\n") + std::string("\x00\x64\xC8", 3);

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Plug-ins named bare are found beside the real program, not beside its link.
class PluginE2e : public LinkedProgramTest {
 protected:
  // "R,G,B" of a pixel of a picture the program wrote, read back into slot 9 here.
  std::string pixel(const std::string& name, int x, int y) {
    slottablereset();
    channelsreset();
    testing::internal::CaptureStdout();
    const int rc = slotload(9, dir.file(name).c_str(), 0, "", LoadRules{});
    testing::internal::GetCapturedStdout();
    if (rc != 0) return "load " + std::to_string(rc);
    return std::to_string(slotreadr(9, x, y)) + "," + std::to_string(slotreadg(9, x, y)) + "," +
           std::to_string(slotreadb(9, x, y));
  }
};

TEST_F(PluginE2e, ScriptsLoadPluginsAndTheirPictures) {
  dir.write("p.ppm", kPpm);
  dir.write("g.pgm", kPgm);
  dir.write("s.txt",
            "SP \"plugin_ppm.so\"\nSP \"plugin_tar.so\"\nSP \"plugin_ppm.so\"\n"
            "FA 1 \"p.ppm\"\nMIS 1 \"p.bmp\"\nFA 2 \"g.pgm\"\nMIS 2 \"g.bmp\"\nVQ\n");
  RunResult r = run({"s.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "SP \"plugin_ppm.so\"(I) .ppm .pgm .pnm \n")) << r.out;
  EXPECT_TRUE(has(r.out, "SP \"plugin_tar.so\"(A) .tar \n")) << r.out;
  EXPECT_EQ(pixel("p.bmp", 0, 0), "255,128,0");
  EXPECT_EQ(pixel("p.bmp", 1, 0), "1,2,3");
  EXPECT_EQ(pixel("g.bmp", 1, 0), "100,100,100");
  EXPECT_EQ(pixel("g.bmp", 2, 0), "200,200,200");
}

TEST_F(PluginE2e, ArchivesServeSlotsIncludesAndSubprocesses) {
  BmpFixture f;
  f.width = 1;
  f.height = 1;
  f.pixels = std::string("\x30\x20\x10\0", 4);
  dir.write("outer.tar", tarof({{"inner.tar", tarof({{"q.bmp", bmpfixturebytes(f)}})}}));
  dir.write("a.tar", tarof({{"p.ppm", kPpm},
                            {"inc.txt", "MIS 1 \"from-include.bmp\"\n"},
                            {"child.txt", "OTN \"child-ran.txt\"\nOT \"yes\"\nVQ\n"}}));
  dir.write("s.txt",
            "SP \"plugin_ppm.so\"\nSP \"plugin_tar.so\"\n"
            "FA 1 \"a.tar;p.ppm\"\nFA 2 \"outer.tar;inner.tar;q.bmp\"\nMIS 2 \"q-out.bmp\"\n"
            "IS \"a.tar;inc.txt\"\nES \"a.tar;child.txt\"\nVQ\n");
  RunResult r = run({"s.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(pixel("from-include.bmp", 1, 0), "1,2,3");
  EXPECT_EQ(pixel("q-out.bmp", 0, 0), "16,32,48");
  EXPECT_TRUE(has(r.out, "(proc")) << r.out;
  // The child runs on its own; give it time to write.
  for (int i = 0; i < 200 && dir.read("child-ran.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dir.read("child-ran.txt"), "yes");
  EXPECT_TRUE(dir.exists("child.txt"));  // the extracted copy is what ran
}

TEST_F(PluginE2e, AMemberNeverReplacesADifferentFileOfTheUser) {
  BmpFixture f;
  f.width = 1;
  f.height = 1;
  f.pixels = std::string("\x30\x20\x10\0", 4);
  const std::string member = bmpfixturebytes(f);
  dir.write("a.tar", tarof({{"q.bmp", member}}));
  // The script reads the extracted copy by its name too.
  dir.write("s.txt",
            "SP \"plugin_tar.so\"\nFA 1 \"a.tar;q.bmp\"\nFA 2 \"q.bmp\"\nMIS 2 \"out.bmp\"\nVQ\n");
  f.pixels = std::string("\x01\x02\x03\0", 4);
  const std::string mine = bmpfixturebytes(f);
  struct Case {
    const char* what;
    std::string before;  // q.bmp before the run ("" none)
    int exitcode;
    std::string after;
  };
  const Case cases[] = {
      {"none", "", 0, member},
      {"the same bytes", member, 0, member},
      {"a picture of the user's", mine, 2, mine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.file("q.bmp").c_str());
    std::remove(dir.file("out.bmp").c_str());
    if (!c.before.empty()) dir.write("q.bmp", c.before);
    RunResult r = run({"s.txt"});
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_EQ(dir.read("q.bmp"), c.after);
    if (c.exitcode == 0) {
      EXPECT_EQ(pixel("out.bmp", 0, 0), "16,32,48");
    } else {
      EXPECT_TRUE(has(r.out, "q.bmp: a different file of that name is already there.")) << r.out;
      EXPECT_FALSE(dir.exists("out.bmp"));
    }
  }
}

TEST_F(PluginE2e, PluginsThatCannotLoad) {
  struct Case {
    std::string plugin;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing.so", ":Cannot find (missing.so).\n"},
      {"plugin_ppm_noinfo.so", "Cannot find function GetPluginInfo in SPI.\n"},
      {"plugin_ppm_xn.so", "Cannot use plug-in of type 00XN.\n"},
  };
  for (const Case& c : cases) {
    dir.write("s.txt", "SP \"" + c.plugin + "\"\nVQ\n");
    RunResult r = run({"s.txt"});
    EXPECT_EQ(r.exitcode, 2) << c.plugin << r.out;
    EXPECT_TRUE(has(r.out, c.message)) << c.plugin << r.out;
    EXPECT_TRUE(has(r.out, "\nCannot initialize plugin : " + c.plugin)) << r.out;
  }
}

TEST_F(PluginE2e, SettingsFileLoadsPluginsBeforeArgumentsAreSorted) {
  dir.write("vudodo.ini", "SP \"plugin_ppm.so\"\r\nSP \"missing.so\"\r\n");
  dir.write("p.ppm", kPpm);
  dir.write("s.txt", "MIS 0 \"input.bmp\"\nVQ\n");
  RunResult r = run({"s.txt", "p.ppm"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "SPI supported: 3\n  .ppm .pgm .pnm \n")) << r.out;
  EXPECT_TRUE(has(r.out, "Img File(s): 1")) << r.out;
  EXPECT_TRUE(has(r.out, ":Cannot find (missing.so).\n")) << r.out;  // and the run goes on
  EXPECT_EQ(pixel("input.bmp", 0, 0), "255,128,0");
}

TEST_F(PluginE2e, APluginPictureIsTheInputImageOfARun) {
  // The script reads no slot: the saved picture is the input filtered pixel by pixel, exactly
  // as the same picture given as a BMP.
  const std::string rgb("\xFF\x80\x00\x30\x60\x90\xC8\x64\x32", 9);
  dir.write("vudodo.ini", "SP \"plugin_ppm.so\"\r\n");
  dir.write("p.ppm", "P6 3 1 255\n" + rgb);
  BmpFixture same;
  same.width = 3;
  for (size_t i = 0; i < rgb.size(); i += 3) same.pixels += {rgb[i + 2], rgb[i + 1], rgb[i]};
  same.pixels.resize(12, '\0');
  dir.write("q.bmp", bmpfixturebytes(same));
  dir.write("s.txt", "FI\nBS\n");
  for (const char* input : {"p.ppm", "q.bmp"}) {
    RunResult r = run({"s.txt", input});
    ASSERT_EQ(r.exitcode, 0) << input << r.out << r.err;
    EXPECT_TRUE(has(r.out, "SPI supported: 3\n  .ppm .pgm .pnm \n")) << r.out;
  }
  EXPECT_EQ(pixel("p-hs0000.bmp", 0, 0), "255,128,0");
  for (int x = 0; x < 3; x++) EXPECT_EQ(pixel("p-hs0000.bmp", x, 0), pixel("q-hs0000.bmp", x, 0));
}

// A grey map whose top row is white has 0xFF, a JPEG's lead byte, at offset 128: still the
// plug-in's picture, converted like any other.
TEST_F(PluginE2e, APluginPictureWithAWhiteTopRowIsConverted) {
  dir.write("vudodo.ini", "SP \"plugin_ppm.so\"\r\n");
  dir.write("w.pgm", "P5\n200 2\n255\n" + std::string(200, '\xFF') + std::string(200, '\x40'));
  dir.write("s.txt", "FI\nBS\n");
  RunResult r = run({"s.txt", "w.pgm"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(pixel("w-hs0000.bmp", 120, 0), "255,255,255");
  EXPECT_EQ(pixel("w-hs0000.bmp", 120, 1), "64,64,64");
}

}  // namespace
