// Escape expansion: control characters, four-digit values, number formats, buffer limits,
// and the dot segments of paths.
#include "script/escapes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "app/run_loop.h"
#include "app/startup.h"
#include "executor/run_frame.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/script/expr_fixture.h"

namespace {

class EscapeTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    g_script.CCounter = 7;
    g_script.VarStore[12] = 3.96f;
    g_script.VarStore[13] = -37.0f;
    g_keys.LastKey = 65;
  }
  void TearDown() override {
    g_keys.LastKey = 0;
    ExprFixture::TearDown();
  }
  struct Expansion {
    int rc;
    std::string text;
    std::string printed;
  };
  // Expands `src` with escape e into a buffer of `len` bytes; `values` is the script text the
  // number escapes read their values from.
  Expansion expand(int e, const std::string& src, const std::string& values = "",
                int len = 1024) {
    source(values);
    std::string buffer(static_cast<size_t>(len) + 16, '\x7f');
    Expansion r;
    testing::internal::CaptureStdout();
    r.rc = screxpandesc(e, buffer.data(), len, src.c_str());
    conflush();
    r.printed = testing::internal::GetCapturedStdout();
    // Nothing is ever written past the given capacity.
    for (size_t i = static_cast<size_t>(len); i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], '\x7f') << "byte " << i << " written past the buffer";
    }
    r.text = buffer.c_str();
    return r;
  }
  // A table of '#' expansions that succeed: each gives `text` and its length plus one.
  struct TextCase {
    const char* src;
    const char* text;
  };
  void expecttexts(std::span<const TextCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.src);
      Expansion r = expand('#', c.src);
      EXPECT_EQ(r.text, c.text);
      EXPECT_EQ(r.rc, static_cast<int>(std::strlen(c.text)) + 1);
    }
  }
};

TEST_F(EscapeTest, Simple) {
  const TextCase cases[] = {
      {"a##b", "a#b"},
      {"#q", "\""},
      {"#r#n", "\r\n"},
      {"#t#z", "\t\x1a"},
      {"#5", "5"},
      {"#+#-#.", "+-."},
      {"#x", "#x"},
      {"#mx", "#mx"},
      {"end#", "end#"},
      {"frame#$c", "frame0007"},
      {"key#$k", "key0065"},
      {"#$z", "0000z"},
      {"#$12", "0004"},   // 3.96 + 0.1 truncates to 4
      {"#$13", "0036"},   // -36.9 truncates to -36: four digits of the absolute value
      {"#$123456", "3456"},  // no such variable: the number itself, four digits
      {"%$c", "%$c"},     // another escape character is plain text
      {"\x82#\x82\xa0", "\x82#\x82\xa0"},  // an E inside a double-byte character is no escape
  };
  expecttexts(cases);
  Expansion r = expand('%', "a%%b%$c%n");
  EXPECT_EQ(r.text, "a%b0007\n");
}

