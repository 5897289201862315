// Why a slot load failed: the reason each format's code gives, read against the file's kind.
#include "image/slot_load_why.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/reset_all.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "movie/avi_load.h"
#include "movie/avi_scan.h"
#include "platform/result_codes.h"
#include "tests/support/e2e.h"

namespace {

TEST(SlotLoadWhyTest, TheCodeIsReadAgainstTheKindOfTheFile) {
  ScratchDir dir;
  dir.write("wave.avi", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  dir.write("clip.avi", std::string("RIFF\x24\0\0\0AVI LIST", 16));
  dir.write("anim.gif", std::string("GIF89a\x02\0\x02\0\0\0\0", 13));
  // A GIF screen of 65535 x 65535: more pixels than a slot holds.
  dir.write("wide.gif", std::string("GIF89a\xFF\xFF\xFF\xFF\0\0\0", 13));
  // The same behind a 128-byte MacBinary header.
  dir.write("mac.gif", std::string(128, '\0') + std::string("GIF89a\xFF\xFF\xFF\xFF\0\0\0", 13));
  dir.write("note.txt", "words");
  ASSERT_EQ(mkfifo((dir.path() + "/pipe.bmp").c_str(), 0600), 0);
  const struct {
    std::string spec;
    int rc;
    const char* why;
  } cases[] = {
      {"wave.avi", AVI_NO_AVI_FORM, "it is a RIFF file of another kind than a movie"},
      {"clip.avi", AVI_COMPRESSED, "the compression of its frames is not supported"},
      {"anim.gif;L3", 4, "it holds fewer images than the one asked for"},
      {"anim.gif", 99, "the file is damaged or of a form not supported (99)"},
      {"wide.gif", 2, "its picture of 65535 x 65535 pixels is too large"},
      {"mac.gif", RESULT_NO_MEMORY, "its picture of 65535 x 65535 pixels is too large"},
      {"anim.gif", RESULT_NO_MEMORY, "it is too large: the memory for its pixels cannot be had"},
      {"note.txt", RESULT_NOT_READABLE, "it is no image of a kind this program reads"},
      // Files of no kind of the program's own went to the image plug-ins.
      {"note.txt", RESULT_CANNOT_OPEN, "no image plug-in reads it"},
      {"note.txt;inner.ppm", -2, "the archive member cannot be extracted"},
      {"gone.png;L1", RESULT_CANNOT_OPEN, "it does not exist"},
      // Looked up without waiting on the pipe's open.
      {"pipe.bmp", RESULT_CANNOT_OPEN, "it is a pipe (FIFO), not a plain file"},
      {"anim.gif", RESULT_ESC_STOPPED, "its loading was stopped by ESC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const std::string why = slotloadwhy((dir.path() + "/" + c.spec).c_str(), c.rc);
    EXPECT_EQ(why.substr(0, std::string(c.why).size()), c.why);
  }
}

// A file cut short while it loads: the reason is the one of the kind the loader met, not of
// what is left of the file when the reason is looked up (an empty file is of no kind, and the
// plug-ins' code -2 would speak of an archive member).
TEST(SlotLoadWhyTest, TheKindTheLoaderMetTellsTheReason) {
  resetprogramstate();
  ScratchDir dir;
  ASSERT_EQ(slotnew(1, 40, 30, 10, 200, 30, 255), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(slotsave(dir.file("whole.png").c_str(), 1, 0, SaveOptions{}), 0);
  const std::string whole = dir.read("whole.png");
  dir.write("cut.png", whole.substr(0, whole.size() / 2));
  const int rc = slotload(2, dir.file("cut.png").c_str(), 1, dir.path().c_str(), LoadRules{});
  testing::internal::GetCapturedStdout();
  ASSERT_NE(rc, 0);
  const std::string damaged = "the file is damaged, or of a form of PNG this program does not read";
  struct Case {
    const char* now;  // what the file holds when the reason is looked up
    std::string bytes;
  };
  const Case cases[] = {{"empty", ""}, {"text", "words"}, {"still cut", whole.substr(0, whole.size() / 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    dir.write("cut.png", c.bytes);
    EXPECT_EQ(slotloadwhy(dir.file("cut.png").c_str(), rc, ImgKind::Png), damaged);
    testing::internal::CaptureStderr();
    slotloadreport(dir.file("cut.png").c_str(), rc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Cannot read the image " + dir.file("cut.png") + ": " + damaged + "\n");
  }
  // A file the last load did not read is told by what it holds.
  dir.write("other.png", "");
  EXPECT_EQ(slotloadwhy(dir.file("other.png").c_str(), rc), "the archive member cannot be extracted");
  // A file gone since is said to be gone, whatever kind it was read as.
  EXPECT_EQ(slotloadwhy(dir.file("gone.png").c_str(), rc, ImgKind::Png), "it does not exist");
  slottablereset();
}

}  // namespace
