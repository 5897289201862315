// Saves never lie: a picture appears under its name only when it was written completely, a
// failure leaves the earlier file untouched and no temporary file behind, says why on stderr
// and, without a window, ends the program with exit code 4.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/png/png_io.h"
#include "tests/e2e/save_kinds.h"
#include "tests/formats/jpeg_fixtures.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/e2e.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kEarlier = "an earlier good file";

// The folder path, made.
const std::string& made(const std::string& path) {
  fs::create_directory(path);
  return path;
}

// A small file system of its own under dir/name, filled to the last byte (or mounted
// read-only); unmounted with it. ok() is false where mounting is not allowed. The files given
// are written first, with the earlier good pictures.
class TinyFs {
 public:
  TinyFs(const ScratchDir& dir, const std::string& name, bool readonly,
         const std::vector<std::pair<std::string, std::string>>& files = {})
      : path_(dir.file(name)), disk_(made(path_), 64) {
    if (!disk_.ok()) return;
    // The earlier good file is there before the disk fills or turns read-only.
    for (const char* ext : {"bmp", "png", "gif", "jpg"}) {
      FILE* f = std::fopen((path_ + "/out." + ext).c_str(), "wb");
      std::fputs(kEarlier.c_str(), f);
      std::fclose(f);
    }
    for (const auto& [file, bytes] : files) {
      FILE* f = std::fopen((path_ + "/" + file).c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    if (readonly) {
      disk_.readonly();
    } else {
      disk_.fill();
    }
  }
  bool ok() const { return disk_.ok(); }
  // The names in the folder other than the filler.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) {
      std::string n = e.path().filename().string();
      if (n != "filler") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string read(const std::string& name) const {
    std::string s;
    if (FILE* f = std::fopen((path_ + "/" + name).c_str(), "rb")) {
      char buf[256];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
    }
    return s;
  }

 private:
  std::string path_;
  savekinds::SmallDisk disk_;
};

RunResult runbatch(const ScratchDir& dir, const std::string& script) {
  return e2erun(e2eprogram("lumivane"), {script},
                {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 60});
}

const std::vector<std::string> kOutFiles = {"out.bmp", "out.gif", "out.jpg", "out.png"};

TEST(SaveE2E, FullOrReadOnlyDiskKeepsTheEarlierFileInEveryFormat) {
  struct Case {
    bool readonly;
    const char* reason;
  };
  for (const Case c : {Case{false, "No space left on device"}, Case{true, "Read-only file system"}}) {
    for (const char* ext : {"bmp", "png", "gif", "jpg"}) {
      SCOPED_TRACE(std::string(ext) + (c.readonly ? " read-only" : " full"));
      ScratchDir dir;
      TinyFs disk(dir, "disk", c.readonly);
      if (!disk.ok()) GTEST_SKIP() << "cannot mount a small file system here";
      // A picture of many colours, so that no format packs it into a few bytes.
      dir.write("s.txt", std::string("S 200,150\nBC 10,20,30\nLP -50,0\nLC 250,120,30\nD G2 60\n"
                                     "LP 60,20\nLC 20,200,250\nD G3 40\nOFN \"disk/out.") +
                             ext + "\"\nBS\n");
      RunResult r = runbatch(dir, "s.txt");
      ASSERT_FALSE(r.timedout);
      EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("out."), std::string::npos) << r.err;
      // Nothing but the earlier files: no temporary file, no truncated picture.
      EXPECT_EQ(disk.names(), kOutFiles);
      EXPECT_EQ(disk.read(std::string("out.") + ext), kEarlier);
    }
  }
}

// A PSD layer replacement on a full disk names the user's file, never its hidden copy, and leaves
// the file as it was.
TEST(SaveE2E, LayerReplacementOnAFullDiskNamesTheUsersFile) {
  ScratchDir dir;
  const std::string before = savekinds::twolayers(60);
  TinyFs disk(dir, "disk", false, {{"d.psd", before}, {"in.psd", savekinds::twolayers(10)}});
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a small file system here";
  dir.write("s.txt", "RLI \"disk/d.psd\" 1 \"disk/in.psd\" 2\nVQ\n");
  RunResult r = runbatch(dir, "s.txt");
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("Cannot save disk/d.psd: No space left on device"), std::string::npos)
      << r.err;
  EXPECT_EQ(disk.read("d.psd"), before);
  EXPECT_EQ(disk.names(), (std::vector<std::string>{"d.psd", "in.psd", "out.bmp", "out.gif",
                                                    "out.jpg", "out.png"}));
}