TEST_F(EscapeTest, NumberFormats) {
  struct Case {
    int e;
    const char* src;
    const char* values;
    const char* text;
  };
  const Case cases[] = {
      {'#', "v=#f6.2", "3.14159", "v= 3.14"},  // two leading blanks, one dropped
      {'#', "n=#d", "2.5", "n=3"},
      {'#', "n=#d", "-2.5", "n=-2"},
      {'#', "#X4", "255", " FF"},
      {'#', "#X", "-1", "FFFFFFFF"},
      {'#', "#g", "0.5", "0.5"},
      {'#', "#f", "1", "1.000000"},
      {'#', "#d+3!", "5", "+5!"},     // '+' is a format character with '#'
      {'%', "%d+3", "5", "5+3"},      // ...but not with '%'
      {'#', "#d03", "7", "007"},
      {'#', "a#db#dc", "1, 2", "a1b2c"},  // values follow the string like a format's arguments
      {'#', "#f.1x", "2.25", "2.2x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    Expansion r = expand(c.e, c.src, c.values);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.rc, static_cast<int>(std::strlen(c.text)) + 1);
  }
}

TEST_F(EscapeTest, NumberFormatFailures) {
  struct Case {
    const char* src;
    const char* values;
    const char* printed;
    const char* text;  // what was expanded before the failure
  };
  const Case cases[] = {
      {"a#f50", "1", "\nToo long format assigned: %50f.", "a"},
      {"#d-41", "1", "\nToo long format assigned: %-41d.", ""},
      {"#f00000000000001", "1", "\nToo long format assigned: %00000000000001f.", ""},
      {"x#d", "", "\n#-assigned parameter not found.", "x"},
      {"#f1.2.3", "1", "\nBad format assigned: %1.2.3f.", ""},
      // A precision that passes the width test but makes a text no escape can hold.
      {"#f.300", "1", "\nFormatted number too long (>259): %.300f.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    Expansion r = expand('#', c.src, c.values);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.text, c.text);
    EXPECT_NE(r.printed.find(c.printed), std::string::npos) << r.printed;
  }
  // Precision 250 fits and is appended whole.
  Expansion r = expand('#', "#f.250", "1");
  EXPECT_EQ(r.rc, 253);
  EXPECT_EQ(r.text, "1." + std::string(250, '0'));
}

TEST_F(EscapeTest, FullOutputIsCutQuietly) {
  // The output fails as soon as it holds len - 1 bytes, terminated there; the caller says what
  // that means for it, the expansion prints nothing.
  Expansion r = expand('#', "abc", "", 4);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.text, "abc");
  EXPECT_EQ(r.printed, "");
  r = expand('#', "ab", "", 4);
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(r.text, "ab");
  r = expand('#', "#$c#$c#$c", "", 8);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.text, "0007000");
  r = expand('#', "#f.200", "1", 20);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.text.size(), 19u);
  r = expand('#', "x", "", 1);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.text, "");
}

TEST_F(EscapeTest, HashAndPctShowChangedTexts) {
  source("");
  char out[64];
  testing::internal::CaptureStdout();
  EXPECT_EQ(screxpandhash(out, "f#$c", 64), 6);
  EXPECT_EQ(screxpandpct(out, "plain", 64), 6);
  conflush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " (=> \"f0007\") ");
}

class SlotEscapeTest : public EscapeTest {
 protected:
  void SetUp() override {
    EscapeTest::SetUp();
    for (int n : {1, 2, 3, 4}) clearslot(n);
    g_srcreader.ScriptDir.clear();
  }
  void TearDown() override {
    if (before_[0] != '\0') {
      EXPECT_EQ(chdir(before_), 0);
    }
    for (int n : {1, 2, 3, 4}) clearslot(n);
    g_srcreader.ScriptDir.clear();
    EscapeTest::TearDown();
  }
  static void clearslot(int n) {
    g_slots.SlotFileName[n][0] = '\0';
    g_slots.SlotFileNameSet[n] = 0;
    g_slots.SlotLayerName[n][0] = '\0';
  }
  static void setname(int n, const std::string& name) {
    std::snprintf(g_slots.SlotFileName[n], kSlotFileNameSize, "%s", name.c_str());
    g_slots.SlotFileNameSet[n] = 255;
  }
  // Makes the scratch folder's w (holding an empty s.txt) the current directory until the test
  // ends; returns the scratch folder's real path.
  std::string enterw() {
    dir.write("w/s.txt", "");
    char real[PATH_MAX];
    EXPECT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_NE(getcwd(before_, sizeof before_), nullptr);
    EXPECT_EQ(chdir((std::string(real) + "/w").c_str()), 0);
    return real;
  }

 private:
  char before_[PATH_MAX] = {};
};

