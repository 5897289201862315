// MIDI cues in debugging batch runs: the real program plays a song the test wrote into the
// recorder, whose file shows each message with its time, and the song's end reaches the script.
#include <string>
#include <vector>

#include "tests/sound/midi_fixture.h"

namespace {

struct MidiRun {
  RunResult r;
  std::vector<RecLine> lines;
};

MidiRun runmidi(const ScratchDir& dir, const std::string& song, const std::string& script) {
  dir.write("song.mid", song);
  dir.write("s.txt", script);
  RunOptions o{.cwd = dir.path(), .input = "",
               .env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                       "LUMIVANE_MIDI_OUT=record:" + dir.file("rec.txt")},
               .timeoutseconds = 40};
  MidiRun m{e2erun(e2eprogram("lumivane"), {"s.txt"}, o), {}};
  m.lines = readrecorder(dir.file("rec.txt"));
  return m;
}

size_t count(const std::vector<RecLine>& lines, const std::string& msg) {
  size_t n = 0;
  for (const auto& l : lines) n += l.msg == msg ? 1 : 0;
  return n;
}

TEST(MidiE2E, ACuedSongReachesTheRecorderInTime) {
  ScratchDir dir;
  MidiRun m = runmidi(dir, tempochangesong(), "DBG\nS 8,4\nTPM \"song.mid\"\nTW 2800\n");
  ASSERT_FALSE(m.r.timedout);
  EXPECT_EQ(m.r.exitcode, 0) << m.r.out << m.r.err;
  EXPECT_NE(m.r.out.find("0: Lumivane recorder"), std::string::npos) << m.r.out;
  EXPECT_NE(m.r.out.find("Reading MIDI file : song.mid \nMIDI play started.\n"), std::string::npos) << m.r.out;
  const auto& lines = m.lines;
  expecttempochangeplayed(lines);
  // Every note was released by the song itself, before the program's closing reset.
  for (int key : {0x3C, 0x3E, 0x40, 0x41, 0x43}) {
    char off[16];
    std::snprintf(off, sizeof off, "80 %02X 00", key);
    EXPECT_EQ(count(lines, off), 1u) << off;
  }
  EXPECT_EQ(lines.back().msg, "F0 7E 7F 09 01 F7");
  EXPECT_EQ(lines[lines.size() - 2].msg, "RESET");
}

TEST(MidiE2E, TheSongsEndPutsTheEndKeyOnlyWhenAsked) {
  // 0.9 s of song; the typewriter text after the cue lasts 3 s unless a key ends it.
  TrackBytes t;
  t.tempo(0, 600000).ev(0, {0x90, 60, 100}).ev(96, {0x80, 60, 0}).ev(0, {0x90, 62, 100}).ev(48, {0x80, 62, 0}).end();
  const std::string song = smf(96, {t});
  struct Case {
    const char* cues;
    bool key;           // the end key reaches the player
    size_t firstnotes;  // the song's first note played at least this often
  };
  const Case cases[] = {
      {"TPM \"song.mid\"\n", false, 1},
      {"TPM \"song.mid\"\nTMFR\n", true, 1},
      // A repeated song never ends by itself: its end key never comes.
      {"TPMR \"song.mid\"\nTMFR\n", false, 2},
      // Stopped by the script before it ends: no end, no key.
      {"TPM \"song.mid\"\nTMFR\nTW 200\nTPMS\n", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cues);
    ScratchDir dir;
    MidiRun m = runmidi(dir, song, std::string("DBG\nS 8,4\n") + c.cues + "TTS 100\nTT \"abcdefghijklmnopqrstuvwxyz1234\"\n");
    ASSERT_FALSE(m.r.timedout);
    EXPECT_EQ(m.r.exitcode, 0) << m.r.out << m.r.err;
    const size_t started = m.r.out.find("MIDI play started.\n");
    ASSERT_NE(started, std::string::npos) << m.r.out;
    const size_t key = m.r.out.find("MainWinProc 0020 (32)\n");
    EXPECT_EQ(key != std::string::npos, c.key) << m.r.out;
    if (c.key) {
      EXPECT_GT(key, started);
    }
    EXPECT_GE(count(m.lines, "90 3C 64"), c.firstnotes);
  }
}

}  // namespace
