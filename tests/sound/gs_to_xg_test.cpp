// GS-to-XG conversion: the bytes that replace GS messages, program changes and velocities.
#include <algorithm>
#include <memory>

#include "platform/script_version.h"
#include "sound/gs_to_xg.h"
#include "tests/sound/midi_fixture.h"

namespace {

// msgs drops the times and keeps only the message text, so whole sequences can be compared as
// string vectors.
std::vector<std::string> msgs(const std::vector<RecLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.msg);
  return out;
}

// The tests find kSetupA by its first message and then expect all eight messages to follow in
// order, with nothing in between.
const std::vector<std::string> kSetupA = {
    "F0 43 10 4C 00 00 7E 00 F7", "F0 43 10 4C 02 01 00 01 01 F7", "F0 43 10 4C 02 01 5A 01 F7",
    "F0 43 10 4C 02 01 40 01 00 F7", "B9 00 7F", "B9 20 00", "C9 00", "B9 00 00"};

// drumPart, bank MSB and LSB, and program are loaded into channel 0's state. sent lists, in order,
// every message that xgprogram must put on the recorder.
struct ProgramCase {
  const char* name;
  int drumPart, msb, lsb, program;
  std::vector<std::string> sent;  // on channel 0
};

class XgProgramTest : public MidiTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(XgProgramTest, ProgramChangeGoesOutForXg) {
  const ProgramCase& k = GetParam();
  MidiChannelState& ch = g_seq.Channels[0];
  ch = MidiChannelState{};
  ch.drumPart = static_cast<uint8_t>(k.drumPart);
  ch.bankMsb = k.msb;
  ch.bankLsb = k.lsb;
  ch.program = k.program;
  g_seq.MidiXgMode = 3;
  xgprogram(0, k.program);
  EXPECT_EQ(msgs(readrecorder(rec)), k.sent);
}

// Several cases send a bank select around the program change and then restore the channel's own
// bank. Program98Bank3 sends program 98 as 0x64 (100). NoBank sends only the program change.
// VoiceExists and NoVoice differ only in LSB 18 against 19; with 19, an LSB of 0 goes before the
// program and 0x13 (19) after it.
INSTANTIATE_TEST_SUITE_P(
    Programs, XgProgramTest,
    ::testing::Values(
        ProgramCase{"MelodicDrumBank", 0, 2, 0, 121,
                    {"B0 00 40", "B0 20 00", "C0 11", "B0 00 02", "B0 20 00"}},
        ProgramCase{"RhythmNotAKit", 2, 0, 0, 5,
                    {"B0 00 7F", "B0 20 00", "C0 01", "B0 00 00", "B0 20 00", "B0 63 1C", "B0 62 53",
                     "B0 06 58", "B0 64 7F", "B0 65 7F"}},
        ProgramCase{"RhythmKitAbove48", 1, 0, 0, 56, {"B0 00 7F", "B0 20 00", "C0 00", "B0 00 00", "B0 20 00"}},
        ProgramCase{"RhythmXgKit", 1, 0, 0, 48,
                    {"B0 00 7F", "B0 20 00", "C0 30", "B0 00 00", "B0 20 00", "B0 63 1C", "B0 62 53",
                     "B0 06 58", "B0 64 7F", "B0 65 7F"}},
        ProgramCase{"Program98Bank3", 0, 3, 0, 98, {"B0 00 00", "B0 20 00", "C0 64", "B0 00 03", "B0 20 00"}},
        ProgramCase{"NoBank", 0, 0, 0, 7, {"C0 07"}},
        ProgramCase{"XgBankMsb64", 0, 64, 5, 7, {"B0 20 00", "C0 07", "B0 20 05"}},
        ProgramCase{"VoiceExists", 0, 8, 18, 0, {"B0 00 00", "C0 00", "B0 00 08"}},
        ProgramCase{"NoVoice", 0, 8, 19, 0, {"B0 00 00", "B0 20 00", "C0 00", "B0 00 08", "B0 20 13"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XgTables, VoiceMapAndKits) {
  EXPECT_TRUE(xghasvoice(5, 0));
  EXPECT_TRUE(xghasvoice(0, 41));
  EXPECT_TRUE(xghasvoice(118, 65));
  EXPECT_TRUE(xghasvoice(112, 101));
  EXPECT_FALSE(xghasvoice(0, 42));
  EXPECT_FALSE(xghasvoice(119, 64));
  EXPECT_TRUE(xgisdrumkit(48));
  EXPECT_FALSE(xgisdrumkit(5));
  // For program 98, the offset flips sign with the second argument: -5 when false, +5 when true.
  EXPECT_EQ(xgreverboffset(98, false), -5);
  EXPECT_EQ(xgreverboffset(98, true), 5);
  EXPECT_EQ(xgreverboffset(0, false), 40);
}

// On channel 9, note 40 at velocity 100 becomes 76 with drumPart 2 and 88 with drumPart 1. Note 24
// at velocity 5 drops to 0. Changing the bank LSB and program gives other results again (84, 80).
TEST(XgVelocity, DrumNotesAreSoftened) {
  MidiChannelState& ch = g_seq.Channels[9];
  ch = MidiChannelState{};
  ch.drumPart = 2;
  EXPECT_EQ(xgdrumvelocity(9, 40, 100), 76);
  ch.drumPart = 1;
  EXPECT_EQ(xgdrumvelocity(9, 40, 100), 88);
  EXPECT_EQ(xgdrumvelocity(9, 24, 5), 0);
  ch.bankLsb = 2;
  ch.program = 32;
  EXPECT_EQ(xgdrumvelocity(9, 45, 100), 84);
  ch.drumPart = 2;
  ch.program = 53;
  ch.bankLsb = 0;
  EXPECT_EQ(xgdrumvelocity(9, 60, 100), 80);
}

class XgSongTest : public MidiTest {
 protected:
  // A script older than the conversion's last version.
  void SetUp() override { restart("XG synth", 2.5f); }
};

TEST_F(XgSongTest, GsResetBecomesXgSetupAndMasterVolumeLowersChannels) {
  TrackBytes t;
  t.data += std::string("\x00\xF0\x0A\x41\x10\x42\x12\x40\x00\x7F\x00\x41\xF7", 13);
  // GS master volume 100, then part 10 assigned rhythm map 2.
  t.data += std::string("\x00\xF0\x0A\x41\x10\x42\x12\x40\x00\x04\x64\x57\xF7", 13);
  t.data += std::string("\x00\xF0\x0A\x41\x10\x42\x12\x40\x19\x15\x02\x10\xF7", 13);
  t.ev(0, {0xB0, 7, 100}).ev(0, {0x99, 40, 100}).ev(10, {0x89, 40, 100}).end();
  auto lines = msgs(play(smf(96, {t})));
  // The conversion's set-up must appear whole, in order, starting at its first message.
  auto at = std::find(lines.begin(), lines.end(), kSetupA[0]);
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<std::ptrdiff_t>(kSetupA.size())), kSetupA);
  // Nothing of the GS messages went out.
  for (const auto& l : lines) EXPECT_EQ(l.rfind("F0 41", 0), std::string::npos) << l;
  // An offset of 27 lowers volume 100 to 73 (0x49). This shows both on the channel 5 resend and on
  // the song's own CC7 on channel 0.
  EXPECT_EQ(g_seq.MidiGsMasterOffset.load(), 27);
  // The volume resend and the song's CC7 are 27 lower; the drum velocity is softened.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "B5 07 49"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "B0 07 49"), lines.end());
  // Note 40 (0x28) at velocity 100 on channel 9 goes out at 76 (0x4C), the value xgdrumvelocity
  // gives for drumPart 2.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "99 28 4C"), lines.end());
}

// Once an XG System On is in the song, a later GS reset goes out unchanged, and the set-up's first
// message appears exactly once.
TEST_F(XgSongTest, XgSystemOnInTheSongEndsConversion) {
  TrackBytes t;
  t.data += std::string("\x00\xF0\x08\x43\x10\x4C\x00\x00\x7E\x00\xF7", 11);
  t.data += std::string("\x00\xF0\x0A\x41\x10\x42\x12\x40\x00\x7F\x00\x41\xF7", 13);
  t.end();
  auto lines = msgs(play(smf(96, {t})));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "F0 41 10 42 12 40 00 7F 00 41 F7"), lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kSetupA[0]), 1);
}