// Names stored with either separator are shown with '/'.
TEST_F(SlotEscapeTest, FileNamesAndDirectories) {
  setname(1, "C:\\pics\\a.bmp");
  setname(2, ".\\sub/b.png");
  g_srcreader.ScriptDir = "C:\\work\\";
  const TextCase cases[] = {
      {"#sa1", "C:/pics/a.bmp"},
      {"#si1!", "C:/pics/a.bmp!"},
      {"#pp1", "C:/pics"},
      {"#pa1", "C:/pics/"},
      {"#sa3", ""},                   // no file name
      {"#pa3", ""},
      {"x#sa300y", "xy"},             // no such slot
      {"#spa1", "C:/pics/a.bmp"},  // a later modifier replaces an earlier one
      {"#sar1", "r1"},                // out of order: not a modifier (slot 0 has no name)
      {"%sa1", "%sa1"},               // another escape character
  };
  expecttexts(cases);
  Expansion r = expand('%', "%pp1");
  EXPECT_EQ(r.text, "C:/pics");
  setname(1, "/home/u/pics/a.bmp");
  EXPECT_EQ(expand('#', "#sa1").text, "/home/u/pics/a.bmp");
  EXPECT_EQ(expand('#', "#pp1").text, "/home/u/pics");
}

// A slot keeps the name its file was opened by, which FA has already given the script's folder:
// a relative one counts from the working folder, so the absolute forms start there whatever
// folder the script is in, and every dot segment goes.
TEST_F(SlotEscapeTest, RelativeSlotFoldersStartAtTheWorkingFolder) {
  const std::string top = enterw();
  struct Case {
    const char* scriptdir;
    const char* name;
    const char* src;
    std::string text;
  };
  const Case cases[] = {
      {"", ".\\sub\\a.bmp", "#pp1", top + "/w/sub"},
      {"", ".\\sub\\a.bmp", "#pa1", top + "/w/sub/"},
      {"", "b.bmp", "#pp1", top + "/w"},  // a bare name: the working folder itself
      {"", "b.bmp", "#pi1", top + "/w/"},
      {"", "..\\up\\c.bmp", "#pp1", top + "/up"},
      {"", "/abs/d.bmp", "#pa1", "/abs/"},  // a whole name keeps its spelling
      {"", "/abs/../d.bmp", "#pa1", "/"},     // and its dot segments go as a relative one's
      // The script's folder is already part of the name: it is not put in front again.
      {"scr\\", "scr\\sub\\a.bmp", "#pp1", top + "/w/scr/sub"},
      {"scr/", "scr/../up/c.bmp", "#pa1", top + "/w/up/"},
      {"./scr/", "./scr/a.bmp", "#pp1", top + "/w/scr"},
      {"../", "../c.bmp", "#pa1", top + "/"},
      {"/s/", "sub/a.bmp", "#pp1", top + "/w/sub"},
      // Segments that follow one another all go.
      {"", "sub\\x\\..\\..\\b.bmp", "#pp1", top + "/w"},
      {"", "./a/b/../../../w/./b.bmp", "#pa1", top + "/w/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scriptdir) + " " + c.name + " " + c.src);
    g_srcreader.ScriptDir = c.scriptdir;
    setname(1, c.name);
    EXPECT_EQ(expand('#', c.src).text, c.text);
  }
}

// A ".." climbs from the folder the part before it really is, as opening the file does: through
// a link to another folder it leaves that folder, not the link's. Named relatively or whole,
// one file's folder has one spelling; parts with no ".." after them keep theirs.
TEST_F(SlotEscapeTest, FolderEscapesClimbAsTheSystemDoes) {
  const std::string top = enterw();
  dir.write("other/deep/keep", "");
  dir.write("other/pics/keep", "");
  ASSERT_EQ(symlink("../other/deep", (top + "/w/y").c_str()), 0);
  ASSERT_EQ(symlink("y", (top + "/w/z").c_str()), 0);
  // A folder the system names in UTF-8 comes back in the program's Shift-JIS.
  dir.write("\xE6\x97\xA5\xE6\x9C\xAC/deep/keep", "");
  ASSERT_EQ(symlink("../\xE6\x97\xA5\xE6\x9C\xAC/deep", (top + "/w/j").c_str()), 0);
  struct Case {
    std::string name;
    const char* src;
    std::string text;
  };
  const Case cases[] = {
      {"./y/../pics/c.bmp", "#pa1", top + "/other/pics/"},
      {"y/../pics/c.bmp", "#pp1", top + "/other/pics"},
      {"./y/../pics/c.bmp", "%pi1", top + "/other/pics/"},
      {top + "/w/./y/../pics/c.bmp", "#pa1", top + "/other/pics/"},
      {top + "/w/z/../pics/c.bmp", "#pa1", top + "/other/pics/"},  // a link to a link
      {top + "/w/y/x/../c.bmp", "#pa1", top + "/w/y/"},            // x is missing: by text
      {"./y/c.bmp", "#pa1", top + "/w/y/"},                        // no "..": as spelled
      {top + "/w/y/../../w/y/c.bmp", "#pp1", top + "/w/y"},
      {"j/../pics/c.bmp", "#pa1", top + "/\x93\xFA\x96\x7B/pics/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.src);
    setname(1, c.name);
    EXPECT_EQ(expand(c.src[0], c.src).text, c.text);
  }
}

TEST_F(SlotEscapeTest, NamesAsTheFileSystemFindsThem) {
  dir.write("Pics/Photo.JPG", "x");
  setname(4, dir.path() + "/pics/photo.jpg");
  const TextCase cases[] = {
      {"#sb4", "Photo"},
      {"#se4", ".JPG"},
      {"#sf4", "Photo.JPG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(expand('#', c.src).text, c.text);
  }
  // Relative to the script file (here in the same scratch folder).
  EXPECT_EQ(expand('#', "#s4").text, "pics/photo.jpg");
  EXPECT_EQ(expand('#', "#sp4").text, "pics/");
  setname(4, dir.path() + "/pics/missing.jpg");
  EXPECT_EQ(expand('#', "#sb4").text, "");
}

TEST_F(SlotEscapeTest, LayerNames) {
  std::snprintf(g_slots.SlotLayerName[3], kSlotLayerNameSize, "Layer 1");
  EXPECT_EQ(expand('#', "x#l3y").text, "xLayer 1y");
  EXPECT_EQ(expand('#', "x#ln3y").text, "xLayer 1y");
  EXPECT_EQ(expand('#', "x#l300y").text, "xy");
  EXPECT_EQ(expand('#', "x#ly").text, "xy");  // slot 0, no layer name
}

TEST_F(SlotEscapeTest, NamesRelativeToTheOutputProgramAndTextFolders) {
  setname(1, "C:\\pics\\a.bmp");
  g_runloop.OutDir = "C:\\out\\";
  g_startup.ExeDir = "C:\\pics\\bin\\";
  g_runfacts.TextOutName = "C:\\notes\\t.txt";
  const TextCase cases[] = {
      {"#ss1", "../pics/a.bmp"},
      {"#sx1", "../a.bmp"},
      {"#so1", "../pics/a.bmp"},
      {"#srs1", "../pics/a.bmp"},  // s replaces the r before it
      {"#ss2", ""},                // no file name
      {"#ss300", ""},              // no such slot
      // The directory forms name the folder only for a slot without a file name.
      {"#ps1", ""},
      {"#ps2", "C:/out/"},
      {"#px2", "C:/pics/bin/"},
      {"#po2", "C:/notes/"},
      {"[#px300]", "[]"},
  };
  expecttexts(cases);
  g_runloop.OutDir.clear();
  g_startup.ExeDir.clear();
  g_runfacts.TextOutName.clear();
}

// Names relative to a folder: a relative one of the two (the slot's name, the script's path,
// the output folder, the text output) is read from the current directory, so it is compared
// as that directory with the name after it, never byte by byte against a whole one.
TEST_F(SlotEscapeTest, RelativeNamesAreMadeWholeBeforeComparing) {
  const std::string top = enterw();
  setname(1, "pics\\cam.bmp");
  setname(2, top + "/w/pics/d.bmp");
  setname(3, "e.bmp");
  g_startup.ExeDir = top + "/bin/";
  g_runloop.OutDir = "out/";
  g_runfacts.TextOutName = "notes/t.txt";
  struct Case {
    const char* script;  // the path the script was opened by
    const char* src;
    const char* text;
  };
  const Case cases[] = {
      {"s.txt", "#s1", "pics/cam.bmp"},
      {"s.txt", "#p1", "pics/"},
      {"s.txt", "#sx1", "../w/pics/cam.bmp"},
      {"s.txt", "#ss1", "../pics/cam.bmp"},
      {"s.txt", "#so1", "../pics/cam.bmp"},
      {"s.txt", "#s2", "pics/d.bmp"},  // a whole name from a relative script
      {"s.txt", "#p3", ""},            // a bare name lies in the script's own folder
      {"WHOLE", "#s1", "pics/cam.bmp"},
      {"WHOLE", "#sp1", "pics/"},
      {"WHOLE", "#p3", ""},
      {"WHOLE", "#sx2", "../w/pics/d.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.src);
    const std::string script =
        std::string(c.script) == "WHOLE" ? top + "/w/s.txt" : std::string(c.script);
    ASSERT_EQ(scropen(script.c_str()), 0);
    char out[512];
    testing::internal::CaptureStdout();
    const int rc = screxpandesc('#', out, sizeof out, c.src);
    conflush();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, static_cast<int>(std::strlen(c.text)) + 1);
    EXPECT_STREQ(out, c.text);
    scrcloseall();
  }
  g_runloop.OutDir.clear();
  g_startup.ExeDir.clear();
  g_runfacts.TextOutName.clear();
}

TEST(PathResolveDots, Table) {
  struct Case {
    const char* path;
    int rc;
    const char* result;
  };
  const Case cases[] = {
      {"C:\\a\\..\\b", 0, "C:\\b"},
      {"x\\a\\b\\..\\c", 0, "x\\a\\c"},
      {"x\\a\\.\\b", 0, "x\\a\\b"},
      {"x\\a\\b\\..\\..\\c", 0, "x\\a\\..\\c"},  // a second segment right after is kept
      // The separator a resolved segment goes back to is still there for a later "..".
      {"/home/u/w/./x/../c.bmp", 0, "/home/u/w/c.bmp"},
      {"x\\a\\.\\b\\..\\c", 0, "x\\a\\c"},
      {"x\\a\\b\\..\\c\\..\\d", 0, "x\\a\\d"},
      {"x\\a\\b\\c\\...\\d\\..\\e", 0, "x\\a\\e"},
      {"C:\\a\\b\\..\\c\\..\\d", 0, "C:\\a\\d"},
      {"x\\a\\.\\..\\b", 0, "x\\a\\..\\b"},
      {"a\\.\\b", -1, "a\\.\\b"},  // one dot needs a separator before its own
      {"x\\a\\b\\c\\...\\d", 0, "x\\a\\d"},
      {"x/a/b/../c", 0, "x/a/c"},
      {"x/a/../b", -1, "x/a/../b"},  // two dots need two separators before their own
      {"a\\..\\b", -1, "a\\..\\b"},
      {"a\\b\\..\\c", -1, "a\\b\\..\\c"},
      {"x\\a\\....\\b", 0, "x\\a\\....\\b"},
      {"x\\a\\..", 0, "x\\a\\.."},
      {"\x81\\..\\b", 0, "\x81\\..\\b"},  // a trail byte is no separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char path[300];
    std::strcpy(path, c.path);
    EXPECT_EQ(pathresolvedots(path), c.rc);
    EXPECT_STREQ(path, c.result);
  }
  // Too long to resolve in the work area: refused, unchanged.
  std::string longpath = "x" + std::string(300, 'a');
  std::string copy = longpath;
  EXPECT_EQ(pathresolvedots(copy.data()), -1);
  EXPECT_EQ(copy, longpath);
}

}  // namespace
