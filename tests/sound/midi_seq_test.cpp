// The sequencer on the recorder: set-up, timing, markers, repeats, fade, stop.
#include <sched.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <span>

#include "platform/keys.h"
#include "sound/sound_flags.h"
#include "tests/sound/midi_fixture.h"

namespace {

constexpr double kEarlyMs = kMidiEarlyMs;
constexpr double kLateMs = kMidiLateMs;

void expectat(const RecLine& l, double expected, const char* what) {
  EXPECT_GE(l.ms, expected - kEarlyMs) << what << " " << l.msg;
  EXPECT_LE(l.ms, expected + kLateMs) << what << " " << l.msg;
}

TEST_F(MidiTest, SongStartsWithResetGmOnAndVolumesThenKeepsTempo) {
  expecttempochangeplayed(play(tempochangesong()));
  EXPECT_EQ(midigetsongms(), 1950);
  EXPECT_EQ(g_soundflags.MidiSongEnded.load(), 0xFF);
}

TEST_F(MidiTest, MicrosecondsCarryBetweenWaits) {
  // Division 480 without a tempo event: 500,000 / 480 rounds to 1042 us per tick, so 480 ticks
  // are 500 ms with 160 us left over.
  TrackBytes t;
  t.ev(0, {0x90, 60, 100}).ev(480, {0x90, 61, 100}).end();
  auto lines = play(smf(480, {t}));
  EXPECT_EQ(g_seq.MidiUsPerTick, 1042);
  EXPECT_EQ(g_seq.MidiUsRemainder, 160);
  EXPECT_EQ(midigetsongms(), 500);
  auto notes = noteons(lines);
  ASSERT_EQ(notes.size(), 2u);
  expectat(RecLine{notes[1].ms - notes[0].ms, ""}, 500, "second note");
}

TEST_F(MidiTest, TracksAtTheSameTickPlayLowerNumberFirst) {
  TrackBytes a, b;
  a.ev(10, {0x91, 50, 1}).end();
  b.ev(10, {0x92, 51, 1}).end();
  auto notes = noteons(play(smf(480, {a, b})));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].msg, "91 32 01");
  EXPECT_EQ(notes[1].msg, "92 33 01");
}

struct MarkerCase {
  const char* name;
  std::string opener;  // text event at the start ("" for none)
  bool jump;           // a JUMP text event after note A
  int flags;
  int aplays;  // times note A (in the section) plays
  int bplays;  // times note B (after the section) plays
};