// A save written in place (a user's file in a folder the user may not write) onto a full disk:
// the room for the longer picture is asked for before the file's first byte changes, so the
// save is refused with the reason and the earlier file stays whole.
TEST(SaveE2E, ASaveInPlaceOnAFullDiskKeepsTheEarlierFile) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  ScratchDir dir, tmp;
  TinyFs disk(dir, "disk", false);
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a small file system here";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  ASSERT_EQ(chown(dir.file("disk/out.bmp").c_str(), 1000, 1000), 0);
  ASSERT_EQ(chmod(dir.file("disk").c_str(), 0555), 0);
  dir.write("s.txt", "S 200,150\nBC $x,$y,30\nOFN \"disk/out.bmp\"\nBS\n");
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C", "TMPDIR=" + tmp.path()};
  const RunResult r = e2erun("/usr/bin/setpriv",
                             {"--reuid=1000", "--regid=1000", "--clear-groups",
                              e2eprogram("lumivane"), "s.txt"},
                             o);
  EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("Cannot save disk/out.bmp: No space left on device"), std::string::npos)
      << r.err;
  EXPECT_TRUE(disk.read("out.bmp") == kEarlier) << "the earlier file, whole";
  EXPECT_EQ(disk.names(), kOutFiles);
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "no copy left in the temporary folder";
}

