// The copies every kind of save writes beside the file it replaces, tried from outside: what a
// killed save left goes with the next save of that file and nothing of the user's goes with it;
// a rewritten file keeps its owner, group and mode, or the save is refused and the file stays as
// it was; a link is written through and a device never becomes a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/save_kinds.h"
#include "tests/support/e2e.h"

namespace {

using namespace savekinds;

// One kind of save over an existing file: the files before it, the run, the file it rewrites.
struct Kind {
  const char* name;
  std::function<void(const ScratchDir&)> setup;
  std::vector<std::string> args;
  std::string target;
};

void picture(const ScratchDir& dir, const std::string& name) {
  dir.write(name, "an earlier picture");
  dir.write("s.txt", "MCP 1 8,6 40,60,200 255\nMIS 1 \"" + name + "\"\nVQ\n");
}

// A movie of one frame, then a run that replaces it (through a copy renamed over the movie).
void replaced(const ScratchDir& dir) {
  movie(dir);
  dir.write("r.txt", "S 4,3\nBC 7,200,20\nOFN \"v.avi\"\nBS\n");
}

std::vector<Kind> kinds() {
  return {
      {"MIS", [](const ScratchDir& d) { picture(d, "o.png"); }, {"s.txt"}, "o.png"},
      {"BS",
       [](const ScratchDir& d) {
         d.write("o.bmp", "an earlier picture");
         d.write("s.txt", "S 8,4\nBC 1,2,3\nOFN \"o.bmp\"\nBS\n");
       },
       {"s.txt"},
       "o.bmp"},
      {"SUV",
       [](const ScratchDir& d) {
         d.write("d.txt", "an earlier dump");
         d.write("s.txt", "$5=3\nSUV 1,5 \"d.txt\"\n");
       },
       {"s.txt"},
       "d.txt"},
      {"RLI", psds, {"s.txt"}, "dst.psd"},
      {"JPGFIR", jpegs, {"s.txt"}, "out.jpg"},
      {"movie edit", replaced, {"-F0", "-T0", "r.txt"}, "v.avi"},
  };
}

// The file a complete run of the kind leaves.
std::string afterrun(const Kind& k) {
  ScratchDir whole;
  k.setup(whole);
  const RunResult r = lumivane(whole, k.args);
  EXPECT_EQ(r.exitcode, 0) << k.name << r.out << r.err;
  return whole.read(k.target);
}

// Killed (SIGKILL, so nothing of the program's own cleanup runs) as it makes each of its copies
// or is about to put one in place, a save of every kind leaves a copy; the next save of that
// file takes what it left and finishes as a run never killed, and every file of the user's
// beside it stays. Names long enough to be cut, or to be hashed in the copy's name, too.
TEST(SaveCopiesE2e, WhatAKilledSaveLeftGoesWithTheNextSaveOfThatFile) {
  std::vector<Kind> all = kinds();
  const std::string cut = std::string(66, 'x') + ".png";  // cut at 64 bytes, a name once met a user's
  const std::string hashed = std::string(240, 'y') + ".png";  // no room for it in its copies' names
  all.push_back({"MIS, 66 bytes", [cut](const ScratchDir& d) { picture(d, cut); }, {"s.txt"}, cut});
  all.push_back(
      {"MIS, 244 bytes", [hashed](const ScratchDir& d) { picture(d, hashed); }, {"s.txt"}, hashed});
  for (const Kind& k : all) {
    SCOPED_TRACE(k.name);
    const std::string after = afterrun(k);
    int paused = 0;
    for (int step = 1; step < 20; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      ScratchDir dir;
      k.setup(dir);
      const UserFiles user(dir, k.target);
      const std::set<std::string> before = names(dir);
      const Paused p = runpaused(dir, k.args, step, SIGKILL);
      if (!p.paused) break;
      ++paused;
      EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == SIGKILL) << p.status;
      const std::set<std::string> left = names(dir);
      EXPECT_GT(left.size(), before.size()) << "a copy left beside the file";
      for (const std::string& n : before) EXPECT_EQ(left.count(n), 1u) << n;
      const RunResult r = lumivane(dir, k.args);
      EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
      EXPECT_EQ(names(dir), before) << "the copy gone, the user's files kept";
      EXPECT_TRUE(dir.read(k.target) == after) << "the next save finished";
    }
    EXPECT_GE(paused, 2) << "a copy made and one put in place";
  }
}