class MidiMarkerTest : public MidiTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MidiMarkerTest, SectionPlaysAsMarked) {
  const MarkerCase& k = GetParam();
  TrackBytes t;
  if (!k.opener.empty()) t.text(0, k.opener);
  t.ev(0, {0x90, 60, 100}).ev(10, {0x80, 60, 0});
  if (k.jump) t.text(0, "JUMP");
  t.ev(10, {0x90, 62, 100}).ev(10, {0x80, 62, 0}).end();
  auto notes = noteons(play(smf(480, {t}), k.flags));
  int a = 0, b = 0;
  for (const auto& n : notes) (n.msg == "90 3C 64" ? a : b)++;
  EXPECT_EQ(a, k.aplays);
  EXPECT_EQ(b, k.bplays);
  EXPECT_EQ(midigetplaying(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, MidiMarkerTest,
    ::testing::Values(
        // Three plays in all (two jumps), then the jump is passed; no restart at the end.
        MarkerCase{"RepeatThreeWithJump", "repeat 3", true, 0, 3, 1},
        // A repeat marker without a number restarts once; a jump seen ends the song at its end.
        MarkerCase{"RepeatAloneWithJump", "REPEAT", true, 0, 2, 1},
        // A mark without a number and no jump: the whole song once more from the mark.
        MarkerCase{"MarkAlone", "MARK", false, 0, 2, 2},
        MarkerCase{"MarkTwo", "Mark 2", false, 0, 3, 3},
        MarkerCase{"NoMarkers", "", false, 0, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiTest, RepeatCueRestartsUntilRepeatsAreCancelled) {
  TrackBytes t;
  t.ev(0, {0x90, 60, 100}).ev(40, {0x80, 60, 0}).end();
  const std::string path = dir.write("song.mid", smf(480, {t}));
  testing::internal::CaptureStdout();
  midiplay(path.c_str(), 0, kMidiPlayRepeat);
  EXPECT_EQ(g_seq.MidiRepeatCount.load(), kMidiRepeatForever);
  // Let it start over a few times, then a repeated stop cue takes the remaining repeats.
  const uint32_t start = tickcount();
  while (noteons(readrecorder(rec)).size() < 3 && tickcount() - start < 10000) sleepms(5);
  midisetrepeat(0);
  EXPECT_TRUE(waitend(10));
  midistop();
  testing::internal::GetCapturedStdout();
  EXPECT_GE(noteons(readrecorder(rec)).size(), 3u);
}

TEST_F(MidiTest, KeyMarkersPutKeys) {
  keyreset();
  TrackBytes t;
  t.text(0, "PCKEY 65").end();
  play(smf(480, {t}));
  EXPECT_EQ(keytake(), 65);
  // Without a number the user's pending key stays pending.
  keyput(13);
  TrackBytes u;
  u.text(0, "pckey").end();
  play(smf(480, {u}));
  EXPECT_EQ(keytake(), 13);
  TrackBytes v;
  v.text(0, "PCKEY").end();
  play(smf(480, {v}));
  EXPECT_EQ(keytake(), 32);
  TrackBytes w;
  w.text(0, "PCKEY 99999").end();
  play(smf(480, {w}));
  EXPECT_EQ(keytake(), 32767);
}

TEST_F(MidiTest, EndKeyComesOnlyWhenTheSongEndsByItself) {
  keyreset();
  TrackBytes t;
  t.ev(0, {0x90, 60, 100}).ev(20, {0x80, 60, 0}).end();
  midisetendkey();
  play(smf(480, {t}));
  EXPECT_EQ(keytake(), 32);
  // A stop cue clears the end key first.
  TrackBytes u;
  u.ev(0, {0x90, 60, 100}).ev(4800, {0x80, 60, 0}).end();
  const std::string path = dir.write("long.mid", smf(480, {u}));
  midisetendkey();
  testing::internal::CaptureStdout();
  midiplay(path.c_str(), 0, 0);
  sleepms(50);
  midistopplay();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(keytake(), 0);
}

TEST_F(MidiTest, FadeTakesFortyFourStepsTwoHundredTenMsApart) {
  // An event every 10 ms for 12 s: the steps are never held back by a long wait.
  TrackBytes t;
  t.tempo(0, 480000);  // 1 ms per tick
  for (int i = 0; i < 600; i++) t.ev(i ? 10 : 0, {0x90, 60, 100}).ev(10, {0x80, 60, 0});
  t.end();
  const std::string path = dir.write("song.mid", smf(480, {t}));
  testing::internal::CaptureStdout();
  midiplay(path.c_str(), 0, 0);
  sleepms(300);
  midifadeout();
  EXPECT_TRUE(waitend(20));
  midistop();
  testing::internal::GetCapturedStdout();
  auto lines = readrecorder(rec);
  // The volume bursts of channel 0 after the start: 97, 94, ... down to 0.
  std::vector<RecLine> steps;
  size_t endat = 0;
  bool started = false;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].msg.rfind("90 3C 64", 0) == 0) started = true;
    if (started && lines[i].msg.rfind("B0 07 ", 0) == 0) steps.push_back(lines[i]);
    if (started && lines[i].msg == "RESET") {
      endat = i;
      break;
    }
  }
  ASSERT_EQ(steps.size(), 43u);
  for (size_t i = 0; i < steps.size(); i++) {
    const int want = std::max(0, 100 - 3 * static_cast<int>(i + 1));
    EXPECT_EQ(std::stoi(steps[i].msg.substr(6), nullptr, 16), want) << i;
    if (i > 0) expectat(RecLine{steps[i].ms - steps[0].ms, ""}, 210.0 * static_cast<double>(i), "step");
  }
  // The 44th step stops the song: notes off, reset, GM System On.
  ASSERT_GT(endat, 0u);
  EXPECT_EQ(lines[endat + 1].msg, "F0 7E 7F 09 01 F7");
  EXPECT_GE(lines[endat].ms - steps[0].ms, 43 * 210.0 - kEarlyMs);
  EXPECT_EQ(g_seq.MasterVolume.load(), -132);
}

TEST_F(MidiTest, StopEndsALongWaitWithinOneSlice) {
  TrackBytes t;
  t.ev(0, {0x90, 60, 100}).ev(1920, {0x80, 60, 0}).end();  // 2 s to the next event
  const std::string path = dir.write("song.mid", smf(480, {t}));
  testing::internal::CaptureStdout();
  midiplay(path.c_str(), 0, 0);
  const uint32_t begin = tickcount();
  while (noteons(readrecorder(rec)).empty() && tickcount() - begin < 5000) sleepms(2);
  sleepms(30);
  const uint32_t stopat = tickcount();
  g_seq.SeqPlaying = 0;
  g_seq.MidiThread.join();
  const uint32_t took = tickcount() - stopat;
  midistop();
  testing::internal::GetCapturedStdout();
  EXPECT_LE(took, 210u + 40u);
  // The counted note was silenced before the reset.
  auto lines = readrecorder(rec);
  auto tail = from(lines, "90 3C 00");
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[1].msg, "RESET");
}

