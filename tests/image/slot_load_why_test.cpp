// Why a slot load failed: the reason each format's code gives, read against the file's kind.
#include "image/slot_load_why.h"

#include <gtest/gtest.h>

#include <string>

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
      {"anim.gif", RESULT_ESC_STOPPED, "its loading was stopped by ESC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const std::string why = slotloadwhy((dir.path() + "/" + c.spec).c_str(), c.rc);
    EXPECT_EQ(why.substr(0, std::string(c.why).size()), c.why);
  }
}

}  // namespace
