// MIDI output: the device lists, the one open output device, short messages with running
// status, long messages, the song clock that the sequencer can hold back, the end-key flag
// and the segment pool that holds loaded tracks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sound/midi_port.h"

// At most this many devices per direction are listed; the tables keep an empty name after them.
constexpr int kMidiMaxDevs = 63;
constexpr int kMidiNameMax = 31;
// Room for block numbers 1..64 in the segment pool.
constexpr int kMidiPoolBlocks = 64;

struct MidiOutState {
  uint8_t MidiOutOpen = 0;  // 0xFF while the output device is open
  std::unique_ptr<MidiPort> MidiOutHandle;
  MidiOpenFailure MidiOpenWhy;  // why the last open failed, for the caller's message
  // The last long message, kept until the next one replaces it (sized to the message).
  std::vector<uint8_t> MidiSysExBuffer;
  int MidiPreparedCount = 0;
  int MidiLastStatus = -1;  // running status; -1 after opening
  // The packed value of the last short message handed to the device.
  uint32_t MidiLastPacked = 0;
  std::atomic<int32_t> MidiClockBase{0};
  std::atomic<uint8_t> MidiEndKey{0};
  // Device names as last listed (device order, an empty name after the last) and the counts.
  std::vector<std::string> MidiInNames;
  std::vector<std::string> MidiOutNames;
  int MidiInCount = 0;
  int MidiOutCount = 0;
  // Pool blocks, block number k at index k - 1; the count is the newest block number.
  std::vector<std::vector<uint8_t>> SegmentPool;
  int SegmentCount = 0;
  // Every allocation pauses this long (the fuzz target sets 0 to load files quickly).
  int SegAllocSleepMs = 10;
  // The tick count and the sleep that song timing runs on: the system's, unless a fuzz target
  // plays songs on a clock of its own that a sleep advances at once.
  uint32_t (*ClockNow)() = nullptr;
  void (*ClockSleep)(int32_t ms) = nullptr;
};
extern MidiOutState g_midiout;

int midilistindevs();
int midilistoutdevs();
// Fills the input or output name table from a device list as the listings do: at most
// kMidiMaxDevs names of at most kMidiNameMax bytes, then an empty name. Returns the count.
int midisetdevnames(bool input, std::vector<std::string> names);
// Flags of output device 0: bit 0 GS, bit 1 XG.
int midiprobeoutdev();
// 0 when open (also when it already was), -1 on failure. The device id is that of the system
// mapper (-1): device 0 of the lists.
int midiopen(int device);
void midiclose();
int midireset();
int midisendshort(int status, int d1, int d2);
int midisendlong(int status, std::span<const uint8_t> data);
int midisendgmon();
// 0 when text begins with key (letters a to z compared without case), else -1.
int midistrcmphead(const char* text, const char* key);
// Song clock in ms: the tick count minus MidiClockBase.
int32_t midigetclock();
// Song clock arithmetic. The clock is a 32-bit count that wraps (every 49.7 days, and turns
// negative every 24.8), so times on it are added and compared modulo 2^32: a difference is
// right while the two times are less than 24.8 days apart, however long the program has run.
int32_t midiclockadd(int32_t t, int64_t ms);
int32_t midiclockdiff(int32_t later, int32_t earlier);
void midiclockdelay(int32_t ms);
// Sleeps on the song clock's time (sleepms unless another clock is installed).
void midisleep(int32_t ms);
// Waits until the song clock reads due (at once when it already does). On the system clock the
// wait ends within a fraction of a millisecond of the moment the clock turns to due.
void midiwaituntil(int32_t due);
// The system clock's nanosecond (ticknanos) at which the song clock turns to due: the moment
// midiwaituntil waits for. Only for the system clock (no other clock installed).
int64_t mididuenanos(int32_t due);
// The last part of a wait that is spun instead of slept (nanoseconds). A sleeping thread wakes
// up late by up to about a millisecond on a busy machine, even when raised; spinning longer
// would cost more CPU than a note's precision is worth.
constexpr int64_t kMidiSpinNs = 1000000;
void midisetendkey();
void midiclearendkey();
// Block number from 1, 0 on failure.
int midisegalloc(int64_t segments);
void midisegfree(int block);
int midisegget(int block, int64_t pos);
int midisegput(int block, int64_t pos, int value);
// Bytes in a block (16 per segment), 0 for a block that does not exist.
int64_t midiseglength(int block);