// A file of another user (1000:1001, mode 0640) rewritten by root keeps its owner, group and mode,
// for every kind of save.
TEST(SaveCopiesE2e, ARewriteKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    const std::string after = afterrun(k);
    ScratchDir dir;
    k.setup(dir);
    const std::string target = dir.file(k.target);
    ASSERT_EQ(chown(target.c_str(), 1000, 1001), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const RunResult r = lumivane(dir, k.args);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.read(k.target) == after) << "rewritten";
    const struct stat st = statof(target);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1001u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// The save's refusal: the exit code, the reason on stderr, the file and its folder unchanged.
void expectrefused(const ScratchDir& dir, const Kind& k, const RunResult& r, int code,
                   const std::string& reason, const std::string& before,
                   const std::set<std::string>& files) {
  EXPECT_EQ(r.exitcode, code) << r.out << r.err;
  EXPECT_NE(r.err.find("Cannot save " + k.target + ": " + reason), std::string::npos) << r.err;
  EXPECT_TRUE(dir.read(k.target) == before) << "the file as it was";
  EXPECT_EQ(names(dir), files) << "no copy left";
}

// What a non-root user (uid 1000, gid 1000) meets in a shared folder: the folder's group and
// mode, the file's owner, group and mode, and whether the user may save it.
struct Shared {
  const char* name;
  gid_t dirgid;  // 1001: a group the user is in; the folder belongs to root
  mode_t dirmode;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool saved;  // else refused
};
constexpr Shared kShared[] = {
    {"a colleague's file in a setgid group folder", 1001, 02775, 1002, 1001, 0664, true},
    {"the user's own file of a foreign group", 1001, 02775, 1000, 0, 0644, true},
    {"a writable file in a read-only folder", 0, 0555, 1000, 1000, 0644, true},
    {"another user's file in a sticky folder", 0, 01777, 1002, 1002, 0666, true},
    {"a read-only file", 1001, 02775, 1000, 1001, 0444, false},
};

// Gives the kind's file and folder in dir what c says, and makes tmp a temporary folder anyone
// may use.
void shareout(const ScratchDir& dir, const ScratchDir& tmp, const Kind& k, const Shared& c) {
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  const std::string target = dir.file(k.target);
  ASSERT_EQ(chown(target.c_str(), c.uid, c.gid), 0);
  ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
  ASSERT_EQ(chown(dir.path().c_str(), 0, c.dirgid), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), c.dirmode), 0);
}

// How a run is made the user's of c (setpriv's arguments), its temporary folder tmp.
std::vector<std::string> asuserprefix(const Shared& c, const ScratchDir& tmp) {
  return {"/usr/bin/env", "TMPDIR=" + tmp.path(), kSetpriv, "--reuid=1000", "--regid=1000",
          c.dirgid == 1001 ? "--groups=1001" : "--clear-groups"};
}

// Runs a kind as the user of c.
RunResult asuser(const ScratchDir& dir, const ScratchDir& tmp, const Kind& k, const Shared& c) {
  std::vector<std::string> args = asuserprefix(c, tmp);
  args.push_back(e2eprogram("lumivane"));
  args.insert(args.end(), k.args.begin(), k.args.end());
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C"};
  return e2erun(args[0], std::vector<std::string>(args.begin() + 1, args.end()), o);
}

