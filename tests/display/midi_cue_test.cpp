// The MIDI sound cues of the display lists reach the sequencer.
#include <cstdio>

#include "display/disp_list.h"
#include "display/disp_sound.h"
#include "tests/sound/midi_fixture.h"

namespace {

// Builds a cue whose param carries the device code, text the file name, and size the volume step.
DisplayEntry cue(uint8_t kind, int32_t code, const std::string& text = "", int32_t size = 0) {
  DisplayEntry e;
  e.kind = kind;
  e.param = code;
  e.size = size;
  std::snprintf(e.text, sizeof e.text, "%s", text.c_str());
  return e;
}

TEST_F(MidiTest, MidiCuesDriveTheSequencer) {
  TrackBytes t;
  t.ev(0, {0x90, 60, 100}).ev(4800, {0x80, 60, 0}).end();  // about 5 s
  const std::string path = dir.write("song.mid", smf(480, {t}));
  testing::internal::CaptureStdout();
  // With DISP_DEV_MIDI + 1 the play cue sets the repeat count to kMidiRepeatForever.
  dispsoundcue(cue(DISP_SOUNDPLAY, DISP_DEV_MIDI + 1, path));
  EXPECT_EQ(midigetplaying(), -1);
  EXPECT_EQ(g_seq.MidiRepeatCount.load(), kMidiRepeatForever);
  const uint32_t start = tickcount();
  while (noteons(readrecorder(rec)).empty() && tickcount() - start < 5000) sleepms(5);
  dispsoundcue(cue(DISP_ENDKEY, DISP_DEV_MIDI));
  EXPECT_EQ(g_midiout.MidiEndKey.load(), 0xFF);
  dispsoundcue(cue(DISP_BGVOLUME, DISP_DEV_MIDI, "", -10));
  EXPECT_EQ(g_seq.MasterVolume.load(), -10);
  // A repeated song's stop cue only cancels the repeats; the plain stop cue stops it.
  dispsoundcue(cue(DISP_SOUNDSTOP, DISP_DEV_MIDI + 1));
  EXPECT_EQ(g_seq.MidiRepeatCount.load(), 0);
  EXPECT_EQ(midigetplaying(), -1);
  dispsoundcue(cue(DISP_BGFADE, DISP_DEV_MIDI));
  EXPECT_EQ(g_seq.MidiFading.load(), 0xFF);
  dispsoundcue(cue(DISP_BGSTOP, DISP_DEV_MIDI));
  EXPECT_EQ(midigetplaying(), 0);
  EXPECT_EQ(g_midiout.MidiEndKey.load(), 0);
  // The captured text is discarded, and the call only ends the capture.
  testing::internal::GetCapturedStdout();
  // Exactly one note-on shows that none of the cues restarted the song.
  EXPECT_EQ(noteons(readrecorder(rec)).size(), 1u);
}

}  // namespace
