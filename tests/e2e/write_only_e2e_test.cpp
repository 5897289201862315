// Edits that read a user's file before they write it, run by a user who may write that file but
// not read it: each is refused with the system's reason, and the file stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/save_kinds.h"
#include "tests/support/e2e.h"
#include "tests/support/wav_fixture.h"

namespace {

using namespace savekinds;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// One edit: the files before it (the target among them), its run, the exit code of its refusal,
// what stderr says, and the console line that must follow the reason ("" when the refusal ends
// the script).
struct Edit {
  const char* name;
  std::function<void(const ScratchDir&)> setup;
  std::vector<std::string> args;
  std::string target;
  int code;
  std::string reason;
  std::string after;
};

// A movie of one frame (v.avi, 4 x 3), a sound, and the script of the edit.
std::function<void(const ScratchDir&)> movieedit(const std::string& script) {
  return [script](const ScratchDir& d) {
    movie(d);
    d.write("s.wav", testwavbytes(200, 8000));
    d.write("w.txt", script);
  };
}

const std::string kMovieDenied = "Cannot open v.avi: Permission denied";

std::vector<Edit> edits() {
  auto run = [](const std::string& step) {
    return "S 4,3\nBC 1,2,3\nOFN \"v.avi;FR0;FP8\"\n" + step + "\nBS\n";
  };
  return {
      {"movie append", movieedit("MCP 1 4,3 255,0,0 255\nMIS 1 \"v.avi;FR1\"\nVQ\n"), {"w.txt"},
       "v.avi", 2, kMovieDenied, ""},
      {"movie replace", movieedit("MCP 1 4,3 255,0,0 255\nMIS 1 \"v.avi;FR0\"\nVQ\n"), {"w.txt"},
       "v.avi", 2, kMovieDenied, ""},
      // The frame of the run is refused first; the rate and sound steps after it each refuse too.
      {"movie rate", movieedit(run("AMS \"\"")), {"-F0", "-T0", "w.txt"}, "v.avi", 4,
       kMovieDenied, "Failed in renewing FPS in AVI."},
      {"movie sound added", movieedit(run("AMS \"s.wav\"")), {"-F0", "-T0", "w.txt"}, "v.avi", 4,
       kMovieDenied, "Failed in appending sound stream to AVI."},
      {"movie sound replaced", movieedit(run("RMS \"s.wav\"")), {"-F0", "-T0", "w.txt"}, "v.avi",
       4, kMovieDenied, "Failed in appending sound stream to AVI."},
      {"movie sound removed", movieedit(run("AMS \"\"")), {"-F0", "-T0", "w.txt"}, "v.avi", 4,
       kMovieDenied, "Failed in deleting sound stream from AVI."},
      {"RLI", psds, {"s.txt"}, "dst.psd", 2, "Cannot open dst.psd: Permission denied", ""},
      {"JPGFIR in place",
       [](const ScratchDir& d) {
         jpegs(d);
         d.write("s.txt", "JPGFIR cam.jpg -90 cam.jpg\nVQ\n");
       },
       {"s.txt"}, "cam.jpg", 2, "cam.jpg (Permission denied)", ""},
  };
}

// A file of the user's (uid 1000) that only its owner may write and nobody may read, in a
// folder everyone may write: an edit that must read it first is refused with the reason, ends
// as a failed save of its kind does, and leaves the file and the folder as they were. A file
// it cannot read is never taken for a missing one (which would make a new movie in its place).
TEST(WriteOnlyE2e, AnEditThatCannotReadItsFileRefusesItAndKeepsIt) {
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  for (const Edit& e : edits()) {
    SCOPED_TRACE(e.name);
    ScratchDir dir;
    e.setup(dir);
    ASSERT_TRUE(dir.exists(e.target));
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(chown(dir.file(e.target).c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(dir.file(e.target).c_str(), 0200), 0);
    const std::string before = dir.read(e.target);
    const std::set<std::string> files = names(dir);
    std::vector<std::string> args = {"--reuid=1000", "--regid=1000", "--clear-groups",
                                     e2eprogram("lumivane")};
    args.insert(args.end(), e.args.begin(), e.args.end());
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"LC_ALL=C"};
    const RunResult r = e2erun(kSetpriv, args, o);
    EXPECT_EQ(r.exitcode, e.code) << r.out << r.err;
    EXPECT_NE(r.err.find(e.reason), std::string::npos) << r.err;
    if (!e.after.empty()) {
      EXPECT_NE(r.out.find(e.reason + "\n" + e.after + "\n"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(dir.read(e.target) == before) << "the file as it was";
    struct stat st {};
    ASSERT_EQ(stat(dir.file(e.target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0200u);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(names(dir), files) << "nothing made or left beside it";
  }
}

}  // namespace