// The song thread held in its wait as if its processor never woke: the stand-in plays the whole
// song, never ahead of time, and the song still ends and joins.
std::atomic<bool> g_release{false};
std::atomic<int> g_heldwaits{0};

TEST_F(MidiTest, StandInPlaysTheSongWhileTheSongThreadOversleeps) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  if (CPU_COUNT(&cpus) < 2) GTEST_SKIP() << "one processor: no stand-in";
  TrackBytes t;
  t.tempo(0, 480000);  // 1 ms per tick
  for (int i = 0; i < 10; i++) t.ev(i ? 15 : 0, {0x90, 60 + i, 100}).ev(5, {0x80, 60 + i, 0});
  t.end();
  const std::string path = dir.write("song.mid", smf(480, {t}));
  g_release = false;
  g_heldwaits = 0;
  g_seq.SongThreadWait = [](int64_t) {
    g_heldwaits++;
    const uint32_t start = tickcount();
    while (!g_release && tickcount() - start < 10000) sleepms(1);
  };
  testing::internal::CaptureStdout();
  midiplay(path.c_str(), 0, 0);
  const bool ended = waitend(5);
  g_release = true;
  midistop();
  g_seq.SongThreadWait = nullptr;
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ended);
  EXPECT_GE(g_heldwaits.load(), 1);
  const auto notes = noteons(readrecorder(rec));
  ASSERT_EQ(notes.size(), 10u);
  for (size_t i = 0; i < notes.size(); i++) {
    EXPECT_EQ(std::stoi(notes[i].msg.substr(3, 2), nullptr, 16), 60 + static_cast<int>(i));
    EXPECT_GE(notes[i].ms - notes[0].ms, 20.0 * static_cast<double>(i) - kEarlyMs) << i;
  }
  EXPECT_EQ(g_soundflags.MidiSongEnded.load(), 0xFF);
}

TEST_F(MidiTest, PlayWithoutFileFadesTheCurrentSong) {
  TrackBytes t;
  t.ev(0, {0x90, 60, 100}).ev(4800, {0x80, 60, 0}).end();
  const std::string path = dir.write("song.mid", smf(480, {t}));
  testing::internal::CaptureStdout();
  midiplay(path.c_str(), 0, 0);
  EXPECT_EQ(midiplay("", 0, 0), 0);
  EXPECT_EQ(g_seq.MidiFading.load(), 0xFF);
  EXPECT_EQ(midigetplaying(), -1);
  midistop();
  testing::internal::GetCapturedStdout();
}

