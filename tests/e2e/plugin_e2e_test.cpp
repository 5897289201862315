// The real program with plug-ins: SP in scripts and in the settings file, pictures a plug-in
// reads, names inside archives for slots, includes and sub-process scripts, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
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

// A 1 x 1 BMP of the colour B, G, R.
std::string onepixel(const char bgr[3]) {
  BmpFixture f;
  f.pixels = std::string(bgr, 3) + std::string(1, '\0');
  return bmpfixturebytes(f);
}

std::set<std::string> filesin(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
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
  // Runs the linked program with cache as the user's cache folder; never past 20 seconds.
  RunResult runcached(const std::vector<std::string>& args, const std::string& cache) {
    RunResult r = e2erun(exe, args, {.cwd = dir.path(), .input = "",
                                     .env = {"LC_ALL=C", "XDG_CACHE_HOME=" + cache},
                                     .timeoutseconds = 20.0});
    EXPECT_FALSE(r.timedout);
    return r;
  }
  ScratchDir cachedir;
};

// Members as 1 x 1 pictures: the colour a script reads tells which one it got.
const char kBlue[3] = {'\x30', '\x20', '\x10'};  // 16,32,48
const char kGreen[3] = {'\x05', '\x60', '\x07'};  // 7,96,5
const char kUsers[3] = {'\x01', '\x02', '\x03'};  // 3,2,1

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

// A bare name is looked for beside the program, then in the working folder, and in each folder
// as written before in other case: a twin of the name in the working folder (here another
// plug-in, the archive one) is never loaded in place of the program's own, and a name in other
// case still finds the program's own.
TEST(PluginSearch, TheProgramsOwnFolderBeforeACaseTwinInTheWorkingFolder) {
  struct Case {
    bool twin;         // PLUGIN_PPM.SO, a copy of the archive plug-in, in the working folder
    std::string name;  // the name SP is given
  };
  const Case cases[] = {{true, "plugin_ppm.so"}, {true, "Plugin_PPM.so"}, {false, "Plugin_PPM.so"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.twin ? " with a twin" : ""));
    ScratchDir dir;
    if (c.twin) {
      std::filesystem::copy_file(e2eprogram("plugin_tar.so"), dir.file("PLUGIN_PPM.SO"));
    }
    dir.write("p.ppm", kPpm);
    dir.write("s.txt", "SP \"" + c.name + "\"\nFA 1 \"p.ppm\"\nMIS 1 \"p.bmp\"\nVQ\n");
    const RunResult r =
        e2erun(e2eprogram("lumivane"), {"s.txt"}, {.cwd = dir.path(), .env = {"LC_ALL=C"}});
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "SP \"" + c.name + "\"(I) .ppm .pgm .pnm \n")) << r.out;
    EXPECT_FALSE(has(r.out, "(A)")) << r.out;
    EXPECT_TRUE(dir.exists("p.bmp")) << "the picture read through the program's own plug-in";
  }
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

// Each run extracts every level again: a later run refreshes the copy an earlier one wrote when
// nobody changed it, and keeps a copy the user edited. The record of the copies lives in the
// cache folder, not beside them.
TEST_F(PluginE2e, AnEarlierRunsCopyIsRefreshedAndAnEditedOneKept) {
  dir.write("s.txt", "SP \"plugin_tar.so\"\nFA 1 \"a.tar;q.bmp\"\nMIS 1 \"out.bmp\"\nVQ\n");
  dir.write("a.tar", tarof({{"q.bmp", onepixel(kBlue)}}));
  const std::string cache = cachedir.path();
  RunResult r = runcached({"s.txt"}, cache);
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(pixel("out.bmp", 0, 0), "16,32,48");
  EXPECT_TRUE(std::filesystem::is_regular_file(cache + "/lumivane/extracted"));
  const std::set<std::string> mine = {"lumivane", "s.txt", "a.tar", "q.bmp", "out.bmp"};
  EXPECT_EQ(filesin(dir.path()), mine);
  // The archive changes: the next run reads its new member.
  dir.write("a.tar", tarof({{"q.bmp", onepixel(kGreen)}}));
  r = runcached({"s.txt"}, cache);
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("q.bmp"), onepixel(kGreen));
  EXPECT_EQ(pixel("out.bmp", 0, 0), "7,96,5");
  EXPECT_EQ(filesin(dir.path()), mine);
  // The user edits the copy: it is theirs now, whatever the archive holds.
  dir.write("q.bmp", onepixel(kUsers));
  dir.write("a.tar", tarof({{"q.bmp", onepixel(kBlue)}}));
  std::remove(dir.file("out.bmp").c_str());
  r = runcached({"s.txt"}, cache);
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Will not replace q.bmp: a different file of that name is already there."))
      << r.out;
  EXPECT_EQ(dir.read("q.bmp"), onepixel(kUsers));
  EXPECT_FALSE(dir.exists("out.bmp"));
}

