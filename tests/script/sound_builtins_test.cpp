// The playback flags and MIDI values scripts read, and the MIDI device-name escapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "script/escapes.h"
#include "sound/midi_out.h"
#include "sound/midi_seq.h"
#include "sound/sound_flags.h"
#include "tests/script/expr_fixture.h"

namespace {

// The fixture points LUMIVANE_MIDI_OUT at a record file in the scratch folder under the device
// name "Synth A". TearDown removes the variable and clears the sequencer and MCI flags that the
// tests set.
class SoundBuiltinTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    const std::string spec = "record:" + dir.file("rec.txt") + ";name=Synth A";
    setenv("LUMIVANE_MIDI_OUT", spec.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LUMIVANE_MIDI_OUT");
    g_seq.SeqPlaying = 0;
    g_soundflags.MciDone = g_soundflags.MciFailed = g_soundflags.MciNoEnd = 0;
    ExprFixture::TearDown();
  }
};

// With MciFailed at 0xFF, $mef reads 1 and not 255: a flag is read as 0 or 1.
TEST_F(SoundBuiltinTest, PositionAndFlagValues) {
  // Distinct values in every field, so that a name reading the wrong one shows.
  g_seq.MidiTickInBeat = 11;
  g_seq.MidiBeatInBar = 3;
  g_seq.MidiBar = 17;
  g_seq.MidiTick = 4321;
  g_seq.MidiBeats = 45;
  g_seq.MidiSongMs = 9876;
  g_seq.SeqPlaying = 0;
  g_soundflags.MciFailed = 0xFF;
  const ValueCase cases[] = {
      {"$midpt;", 11, ";"}, {"$midpb;", 3, ";"},   {"$midpm;", 17, ";"},  {"$midtt;", 4321, ";"},
      {"$midtb;", 45, ";"}, {"$midtm;", 9876, ";"}, {"$midp;", 0, ";"},   {"$midt;", 0, ";"},
      {"$mido;", 1, ";"},   {"$midon;", 1, ";"},   {"$midi;", 0, ";"},    {"$midin;", 0, ";"},
      {"$me;", 0, ";"},     {"$mef;", 1, ";"},     {"$mlst;", 0, ";"},
  };
  expectvalues(cases);
  // Any non-zero flag, whether 0xFF or 1, makes $midp, $me and $mlst read 1.
  g_seq.SeqPlaying = 0xFF;
  g_soundflags.MciDone = 0xFF;
  g_soundflags.MciNoEnd = 1;
  const ValueCase playing[] = {{"$midp;", 1, ";"}, {"$me;", 1, ";"}, {"$mlst;", 1, ";"}};
  expectvalues(playing);
  // $mi is not one of the names, so evaluation fails with -1.
  EXPECT_EQ(eval("$mi;").rc, -1);
}

TEST_F(SoundBuiltinTest, DeviceNameEscapes) {
  // The names as the last listing left them.
  midilistoutdevs();
  midilistindevs();
  // $5 = 0 selects output device 0 for "#mo($5)".
  g_script.VarStore[5] = 0.0f;
  g_script.VarStore[6] = 0.85f;  // plus 0.1, truncated: 0
  struct Case {
    const char* src;
    const char* text;
    const char* printed;
  };
  // The bare and numbered forms print " => n" with the device number. Device 1 has no name, so the
  // escape expands to nothing. "#mx" and "%mon" are left as written: the first is not a name, and
  // the second uses an escape character other than '#'.
  const Case cases[] = {
      {"[#mon]", "[1]", ""},          {"[#min]", "[0]", ""},
      {"[#mo0]", "[Synth A]", " => 0 \n"}, {"[#mo]", "[Synth A]", " => 0 \n"},
      {"[#mo1]", "[]", " => 1 \n"},   {"[#mo($5)]", "[Synth A]", ""},
      {"[#mo(6)]", "[Synth A]", ""},  {"[#mo($6]", "[Synth A]", ""},
      {"[#mi0]", "[]", ""},           {"[#mx]", "[#mx]", ""},
      {"[%mon]", "[%mon]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    char out[256];
    source("");
    testing::internal::CaptureStdout();
    const int rc = screxpandesc('#', out, sizeof out, c.src);
    // Console output is flushed before the capture is read, so the whole printed text is compared.
    conflush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(std::string(out), c.text);
    // The return value is the expanded length plus one, so "[1]" gives 4.
    EXPECT_EQ(rc, static_cast<int>(std::strlen(c.text)) + 1);
  }
}

}  // namespace