TEST_F(MidiTest, PositionValuesFollowTheSong) {
  // Division 96: the last event at tick 96 * 9 + 50 is bar 3, beat 2, tick 50 of the beat.
  TrackBytes t;
  t.tempo(0, 96000).ev(0, {0x90, 60, 100}).ev(96 * 9 + 50, {0x80, 60, 0}).end();
  play(smf(96, {t}));
  EXPECT_EQ(midigettick(), 96 * 9 + 50);
  EXPECT_EQ(midigetbeats(), 9);
  EXPECT_EQ(midigettickinbeat(), 50);
  EXPECT_EQ(midigetbar(), 3);
  EXPECT_EQ(midigetbeatinbar(), 2);
  EXPECT_EQ(midigetelapsed(), 0);  // nothing plays
}

TEST_F(MidiTest, SmpteDivisionPlaysAtFramesTimesTicks) {
  // 25 frames of 40 ticks: 1000 ticks a second, so 300 ticks are 300 ms whatever the tempo.
  TrackBytes t;
  t.tempo(0, 100000).ev(0, {0x90, 60, 100}).ev(300, {0x90, 61, 100}).end();
  auto notes = noteons(play(smf(0xE728, {t})));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(g_seq.MidiUsPerTick, 1000);
  expectat(RecLine{notes[1].ms - notes[0].ms, ""}, 300, "SMPTE note");
}

struct BrokenCase {
  const char* name;
  std::string track;  // raw track bytes
  const char* message;
};

class MidiBrokenTest : public MidiTest, public ::testing::WithParamInterface<BrokenCase> {};

