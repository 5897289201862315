// File-change watch: the script watch and the input check.
#include "engine/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "image/slot_table.h"
#include "platform/file_search.h"
#include "platform/ticks.h"
#include "script/script_state.h"
#include "tests/support/e2e.h"
#include "tests/support/file_swap.h"

namespace {

namespace fs = std::filesystem;

class FileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watchreset();
    g_slots.SlotZeroDirty = 0;
    g_script.CCounter = 0;
  }
  void TearDown() override { watchreset(); }
  // Moves a file's last-write time by whole seconds, far beyond the stamp's resolution.
  static void touch(const std::string& path, int seconds) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
  }
  // Lets the next poll look at the file at once.
  static void pollnow() { g_watch.LastPoll = tickcount() - 1000; }
  ScratchDir dir;
};

TEST_F(FileWatchTest, NewNameCountsAsChangedUntilArmed) {
  const std::string s = dir.write("s.txt", "BC 1 2 3\n");
  EXPECT_EQ(watchsetname(""), 0);
  EXPECT_EQ(watchsetname(s.c_str()), 7);
  EXPECT_EQ(watchpoll(), 7);  // sticky, nothing looked up
  EXPECT_EQ(watchstart(), 0);
  EXPECT_EQ(watchsetname(s.c_str()), 0);  // the same name again
  pollnow();
  EXPECT_EQ(watchpoll(), 0);
}

TEST_F(FileWatchTest, SavedScriptIsNoticedAfterTheThrottleAndStaysChanged) {
  const std::string s = dir.write("s.txt", "x");
  watchsetname(s.c_str());
  ASSERT_EQ(watchstart(), 0);
  touch(s, 5);
  // Within 300 ms of the last look-up the file is not looked at.
  g_watch.LastPoll = tickcount();
  EXPECT_EQ(watchpoll(), 0);
  pollnow();
  EXPECT_EQ(watchpoll(), 2);
  touch(s, -5);
  EXPECT_EQ(watchpoll(), 2);  // sticky until the watch is armed again
  ASSERT_EQ(watchstart(), 0);
  pollnow();
  EXPECT_EQ(watchpoll(), 0);
}

// A script that is a pipe runs from the text read at its first open: writes into the pipe
// afterwards are never read, so they start no run. The watch looks at it without opening it
// (no writer is there to let an open through).
TEST_F(FileWatchTest, AScriptThatIsAPipeIsNeverChanged) {
  const std::string q = dir.file("q.txt");
  ASSERT_EQ(mkfifo(q.c_str(), 0600), 0);
  watchsetname(q.c_str());
  ASSERT_EQ(watchstart(), 0);
  touch(q, 5);
  pollnow();
  EXPECT_EQ(watchpoll(), 0);
  touch(q, -60);
  pollnow();
  EXPECT_EQ(watchpoll(), 0);
}

TEST_F(FileWatchTest, DeletedScriptCountsAsChangedAndMissingNameFailsToArm) {
  const std::string s = dir.write("s.txt", "x");
  watchsetname(s.c_str());
  ASSERT_EQ(watchstart(), 0);
  fs::remove(s);
  pollnow();
  EXPECT_EQ(watchpoll(), 2);
  EXPECT_EQ(watchstart(), -1);
  // An empty name is never looked up.
  watchreset();
  g_watch.LastPoll = 0;
  EXPECT_EQ(watchpoll(), 0);
}

TEST_F(FileWatchTest, InputCheck) {
  const std::string p = dir.write("p.bmp", "BMxxxx");
  const std::string q = dir.write("q.bmp", "BMyyyy");
  const std::string empty = dir.write("e.bmp", "");
  EXPECT_EQ(watchchkinput("", 0), 0);
  EXPECT_EQ(watchchkinput(p.c_str(), 0), 5);  // first check of a path
  EXPECT_EQ(watchchkinput(p.c_str(), 0), 0);
  g_slots.SlotZeroDirty = 255;
  EXPECT_EQ(watchchkinput(p.c_str(), 0), 1);
  EXPECT_EQ(g_slots.SlotZeroDirty, 0);
  touch(p, 10);
  EXPECT_EQ(watchchkinput((p + ";L3").c_str(), 0), 5);  // fields make another path
  touch(p, 10);
  EXPECT_EQ(watchchkinput((p + ";L3").c_str(), 0), 2);
  EXPECT_EQ(watchchkinput(q.c_str(), 0), 5);
  EXPECT_EQ(watchchkinput(dir.file("none.bmp").c_str(), 0), -1);
  // A file of 0 bytes changes nothing, not even the remembered path.
  EXPECT_EQ(watchchkinput(empty.c_str(), 0), 0);
  EXPECT_EQ(g_watch.PrevInputPath, dir.file("none.bmp"));
}

// Another program replaces the file and puts the old one's times back (cp -p, touch -r, a
// restore from an archive): written over in place (the same inode), or a new file renamed over
// it. Both watches see a change though the time is the old one.
TEST_F(FileWatchTest, AFileReplacedWithItsTimesPutBackIsAChange) {
  // A new file of other bytes renamed over the old one, with the old one's times.
  auto renamed = [](const std::string& path, const std::string& bytes) {
    const std::string next = path + ".new";
    std::FILE* f = std::fopen(next.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  };
  for (const bool inplace : {true, false}) {
    SCOPED_TRACE(inplace ? "written over in place" : "renamed over");
    watchreset();
    auto replace = [&](const std::string& path, const std::string& bytes) {
      const int32_t before = pathgetstamp(path);
      if (inplace) {
        ASSERT_EQ(swapfilekeepingtimes(path, bytes), 0);
      } else {
        renamed(path, bytes);
      }
      ASSERT_EQ(pathgetstamp(path), before) << "the time is the old one";
    };
    const std::string s = dir.write("s.txt", "BC 1,2,3\n");
    const std::string p = dir.write("p.bmp", "BMxxxx");
    watchsetname(s.c_str());
    ASSERT_EQ(watchstart(), 0);
    replace(s, "BC 4,5,6\n");
    pollnow();
    EXPECT_EQ(watchpoll(), 2);
    ASSERT_EQ(watchstart(), 0);
    pollnow();
    EXPECT_EQ(watchpoll(), 0);  // and once seen, no more
    EXPECT_EQ(watchchkinput(p.c_str(), 0), 5);
    EXPECT_EQ(watchchkinput(p.c_str(), 0), 0);
    replace(p, "BMyyyyyy");
    EXPECT_EQ(watchchkinput(p.c_str(), 0), 2);
    EXPECT_EQ(watchchkinput(p.c_str(), 0), 0);
  }
}

}  // namespace
