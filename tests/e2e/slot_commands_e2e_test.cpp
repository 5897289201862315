// The real program running slot commands: create, copy with the keys baked, negate, save with
// a palette or with alpha, load back; an input BMP converted; a bad slot number refused; slot -1
// never taken for slot 0, nor a slot beyond the table for an image; a picture name that is no
// plain file refused without waiting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"

namespace {

RunResult lumivane(const std::string& cwd, const std::vector<std::string>& args) {
  RunOptions o;
  o.cwd = cwd;
  o.env = {"LC_ALL=C"};
  return e2erun(e2eprogram("lumivane"), args, o);
}
RunResult lumivane(const ScratchDir& dir, const std::vector<std::string>& args) {
  return lumivane(dir.path(), args);
}

// The scratch folder's real path: the names the program makes whole start from it.
std::string realfolder(const ScratchDir& dir) {
  char real[PATH_MAX];
  EXPECT_NE(realpath(dir.path().c_str(), real), nullptr);
  return real;
}

// The input picture of the conversion tests: a 2 x 1 bitmap, in.bmp.
void writeinput(const ScratchDir& dir) {
  BmpFixture f;
  f.width = 2;
  f.height = 1;
  f.pixels = std::string("\x01\x02\x03\x04\x05\x06\x00\x00", 8);
  dir.write("in.bmp", bmpfixturebytes(f));
}

// A one-pixel bitmap for the scripts to load by name.
void writepicture(const ScratchDir& dir, const std::string& name) {
  BmpFixture f;
  f.pixels = std::string("\x01\x02\x03\x00", 4);
  dir.write(name, bmpfixturebytes(f));
}

// Loads a file the program wrote into slot 9 of this process.
void loadback(const ScratchDir& dir, const std::string& name) {
  slottablereset();
  channelsreset();
  testing::internal::CaptureStdout();
  int rc = slotload(9, dir.file(name).c_str(), 0, "", LoadRules{});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << name;
}

TEST(SlotCommandsE2e, ScriptBuildsSavesAndReloadsSlots) {
  ScratchDir dir;
  dir.write("s.txt",
            "MCP 1 6,4 255,0,0 255\n"
            "MCP 2 3,2 0,0,255 255\n"
            "FITC 2 0,0,255 0\n"
            "ITC 2 3\n"
            "NMI 1\n"
            "MIS 1 cyan.bmp 0\n"
            "BMPF 3\n"
            "MIS 3 keyed.bmp 1\n"
            "FA 4 cyan.bmp\n"
            "MPFG 4 10\n"
            "MIS 4 again\n"
            "VQ\n");
  RunResult r = lumivane(dir, {"s.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("MIS 1 cyan.bmp (1 colors)"), std::string::npos) << r.out;

  std::string cyan = dir.read("cyan.bmp");
  ASSERT_GE(cyan.size(), 62u);
  EXPECT_EQ(bmpget16(cyan, 28), 1u);  // one colour: a 1-bit file with its palette
  loadback(dir, "cyan.bmp");
  EXPECT_EQ(slotgetwidth(9), 6);
  EXPECT_EQ(slotreadr(9, 5, 3), 0);
  EXPECT_EQ(slotreadg(9, 5, 3), 255);
  EXPECT_EQ(slotreadb(9, 5, 3), 255);

  std::string keyed = dir.read("keyed.bmp");
  ASSERT_GE(keyed.size(), 70u);
  EXPECT_EQ(bmpget32(keyed, 14), 56u);  // BMPF 3: the 56-byte header with masks
  loadback(dir, "keyed.bmp");
  EXPECT_EQ(g_slots.SlotPlaneA[9][0], 0);  // the colour key baked into the alpha
  EXPECT_EQ(g_slots.SlotPlaneB[9][0], 255);

  loadback(dir, "again.bmp");  // ".bmp" added to a name without extension
  EXPECT_EQ(slotreadg(9, 0, 0), 10);
}

TEST(SlotCommandsE2e, InputImageConvertedAndBadSlotRefused) {
  ScratchDir dir;
  writeinput(dir);
  dir.write("s.txt", "NMI 0\nMIS 0 out.bmp\nVQ\n");
  RunResult r = lumivane(dir, {"s.txt", "in.bmp"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  loadback(dir, "out.bmp");
  EXPECT_EQ(slotreadr(9, 0, 0), 252);
  EXPECT_EQ(slotreadb(9, 1, 0), 251);

  dir.write("bad.txt", "MPFR 256 1\nVQ\n");
  r = lumivane(dir, {"bad.txt"});
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_NE((r.out + r.err).find("New Img. No. out of range (0<n<255)."), std::string::npos)
      << r.out << r.err;
}

// Slot numbers read alike: the text commands refuse a slot written below 0 as FA does, instead
// of writing their text over the input picture in slot 0; GM, after RI named the reference 256,
// and MPF 256 refuse a slot beyond the table as unloaded. Each script ends before its save.
TEST(SlotCommandsE2e, SlotsBelowZeroOrBeyondTheTableRefused) {
  ScratchDir dir;
  writeinput(dir);
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"FA -0.4 in.bmp\nMIS 0 out.bmp\n", "\nIllegal img. No. -1"},
      {"GFF \"DejaVu Sans\" 20\nGFI -1 \"x\"\nMIS 0 out.bmp\n", "\nIllegal img. No. -1"},
      {"GFF \"DejaVu Sans\" 20\nGFIA -0.95 \"x\"\nMIS 0 out.bmp\n", "\nIllegal img. No. -1"},
      {"GFF \"DejaVu Sans\" 20\nGFIV -0.4 \"x\"\nMIS 0 out.bmp\n", "\nIllegal img. No. -1"},
      {"GFF \"DejaVu Sans\" 20\nGFIVA -1 \"x\"\nMIS 0 out.bmp\n", "\nIllegal img. No. -1"},
      {"RI 256\nGM 7\nMIS 7 out.bmp\n", "\nSource img. 256 unloaded."},
      {"MPF 256 1,2,3,4\nMIS 0 out.bmp\n", "Img. mem. 256 unloaded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove(dir.file("out.bmp"));
    dir.write("s.txt", std::string(c.script) + "VQ\n");
    RunResult r = lumivane(dir, {"s.txt", "in.bmp"});
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Illegal img. No. 256"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(dir.exists("out.bmp"));
  }
}

// Slot -1 is no slot: a white image or a paste "into -1" leaves the input picture in slot 0
// as it was (-1 + 0.1 must not truncate to slot 0).
TEST(SlotCommandsE2e, SlotMinusOneLeavesTheInputPictureAlone) {
  ScratchDir dir;
  writeinput(dir);
  dir.write("s.txt",
            "NMI 0\n"
            "MCP 1 3,2 9,9,9 255\n"
            "MWI -1,4,4\n"
            "MIT -1 0,0 1 0,0 3,2 0 1\n"
            "MIS 0 out.bmp\n"
            "VQ\n");
  RunResult r = lumivane(dir, {"s.txt", "in.bmp"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  loadback(dir, "out.bmp");
  EXPECT_EQ(slotgetwidth(9), 2);
  EXPECT_EQ(slotgetheight(9), 1);
  EXPECT_EQ(slotreadr(9, 0, 0), 252);  // the negated input, nothing pasted over it
  EXPECT_EQ(slotreadb(9, 1, 0), 251);
}

// A script started by its bare name: the folder escapes of names FA read below, beside and
// above it are full paths from the working folder, with the dot segments gone.
TEST(SlotCommandsE2e, FolderEscapesOfRelativeNamesAreFullPaths) {
  ScratchDir dir;
  for (const char* name : {"w/sub/camera.bmp", "w/camera.bmp", "up/x.bmp"}) writepicture(dir, name);
  dir.write("w/s.txt",
            "FA 3 \"./sub/camera.bmp\"\n"
            "FA 4 \"camera.bmp\"\n"
            "FA 5 \"../up/x.bmp\"\n"
            "OTN \"names.txt\"\n"
            "OT \"#pp3|#pa3|#pp4|#pa4|#pp5\"\n"
            "VQ\n");
  const std::string top = realfolder(dir);
  RunResult r = lumivane(top + "/w", {"s.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("w/names.txt"),
            top + "/w/sub|" + top + "/w/sub/|" + top + "/w|" + top + "/w/|" + top + "/up");
}

// A folder escape of a name with "." and ".." in it names the folder the file is in, so a save
// into it lands beside the file; a name relative to the program's folder, of a name read
// relative to the working folder, leads back to the same file.
TEST(SlotCommandsE2e, EscapesOfRelativeNamesLeadToTheirFiles) {
  ScratchDir dir;
  writepicture(dir, "w/camera.bmp");
  dir.write("w/x/keep", "");
  dir.write("w/s.txt",
            "FA 2 \"./x/../camera.bmp\"\n"
            "MIS 2 \"%pa2out.bmp\"\n"
            "OTN \"names.txt\"\n"
            "OT \"#pp2|#sx2\"\n"
            "VQ\n");
  const std::string top = realfolder(dir);
  const std::string program = e2eprogram("lumivane");
  RunResult r = lumivane(top + "/w", {"s.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_TRUE(dir.exists("w/out.bmp"));
  EXPECT_FALSE(dir.exists("out.bmp"));
  const std::string names = dir.read("w/names.txt");
  const size_t bar = names.find('|');
  ASSERT_NE(bar, std::string::npos) << names;
  EXPECT_EQ(names.substr(0, bar), top + "/w");
  const std::string fromexe = program.substr(0, program.rfind('/') + 1) + names.substr(bar + 1);
  char found[PATH_MAX];
  ASSERT_NE(realpath(fromexe.c_str(), found), nullptr) << fromexe;
  EXPECT_EQ(std::string(found), top + "/w/camera.bmp");
}

// However the script is named and from whatever working folder, the folder escapes of a picture
// FA read beside it name that picture's folder: saves through %pa, %pp and %p land beside the
// picture, and nowhere else. %sa is the name as found: the script's folder as it was named, then
// the name the script gave.
TEST(SlotCommandsE2e, FolderEscapesLandBesideThePictureHoweverTheScriptIsNamed) {
  struct Case {
    std::string cwd;     // below the scratch folder ("" for the root of the file system)
    std::string script;  // as the command line names it ("@" stands for the scratch folder)
    std::string sa;      // %sa5 ("@" as above)
  };
  const Case cases[] = {
      {"/d", "s.txt", "camera.bmp"},
      {"", "d/s.txt", "d/camera.bmp"},
      {"", "./d/s.txt", "./d/camera.bmp"},
      {"/d/x", "../s.txt", "../camera.bmp"},
      {"-", "@/d/s.txt", "@/d/camera.bmp"},
  };
  const char* const copies[] = {"copy-a.png", "copy-p.png", "copy-r.png"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " from " + c.cwd);
    ScratchDir dir;
    const std::string top = realfolder(dir);
    const auto at = [&](std::string text) {
      if (!text.empty() && text[0] == '@') text = top + text.substr(1);
      return text;
    };
    writepicture(dir, "d/camera.bmp");
    dir.write("d/x/keep", "");
    dir.write("d/s.txt",
              "NE\n"
              "FA 5 \"camera.bmp\"\n"
              "MIS 5 \"%pa5copy-a.png\"\n"
              "MIS 5 \"%pp5/copy-p.png\"\n"
              "MIS 5 \"%p5copy-r.png\"\n"
              "OTN \"%pa5sa.txt\"\n"
              "OT \"#sa5\"\n"
              "VQ\n");
    const RunResult r = lumivane(c.cwd == "-" ? "/" : top + c.cwd, {at(c.script)});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    for (const char* copy : copies) EXPECT_TRUE(dir.exists(std::string("d/") + copy)) << copy;
    // Nothing was written anywhere else: not above the picture, not in a doubled folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("copy-", 0) == 0 || name == "sa.txt") {
        EXPECT_EQ(e.path().parent_path().string(), top + "/d") << e.path();
      }
    }
    EXPECT_EQ(dir.read("d/sa.txt"), at(c.sa));
  }
}

// A ".." after a link climbs from the folder the link leads to, as the system opens the file:
// with d/y a link to ../other/deep, "./y/../pics/cam.bmp" is other/pics/cam.bmp, and the folder
// escapes name other/pics, so a save through %pa lands beside that picture and the picture of
// the same name in d/pics stays as it was. The escapes are spelled the same whichever way the
// script was named.
TEST(SlotCommandsE2e, FolderEscapesClimbThroughLinksAsTheSystemDoes) {
  struct Case {
    std::string cwd;     // below the scratch folder, or "-" for the root of the file system
    std::string script;  // as the command line names it ("@" stands for the scratch folder)
  };
  const Case cases[] = {
      {"", "d/s.txt"},
      {"", "./d/s.txt"},
      {"/d", "s.txt"},
      {"-", "@/d/s.txt"},
      {"-", "@/d/./s.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " from " + c.cwd);
    ScratchDir dir;
    const std::string top = realfolder(dir);
    writepicture(dir, "other/pics/cam.bmp");
    writepicture(dir, "d/pics/cam.bmp");
    dir.write("other/deep/keep", "");
    dir.write("d/pics/copy8.png", "the other picture's neighbour");
    ASSERT_EQ(symlink("../other/deep", dir.file("d/y").c_str()), 0);
    dir.write("d/s.txt",
              "NE\n"
              "FA 8 \"./y/../pics/cam.bmp\"\n"
              "MIS 8 \"%pa8copy8.png\"\n"
              "OTN \"names.txt\"\n"
              "OT \"#pa8|#pp8|#pi8\"\n"
              "VQ\n");
    std::string script = c.script;
    if (script[0] == '@') script = top + script.substr(1);
    const RunResult r = lumivane(c.cwd == "-" ? "/" : top + c.cwd, {script});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.exists("other/pics/copy8.png"));
    EXPECT_EQ(dir.read("d/pics/copy8.png"), "the other picture's neighbour");
    const std::string pics = top + "/other/pics";
    EXPECT_EQ(dir.read("d/names.txt"), pics + "/|" + pics + "|" + pics + "/");
  }
}

// A name that is no plain file is refused at once, whatever kind its extension names, with
// its reason on stderr: as an image argument, for FA and for the commands that read a picture
// file themselves. Nothing waits on a pipe that has no writer.
TEST(SlotCommandsE2e, APictureThatIsNoPlainFileIsRefusedAtOnce) {
  struct Case {
    std::string name;
    std::string kind;  // "pipe" or "device" (a link to /dev/zero)
    std::string script;
    bool argument;
    std::string reason;
  };
  std::vector<Case> cases;
  for (const char* ext : {"bmp", "png", "jpg", "gif", "psd", "avi"}) {
    const std::string name = std::string("f.") + ext;
    cases.push_back({name, "pipe", "VQ\n", true, "a pipe (FIFO), not a plain file"});
    cases.push_back({name, "pipe", "FA 1 \"" + name + "\"\nVQ\n", false,
                     "a pipe (FIFO), not a plain file"});
  }
  cases.push_back({"z.png", "device", "FA 2 \"z.png\"\nVQ\n", false, "a device, not a plain file"});
  cases.push_back({"z.png", "device", "VQ\n", true, "a device, not a plain file"});
  cases.push_back({"f.jpg", "pipe", "JPGFIR \"f.jpg\" 90 \"t.jpg\"\nVQ\n", false,
                   "f.jpg (a pipe (FIFO), not a plain file"});
  cases.push_back({"f.psd", "pipe", "RLI \"f.psd\" 1 \"f.psd\" 1\nVQ\n", false, "a pipe (FIFO)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.kind + (c.argument ? " as an argument: " : ": ") + c.script);
    ScratchDir dir;
    if (c.kind == "pipe") {
      ASSERT_EQ(mkfifo(dir.file(c.name).c_str(), 0600), 0);
    } else {
      ASSERT_EQ(symlink("/dev/zero", dir.file(c.name).c_str()), 0);
    }
    dir.write("s.txt", c.script);
    std::vector<std::string> args = {"s.txt"};
    if (c.argument) args.push_back(c.name);
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"LC_ALL=C"};
    o.timeoutseconds = 10;
    const RunResult r = e2erun(e2eprogram("lumivane"), args, o);
    ASSERT_FALSE(r.timedout) << "the program waited on " << c.name;
    EXPECT_NE(r.exitcode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(c.reason.rfind(c.name, 0) == 0 ? c.reason : c.name + ": " + c.reason),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