// Two archives with a member of one name, in one run started by a relative script name: the
// second replaces the copy the first wrote. Where the record cannot be written, the run still
// knows its own copies, but the next run cannot refresh them.
TEST_F(PluginE2e, TwoArchivesShareAMemberNameInOneRun) {
  dir.write("s.txt",
            "SP \"plugin_tar.so\"\nFA 1 \"a.tar;tile.bmp\"\nFA 2 \"b.tar;tile.bmp\"\n"
            "MIS 1 \"one.bmp\"\nMIS 2 \"two.bmp\"\nVQ\n");
  dir.write("a.tar", tarof({{"tile.bmp", onepixel(kBlue)}}));
  dir.write("b.tar", tarof({{"tile.bmp", onepixel(kGreen)}}));
  // A cache folder under a plain file can never be made.
  const std::string blocked = cachedir.write("file", "x") + "/cache";
  struct Case {
    const char* what;
    std::string cache;
    int nextrun;  // exit code of the next run
  };
  const Case cases[] = {
      {"a cache that can be written", cachedir.path(), 0},
      {"a cache that cannot be written", blocked, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.file("tile.bmp").c_str());
    RunResult r = runcached({"s.txt"}, c.cache);
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_EQ(pixel("one.bmp", 0, 0), "16,32,48");
    EXPECT_EQ(pixel("two.bmp", 0, 0), "7,96,5");
    r = runcached({"s.txt"}, c.cache);
    EXPECT_EQ(r.exitcode, c.nextrun) << r.out << r.err;
  }
}

// A pipe, a link to one or to a device, or a folder under a member's name is refused at once,
// never opened.
TEST_F(PluginE2e, ADestinationThatIsNotAPlainFileIsRefusedAtOnce) {
  dir.write("s.txt", "SP \"plugin_tar.so\"\nFA 1 \"a.tar;q.bmp\"\nMIS 1 \"out.bmp\"\nVQ\n");
  dir.write("a.tar", tarof({{"q.bmp", onepixel(kBlue)}}));
  const std::string q = dir.file("q.bmp");
  const std::string pipe = cachedir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<int()> make;
    bool (*still)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"a pipe", [&] { return mkfifo(q.c_str(), 0600); },
       [](const std::filesystem::path& p) { return std::filesystem::is_fifo(p); }},
      {"a link to a pipe", [&] { return symlink(pipe.c_str(), q.c_str()); },
       [](const std::filesystem::path& p) { return std::filesystem::is_symlink(p); }},
      {"a link to a device", [&] { return symlink("/dev/null", q.c_str()); },
       [](const std::filesystem::path& p) { return std::filesystem::is_symlink(p); }},
      {"a folder", [&] { return mkdir(q.c_str(), 0700); },
       [](const std::filesystem::path& p) { return std::filesystem::is_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(q, ec);
    ASSERT_EQ(c.make(), 0);
    RunResult r = runcached({"s.txt"}, cachedir.path());
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Will not replace q.bmp: a different file of that name is already there."))
        << r.out;
    EXPECT_TRUE(c.still(q));
    EXPECT_FALSE(dir.exists("out.bmp"));
  }
}