TEST(SaveE2E, MissingFolderOrEmptyPictureSavesNothingAndSaysWhy) {
  struct Case {
    const char* script;
    const char* file;
    const char* err;
  };
  const Case cases[] = {
      {"S 8,4\nOFN \"nowhere/f.png\"\nBS\n", "nowhere/f.png", "No such file or directory"},
      {"S 8,4\nOFN \"nowhere/f.bmp\"\nBS\n", "nowhere/f.bmp", "No such file or directory"},
      {"S 8,4\nOFN \"/dev/full\"\nBS\n", "", "No space left on device"},
      // A name that leads to a full device: the JPEG writer reports it like the others.
      {"S 8,4\nOFN \"full.jpg\"\nBS\n", "", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    ASSERT_EQ(symlink("/dev/full", dir.file("full.jpg").c_str()), 0);
    RunResult r = runbatch(dir, "s.txt");
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (*c.file) {
      EXPECT_FALSE(dir.exists(c.file));
    }
  }
}

TEST(SaveE2E, ReplacedFileKeepsItsPermissionsAndNewFilesFollowTheUmask) {
  ScratchDir dir;
  dir.write("old.bmp", kEarlier);
  chmod(dir.file("old.bmp").c_str(), 0640);
  dir.write("s.txt", "S 8,4\nBC 1,2,3\nOFN \"old.bmp\"\nBS\nMBI 1 4,4\nMIS 1 \"new.png\"\n");
  RunResult r = runbatch(dir, "s.txt");
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(stat(dir.file("old.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.read("old.bmp").substr(0, 2), "BM");
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(dir.file("new.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  // Only the two pictures and the script: no temporary file was left.
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 3u);
}

// A temporary file of the save in progress: a hidden name that starts with the picture's.
bool tempexists(const ScratchDir& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("." + name + ".", 0) == 0) return true;
  }
  return false;
}

TEST(SaveE2E, SignalDuringALargeSaveLeavesTheEarlierFile) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    dir.write("big.bmp", kEarlier);
    // Many lights make every pixel slow enough that the save is still running when the signal
    // comes.
    std::string script = "S 3000,3000\nOFN \"big.bmp\"\n";
    for (int i = 0; i < 40; ++i) script += "LP " + std::to_string(i * 10) + ",0\nLC 9,9,9\nD G2 90\n";
    script += "BS\n";
    dir.write("s.txt", script);
    const std::string program = e2eprogram("lumivane");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen"};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string scriptpath = dir.file("s.txt");
    char* argv[] = {const_cast<char*>(program.c_str()), scriptpath.data(), nullptr};
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    fs::current_path(saved);
    posix_spawn_file_actions_destroy(&actions);
    bool seen = false;
    for (int i = 0; i < 600 && !seen; ++i) {
      seen = tempexists(dir, "big.bmp");
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << "the save never started";
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(tempexists(dir, "big.bmp"));
    EXPECT_EQ(dir.read("big.bmp"), kEarlier);
  }
}

}  // namespace

// A slot without pixels (a GIF whose screen is 0 pixels wide, a slot made 0 x 0) is saved by
// no writer: each says on stderr which file it did not save and why, and the script ends.
TEST(SaveE2E, ASlotWithoutPixelsIsNotSavedAndTheWriterSaysWhy) {
  // GIF89a, a screen of 0 x 4 with a 2-colour table, one 2 x 2 image.
  const std::string zerowide("GIF89a\0\0\4\0\x80\0\0\0\0\0\xff\xff\xff"
                             "\x2c\0\0\0\0\2\0\2\0\0\2\2\x4c\x01\0\x3b", 35);
  struct Case {
    const char* script;
    const char* file;
    const char* err;
  };
  const Case cases[] = {
      {"FA 1 \"w0.gif\"\nMCP 2 4,4 255,0,0 255\nMIS 1 \"z.png\"\n", "z.png",
       "Cannot save z.png: a PNG holds 1 to 1000000 pixels a side, the picture is 0 x 4\n"},
      {"MCP 7 0,0 255,0,0 255\nMIS 7 \"z.png\"\n", "z.png",
       "Cannot save z.png: a PNG holds 1 to 1000000 pixels a side, the picture is 0 x 0\n"},
      {"MCP 7 0,0 255,0,0 255\nMIS 7 \"z.gif\"\n", "z.gif",
       "Cannot save z.gif: a GIF holds 1 to 65535 pixels a side, the picture is 0 x 0\n"},
      {"FA 1 \"w0.gif\"\nMIS 1 \"z.gif\"\n", "z.gif",
       "Cannot save z.gif: a GIF holds 1 to 65535 pixels a side, the picture is 0 x 4\n"},
      {"MCP 7 0,0 255,0,0 255\nMIS 7 \"z.psd\"\n", "z.psd",
       "Cannot save z.psd: a PSD holds 1 to 300000 pixels a side, the picture is 0 x 0\n"},
      {"MCP 7 0,0 255,0,0 255\nMIS 7 \"z.jpg\"\n", "z.jpg",
       "Cannot save z.jpg: a JPEG holds 1 to 65500 pixels a side, the picture is 0 x 0\n"},
      {"MCP 7 0,0 255,0,0 255\nMIS 7 \"z.avi;FR0\"\n", "z.avi",
       "Cannot save z.avi: a movie frame holds 1 to 65535 pixels a side, the picture is 0 x 0\n"},
      {"MCP 7 0,0 255,0,0 255\nMIS 7 \"z.bmp\"\n", "z.bmp",
       "Cannot save z.bmp: a BMP holds 1 to 2147483647 pixels a side, the picture is 0 x 0\n"},
      {"FA 1 \"w0.gif\"\nMIS 1 \"z.bmp\"\n", "z.bmp",
       "Cannot save z.bmp: a BMP holds 1 to 2147483647 pixels a side, the picture is 0 x 4\n"},
      // A name without an extension is saved as BMP under the name with ".bmp" added.
      {"MCP 7 0,0 255,0,0 255\nMIS 7 \"z\"\n", "z.bmp",
       "Cannot save z.bmp: a BMP holds 1 to 2147483647 pixels a side, the picture is 0 x 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    dir.write("w0.gif", zerowide);
    dir.write("s.txt", c.script);
    RunResult r = runbatch(dir, "s.txt");
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Not the misleading reason of a file that could not be made.
    EXPECT_EQ(r.err.find("Cannot open"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists(c.file));
  }
}

// The error report of a failed script save: the line on stderr that names the command and its
// line, and the box, both give the reason the save printed, and nothing claims the slot empty.
void expectsavereason(const RunResult& r, const std::string& file, const std::string& why,
                      const std::string& command) {
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  const std::string said = "Cannot save " + file + ": ";
  size_t line = r.err.find("lumivane: ");
  ASSERT_NE(line, std::string::npos) << r.err;
  const std::string errorline = r.err.substr(line, r.err.find('\n', line) - line);
  EXPECT_NE(errorline.find(why), std::string::npos) << errorline;
  EXPECT_NE(errorline.find(" (" + command + ") <line "), std::string::npos) << errorline;
  const size_t box = r.err.find("[Lumivane : Error]");
  ASSERT_NE(box, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(why, box), std::string::npos) << "the box's reason\n" << r.err;
  // Said once on the console, and no other reason beside it.
  EXPECT_EQ(r.out.find(said), r.out.rfind(said)) << r.out;
  EXPECT_NE(r.out.find(why, r.out.find(said)), std::string::npos) << r.out;
  for (const char* wrong : {"No img.", "Cannot find PSD file", "beside :", "/proc/self/fd"}) {
    EXPECT_EQ((r.out + r.err).find(wrong), std::string::npos) << wrong << "\n" << r.out << r.err;
  }
}

// MIS into a folder that is not there, a file where the folder should be, a read-only and a full
// disk (those two where a small file system can be mounted): every kind says the system's reason
// in its error line and box.
TEST(SaveE2E, AFailedSlotSaveEndsTheScriptWithTheSavesOwnReason) {
  enum Disk { None, ReadOnly, Full };
  struct Case {
    const char* folder;
    const char* why;
    Disk disk;
  };
  const Case cases[] = {{"nodir", "No such file or directory", None},
                        {"afile", "Not a directory", None},
                        {"ro", "Read-only file system", ReadOnly},
                        {"full", "No space left on device", Full}};
  for (const Case& c : cases) {
    for (const char* ext : {"bmp", "png", "gif", "jpg", "psd"}) {
      SCOPED_TRACE(std::string(c.folder) + " " + ext);
      ScratchDir dir;
      dir.write("afile", "a file");
      std::unique_ptr<TinyFs> disk;
      if (c.disk != None) {
        disk = std::make_unique<TinyFs>(dir, c.folder, c.disk == ReadOnly);
        if (!disk->ok()) continue;
      }
      const std::string file = std::string(c.folder) + "/x." + ext;
      // Slot 2 holds the picture made the line before.
      dir.write("s.txt", "MBI 2 90,60\nMIS 2 \"" + file + "\"\n");
      const RunResult r = runbatch(dir, "s.txt");
      ASSERT_FALSE(r.timedout);
      expectsavereason(r, file, c.why, "MIS");
      EXPECT_NE(r.err.find(" (MIS) <line 2 : s.txt>"), std::string::npos) << r.err;
    }
  }
}

// A lossless JPEG turn (with an EXIF thumbnail, whose copy is made first) and a PSD layer
// replacement of a user's file in a folder the user may not write, so that their copies are made
// in the temporary folder, with that folder missing, read-only or full: the command ends as a
// failed command of the script (exit code 2) with the reason naming the user's file and the
// folder, and the file stays as it was.
TEST(SaveE2E, ACopyTheTemporaryFolderCannotHoldEndsTheCommandWithItsReason) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  const fixture::Bytes thumb = fixture::makejpeg({.width = 16, .height = 8}, [](int x, int y, uint8_t* rgb) {
    rgb[0] = uint8_t(x * 15);
    rgb[1] = uint8_t(y * 30);
    rgb[2] = 90;
  });
  fixture::ExifBuilder exif(true);
  exif.ifd0 = {exif.shortv(0x0112, 1)};
  exif.ifd1 = {exif.shortv(0x0103, 6)};
  exif.thumbnail = thumb;
  const fixture::Bytes cam = fixture::insertsegment(
      fixture::makejpeg({.width = 64, .height = 32},
                        [](int x, int y, uint8_t* rgb) {
                          rgb[0] = uint8_t(x * 4);
                          rgb[1] = uint8_t(y * 8);
                          rgb[2] = 200;
                        }),
      0xE1, exif.build());
  struct Command {
    const char* script;
    const char* file;
    const char* name;
  };
  const Command commands[] = {{"JPGFIR cam.jpg -90 out.jpg\nVQ\n", "out.jpg", "JPGFIR"},
                              {"RLI dst.psd 1 in.psd 2\nVQ\n", "dst.psd", "RLI"}};
  enum Broken { Missing, ReadOnly, Full };
  const std::pair<Broken, std::string> cases[] = {{Missing, "No such file or directory"},
                                                  {ReadOnly, "Permission denied"},
                                                  {Full, "No space left on device"}};
  for (const Command& k : commands) {
    for (const auto& [broken, reason] : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + reason);
      ScratchDir dir, tmp;
      fixture::writefile(dir.file("cam.jpg"), cam);
      dir.write("out.jpg", "the user's earlier picture");
      dir.write("dst.psd", savekinds::twolayers(60));
      dir.write("in.psd", savekinds::twolayers(10));
      dir.write("s.txt", k.script);
      const std::string old = dir.read(k.file);
      ASSERT_EQ(chown(dir.file(k.file).c_str(), 1000, 1000), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      // Read-only for the user: root's own folder.
      ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
      std::unique_ptr<savekinds::SmallDisk> disk;
      if (broken == Full) {
        disk = std::make_unique<savekinds::SmallDisk>(tmp.path(), 64);
        if (!disk->ok()) continue;
        ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
        disk->fill();
      }
      const std::string tmpdir = broken == Missing ? tmp.file("gone") : tmp.path();
      RunOptions o;
      o.cwd = dir.path();
      o.env = {"LC_ALL=C", "TMPDIR=" + tmpdir};
      const RunResult r = e2erun("/usr/bin/setpriv",
                                 {"--reuid=1000", "--regid=1000", "--clear-groups",
                                  e2eprogram("lumivane"), "s.txt"},
                                 o);
      expectsavereason(r, k.file,
                       "the temporary folder " + tmpdir + " cannot hold its copy (" + reason + ")",
                       k.name);
      EXPECT_TRUE(dir.read(k.file) == old) << "the file as it was";
    }
  }
}

// A save to a file of the kernel's /proc (root may write any by its mode, and /proc/self/comm is
// the user's own) is refused with a reason that says what the file is, never "No space left on
// device": that file system counts no room, and the disks are not full. The file stays as it
// was. So is a save to a new name in a folder of the kernel's own file systems (a message
// queue's, huge pages'), where a name made is no file that takes the content, by the picture's
// save, the dump's check and the lossless turn alike: nothing is made there.
TEST(SaveE2E, AKernelFileIsRefusedWithATrueReason) {
  struct Case {
    const char* what;
    const char* name;
    std::string script;
    int exitcode;
    bool user;  // run as user 1000
    std::string reason = "it is a file of the kernel's proc file system";  // the reason's start
    const char* mount = nullptr;  // a kernel file system mounted on the name's folder
  };
  const std::string mqueue = "it would be a file of the kernel's mqueue file system";
  const std::string huge = "it would be a file of the kernel's hugetlbfs file system";
  const Case cases[] = {
      {"BS", "/proc/self/status", "S 4,4\nOFN \"/proc/self/status\"\nBS\n", 4, false},
      {"SUV", "/proc/self/status", "S 4,4\n$1=5\nSUV 0,9 \"/proc/self/status\"\n", 2, false},
      {"JPGFIR", "/proc/self/status", "JPGFIR \"in.jpg\" 90 \"/proc/self/status\"\nVQ\n", 2,
       false},
      {"BS by the user, to a file of its own", "/proc/self/comm",
       "S 4,4\nOFN \"/proc/self/comm\"\nBS\n", 4, true},
      {"BS, a new name among message queues", "k/p.png", "S 4,4\nOFN \"k/p.png\"\nBS\n", 4,
       false, mqueue, "mqueue"},
      {"SUV, a new name among message queues", "k/d.txt", "S 4,4\n$1=5\nSUV 0,9 \"k/d.txt\"\n", 2,
       false, mqueue, "mqueue"},
      {"JPGFIR, a new name among message queues", "k/t.jpg",
       "JPGFIR \"in.jpg\" 90 \"k/t.jpg\"\nVQ\n", 2, false, mqueue, "mqueue"},
      {"BS, a new name among huge pages", "k/p.png", "S 4,4\nOFN \"k/p.png\"\nBS\n", 4, false,
       huge, "hugetlbfs"},
      {"BS by the user, a new name among message queues", "k/p.png",
       "S 4,4\nOFN \"k/p.png\"\nBS\n", 4, true, mqueue, "mqueue"},
  };
  const bool asuser = geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.user && !asuser) {
      skipped += std::string(c.what) + ": needs root and setpriv to run as another user\n";
      continue;
    }
    ScratchDir dir, tmp;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
    dir.write("make.txt", "MCP 1 40,30 40,60,200 255\nMIS 1 \"in.jpg\"\nVQ\n");
    ASSERT_EQ(runbatch(dir, "make.txt").exitcode, 0);
    dir.write("s.txt", c.script);
    std::optional<KernelMount> mounted;
    if (c.mount) {
      mounted.emplace(c.mount, dir.file("k"));
      if (!mounted->why().empty()) {
        skipped += std::string(c.what) + ": " + mounted->why() + "\n";
        continue;
      }
    }
    const std::string program = e2eprogram("lumivane");
    std::vector<std::string> args = {"--reuid=1000", "--regid=1000", "--clear-groups", program,
                                     "s.txt"};
    if (!c.user) args = {"s.txt"};
    const RunResult r = e2erun(c.user ? "/usr/bin/setpriv" : program, args,
                               {.cwd = dir.path(),
                                .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen", "TMPDIR=" + tmp.path()},
                                .timeoutseconds = 60});
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    const std::string said = std::string("Cannot save ") + c.name + ": ";
    const size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string why = r.err.substr(at + said.size());
    EXPECT_EQ(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(why.rfind(c.reason, 0) == 0) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing left in the temporary folder";
    if (c.mount) {
      EXPECT_TRUE(fs::is_empty(dir.file("k"))) << "nothing made in the kernel's folder";
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A save written in place (the user's file in root's folder) on a file system that counts no
// room at all (ramfs: every count 0) is made: nothing says how much room it has, so the write
// itself says whether the content fits, and it does.
TEST(SaveE2E, ASaveInPlaceWhereNoRoomIsCountedIsMade) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root (to mount a file system) and setpriv";
  ScratchDir elsewhere, dir, tmp;
  const std::string script = "S 4,4\nBC 200,$x*60,$y*60\nOFN \"o.bmp\"\nBS\n";
  elsewhere.write("s.txt", script);
  ASSERT_EQ(runbatch(elsewhere, "s.txt").exitcode, 0);
  struct Ramfs {
    std::string path;
    bool ok;
    explicit Ramfs(std::string p)
        : path(std::move(p)), ok(mount("ramfs", path.c_str(), "ramfs", 0, "mode=0755") == 0) {}
    ~Ramfs() {
      if (ok) umount2(path.c_str(), MNT_DETACH);
    }
  } ramfs(dir.path());
  if (!ramfs.ok) GTEST_SKIP() << "cannot mount a ramfs here";
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  dir.write("s.txt", script);
  dir.write("o.bmp", "the user's earlier picture");
  ASSERT_EQ(chown(dir.file("o.bmp").c_str(), 1000, 1000), 0);
  const RunResult r = e2erun("/usr/bin/setpriv",
                             {"--reuid=1000", "--regid=1000", "--clear-groups",
                              e2eprogram("lumivane"), "s.txt"},
                             {.cwd = dir.path(), .env = {"LC_ALL=C", "TMPDIR=" + tmp.path()}});
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err.find("No space left on device"), std::string::npos) << r.err;
  // A BMP holds its pixels as they are: the same bytes are the same picture.
  EXPECT_TRUE(dir.read("o.bmp") == elsewhere.read("o.bmp")) << "the new picture";
  struct stat st {};
  ASSERT_EQ(stat(dir.file("o.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u) << "the file kept its owner: written in place";
}

// A folder that is append-only (chattr +a) takes new names but never lets one go: the shell and
// OTN write there, and so does a save, as in a folder the user may not write: in place, from a
// copy made in the temporary folder. A new picture is made under its name, a second save writes
// over it, a BMP's alpha companion and the dump that SUV let pass are made beside; each holds
// what an ordinary folder gets, and the folder holds nothing else, no copy that no later save
// could remove. With the temporary folder append-only too, the copies there have no name and
// leave nothing either.
TEST(SaveE2E, AnAppendOnlyFolderTakesItsFilesWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
  // The decoded pixels of a PNG, R, G, B each; empty when it does not decode.
  auto pixels = [](const std::string& path) {
    int32_t w = 0, h = 0;
    PlaneBuf r, g, b, a;
    uint8_t inuse = 0, alpha = 0;
    std::vector<uint8_t> rgb;
    if (loadinto(loadpng, path.c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha) != 0) return rgb;
    for (int64_t i = 0; i < int64_t{w} * h; ++i)
      for (const PlaneBuf* p : {&r, &g, &b}) rgb.push_back(p->at(i));
    return rgb;
  };
  const std::string first =
      "S 8,4\nBC 200,60,120\nOFN \"p.png\"\nBS\n"
      "MCP 1 6,5 40,60,200 128\nBMPF 2\nMIS 1 \"o.bmp\"\n$1=5\nSUV 0,9 \"d.txt\"\n";
  const std::string second = "S 8,4\nBC 10,250,90\nOFN \"p.png\"\nBS\n";
  ScratchDir ordinary;
  ordinary.write("a.txt", first);
  ordinary.write("b.txt", second);
  std::vector<uint8_t> want[2];
  for (const int run : {0, 1}) {
    ASSERT_EQ(runbatch(ordinary, run == 0 ? "a.txt" : "b.txt").exitcode, 0);
    want[run] = pixels(ordinary.file("p.png"));
    ASSERT_EQ(want[run].size(), 8u * 4 * 3);
  }
  ASSERT_NE(want[0], want[1]);
  ASSERT_TRUE(ordinary.exists("o_a.bmp")) << "the companion, in an ordinary folder";
  for (const bool tmpkept : {false, true}) {
    SCOPED_TRACE(tmpkept ? "the temporary folder append-only too" : "the folder append-only");
    ScratchDir dir, tmp;
    dir.write("a.txt", first);
    dir.write("b.txt", second);
    const AppendOnly keeps(dir.path());
    if (!keeps.on) GTEST_SKIP() << "the file system here has no append-only folders";
    std::optional<AppendOnly> tmpkeeps;
    if (tmpkept) tmpkeeps.emplace(tmp.path());
    const RunOptions o{.cwd = dir.path(),
                       .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen", "TMPDIR=" + tmp.path()}};
    for (const int run : {0, 1}) {
      SCOPED_TRACE(run == 1 ? "the second save, over the first" : "the first save, new names");
      const RunResult r = e2erun(e2eprogram("lumivane"), {run == 0 ? "a.txt" : "b.txt"}, o);
      EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(pixels(dir.file("p.png")) == want[run]) << "the script's picture";
      for (const char* made : {"o.bmp", "o_a.bmp", "d.txt"})
        EXPECT_TRUE(dir.read(made) == ordinary.read(made)) << made << " as elsewhere";
      const std::set<std::string> kept = {"a.txt", "b.txt", "p.png", "o.bmp", "o_a.bmp", "d.txt"};
      EXPECT_EQ(savekinds::names(dir), kept) << "no copy left";
      EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing left in the temporary folder";
    }
  }
}

// A conversion reads its input again when it saves: an input that was overwritten meanwhile
// (here by the script's own variable dump, written before the save) fails the save with the
// reason on stderr, and exit code 4.
TEST(SaveE2E, AConversionWhoseInputNoLongerReadsSaysWhy) {
  ScratchDir dir;
  dir.write("make.txt", "MCP 1 40,30 40,60,200 255\nMIS 1 \"in.jpg\"\nMIS 1 \"in.png\"\n"
                        "MIS 1 \"in.bmp\"\nMIS 1 \"in.gif\"\nVQ\n");
  ASSERT_EQ(runbatch(dir, "make.txt").exitcode, 0);
  for (const char* in : {"in.jpg", "in.png", "in.bmp", "in.gif"}) {
    SCOPED_TRACE(in);
    const std::string kept = dir.read(in);
    ASSERT_FALSE(kept.empty());
    dir.write("s.txt", std::string("$1=5\nSUV 1,1 \"") + in + "\"\nFI\nOFN \"out.png\"\nBS\n");
    RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt", in},
                         {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 60});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("Cannot read the image ") + in +
                         " again for the save: it is no image of a kind this program reads\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists("out.png"));
    dir.write(in, kept);
  }
}

namespace {

// Sizes no buffer may hold are refused at once, with the size and the limit, under a memory
// limit far below what they would need; pictures without pixels save nothing.
TEST(SizeE2E, HugeOrEmptyPicturesAreRefusedWithSizeAndLimit) {
  struct Case {
    const char* script;
    int exitcode;
    const char* err;
  };
  const Case cases[] = {
      {"S 100000,100000\nBS\n", 2,
       "The picture of 100000 x 100000 pixels is refused: the limit is 65535 pixels a side and "
       "268435456 pixels in all"},
      {"S 40000,40000\nOFN \"out.png\"\nBS\n", 4,
       "A picture saved through planes of 40000 x 40000 pixels is refused: the limit is 65535 "
       "pixels a side and 268435456 pixels in all"},
      {"S 60000,60000\nOFN \"out.bmp\"\nBS\n", 4,
       "Cannot save out.bmp: a BMP of 60000 x 60000 pixels is larger than the 4 GB its header "
       "can describe"},
      {"S 0,0\nOFN \"out.bmp\"\nBS\n", 4, "Cannot save out.bmp: the picture is 0 x 0 pixels"},
      {"S -5,10\nOFN \"out.png\"\nBS\n", 4, "Cannot save a picture of -4 x 10 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    const auto start = std::chrono::steady_clock::now();
    // 1 GB of address space: the refused sizes would need far more. The address sanitizer
    // reserves terabytes of shadow memory at start, so its build runs without the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const char* limit = "exec \"$0\" s.txt";
#else
    const char* limit = "ulimit -v 1000000; exec \"$0\" s.txt";
#endif
    RunResult r = e2erun("/bin/sh", {"-c", limit, e2eprogram("lumivane")},
                         {.cwd = dir.path(),
                          .env = {"SDL_VIDEODRIVER=offscreen"},
                          .timeoutseconds = 30});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("out.bmp"));
    EXPECT_FALSE(dir.exists("out.png"));
    EXPECT_FALSE(dir.exists("s-hs0000.bmp"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

}  // namespace
