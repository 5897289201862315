// MIDI output: device lists, the open device, running status, the song clock, the pool.
#include "sound/midi_out.h"

#include <cstdlib>
#include <new>

#include "platform/console.h"
#include "platform/state_reset.h"
#include "platform/ticks.h"

MidiOutState g_midiout;
LUMI_STATE_KEPT("g_midiout",
                "the open MIDI port and the blocks the song lives in; midiclose ends them");

namespace {

// The song clock at a tick count.
int32_t songclockat(uint32_t ticks) {
  // The unsigned subtraction wraps modulo 2^32, so the result stays right across the tick count's
  // wrap.
  return static_cast<int32_t>(ticks - static_cast<uint32_t>(g_midiout.MidiClockBase.load()));
}

// Only A to Z are lowered; every other byte, including those above 127, compares as it is.
int lowerascii(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// True when text at position i begins with key, letters compared without case.
bool headmatch(const char* text, const char* key) {
  // The loop ends at the end of key, so an empty key matches any text. Text that ends first is no
  // match.
  for (; *key; text++, key++) {
    if (*text == 0 || lowerascii(static_cast<unsigned char>(*text)) !=
                          lowerascii(static_cast<unsigned char>(*key)))
      return false;
  }
  return true;
}

}  // namespace

int midisetdevnames(bool input, std::vector<std::string> names) {
  // The tables hold 64 entries with the empty one after the last: more devices are not listed.
  if (names.size() > static_cast<size_t>(kMidiMaxDevs)) names.resize(kMidiMaxDevs);
  for (auto& n : names) {
    if (n.size() > static_cast<size_t>(kMidiNameMax)) n.resize(kMidiNameMax);
  }
  const int count = static_cast<int>(names.size());
  (input ? g_midiout.MidiInCount : g_midiout.MidiOutCount) = count;
  std::vector<std::string>& table = input ? g_midiout.MidiInNames : g_midiout.MidiOutNames;
  table = std::move(names);
  table.emplace_back();
  return count;
}

int midilistindevs() { return midisetdevnames(true, midiportlistin()); }
int midilistoutdevs() { return midisetdevnames(false, midiportlistout()); }

int midiprobeoutdev() {
  std::vector<std::string> names = midiportlistout();
  if (names.empty()) return 0;
  // The ports report no manufacturer: the product name alone tells the family.
  std::string name = names[0];
  if (name.size() > static_cast<size_t>(kMidiNameMax)) name.resize(kMidiNameMax);
  conprintf("%d: %s ", 0, name.c_str());
  static const struct {
    const char* key;
    int flag;
  } kKeys[] = {{"GS", 1}, {"XG", 2}, {"Roland", 1}, {"EDIROL", 1}, {"YAMAHA", 2}};
  // Each start position except the last character is tried in order, and at each position the keys
  // in table order. The earliest match wins, so "Roland XG" gives 1 from "Roland" at position 0.
  for (size_t i = 0; i + 1 < name.size(); i++) {
    for (const auto& k : kKeys) {
      if (headmatch(name.c_str() + i, k.key)) return k.flag;
    }
  }
  return 0;
}

int midiopen(int /*device*/) {
  MidiOutState& m = g_midiout;
  // A second open keeps the device already open and all its state.
  if (m.MidiOutOpen) return 0;
  m.MidiOutHandle.reset();
  m.MidiSysExBuffer.clear();
  // midiclose is registered with atexit once per run, so a device left open is closed at exit.
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(midiclose);
  }
  m.MidiOutHandle = midiportopen(m.MidiOpenWhy);
  if (!m.MidiOutHandle) {
    conprintf("MIDI Mapper Out Open Error.\n");
    return -1;
  }
  m.MidiPreparedCount = 0;
  // Running status is forgotten, so the first short message on the new device carries its status
  // byte.
  m.MidiLastStatus = -1;
  m.MidiOutOpen = 0xFF;
  return 0;
}

