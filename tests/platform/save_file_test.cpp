// Whole-file saves: a save that must not replace a file leaves one that appeared meanwhile; the
// sweep of the copies killed saves left takes nothing that is not one.
#include "platform/save_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>

#include "platform/temp_file.h"
#include "tests/support/e2e.h"

namespace {

// The calls of umask this test program makes, counted: each one sets the mask, if only to put
// it back, and a file another thread makes meanwhile gets the mode of the mask set.
std::atomic<int> g_umaskcalls{0};

}  // namespace

extern "C" mode_t umask(mode_t mask) {
  g_umaskcalls.fetch_add(1);
  return static_cast<mode_t>(syscall(SYS_umask, mask));
}

namespace {

int entries(const ScratchDir& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(SaveFileTest, ANewFileNeverReplacesOneThatAppeared) {
  ScratchDir dir;
  const std::string path = dir.file("m.txt");
  SaveFile f;
  ASSERT_NE(saveopen(f, path.c_str()), nullptr);
  std::fputs("member", f.fp);
  dir.write("m.txt", "the user's");  // written while the save was open
  EXPECT_EQ(savecommitnew(f), -1);
  EXPECT_EQ(f.error, EEXIST);
  EXPECT_EQ(dir.read("m.txt"), "the user's");
  EXPECT_EQ(entries(dir), 1);  // the temporary file is gone
  // With no file there it is put in place.
  const std::string other = dir.file("n.txt");
  SaveFile g;
  ASSERT_NE(saveopen(g, other.c_str()), nullptr);
  std::fputs("member", g.fp);
  EXPECT_EQ(savecommitnew(g), 0);
  EXPECT_EQ(dir.read("n.txt"), "member");
  EXPECT_EQ(entries(dir), 2);
}

std::set<std::string> names(const ScratchDir& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    out.insert(e.path().filename().string());
  return out;
}

// Leaves the copy of a save of path as a killed program leaves it: made, half written, never
// put in place nor removed.
void killedsave(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    SaveFile f;
    if (saveopen(f, path.c_str()) != nullptr) std::fputs("half", f.fp), std::fflush(f.fp);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

// A file of the copies' own names is taken only when nobody holds it: not while a save (an flock)
// or any other program (an open file) has it, not a link, not a file with a second name, not the
// copy of another file, never a user's file of another shape. A copy a killed save left goes,
// also that of a name too long to be written out in its copy's name.
TEST(SaveFileTest, TheSweepTakesOnlyWhatAKilledSaveOfThatFileLeft) {
  ScratchDir dir;
  const std::string path = dir.write("m.avi", "movie");
  const std::string longname = std::string(250, 'x') + ".png";
  const std::string longpath = dir.write(longname, "picture");
  for (const char* user : {".m.avi.backup", ".m.avi.ABC123", ".m.avi.tmp001", ".m.avi.rsyncA",
                           ".m.avi.lumsave-", ".m.avi.lumsave-64", ".m.avi.lumsave-000",
                           "m.avi.lumsave-07", ".n.avi.lumsave-07", ".m.avi.lumsave-03"})
    dir.write(user, "the user's");
  // Held open without a lock by another program writing it.
  const int open1 = open(dir.file(".m.avi.rsyncA").c_str(), O_WRONLY);
  const int open2 = open(dir.file(".m.avi.lumsave-03").c_str(), O_WRONLY);
  // A save still at work holds its copy.
  dir.write(".m.avi.lumsave-04", "a save at work");
  const int locked = open(dir.file(".m.avi.lumsave-04").c_str(), O_RDONLY);
  ASSERT_EQ(flock(locked, LOCK_EX), 0);
  // A link and a file of two names are no copies of ours.
  ASSERT_EQ(symlink("m.avi", dir.file(".m.avi.lumsave-05").c_str()), 0);
  dir.write("keep.txt", "linked");
  ASSERT_EQ(link(dir.file("keep.txt").c_str(), dir.file(".m.avi.lumsave-06").c_str()), 0);
  const std::set<std::string> kept = names(dir);
  killedsave(path);
  killedsave(longpath);
  EXPECT_EQ(names(dir).size(), kept.size() + 2) << "two copies left";
  EXPECT_EQ(savedropleftovers(path.c_str()), 1);
  EXPECT_EQ(savedropleftovers(longpath.c_str()), 1);
  EXPECT_EQ(names(dir), kept);
  close(open1);
  close(open2);
  close(locked);
  EXPECT_EQ(savedropleftovers(path.c_str()), 2) << "let go, the two held copies are taken";
  EXPECT_FALSE(dir.exists(".m.avi.lumsave-03"));
  EXPECT_TRUE(dir.exists(".m.avi.rsyncA"));
}

// A copy written over its file in place: the file keeps its inode, mode and second name, all of
// them with the new, shorter content, and the copy goes. The process already holds the file's own
// lock (as a movie editor does): the write goes under it instead of waiting for it for ever.
TEST(SaveFileTest, AWriteInPlaceKeepsTheFileAndGoesUnderTheLockHeld) {
  ScratchDir dir;
  const std::string dest = dir.write("o.bin", "an earlier, longer content");
  ASSERT_EQ(link(dest.c_str(), dir.file("second.bin").c_str()), 0);
  ASSERT_EQ(chmod(dest.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(dest.c_str(), &before), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);  // a write that waits for its own lock ends here
    const int lock = open(dest.c_str(), O_RDONLY);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(2);
    templockown(lock);
    std::string ostemp;
    int entry = -1;
    const int fd = tempcopymake(dest, ostemp, entry, 0600);
    if (fd < 0 || write(fd, "new", 3) != 3) _exit(3);
    _exit(tempput(fd, ostemp, entry, dest, TempPut::InPlace) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("o.bin"), "new");
  EXPECT_EQ(dir.read("second.bin"), "new");
  struct stat after {};
  ASSERT_EQ(stat(dest.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(names(dir), (std::set<std::string>{"o.bin", "second.bin"})) << "the copy gone";
}

// A new file put in place from a copy of mode 0600 gets the mode the umask leaves of 0666. The
// umask is read without being set, not even for a moment.
TEST(SaveFileTest, ANewFileGetsTheUmasksModeWithoutTheUmaskBeingSet) {
  ScratchDir dir;
  const mode_t was = static_cast<mode_t>(syscall(SYS_umask, 027));
  const std::string dest = dir.file("new.bin");
  std::string why;
  const std::string temp = tempbeside(dest, why);
  ASSERT_FALSE(temp.empty()) << why << std::strerror(errno);
  const int fd = open(temp.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << temp;
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  const int calls = g_umaskcalls.load();
  EXPECT_EQ(tempputinplace(temp, dest.c_str(), why), 0) << why;
  EXPECT_EQ(g_umaskcalls.load(), calls) << "the umask set while a new file's mode was read";
  EXPECT_EQ(static_cast<mode_t>(syscall(SYS_umask, was)), 027u) << "the umask as it was";
  struct stat st {};
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.read("new.bin"), "new");
  EXPECT_EQ(names(dir), (std::set<std::string>{"new.bin"})) << "the copy gone";
}

// A copy in the temporary folder, which other users share, has no name there (or, where the file
// system cannot make a file without one, a random name nobody can foresee); a folder that cannot
// hold it is named in the reason.
TEST(SaveFileTest, ACopyInTheTemporaryFolderHasNoNameAndABrokenFolderIsNamed) {
  ScratchDir dir, tmp;
  const char* given = std::getenv("TMPDIR");
  const std::string saved = given ? given : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::string dest = dir.write("o.bin", "an earlier content");
  std::string ostemp = "unset";
  int entry = 7;
  const int fd = tempcopymakeelsewhere(ostemp, entry);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  if (ostemp.empty()) {
    EXPECT_EQ(entry, -1);
    EXPECT_EQ(entries(tmp), 0) << "no name in the temporary folder";
  } else {
    const std::string name = std::filesystem::path(ostemp).filename().string();
    EXPECT_EQ(name.size(), std::string(".lumsave-").size() + 16) << name;
    EXPECT_EQ(entries(tmp), 1);
  }
  ASSERT_EQ(write(fd, "new", 3), 3);
  EXPECT_EQ(tempput(fd, ostemp, entry, dest, TempPut::InPlace), 0);
  close(fd);
  EXPECT_EQ(dir.read("o.bin"), "new");
  EXPECT_EQ(entries(tmp), 0) << "nothing left";

  setenv("TMPDIR", tmp.file("gone").c_str(), 1);
  EXPECT_EQ(tempcopymakeelsewhere(ostemp, entry), -1);
  const int err = errno;
  EXPECT_EQ(err, ENOENT);
  TempTarget t;
  ASSERT_EQ(temptarget(t, dest), 0);
  EXPECT_EQ(tempcopywhy(err, t, dest, true),
            "the temporary folder " + tmp.file("gone") +
                " cannot hold its copy (No such file or directory)");
  if (given) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// Where the temporary folder makes no nameless files, a copy there gets a random name. The copies
// killed saves of this user left under such names go with the next copy made there, and nothing
// else: not a copy a save at work holds, not another user's file, not a link, not a file of two
// names, not a name of another shape; and nothing in a folder others may write that is not sticky.
TEST(SaveFileTest, TheNextCopyInTheTemporaryFolderTakesWhatKilledSavesLeftThere) {
  ScratchDir tmp;
  const char* given = std::getenv("TMPDIR");
  const std::string saved = given ? given : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  tempnamedaway(true);
  // A copy made and half written by a program killed before it was put in place.
  auto killed = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      std::string ostemp;
      int entry = -1;
      const int fd = tempcopymakeelsewhere(ostemp, entry);
      if (fd >= 0 && !ostemp.empty() && write(fd, "half", 4) == 4) raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };
  const std::string keep = tmp.write("keep.txt", "linked");
  for (const char* user : {".lumsave-0123", ".lumsave-0123456789ABCDEF", "x.lumsave-0123456789abcdef",
                           ".lumsave-0123456789abcdef0", ".lumsave-01234567890abcdeg"})
    tmp.write(user, "the user's");
  ASSERT_EQ(symlink("keep.txt", tmp.file(".lumsave-00000000000000aa").c_str()), 0);
  ASSERT_EQ(link(keep.c_str(), tmp.file(".lumsave-00000000000000bb").c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(tmp.write(".lumsave-00000000000000cc", "another user's").c_str(), 1002, 1002),
              0);
  }
  const std::set<std::string> kept = names(tmp);
  ASSERT_TRUE(killed());
  ASSERT_EQ(names(tmp).size(), kept.size() + 1) << "the copy left";
  // A second killed save takes the first one's copy, and leaves its own.
  ASSERT_TRUE(killed());
  ASSERT_EQ(names(tmp).size(), kept.size() + 1) << "one copy left";

  // A copy of a save at work, made in the folder of the mode given: its name and table entry.
  struct Made {
    std::string os;
    int entry = -1;
    int fd = -1;
  };
  auto made = [&](mode_t mode) {
    Made m;
    EXPECT_EQ(chmod(tmp.path().c_str(), mode), 0);
    m.fd = tempcopymakeelsewhere(m.os, m.entry);
    EXPECT_GE(m.fd, 0) << std::strerror(errno);
    return m;
  };
  // Others may write the folder and it is not sticky: the copies stay.
  const Made first = made(0777);
  EXPECT_EQ(names(tmp).size(), kept.size() + 2) << "the killed save's copy stays";
  // Sticky: they go, and the copy of the save at work stays.
  const Made second = made(01777);
  std::set<std::string> want = kept;
  for (const Made* m : {&first, &second})
    want.insert(std::filesystem::path(m->os).filename().string());
  EXPECT_EQ(names(tmp), want);
  EXPECT_EQ(tmp.read(".lumsave-00000000000000bb"), "linked");

  for (const Made* m : {&first, &second}) {
    tempdrop(m->os, m->entry);
    close(m->fd);
  }
  EXPECT_EQ(names(tmp), kept);
  tempnamedaway(false);
  if (given) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// In a folder that is append-only nothing can be renamed or removed: no copy is made there (nor
// a file that a rename would put in place), and a save writes its file in place from a copy in
// the temporary folder, a new file too; a save that must make a new file leaves one that appeared
// meanwhile. In an append-only temporary folder that makes no nameless files, no named copy is
// made either, and the reason names the folder.
TEST(SaveFileTest, AnAppendOnlyFolderGetsNoCopyItWouldKeep) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
  ScratchDir dir, tmp;
  struct TmpDir {
    std::string saved;
    bool given;
    explicit TmpDir(const std::string& to) {
      const char* t = std::getenv("TMPDIR");
      given = t != nullptr;
      saved = t ? t : "";
      setenv("TMPDIR", to.c_str(), 1);
    }
    ~TmpDir() {
      tempnamedaway(false);
      if (given) {
        setenv("TMPDIR", saved.c_str(), 1);
      } else {
        unsetenv("TMPDIR");
      }
    }
  } tmpdir(tmp.path());
  dir.write("old.txt", "an earlier, longer content");
  const AppendOnly keeps(dir.path());
  if (!keeps.on) GTEST_SKIP() << "the file system here has no append-only folders";

  std::string ostemp;
  int entry = -1;
  EXPECT_EQ(tempcopymake(dir.file("old.txt"), ostemp, entry, 0600), -1);
  EXPECT_EQ(errno, EPERM);
  std::string templ = dir.file(".x.XXXXXX");
  EXPECT_EQ(tempmake(templ, 0, entry), -1);
  EXPECT_EQ(errno, EPERM);

  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    SaveFile f;
    ASSERT_NE(saveopen(f, dir.file(name).c_str()), nullptr) << f.why << std::strerror(f.error);
    EXPECT_TRUE(f.inplace);
    std::fputs("saved", f.fp);
    EXPECT_EQ(savecommit(f), 0) << f.why << std::strerror(f.error);
    EXPECT_EQ(dir.read(name), "saved");
  }
  {
    SaveFile f;
    ASSERT_NE(saveopen(f, dir.file("member.txt").c_str()), nullptr);
    std::fputs("member", f.fp);
    dir.write("member.txt", "the user's");  // written while the save was open
    EXPECT_EQ(savecommitnew(f), -1);
    EXPECT_EQ(f.error, EEXIST);
    EXPECT_EQ(dir.read("member.txt"), "the user's");
    ASSERT_NE(saveopen(f, dir.file("other.txt").c_str()), nullptr);
    std::fputs("member", f.fp);
    EXPECT_EQ(savecommitnew(f), 0) << f.why << std::strerror(f.error);
    EXPECT_EQ(dir.read("other.txt"), "member");
  }
  // An edit's copy of a new name, written by its path.
  std::string why;
  const std::string temp = tempbeside(dir.file("edit.txt"), why);
  ASSERT_FALSE(temp.empty()) << why << std::strerror(errno);
  const int fd = open(temp.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << temp;
  ASSERT_EQ(write(fd, "edited", 6), 6);
  close(fd);
  EXPECT_EQ(tempputinplace(temp, dir.file("edit.txt").c_str(), why), 0) << why;
  EXPECT_EQ(dir.read("edit.txt"), "edited");
  const std::set<std::string> made = {"old.txt", "new.txt", "member.txt", "other.txt", "edit.txt"};
  EXPECT_EQ(names(dir), made) << "no copy left";
  EXPECT_TRUE(names(tmp).empty());

  const AppendOnly tmpkeeps(tmp.path());
  ASSERT_TRUE(tmpkeeps.on);
  tempnamedaway(true);
  SaveFile f;
  EXPECT_EQ(saveopen(f, dir.file("old.txt").c_str()), nullptr);
  EXPECT_EQ(f.error, EPERM);
  EXPECT_EQ(f.why, tempfolderwhy(EPERM));
  EXPECT_NE(f.why.find(tmp.path()), std::string::npos) << f.why;
  EXPECT_TRUE(names(tmp).empty()) << "no copy left in the temporary folder";
  EXPECT_EQ(names(dir), made);
  EXPECT_EQ(dir.read("old.txt"), "saved");
}

}  // namespace