// A record that is not as the program wrote it claims no copy: the next run refuses to
// replace one, and never waits on what stands in the record's place.
TEST_F(PluginE2e, ADamagedRecordMeansNoCopyIsOurs) {
  dir.write("s.txt", "SP \"plugin_tar.so\"\nFA 1 \"a.tar;q.bmp\"\nVQ\n");
  const std::string record = cachedir.path() + "/lumivane/extracted";
  struct Case {
    const char* what;
    std::function<void(const std::string& text)> damage;
    int exitcode;
  };
  auto rewrite = [&](const std::string& text) {
    std::remove(record.c_str());
    cachedir.write("lumivane/extracted", text);
  };
  const Case cases[] = {
      {"intact", [](const std::string&) {}, 0},
      {"garbage", [&](const std::string&) { rewrite("\x01\x02 not a record\n"); }, 2},
      {"cut short", [&](const std::string& t) { rewrite(t.substr(0, t.size() - 9)); }, 2},
      {"an entry edited",
       [&](const std::string& t) {
         std::string e = t;
         const size_t line = e.find('\n') + 1;
         e[line] = e[line] == '9' ? '8' : '9';  // the size field: the check line no longer holds
         rewrite(e);
       },
       2},
      {"a pipe", [&](const std::string&) {
         std::remove(record.c_str());
         mkfifo(record.c_str(), 0600);
       }, 2},
      {"a link to the record",
       [&](const std::string& t) {
         const std::string elsewhere = cachedir.write("elsewhere", t);
         std::remove(record.c_str());
         symlink(elsewhere.c_str(), record.c_str());
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.file("q.bmp").c_str());
    std::remove(record.c_str());
    dir.write("a.tar", tarof({{"q.bmp", onepixel(kBlue)}}));
    RunResult r = runcached({"s.txt"}, cachedir.path());
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    c.damage(cachedir.read("lumivane/extracted"));
    dir.write("a.tar", tarof({{"q.bmp", onepixel(kGreen)}}));
    r = runcached({"s.txt"}, cachedir.path());
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_EQ(dir.read("q.bmp"), onepixel(c.exitcode == 0 ? kGreen : kBlue));
  }
}

// Two programs extracting ten members each of one archive at once: the record keeps all twenty
// copies, so a later run refreshes every one of them. Bounded trials, each with a new cache.
TEST_F(PluginE2e, TwoProgramsExtractingAtOnceKeepEveryEntry) {
  std::vector<std::pair<std::string, std::string>> members;
  std::string a = "SP \"plugin_tar.so\"\n", b = a;
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d.bmp", i);
    members.push_back({name, onepixel(kBlue)});
    (i < 10 ? a : b) += "FA 1 \"m.tar;" + std::string(name) + "\"\n";
  }
  dir.write("m.tar", tarof(members));
  dir.write("a.txt", a + "VQ\n");
  dir.write("b.txt", b + "VQ\n");
  constexpr int kTrials = 6;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    ScratchDir cache;
    for (int i = 0; i < 20; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%02d.bmp", i);
      std::remove(dir.file(name).c_str());
    }
    RunResult rb;
    std::thread other([&] { rb = runcached({"b.txt"}, cache.path()); });
    RunResult ra = runcached({"a.txt"}, cache.path());
    other.join();
    ASSERT_EQ(ra.exitcode, 0) << ra.out << ra.err;
    ASSERT_EQ(rb.exitcode, 0) << rb.out << rb.err;
    const std::string record = cache.read("lumivane/extracted");
    size_t entries = 0;
    for (int i = 0; i < 20; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/p%02d.bmp\n", i);
      entries += record.find(name) != std::string::npos;
    }
    ASSERT_EQ(entries, 20u) << record;
  }
}

}  // namespace