void midiclose() {
  MidiOutState& m = g_midiout;
  if (!m.MidiOutOpen) return;
  m.MidiPreparedCount = 0;
  m.MidiOutHandle.reset();
  m.MidiSysExBuffer = {};
  m.MidiOutOpen = 0;
}

int midireset() {
  MidiOutState& m = g_midiout;
  m.MidiPreparedCount = 0;
  // The prepared count is cleared even when there is no handle and -1 is returned.
  if (!m.MidiOutHandle) return -1;
  return m.MidiOutHandle->reset();
}

int midisendshort(int status, int d1, int d2) {
  MidiOutState& m = g_midiout;
  uint32_t packed;
  // Running status leaves out a status equal to the last one and moves the data bytes down. For
  // example, 0x90 60 100 packs as 0x643C90 the first time and 0x643C after. Bytes below 0x80 never
  // count as a status.
  if ((status & 0x80) && status == m.MidiLastStatus) {
    packed = static_cast<uint32_t>(d1 & 0xFF) | static_cast<uint32_t>(d2 & 0xFF) << 8;
  } else {
    packed = static_cast<uint32_t>(status & 0xFF) | static_cast<uint32_t>(d1 & 0xFF) << 8 |
             static_cast<uint32_t>(d2 & 0xFF) << 16;
    // The status is recorded before the send, so it stays recorded even when the send fails.
    m.MidiLastStatus = status;
  }
  m.MidiLastPacked = packed;
  if (!m.MidiOutHandle || m.MidiOutHandle->sendshort(packed) != 0) {
    conprintf("Error Sending short msg to MIDI mapper ");
    return -1;
  }
  return 0;
}

int midisendlong(int status, std::span<const uint8_t> data) {
  const size_t n = data.size();
  // Channel messages fit a short message. System exclusive and escapes always go out as long
  // messages: packed short, their bytes after the status would be cut to the status's length.
  if (status < 0xF0 || n == 0) {
    if (n == 0) return midisendshort(status, 0, 0);
    if (n == 1) return midisendshort(status, data[0], 0);
    if (n == 2) return midisendshort(status, data[0], data[1]);
  }
  MidiOutState& m = g_midiout;
  m.MidiPreparedCount = 0;
  // The buffer takes the whole message, however long: a message is never cut.
  m.MidiSysExBuffer.resize(n + 1);
  m.MidiSysExBuffer[0] = static_cast<uint8_t>(status);
  std::copy(data.begin(), data.end(), m.MidiSysExBuffer.begin() + 1);
  m.MidiLastStatus = status;
  if (!m.MidiOutHandle) {
    conprintf("Error Preparing long msg to MIDI mapper :");
    conprintf(" Handle Invalid.\n");
    return -1;
  }
  m.MidiPreparedCount += 1;
  if (m.MidiOutHandle->sendlong(m.MidiSysExBuffer) != 0) {
    conprintf("Error Sending long msg to MIDI mapper ");
    return -1;
  }
  return 0;
}

