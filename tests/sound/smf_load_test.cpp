// The Standard MIDI File loader, the segment pool and the track chain.
#include "platform/keys.h"
#include "sound/smf_load.h"
#include "tests/sound/midi_fixture.h"

namespace {

// Fixture for the loader tests. Each test starts and ends with no loaded tracks. The pool's
// SegAllocSleepMs is 0 while the test runs and is set back to 10 afterwards.
class SmfLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Frees any tracks an earlier test left, so the track and segment counts checked later start
    // from zero.
    midifreetracks();
    g_midiout.SegAllocSleepMs = 0;
  }
  void TearDown() override {
    midifreetracks();
    g_midiout.SegAllocSleepMs = 10;
  }
  // Writes the bytes to s.mid in the scratch folder and loads that file. Everything the loader
  // prints is kept in `out` for comparison, and the loader's result code is returned.
  int load(const std::string& bytes) {
    const std::string path = dir.write("s.mid", bytes);
    testing::internal::CaptureStdout();
    const int r = midiloadsmf(path.c_str());
    out = testing::internal::GetCapturedStdout();
    return r;
  }
  ScratchDir dir;
  std::string out;
};

TrackBytes simpletrack() {
  TrackBytes t;
  t.ev(0, {0x90, 60, 100}).end(10);
  return t;
}

// Wraps raw event bytes in a track chunk: the tag, a big-endian length taken from raw.size(), then
// the bytes. A test can give a track any content this way, including none.
std::string trackwith(const std::string& raw) { return "MTrk" + be32(static_cast<uint32_t>(raw.size())) + raw; }

struct LoadCase {
  const char* name;
  std::string bytes;
  // The loader's return code. The cases expect 0 on success, -2 for a refused file, -3 when no end
  // of track is found and -4 when the file ends inside a track.
  int result;
  int tracks;            // MidiTrackCount afterwards
  const char* message;   // printed text ("" for none)
};

class SmfLoadCases : public SmfLoadTest, public ::testing::WithParamInterface<LoadCase> {};

// The segment count must equal the track count after every load, including a load that fails part
// way through, as in EndMissing where both are 1.
TEST_P(SmfLoadCases, LoadsOrRefuses) {
  const LoadCase& k = GetParam();
  EXPECT_EQ(load(k.bytes), k.result);
  EXPECT_EQ(g_midisong.MidiTrackCount, k.tracks);
  EXPECT_EQ(g_midiout.SegmentCount, k.tracks);
  EXPECT_EQ(out, k.message);
}

// A format-0 file with one track at division 96; most cases build on it.
std::string one() { return smfheader(0, 1, 96) + simpletrack().chunk(); }

// A format-1 header declaring 70 tracks, followed by 70 identical chunks. The loader keeps only 63
// of them.
std::string seventytracks() {
  std::string s = smfheader(1, 70, 96);
  for (int i = 0; i < 70; i++) s += simpletrack().chunk();
  return s;
}