// What a non-root user meets in a shared folder: a save the user's permissions allow is made,
// for every kind, even where the copy cannot be given the file's owner or group or cannot be made
// beside it: the file is written in place and keeps its owner, group, mode and links, and nothing
// is left beside it or in the temporary folder. A file the user may not write is still refused,
// with the system's reason, and stays as it was.
TEST(SaveCopiesE2e, EverySaveTheUsersPermissionsAllowIsMade) {
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::vector<Kind> all = kinds();
  const int refusedcode[] = {2, 4, 2, 2, 2, 4};  // by kind (a dump is refused at its command)
  for (size_t i = 0; i < all.size(); ++i) {
    const Kind& k = all[i];
    const std::string after = afterrun(k);
    for (const Shared& c : kShared) {
      SCOPED_TRACE(std::string(k.name) + ", " + c.name);
      ScratchDir dir, tmp;
      k.setup(dir);
      const std::string target = dir.file(k.target);
      // A second name of the file, in the folder beside it: a write in place reaches it too.
      const std::string other = tmp.file("other-name");
      ASSERT_EQ(link(target.c_str(), other.c_str()), 0);
      shareout(dir, tmp, k, c);
      const std::string before = dir.read(k.target);
      const std::set<std::string> files = names(dir);
      const RunResult r = asuser(dir, tmp, k, c);
      if (c.saved) {
        EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
        EXPECT_TRUE(dir.read(k.target) == after) << "the new content";
        EXPECT_TRUE(tmp.read("other-name") == after) << "the link has it too";
        EXPECT_EQ(names(dir), files) << "no copy left";
      } else {
        expectrefused(dir, k, r, refusedcode[i], "Permission denied", before, files);
      }
      const struct stat st = statof(target);
      EXPECT_EQ(st.st_uid, c.uid);
      EXPECT_EQ(st.st_gid, c.gid);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(st.st_nlink, 2u);
      EXPECT_EQ(names(tmp), std::set<std::string>{"other-name"})
          << "nothing left in the temporary folder";
    }
  }
}

// Killed (SIGKILL) as it makes each of its copies or is about to write the file, a save written
// in place (a colleague's file in a group folder: the copy beside it; a file in a read-only
// folder: the copy in the temporary folder) leaves the file as it was, with its owner; a copy
// beside the file is left for the next save to take, one in the temporary folder has no name and
// goes with the killed process; the next save finishes. A picture (as dumps and layer rewrites,
// one copy), a lossless turn (four copies) and a movie edit (under the movie's lock).
TEST(SaveCopiesE2e, AKilledSaveInPlaceLeavesTheFileAsItWas) {
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::vector<Kind> all = kinds();
  for (const int index : {0, 4, 5}) {
    const Kind& k = all[static_cast<size_t>(index)];
    const std::string after = afterrun(k);
    for (const Shared& c : {kShared[0], kShared[2]}) {
      int paused = 0;
      for (int step = 1; step < 20; ++step) {
        SCOPED_TRACE(std::string(k.name) + ", " + c.name + ", killed at step " +
                     std::to_string(step));
        ScratchDir dir, tmp;
        k.setup(dir);
        shareout(dir, tmp, k, c);
        const std::string target = dir.file(k.target);
        const std::string before = dir.read(k.target);
        const std::set<std::string> files = names(dir);
        const Paused p = runpaused(dir, k.args, step, SIGKILL, {}, asuserprefix(c, tmp));
        if (!p.paused) break;
        ++paused;
        EXPECT_TRUE(dir.read(k.target) == before) << "the file as it was";
        if ((c.dirmode & 0020) != 0) {
          EXPECT_GT(names(dir).size(), files.size()) << "a copy left beside the file";
        } else {
          EXPECT_EQ(names(dir), files) << "nothing beside the file";
          EXPECT_TRUE(names(tmp).empty()) << "nothing left in the temporary folder";
        }
        const RunResult r = asuser(dir, tmp, k, c);
        EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
        EXPECT_TRUE(dir.read(k.target) == after) << "the next save finished";
        EXPECT_EQ(names(dir), files) << "the copy gone";
        EXPECT_TRUE(names(tmp).empty()) << "the copy gone";
        const struct stat st = statof(target);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
      }
      EXPECT_GE(paused, 2) << k.name << ", " << c.name << ": a copy made and one put in place";
    }
  }
}