int midisendgmon() {
  static const uint8_t kGmOn[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  return midisendlong(0xF0, kGmOn);
}

int midistrcmphead(const char* text, const char* key) { return headmatch(text, key) ? 0 : -1; }

int32_t midigetclock() {
  // An installed ClockNow stands in for tickcount.
  const uint32_t now = g_midiout.ClockNow ? g_midiout.ClockNow() : tickcount();
  return songclockat(now);
}

int32_t midiclockadd(int32_t t, int64_t ms) {
  // Both sides go through uint32_t, so the sum wraps instead of overflowing a signed int; ms is
  // cut to its low 32 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(ms));
}

int32_t midiclockdiff(int32_t later, int32_t earlier) {
  // The unsigned difference is read as signed: a wrapped later 0x80000000 minus an earlier
  // 0x7FFFFFFF gives 1.
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

void midisleep(int32_t ms) {
  if (g_midiout.ClockSleep) {
    g_midiout.ClockSleep(ms);
  } else {
    sleepms(ms);
  }
}

void midiwaituntil(int32_t due) {
  if (g_midiout.ClockSleep) {
    // On an installed clock the whole distance is slept at once, with no spin; nothing is slept
    // once due has passed.
    if (const int32_t left = midiclockdiff(due, midigetclock()); left > 0) g_midiout.ClockSleep(left);
    return;
  }
  waituntilnanos(mididuenanos(due), kMidiSpinNs);
}

int64_t mididuenanos(int32_t due) {
  // The song clock reads due from the start of that millisecond of the tick count on: one
  // reading gives both the distance and the nanosecond where that millisecond begins.
  const int64_t ns = ticknanos();
  const int64_t ms = ns / 1000000;
  const int32_t left = midiclockdiff(due, songclockat(static_cast<uint32_t>(ms)));
  // For example, ns 5,000,300,000 gives ms 5000. If the song clock reads 4990 there and due is
  // 4995, left is 5 and the result is 5,005,000,000. A due already reached returns the current
  // reading.
  return left > 0 ? (ms + left) * 1000000 : ns;
}

// Raising the base makes midigetclock read ms less from now on.
void midiclockdelay(int32_t ms) { g_midiout.MidiClockBase.fetch_add(ms); }

void midisetendkey() { g_midiout.MidiEndKey = 0xFF; }
void midiclearendkey() { g_midiout.MidiEndKey = 0; }

int midisegalloc(int64_t segments) {
  MidiOutState& m = g_midiout;
  std::vector<uint8_t> block;
  // The call fails on a count of zero or less, on 64 blocks in use, or when the memory cannot be
  // had. A failure still sleeps, then returns 0.
  bool ok = segments > 0 && m.SegmentCount < kMidiPoolBlocks;
  if (ok) {
    try {
      block.assign(static_cast<size_t>(segments) * 16, 0);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  midisleep(m.SegAllocSleepMs);
  if (!ok) {
    conprintf("memory getting failed.\n");
    return 0;
  }
  // The new block's number is the count after the increment, stored at index number - 1. The pool
  // vector grows as needed and never shrinks.
  m.SegmentCount += 1;
  if (m.SegmentPool.size() < static_cast<size_t>(m.SegmentCount))
    m.SegmentPool.resize(static_cast<size_t>(m.SegmentCount));
  m.SegmentPool[static_cast<size_t>(m.SegmentCount - 1)] = std::move(block);
  return m.SegmentCount;
}

void midisegfree(int block) {
  MidiOutState& m = g_midiout;
  // Any other order only prints a message: the named block is still emptied and the count still
  // drops by one.
  if (block != m.SegmentCount) conprintf("inordered memory release.\n");
  if (block >= 1 && static_cast<size_t>(block) <= m.SegmentPool.size())
    m.SegmentPool[static_cast<size_t>(block - 1)] = {};
  if (m.SegmentCount > 0) m.SegmentCount -= 1;
}

int64_t midiseglength(int block) {
  const MidiOutState& m = g_midiout;
  if (block < 1 || static_cast<size_t>(block) > m.SegmentPool.size()) return 0;
  return static_cast<int64_t>(m.SegmentPool[static_cast<size_t>(block - 1)].size());
}

int midisegget(int block, int64_t pos) {
  // Positions outside the block, and freed or unknown blocks, read as 0.
  if (pos < 0 || pos >= midiseglength(block)) return 0;
  return g_midiout.SegmentPool[static_cast<size_t>(block - 1)][static_cast<size_t>(pos)];
}

int midisegput(int block, int64_t pos, int value) {
  if (pos < 0 || pos >= midiseglength(block)) return 0;
  // Only the low 8 bits are stored, so 300 becomes 44. Writes outside the block do nothing, and 0
  // comes back in every case.
  g_midiout.SegmentPool[static_cast<size_t>(block - 1)][static_cast<size_t>(pos)] =
      static_cast<uint8_t>(value);
  return 0;
}