// Every early end clears the playing flag, marks the song ended and puts the end key.
TEST_P(MidiBrokenTest, EarlyEndIsAnEnd) {
  const BrokenCase& k = GetParam();
  keyreset();
  midisetendkey();
  g_soundflags.MidiSongEnded = 0;
  const std::string bytes = smfheader(0, 1, 96) + "MTrk" + be32(static_cast<uint32_t>(k.track.size())) + k.track;
  play(bytes, 0, 5);
  EXPECT_EQ(midigetplaying(), 0);
  EXPECT_EQ(g_soundflags.MidiSongEnded.load(), 0xFF);
  EXPECT_EQ(keytake(), 32);
  EXPECT_NE(out.find(k.message), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Broken, MidiBrokenTest,
    ::testing::Values(
        // The end-of-track event says 5 data bytes follow: the read runs off the track.
        BrokenCase{"Overrun", std::string("\x00\x90\x3C\x64\x00\xFF\x2F\x05", 8),
                   "Assert fail : trkptr overrun. : 8 (0)\n"},
        BrokenCase{"EndOfTrackLength", std::string("\x00\x90\x3C\x64\x00\xFF\x2F\x01\x00\xFF\x2F\x00", 12),
                   "For Thread Debug 5.\n"},
        BrokenCase{"SequenceNumberLength", std::string("\x00\xFF\x00\x01\x00\x00\xFF\x2F\x00", 9),
                   "For Thread Debug 4.\n"},
        BrokenCase{"SysExLength", std::string("\x00\xF0\x02\x7E\x7F\x09\xF7\x00\xFF\x2F\x00", 11), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiTest, LongSysExGoesOutWhole) {
  std::string body(2000, '\x11');
  body += '\xF7';
  TrackBytes t;
  t.data += vlq(0) + '\xF0' + vlq(static_cast<uint32_t>(body.size())) + body;
  t.ev(0, {0xF7, 0x02, 0xF8, 0xFA}).end();
  auto lines = play(smf(96, {t}));
  size_t found = 0;
  for (const auto& l : lines) {
    if (l.msg.rfind("F0 11", 0) == 0) found = l.msg.size();
  }
  EXPECT_EQ(found, 2002u * 3 - 1);
  EXPECT_FALSE(from(lines, "F7 F8 FA").empty());
}

// ---- A song clock that wraps ----
// The song clock is the 32-bit tick count: a program that has run for weeks sees it turn
// negative (after 24.8 days) and wrap to 0 (after 49.7). These songs play synchronously on a
// clock of the test's own, started just before those points, whose sleeps pass at once.
constexpr int64_t kSixtyDaysMs = int64_t{60} * 24 * 60 * 60 * 1000;

struct VirtualClock {
  static inline uint32_t now = 0;
  static inline int64_t slept = 0;  // ms slept since the song started
  static uint32_t read() { return now; }
  static void sleep(int32_t ms) {
    if (ms > 0) {
      now += static_cast<uint32_t>(ms);
      slept += ms;
    }
    // A song that waits for ever is stopped after sixty days of its time.
    if (slept > kSixtyDaysMs) g_seq.SeqPlaying = 0;
  }
};

// At the virtual time they were sent: Note On messages with a velocity, and the volumes of
// channel 0.
struct Sent {
  std::vector<int64_t> notes;
  std::vector<std::pair<int64_t, int>> volumes;
};

class VirtualPort final : public MidiPort {
 public:
  explicit VirtualPort(Sent* sent) : sent_(sent) {}
  int sendshort(uint32_t packed) override {
    // Under running status the packed value starts with the first data byte.
    if (packed & 0x80) {
      status_ = packed & 0xFF;
      packed >>= 8;
    }
    const int d1 = packed & 0x7F, d2 = packed >> 8 & 0x7F;
    if ((status_ & 0xF0) == 0x90 && d2 != 0) sent_->notes.push_back(VirtualClock::slept);
    if (status_ == 0xB0 && d1 == 7) sent_->volumes.emplace_back(VirtualClock::slept, d2);
    return 0;
  }
  int sendlong(std::span<const uint8_t>) override { return 0; }
  int reset() override { return 0; }

 private:
  Sent* sent_;
  uint32_t status_ = 0;
};

class MidiClockWrapTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    g_midiout.ClockNow = VirtualClock::read;
    g_midiout.ClockSleep = VirtualClock::sleep;
    g_midiout.SegAllocSleepMs = 0;
    g_midiout.MidiOutHandle = std::make_unique<VirtualPort>(&sent);
    g_midiout.MidiOutOpen = 0xFF;
    midiclearendkey();
  }
  void TearDown() override {
    midifreetracks();
    g_midiout.ClockNow = nullptr;
    g_midiout.ClockSleep = nullptr;
    g_midiout.SegAllocSleepMs = 10;
    g_midiout.MidiOutHandle.reset();
    g_midiout.MidiOutOpen = 0;
    g_seq.SeqPlaying = 0;
    g_seq.SeqThreadState = 0;
  }
  // Loads the song and plays it to its end with the song clock at GetParam() when it starts.
  void playfrom(const std::string& bytes, bool fade) {
    const std::string path = dir.write("song.mid", bytes);
    testing::internal::CaptureStdout();
    ASSERT_EQ(midiloadsmf(path.c_str()), 0);
    g_midiout.MidiClockBase = 0;
    VirtualClock::now = GetParam();
    VirtualClock::slept = 0;
    ASSERT_EQ(midiseqinit(0), 0);
    if (fade) midifadeout();
    midiseqthread();
    testing::internal::GetCapturedStdout();
  }
  ScratchDir dir;
  Sent sent;
};

TEST_P(MidiClockWrapTest, SongKeepsItsTimesAcrossTheWrap) {
  // 600 ms per quarter: notes at 0, 600 and 1200 ms, the end at 1500.
  TrackBytes t;
  t.tempo(0, 600000).ev(0, {0x90, 60, 100}).ev(96, {0x90, 62, 100}).ev(96, {0x90, 64, 100}).end(48);
  playfrom(smf(96, {t}), false);
  const auto& notes = sent.notes;
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1] - notes[0], 600);
  EXPECT_EQ(notes[2] - notes[0], 1200);
  EXPECT_EQ(midigetsongms(), 1500);
  EXPECT_LT(VirtualClock::slept, 3000);  // ended by itself, not stopped
  EXPECT_EQ(g_soundflags.MidiSongEnded.load(), 0xFF);
}