// The mode of the file cannot be given to the copy (fchmod fails, by strace's fault injection):
// the save fails, says so, and leaves the file as it was.
TEST(SaveCopiesE2e, AModeThatCannotBeKeptFailsTheSave) {
  RunOptions o;
  o.env = {"LC_ALL=C"};
  if (const std::string why = e2etraced(o); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Kind> all = kinds();
  const std::pair<int, int> which[] = {{0, 2}, {1, 4}, {2, 4}, {3, 2}, {4, 2}, {5, 4}};
  for (const auto& [index, code] : which) {
    const Kind& k = all[static_cast<size_t>(index)];
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    k.setup(dir);
    ASSERT_EQ(chmod(dir.file(k.target).c_str(), 0640), 0);
    const std::string before = dir.read(k.target);
    const std::set<std::string> files = names(dir);
    std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fchmod",
                                     "-e", "inject=fchmod:error=EPERM", e2eprogram("lumivane")};
    args.insert(args.end(), k.args.begin(), k.args.end());
    o.cwd = dir.path();
    const RunResult r = e2erun(kStrace, args, o);
    expectrefused(dir, k, r, code, "its mode 0640 cannot be kept (Operation not permitted)",
                  before, files);
    EXPECT_EQ(statof(dir.file(k.target)).st_mode & 07777, 0640u);
  }
}

// A save to a symbolic link replaces the file the link names and keeps the link (a dangling
// link's file is created); a link to a device leaves the device a device and says why the write
// failed.
TEST(SaveCopiesE2e, LinksAreWrittenThrough) {
  const std::vector<Kind> all = kinds();
  struct Case {
    int kind;
    const char* to;    // what the link names, relative to the folder
    bool original;     // the kind's own file moves there first
    int code;          // the exit code
  };
  const Case cases[] = {
      {4, "real.jpg", true, 0},         // JPGFIR
      {3, "real.psd", true, 0},         // RLI
      {0, "made.png", false, 0},        // MIS to a dangling link
      {4, "made.jpg", false, 0},        // JPGFIR to a dangling link
      {2, "sub/made.txt", false, 0},    // SUV to a dangling link into a folder
      {4, "/dev/full", false, 2},       // JPGFIR to a device
      {0, "/dev/full", false, 2},       // MIS to a device
  };
  for (const Case& c : cases) {
    const Kind& k = all[static_cast<size_t>(c.kind)];
    SCOPED_TRACE(std::string(k.name) + " to " + c.to);
    const std::string after = afterrun(k);
    ScratchDir dir;
    k.setup(dir);
    std::filesystem::create_directory(dir.file("sub"));
    const std::string link = dir.file(k.target);
    if (c.original) {
      ASSERT_EQ(rename(link.c_str(), dir.file(c.to).c_str()), 0);
    } else {
      ASSERT_EQ(unlink(link.c_str()), 0);
    }
    ASSERT_EQ(symlink(c.to, link.c_str()), 0);
    const RunResult r = lumivane(dir, k.args);
    EXPECT_EQ(r.exitcode, c.code) << r.out << r.err;
    EXPECT_TRUE(S_ISLNK(statof(link).st_mode)) << "the link stays";
    char buf[256] = {};
    EXPECT_EQ(std::string(buf, static_cast<size_t>(readlink(link.c_str(), buf, sizeof buf - 1))),
              c.to);
    if (c.code == 0) {
      EXPECT_TRUE(dir.read(c.to) == after) << "the file it names is the new one";
    } else {
      EXPECT_TRUE(S_ISCHR(statof(c.to).st_mode)) << "still a device";
      EXPECT_NE(r.err.find("Cannot save " + k.target + ": No space left on device"),
                std::string::npos)
          << r.err;
    }
  }
}

