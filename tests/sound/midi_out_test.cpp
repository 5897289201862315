// MIDI output: running status, long messages, device names, the GS/XG probe.
#include "tests/sound/midi_fixture.h"

namespace {

// The first Note On packs status and both data bytes: 0x643C90 is 0x90, 0x3C, 0x64 from the low
// byte up. The second Note On has the same status, so only 0x3D and 0x65 are packed, giving
// 0x653D.
TEST_F(MidiTest, RunningStatusPacksTheDataBytesOnly) {
  const uint8_t two[] = {0x3E, 0x40};
  ASSERT_EQ(midisendshort(0x90, 0x3C, 0x64), 0);
  EXPECT_EQ(g_midiout.MidiLastPacked, 0x643C90u);
  ASSERT_EQ(midisendshort(0x90, 0x3D, 0x65), 0);
  EXPECT_EQ(g_midiout.MidiLastPacked, 0x653Du);  // second Note On: two data bytes
  // Two data bytes given as a long message go out short and keep the running status.
  ASSERT_EQ(midisendlong(0x90, two), 0);
  EXPECT_EQ(g_midiout.MidiLastPacked, 0x403Eu);
  // A different status (0x80) is sent again and becomes the running status.
  ASSERT_EQ(midisendlong(0x80, two), 0);
  EXPECT_EQ(g_midiout.MidiLastStatus, 0x80);
  // The GM System On is a long message, which leaves 0xF0 as the last status. The next 0x80
  // message therefore carries its status again: 0x020180.
  ASSERT_EQ(midisendgmon(), 0);
  EXPECT_EQ(g_midiout.MidiLastStatus, 0xF0);
  ASSERT_EQ(midisendshort(0x80, 1, 2), 0);  // after a long message the status goes out again
  EXPECT_EQ(g_midiout.MidiLastPacked, 0x020180u);
  ASSERT_EQ(midireset(), 0);
  auto lines = readrecorder(rec);
  std::vector<std::string> msgs;
  for (auto& l : lines) msgs.push_back(l.msg);
  // The recorder shows every message whole.
  EXPECT_EQ(msgs, (std::vector<std::string>{"90 3C 64", "90 3D 65", "90 3E 40", "80 3E 40",
                                            "F0 7E 7F 09 01 F7", "80 01 02", "RESET"}));
  // Recorder times never go backwards.
  for (size_t i = 1; i < lines.size(); i++) EXPECT_GE(lines[i].ms, lines[i - 1].ms);
}

// The recorder is the only output device, and the slot after it is empty. There are no input
// devices, yet the input name list still holds one entry. A longer name is cut to its first 31
// bytes.
TEST_F(MidiTest, RecorderIsTheOnlyDeviceUnderItsName) {
  EXPECT_EQ(midilistoutdevs(), 1);
  EXPECT_EQ(g_midiout.MidiOutNames[0], "Lumivane recorder");
  EXPECT_EQ(g_midiout.MidiOutNames[1], "");
  EXPECT_EQ(midilistindevs(), 0);
  EXPECT_EQ(g_midiout.MidiInNames.size(), 1u);
  restart("A name longer than thirty-one bytes in all");
  EXPECT_EQ(midilistoutdevs(), 1);
  EXPECT_EQ(g_midiout.MidiOutNames[0], "A name longer than thirty-one b");
}

// Without a device, the short send returns -1, and the GM System On fails while preparing its long
// message. Both error texts are printed one after the other.
TEST(MidiSend, WithoutADeviceSendsFail) {
  midiclose();
  testing::internal::CaptureStdout();
  EXPECT_EQ(midisendshort(0x90, 1, 2), -1);
  EXPECT_EQ(midisendgmon(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error Sending short msg to MIDI mapper Error Preparing long msg to MIDI mapper : Handle Invalid.\n");
}

struct ProbeCase {
  const char* name;
  int flags;
};

// GS-type names give 1 and XG-type names give 2, letter case ignored ("mygsdevice", "Studio XGs"),
// and when both appear the earlier one wins. "edirol" counts as 1. Each probe prints "0: " and the
// name.
TEST(MidiProbe, ProductNameTellsTheFamily) {
  ScratchDir dir;
  const ProbeCase cases[] = {
      {"plain synth", 0},  {"Roland SC-88", 1},     {"YAMAHA MU128", 2}, {"mygsdevice", 1},
      {"xg before gs", 2}, {"gs before xg", 1},     {"edirol", 1},       {"ending in G", 0},
      {"Studio XGs", 2},
  };
  for (const auto& c : cases) {
    const std::string spec = "record:" + dir.file("r") + ";name=" + c.name;
    setenv("LUMIVANE_MIDI_OUT", spec.c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(midiprobeoutdev(), c.flags) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("0: ") + c.name + " ");
  }
  unsetenv("LUMIVANE_MIDI_OUT");
}

// The result is 0 when the text begins with the head, ignoring case, whatever follows ("JUMPY").
// It is -1 when the text is shorter or begins with another character, such as a space.
TEST(MidiText, HeadComparesLettersWithoutCase) {
  EXPECT_EQ(midistrcmphead("Repeat 3", "REPEAT"), 0);
  EXPECT_EQ(midistrcmphead("markers", "MARK"), 0);
  EXPECT_EQ(midistrcmphead("MAR", "MARK"), -1);
  EXPECT_EQ(midistrcmphead("JUMPY", "JUMP"), 0);
  EXPECT_EQ(midistrcmphead(" JUMP", "JUMP"), -1);
}

// A 1000 ms delay moves the clock back by about that much; 990 leaves room for time passing
// between the reads. The second call takes the delay off again.
TEST(MidiClock, DelayHoldsTheClockBack) {
  const int32_t a = midigetclock();
  midiclockdelay(1000);
  const int32_t b = midigetclock();
  EXPECT_LE(b - a, -990);
  midiclockdelay(-1000);
}

// The song clock turns negative and, one case later, wraps to 0 during these waits.
TEST(MidiClock, WaitEndsOnceTheClockReadsItsTime) {
  const int32_t base = g_midiout.MidiClockBase;
  // The clock base is set so the song clock starts at the given value: 3 ms before it turns
  // negative, then 2 ms before it wraps to 0. A due time of -4 has already passed. Every wait must
  // end no earlier than its due time and less than 2000 ms after it.
  for (const uint32_t start : {0x7FFFFFFDu, 0xFFFFFFFEu}) {
    g_midiout.MidiClockBase = static_cast<int32_t>(tickcount() - start);
    for (const int32_t in : {-4, 0, 1, 3, 17}) {
      const int32_t due = midiclockadd(midigetclock(), in);
      midiwaituntil(due);
      const int32_t past = midiclockdiff(midigetclock(), due);
      EXPECT_GE(past, 0) << start << " " << in;
      EXPECT_LT(past, 2000) << start << " " << in;
    }
  }
  g_midiout.MidiClockBase = base;
}

// On a clock that a sleep advances at once, the wait is exactly the distance to the time.
TEST(MidiClock, WaitOnAnInstalledClockSleepsTheDistance) {
  // The clock starts 16 ms before the 32-bit wrap, and each sleep advances it at once. The first
  // wait sleeps 40 ms across the wrap. The other two are already at or past their times, so
  // exactly one sleep is recorded.
  static uint32_t now;
  static std::vector<int32_t> sleeps;
  now = 0xFFFFFFF0u;
  sleeps.clear();
  g_midiout.ClockNow = [] { return now; };
  g_midiout.ClockSleep = [](int32_t ms) {
    sleeps.push_back(ms);
    now += static_cast<uint32_t>(ms);
  };
  const int32_t start = midigetclock();
  midiwaituntil(midiclockadd(start, 40));  // across the wrap
  midiwaituntil(midiclockadd(start, 40));  // already there
  midiwaituntil(midiclockadd(start, 30));  // passed
  g_midiout.ClockNow = nullptr;
  g_midiout.ClockSleep = nullptr;
  EXPECT_EQ(sleeps, std::vector<int32_t>{40});
  EXPECT_EQ(now, 0xFFFFFFF0u + 40);
}

}  // namespace

namespace {

// Of 70 names, 63 are kept. The list has 64 slots with the last one empty, and the call returns
// kMidiMaxDevs. An empty name list returns 0.
TEST(MidiNames, AtMostSixtyThreeDevicesPerDirection) {
  std::vector<std::string> names;
  for (int i = 0; i < 70; i++) names.push_back("port " + std::to_string(i));
  EXPECT_EQ(midisetdevnames(true, names), kMidiMaxDevs);
  EXPECT_EQ(g_midiout.MidiInCount, 63);
  ASSERT_EQ(g_midiout.MidiInNames.size(), 64u);
  EXPECT_EQ(g_midiout.MidiInNames[62], "port 62");
  EXPECT_EQ(g_midiout.MidiInNames[63], "");
  EXPECT_EQ(midisetdevnames(true, {}), 0);
}

}  // namespace
