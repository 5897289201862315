// Standard MIDI File loader and the track chain that orders tracks by their next event.
#include "sound/smf_load.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/state_reset.h"
#include "sound/midi_out.h"

MidiSong g_midisong;
TrackChain g_trackchain;
int64_t g_tracknexttick[kMidiMaxTracks];
LUMI_STATE_KEPT("g_midisong g_trackchain g_tracknexttick",
                "the song the sequencer thread may be playing; midifreetracks releases it");

namespace {

// Tracks above this many 16-byte segments (512 KB) in a format 1 file ask before loading.
constexpr int64_t kLargeTrackSegments = 32768;

bool expect(const char* id) {
  for (const char* p = id; *p; p++) {
    if (rfgetc() != static_cast<unsigned char>(*p)) return false;
  }
  return true;
}

// A 32-bit big-endian length as an unsigned value; -1 when the file ends first.
int64_t readlength() {
  int64_t v = 0;
  for (int i = 0; i < 4; i++) {
    const int c = rfgetc();
    if (c < 0) return -1;
    v = v << 8 | c;
  }
  return v;
}

int read16() {
  const int a = rfgetc();
  const int b = rfgetc();
  return static_cast<int16_t>(static_cast<uint16_t>((a & 0xFF) << 8 | (b & 0xFF)));
}

// Loads one track chunk body (after its identifier) as track i. 0 or the load's failure code.
int loadtrack(int i, bool askbig) {
  MidiSong& s = g_midisong;
  const int64_t n = readlength();
  if (n < 0) return MIDI_TRACK_ENDED;
  int64_t segments = n / 16 + 1;
  if (segments > kLargeTrackSegments && askbig) {
    conprintf("Are you sure to get over 512kB segments? ");
    if (keytake() == 27) return MIDI_CANCELLED;
    conprintf("\n");
  }
  // A length beyond the end of the file is not believed: the block holds what the file has,
  // and the read below then reports the early end.
  const int64_t remaining = std::max<int64_t>(0, rfsize() - rfgetpos());
  const int64_t held = std::min(n, remaining);
  segments = held / 16 + 1;
  const int block = midisegalloc(segments);
  if (block == 0) return MIDI_CANCELLED;
  s.TrackBlock[i] = block;
  s.TrackLength[i] = n;
  s.MidiTrackCount = i + 1;
  std::vector<uint8_t>& data = g_midiout.SegmentPool[static_cast<size_t>(block - 1)];
  int64_t got = 0;
  while (got < held) {
    const int chunk = static_cast<int>(std::min<int64_t>(held - got, 1 << 20));
    const int r = rfread(data.data() + got, chunk);
    got += r;
    if (r < chunk) break;
  }
  if (got < n) return MIDI_TRACK_ENDED;
  // The last three bytes should be FF 2F 00; a track is refused only when all three differ.
  auto at = [&](int64_t back) { return n >= back ? data[static_cast<size_t>(n - back)] : 0xFE; };
  const int a = at(3), b = at(2), c = at(1);
  if (a != 0xFF && b != 0x2F && c != 0x00) {
    conprintf("End of Track undetected.(%02X:%02X:%02X)\n", a, b, c);
    return MIDI_NO_END_OF_TRACK;
  }
  return MIDI_LOADED;
}

int loadbody() {
  MidiSong& s = g_midisong;
  if (rfgetc() != 'M') {
    // A MacBinary header: 128 bytes in front of "MThd".
    int last = 0;
    for (int i = 0; i < 128; i++) last = rfgetc();
    if (last != 'M') return MIDI_NOT_SMF;
  }
  if (!expect("Thd")) return MIDI_NOT_SMF;
  const int64_t hl = readlength();
  s.MidiHeaderLength = static_cast<int>(hl);
  s.MidiFormat = read16();
  int tracks = read16() & 0xFFFF;
  s.MidiDivision = read16();
  if (hl < 0) return MIDI_NOT_SMF;
  // Every tick length divides by the division: a file without one cannot be timed.
  // An SMPTE division (negative) times by frames per second and ticks per frame: a frame
  // without ticks cannot be timed either.
  if (s.MidiDivision == 0) return MIDI_NOT_SMF;
  if (s.MidiDivision < 0 && (s.MidiDivision & 0xFF) == 0) return MIDI_NOT_SMF;
  if (hl > 6 && rfkipbytes(hl - 6) < 0) return MIDI_TRACK_ENDED;
  tracks = std::min(tracks, kMidiMaxMtrk);
  for (int i = 0; i < tracks; i++) {
    if (!expect("MTrk")) return MIDI_NOT_SMF;
    const int r = loadtrack(i, s.MidiFormat == 1);
    if (r != MIDI_LOADED) return r;
  }
  if (rfgetc() != 'X') return MIDI_LOADED;
  if (!expect("FIH")) return MIDI_NOT_SMF;
  const int64_t skip = readlength();
  if (skip < 0 || rfkipbytes(skip) < 0) return MIDI_NOT_SMF;
  if (!expect("XFKM")) return MIDI_NOT_SMF;
  return loadtrack(s.MidiTrackCount, true);
}

}  // namespace

int midiloadsmf(const char* path) {
  if (rfopenany(path) != 0) return MIDI_CANNOT_OPEN;
  const int r = loadbody();
  rfclose();
  return r;
}

int midifreetracks() {
  MidiSong& s = g_midisong;
  if (s.MidiTrackCount == 0) return MIDI_NO_TRACKS;
  for (int i = s.MidiTrackCount - 1; i >= 0; i--) midisegfree(s.TrackBlock[i]);
  s.MidiTrackCount = 0;
  return MIDI_FREED;
}

int midichainbuild() {
  TrackChain& c = g_trackchain;
  c.head = -1;
  std::fill(std::begin(c.next), std::end(c.next), -1);
  for (int i = 0; i < g_midisong.MidiTrackCount; i++) midichaininsert(i);
  return g_midisong.MidiTrackCount;
}

int midichaininsert(int track) {
  TrackChain& c = g_trackchain;
  int prev = -1;
  int cur = c.head;
  // A link outside the tracks, or more steps than there are tracks (a loop), is a broken chain.
  for (int steps = 0; cur != -1; steps++) {
    if (cur < 0 || cur >= kMidiMaxTracks || steps >= kMidiMaxTracks) {
      conprintf("Track Chain Broken.\n");
      return MIDI_CHAIN_BROKEN;
    }
    if (g_tracknexttick[cur] > g_tracknexttick[track]) break;
    prev = cur;
    cur = c.next[cur];
  }
  c.next[track] = cur;
  if (prev < 0) {
    c.head = track;
  } else {
    c.next[prev] = track;
  }
  return prev;
}

void midichainpop() {
  TrackChain& c = g_trackchain;
  if (c.head >= 0 && c.head < kMidiMaxTracks) c.head = c.next[c.head];
}

int midichainhead() { return g_trackchain.head; }

int64_t midichainheadtick() {
  const int h = g_trackchain.head;
  if (h < 0 || h >= kMidiMaxTracks) return -1;
  return g_tracknexttick[h];
}

void midichainsethead(int track) { g_trackchain.head = track; }

int midichaincount() {
  int n = 0;
  for (int t = g_trackchain.head; t >= 0 && t < kMidiMaxTracks && n <= kMidiMaxTracks; t = g_trackchain.next[t]) n++;
  return n;
}