TEST_P(MidiClockWrapTest, SongOfMoreThanTwentyFiveDaysKeepsItsTimes) {
  // 1 ms per tick, then one wait of 130,000,000 ticks of 16,777 us (25.2 days, longer than the
  // 32-bit clock's signed range), then 1 ms per tick again for a note 600 ms later.
  TrackBytes t;
  t.tempo(0, 1000000).ev(0, {0x90, 60, 100}).tempo(0, 0xFFFFFF).ev(130000000, {0x90, 62, 100});
  t.tempo(0, 1000000).ev(600, {0x90, 64, 100}).end();
  playfrom(smf(1000, {t}), false);
  const auto& notes = sent.notes;
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1] - notes[0], int64_t{130000000} * 16777 / 1000);
  EXPECT_EQ(notes[2] - notes[1], 600);
  EXPECT_LT(VirtualClock::slept, kSixtyDaysMs);
  EXPECT_EQ(g_soundflags.MidiSongEnded.load(), 0xFF);
}

TEST_P(MidiClockWrapTest, FadeStepsAcrossTheWrap) {
  // A note every 20 ms for 12 s; the fade's 44 steps 210 ms apart end it after about 9 s.
  TrackBytes t;
  t.tempo(0, 480000);  // 1 ms per tick
  for (int i = 0; i < 600; i++) t.ev(i ? 10 : 0, {0x90, 60, 100}).ev(10, {0x80, 60, 0});
  t.end();
  playfrom(smf(480, {t}), true);
  // Channel 0's volume after each step, 97 down to 0; the 44th step ends the song.
  const auto& steps = sent.volumes;
  ASSERT_EQ(steps.size(), 43u);
  for (size_t i = 0; i < steps.size(); i++) {
    EXPECT_EQ(steps[i].second, std::max(0, 100 - 3 * static_cast<int>(i + 1))) << i;
    // The first step comes before the set-up that holds the song clock back.
    if (i >= 2) {
      EXPECT_EQ(steps[i].first - steps[i - 1].first, 210) << i;
    }
  }
  EXPECT_EQ(g_seq.MasterVolume.load(), -132);
  EXPECT_LT(sent.notes.back(), 10000);
}

INSTANTIATE_TEST_SUITE_P(Starts, MidiClockWrapTest,
                         ::testing::Values(0x7FFFFFFFu - 300,   // turns negative 0.3 s in
                                           0x80000000u + 5000,  // plays on negative clock values
                                           0xFFFFFFFFu - 300),  // wraps to 0 0.3 s in
                         [](const auto& info) { return std::to_string(info.index); });

TEST(MidiNoDevice, InitFailsSayingWhyTheDeviceDidNotOpen) {
  // No device is busy here: the open fails for want of one, or its file cannot be made. Never
  // is another application blamed.
  struct Case {
    const char* out;
    const char* says;
  };
  const Case cases[] = {
      // No sound devices on the machine, or no ALSA port names this client.
      {"alsa:200:0", "No MIDI output device ("},
      {"record:/nonexistent-folder/rec.txt",
       "The MIDI output device cannot be opened (/nonexistent-folder/rec.txt cannot be made: No "
       "such file or directory).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    setenv("LUMIVANE_MIDI_OUT", c.out, 1);
    midiclose();
    testing::internal::CaptureStdout();
    const int r = midiinit(kScriptVersionBuiltin);
    const std::string text = testing::internal::GetCapturedStdout();
    unsetenv("LUMIVANE_MIDI_OUT");
    EXPECT_EQ(r, -1);
    EXPECT_NE(text.find("MIDI Mapper Out Open Error.\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find("Already Used"), std::string::npos) << text;
    EXPECT_EQ(midiplay("x.mid", 0, 0), -1);
  }
}

}  // namespace