// A header found 128 bytes in is accepted, while offsets of 127 or 129 are refused. A missing end
// of track prints the track's last three bytes in hex, and FE:FE:FE for an empty track. An XFIH
// chunk must be followed by an XFKM chunk, which is counted as a track. Bytes after the last chunk
// are ignored. The lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Files, SmfLoadCases,
    ::testing::Values(
        LoadCase{"Plain", one(), 0, 1, ""},
        LoadCase{"MacBinary128", std::string(128, 'x') + one(), 0, 1, ""},
        LoadCase{"MacBinary127", std::string(127, 'x') + one(), -2, 0, ""},
        LoadCase{"MacBinary129", std::string(129, 'x') + one(), -2, 0, ""},
        LoadCase{"NotMidi", "RIFF....", -2, 0, ""},
        LoadCase{"WrongTrackId", smfheader(0, 1, 96) + "MTrx" + be32(0), -2, 0, ""},
        // The 64th chunk is not read as a track and does not start with "X".
        LoadCase{"SeventyTracks", seventytracks(), 0, 63, ""},
        LoadCase{"EndMatchesOneByte", smfheader(0, 1, 96) + trackwith(std::string("\x00\x90\x3C\x64\x00\xFF\x2F\x05", 8)), 0, 1, ""},
        LoadCase{"EndMissing", smfheader(0, 1, 96) + trackwith(std::string("\x00\x01\x02\x03", 4)), -3, 1,
                 "End of Track undetected.(01:02:03)\n"},
        LoadCase{"EmptyTrack", smfheader(0, 1, 96) + trackwith(""), -3, 1,
                 "End of Track undetected.(FE:FE:FE)\n"},
        LoadCase{"FileEndsInTrack", smfheader(0, 1, 96) + "MTrk" + be32(100) + "\x00\xFF\x2F\x00", -4, 1, ""},
        // A length far beyond the file is not allocated: the early end is reported.
        LoadCase{"HugeLength", smfheader(0, 1, 96) + "MTrk" + be32(0xFFFFFFF0u) + "\x00\xFF\x2F\x00", -4, 1, ""},
        LoadCase{"DivisionZero", smfheader(0, 1, 0) + simpletrack().chunk(), -2, 0, ""},
        LoadCase{"SmpteWithoutTicks", smfheader(0, 1, 0xE700) + simpletrack().chunk(), -2, 0, ""},
        LoadCase{"XfChunks", one() + "XFIH" + be32(3) + "abc" + simpletrack().chunk().replace(0, 4, "XFKM"), 0, 2, ""},
        LoadCase{"XfihThenOther", one() + "XFIH" + be32(3) + "abc" + simpletrack().chunk(), -2, 1, ""},
        LoadCase{"TrailingJunk", one() + "junk", 0, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A path that does not exist returns -1, prints the cannot-open message and leaves no tracks
// loaded.
TEST_F(SmfLoadTest, MissingFileIsMinusOne) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(midiloadsmf(dir.file("none.mid").c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot open RD file : "), std::string::npos);
  EXPECT_EQ(g_midisong.MidiTrackCount, 0);
}

TEST_F(SmfLoadTest, HeaderFieldsAndTrackBytes) {
  std::string s = smfheader(1, 2, 480);
  s.replace(4, 4, be32(8));  // a longer header: its extra bytes are skipped
  // Offset 14 is 8 bytes of tag and length plus 6 bytes of header fields. The two inserted bytes
  // therefore sit exactly where a length-8 header keeps its extra bytes.
  s.insert(14, "\x01\x02", 2);
  TrackBytes a = simpletrack(), b;
  b.text(0, "hello").end();
  s += a.chunk() + b.chunk();
  ASSERT_EQ(load(s), 0);
  EXPECT_EQ(g_midisong.MidiHeaderLength, 8);
  EXPECT_EQ(g_midisong.MidiFormat, 1);
  EXPECT_EQ(g_midisong.MidiDivision, 480);
  ASSERT_EQ(g_midisong.MidiTrackCount, 2);
  // Track 1 must be stored byte for byte. Its length and every byte read back through midisegget
  // must match what was built.
  EXPECT_EQ(g_midisong.TrackLength[1], static_cast<int64_t>(b.data.size()));
  for (size_t i = 0; i < b.data.size(); i++)
    EXPECT_EQ(midisegget(g_midisong.TrackBlock[1], static_cast<int64_t>(i)), static_cast<uint8_t>(b.data[i]));
  // midifreetracks returns 0 when it freed tracks and 1 when nothing was left to free.
  EXPECT_EQ(midifreetracks(), 0);
  EXPECT_EQ(g_midiout.SegmentCount, 0);
  EXPECT_EQ(midifreetracks(), 1);
}

TEST_F(SmfLoadTest, LargeTrackAsksOnlyInFormatOne) {
  std::string raw(600 * 1024, '\0');  // delta times of 0 ...
  raw += std::string("\x00\xFF\x2F\x00", 4);
  // The queued key 27 is not consumed by the format-0 load, which does not ask. The format-1 load
  // reads it and gets 90 with no tracks kept.
  keyreset();
  keyput(27);
  EXPECT_EQ(load(smfheader(0, 1, 96) + trackwith(raw)), 0);
  EXPECT_EQ(out, "");
  midifreetracks();
  EXPECT_EQ(load(smfheader(1, 1, 96) + trackwith(raw)), 90);
  EXPECT_EQ(out, "Are you sure to get over 512kB segments? ");
  EXPECT_EQ(g_midisong.MidiTrackCount, 0);
  // Any other key goes on.
  keyput(13);
  EXPECT_EQ(load(smfheader(1, 1, 96) + trackwith(raw)), 0);
  EXPECT_EQ(out, "Are you sure to get over 512kB segments? \n");
  keyreset();
}

TEST(MidiPool, OutOfOrderFreeIsReportedAndCounted) {
  g_midiout.SegAllocSleepMs = 0;
  // Blocks are numbered from 1 in allocation order. A request of 2 gives a block of length 32.
  ASSERT_EQ(midisegalloc(1), 1);
  ASSERT_EQ(midisegalloc(2), 2);
  ASSERT_EQ(midisegalloc(1), 3);
  EXPECT_EQ(midiseglength(2), 32);
  // Only the low byte is stored, so 0x1AB reads back as 0xAB.
  midisegput(2, 31, 0x1AB);
  EXPECT_EQ(midisegget(2, 31), 0xAB);
  EXPECT_EQ(midisegget(2, 32), 0);  // outside the block reads 0
  testing::internal::CaptureStdout();
  // Freeing block 2 while block 3 is the latest prints the message, and the count drops from 3 to
  // 2.
  midisegfree(2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "inordered memory release.\n");
  EXPECT_EQ(g_midiout.SegmentCount, 2);
  midisegfree(2);
  midisegfree(1);
  EXPECT_EQ(g_midiout.SegmentCount, 0);
  // No more than 64 blocks.
  for (int i = 1; i <= kMidiPoolBlocks; i++) ASSERT_EQ(midisegalloc(1), i);
  testing::internal::CaptureStdout();
  EXPECT_EQ(midisegalloc(1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "memory getting failed.\n");
  // Frees from the last block back to the first, the reverse of the out-of-order release above.
  for (int i = kMidiPoolBlocks; i >= 1; i--) midisegfree(i);
  g_midiout.SegAllocSleepMs = 10;
}

TEST(MidiChain, OrdersByTickThenByInsertion) {
  g_midisong.MidiTrackCount = 4;
  const int64_t ticks[] = {30, 10, 30, 10};
  // Ticks 30, 10, 30, 10 for tracks 0 to 3 must chain as 1, 3, 0, 2. The earliest tick leads, and
  // equal ticks keep track-number order. midichainbuild returns the number of tracks linked.
  for (int i = 0; i < 4; i++) g_tracknexttick[i] = ticks[i];
  EXPECT_EQ(midichainbuild(), 4);
  std::vector<int> order;
  for (int t = midichainhead(); t >= 0; t = g_trackchain.next[t]) order.push_back(t);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 2}));
  EXPECT_EQ(midichaincount(), 4);
  EXPECT_EQ(midichainheadtick(), 10);
  // After the pop the chain is 3, 0, 2. Track 1 then goes back in at tick 30, after both tracks at
  // 30.
  midichainpop();
  EXPECT_EQ(midichainhead(), 3);
  g_tracknexttick[1] = 30;
  EXPECT_EQ(midichaininsert(1), 2);  // behind every track at tick 30 or earlier
  // A link of 64 or more is a broken chain.
  g_trackchain.next[2] = 64;
  g_tracknexttick[1] = 40;
  testing::internal::CaptureStdout();
  EXPECT_EQ(midichaininsert(1), 64);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Track Chain Broken.\n");
  // So is a chain that loops.
  g_trackchain.next[2] = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(midichaininsert(1), 64);
  testing::internal::GetCapturedStdout();
  // A head of -1 is an empty chain, whose head tick reads -1.
  midichainsethead(-1);
  EXPECT_EQ(midichainheadtick(), -1);
  // Resets the count so later tests see no tracks.
  g_midisong.MidiTrackCount = 0;
}

}  // namespace