// A save holds its copy until the copy has taken the file's place: stopped as it makes its copy
// and as it is about to put it in place, a picture's and a dump's save keep their copy while
// another program saves the same file whole, and the next save takes what the killed one left.
TEST(SaveCopiesE2e, ASaveHoldsItsCopyUntilItIsInPlace) {
  const std::vector<Kind> all = kinds();
  for (const int index : {0, 2}) {  // MIS, SUV
    const Kind& k = all[static_cast<size_t>(index)];
    const std::string after = afterrun(k);
    for (int step = 1; step <= 2; ++step) {
      SCOPED_TRACE(std::string(k.name) + ", stopped at step " + std::to_string(step));
      ScratchDir dir;
      k.setup(dir);
      const std::set<std::string> before = names(dir);
      std::set<std::string> held;
      const Paused p = runpaused(dir, k.args, step, SIGKILL, [&] {
        held = names(dir);
        const RunResult r = lumivane(dir, k.args);
        EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
        EXPECT_TRUE(dir.read(k.target) == after) << "the other save made";
        EXPECT_EQ(names(dir), held) << "the stopped save's copy kept";
      });
      ASSERT_TRUE(p.paused);
      EXPECT_EQ(held.size(), before.size() + 1) << "its copy";
      EXPECT_EQ(lumivane(dir, k.args).exitcode, 0);
      EXPECT_EQ(names(dir), before) << "what the killed save left gone";
    }
  }
}

// Two programs saving one picture, and one dump, a hundred times at once, every rename slowed
// down so that each program meets the other's copies at every step: both end with exit 0, no
// copy is left, and the file is one whole save of the one or the other.
TEST(SaveCopiesE2e, TwoProgramsSavingOneFileAtOnceBothSucceed) {
  RunOptions o;
  o.env = {"LC_ALL=C"};
  if (const std::string why = e2etraced(o); !why.empty()) GTEST_SKIP() << why;
  struct Pair {
    const char* name;
    std::string first, second;   // the two scripts
    std::vector<std::string> args;  // before the script's name
    const char* target;
  };
  const Pair pairs[] = {
      {"MIS", "NE\nMCP 1 8,8 255,0,0 255\nRE 100\nMIS 1 \"o.png\"\n@\nVQ\n",
       "NE\nMCP 1 8,8 0,0,255 255\nRE 100\nMIS 1 \"o.png\"\n@\nVQ\n", {}, "o.png"},
      {"SUV", "$5=$c\nSUV 1,5 \"d.txt\"\n", "$5=$c+1000\nSUV 1,5 \"d.txt\"\n", {"-F0", "-T99"},
       "d.txt"},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    // What each program alone leaves.
    std::string alone[2];
    for (int i = 0; i < 2; ++i) {
      ScratchDir d;
      d.write("s.txt", i == 0 ? pair.first : pair.second);
      std::vector<std::string> args = pair.args;
      args.push_back("s.txt");
      ASSERT_EQ(lumivane(d, args).exitcode, 0);
      alone[i] = d.read(pair.target);
    }
    ASSERT_NE(alone[0], alone[1]);
    ScratchDir dir;
    dir.write("a.txt", pair.first);
    dir.write("b.txt", pair.second);
    const std::set<std::string> before = names(dir);
    o.cwd = dir.path();
    RunResult r[2];
    std::vector<std::thread> both;
    for (int i = 0; i < 2; ++i) {
      both.emplace_back([&, i] {
        std::vector<std::string> args = {"-f", "--seccomp-bpf", "-qq", "-o", "/dev/null",
                                         "-e", "trace=rename",
                                         "-e", "inject=rename:delay_enter=3000",
                                         e2eprogram("lumivane")};
        args.insert(args.end(), pair.args.begin(), pair.args.end());
        args.push_back(i == 0 ? "a.txt" : "b.txt");
        r[i] = e2erun(kStrace, args, o);
      });
    }
    for (std::thread& t : both) t.join();
    for (const RunResult& each : r) EXPECT_EQ(each.exitcode, 0) << each.err;
    const std::string now = dir.read(pair.target);
    EXPECT_TRUE(now == alone[0] || now == alone[1]) << "one whole save";
    std::set<std::string> left = names(dir);
    left.erase(pair.target);
    EXPECT_EQ(left, before) << "no copy left";
  }
}