TEST_F(XgSongTest, FirstOtherGsMessageSendsSetupB) {
  TrackBytes t;
  t.data += std::string("\x00\xF0\x0A\x41\x10\x42\x12\x40\x01\x30\x00\x0F\xF7", 13);
  t.ev(0, {0xB0, 91, 40}).end();
  auto lines = msgs(play(smf(96, {t})));
  auto at = std::find(lines.begin(), lines.end(), kSetupA[0]);
  ASSERT_NE(at, lines.end());
  // A GS message other than a reset still brings out the eight set-up messages. After that, reverb
  // send 40 on channel 0 goes out as 0x50 (80).
  EXPECT_EQ(std::vector<std::string>(at, at + 8), kSetupA);
  // With the set-up sent, a melodic reverb send gets 40 more.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "B0 5B 50"), lines.end());
}

// Without an older script version passed to restart, the GS reset passes through unchanged and no
// set-up message is sent.
TEST_F(MidiTest, NewerScriptsAreNeverConverted) {
  restart("XG synth");
  TrackBytes t;
  t.data += std::string("\x00\xF0\x0A\x41\x10\x42\x12\x40\x00\x7F\x00\x41\xF7", 13);
  t.end();
  auto lines = msgs(play(smf(96, {t})));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "F0 41 10 42 12 40 00 7F 00 41 F7"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), kSetupA[0]), lines.end());
}

}  // namespace

namespace {

// Messages shorter than the patterns looked for are read only as far as they go (each is its
// own exactly sized buffer, so a read past its end shows under the address sanitizer), and go
// out unchanged.
TEST_F(MidiTest, ShortMessagesAreReadOnlyAsFarAsTheyGo) {
  // With XG mode 2 set, each message is copied into a heap buffer of exactly its own size. Each
  // must go out as it was, with only F0 added in front, and none of them may change the mode.
  g_seq.MidiXgMode = 2;
  const std::vector<std::vector<uint8_t>> shorts = {
      {0x43, 0xF7}, {0x43, 0x10, 0x4C, 0x00, 0xF7}, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0xF7}, {0xF7}};
  for (const auto& m : shorts) {
    auto exact = std::make_unique<uint8_t[]>(m.size());
    std::copy(m.begin(), m.end(), exact.get());
    xgsysex(std::span<const uint8_t>(exact.get(), m.size()));
  }
  auto lines = msgs(readrecorder(rec));
  EXPECT_EQ(lines, (std::vector<std::string>{"F0 43 F7", "F0 43 10 4C 00 F7", "F0 41 10 42 12 40 00 F7", "F0 F7"}));
  EXPECT_EQ(g_seq.MidiXgMode, 2);
  // Resets the global mode so that it does not carry into later tests.
  g_seq.MidiXgMode = 0;
}

}  // namespace
