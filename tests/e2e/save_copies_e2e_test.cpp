// The copies every kind of save writes beside the file it replaces, tried from outside: what a
// killed save left goes with the next save of that file and nothing of the user's goes with it;
// a rewritten file keeps its owner, group and mode, or the save is refused and the file stays as
// it was; a link is written through and a device never becomes a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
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

// A user who may write a file of another user but not give a file away (uid 1002 over a file of
// 1000:1001 that everyone may write) is refused with the reason, and the file stays as it was.
TEST(SaveCopiesE2e, AnEditorWhoCannotKeepTheOwnerIsRefused) {
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::vector<Kind> all = kinds();
  const std::pair<int, int> which[] = {{0, 2}, {2, 4}, {3, 2}, {4, 2}, {5, 4}};  // kind, exit code
  for (const auto& [index, code] : which) {
    const Kind& k = all[static_cast<size_t>(index)];
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    k.setup(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chown(dir.file(k.target).c_str(), 1000, 1001), 0);
    ASSERT_EQ(chmod(dir.file(k.target).c_str(), 0666), 0);
    const std::string before = dir.read(k.target);
    const std::set<std::string> files = names(dir);
    std::vector<std::string> args = {"--reuid=1002", "--regid=1002", "--clear-groups",
                                     e2eprogram("lumivane")};
    args.insert(args.end(), k.args.begin(), k.args.end());
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"LC_ALL=C"};
    const RunResult r = e2erun(kSetpriv, args, o);
    expectrefused(dir, k, r, code, "its owner 1000:1001 cannot be kept by this user", before,
                  files);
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

}  // namespace