// With every copy name of a file held by saves at work, a save says so and names them.
TEST(SaveCopiesE2e, WithEveryCopyNameInUseTheReasonNamesThem) {
  ScratchDir dir;
  picture(dir, "o.png");
  std::vector<int> held;
  for (int slot = 0; slot < 32; ++slot) {
    const std::string name = std::string(".o.png.lumsave-") + (slot < 10 ? "0" : "") +
                             std::to_string(slot);
    dir.write(name, "a save at work");
    held.push_back(open(dir.file(name).c_str(), O_RDONLY));
    ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
  }
  const std::set<std::string> files = names(dir);
  const RunResult r = lumivane(dir, {"s.txt"});
  for (int fd : held) close(fd);
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("Cannot save o.png: all 32 copy names .o.png.lumsave-00 to -31 are in use"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.read("o.png"), "an earlier picture");
  EXPECT_EQ(names(dir), files);
}

// A save through a link whose target's folder is missing names that folder and the target, for
// a picture and a lossless turn; a link into a folder that exists makes its file.
TEST(SaveCopiesE2e, ALinkIntoAMissingFolderNamesTheFolder) {
  const std::vector<Kind> all = kinds();
  for (const int index : {0, 4}) {  // MIS, JPGFIR
    const Kind& k = all[static_cast<size_t>(index)];
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    k.setup(dir);
    ASSERT_EQ(unlink(dir.file(k.target).c_str()), 0);
    ASSERT_EQ(symlink("sub/none.png", dir.file(k.target).c_str()), 0);
    const RunResult r = lumivane(dir, k.args);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("Cannot save " + k.target +
                         ": the folder sub of its link target sub/none.png does not exist"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists("sub"));
  }
}

// Two programs of a non-root user saving a colleague's picture in place at once: the first is
// held up between the two writes of its last copy (64 KB pieces), the second saves meanwhile.
// The file's own lock keeps them apart: both end with exit 0, the second's save comes whole after
// the first's, never mixed with it, and the file keeps its owner.
TEST(SaveCopiesE2e, TwoSavesInPlaceAtOnceNeverMix) {
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  RunOptions o;
  o.env = {"LC_ALL=C"};
  if (const std::string why = e2etraced(o); !why.empty()) GTEST_SKIP() << why;
  const std::string scripts[2] = {"S 160,160\nBC $x,$y,0\nOFN \"o.bmp\"\nBS\n",
                                  "S 160,160\nBC 0,$y,$x\nOFN \"o.bmp\"\nBS\n"};
  std::string alone[2];
  for (int i = 0; i < 2; ++i) {
    ScratchDir d;
    d.write("s.txt", scripts[i]);
    ASSERT_EQ(lumivane(d, {"s.txt"}).exitcode, 0);
    alone[i] = d.read("o.bmp");
    ASSERT_GT(alone[i].size(), 65536u);
  }
  const Shared& colleague = kShared[0];
  const Kind k = {"BS", nullptr, {}, "o.bmp"};
  ScratchDir dir, tmp;
  dir.write("a.txt", scripts[0]);
  dir.write("b.txt", scripts[1]);
  dir.write("o.bmp", "a colleague's picture");
  shareout(dir, tmp, k, colleague);
  const std::set<std::string> before = names(dir);
  o.cwd = dir.path();
  std::vector<std::string> user = asuserprefix(colleague, tmp);
  user.push_back(e2eprogram("lumivane"));
  RunResult first;
  std::thread held([&] {
    std::vector<std::string> args = {"-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e",
                                     "trace=pwrite64", "-e",
                                     "inject=pwrite64:delay_enter=500000:when=2"};
    args.insert(args.end(), user.begin(), user.end());
    args.push_back("a.txt");
    first = e2erun(kStrace, args, o);
  });
  // The first program's first piece is in the file: it is held up before the second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dir.read("o.bmp").rfind("BM", 0) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::string> args(user.begin() + 1, user.end());
  args.push_back("b.txt");
  const RunResult second = e2erun(user[0], args, o);
  held.join();
  EXPECT_EQ(first.exitcode, 0) << first.err;
  EXPECT_EQ(second.exitcode, 0) << second.err;
  EXPECT_TRUE(dir.read("o.bmp") == alone[1]) << "the second save, whole";
  const struct stat st = statof(dir.file("o.bmp"));
  EXPECT_EQ(st.st_uid, colleague.uid);
  EXPECT_EQ(st.st_gid, colleague.gid);
  EXPECT_EQ(names(dir), before) << "no copy left";
}

}  // namespace
