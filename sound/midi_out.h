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
};
extern MidiOutState g_midiout;

int midilistindevs();
int midilistoutdevs();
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
void midiclockdelay(int32_t ms);
void midisetendkey();
void midiclearendkey();
// Block number from 1, 0 on failure.
int midisegalloc(int64_t segments);
void midisegfree(int block);
int midisegget(int block, int64_t pos);
int midisegput(int block, int64_t pos, int value);
// Bytes in a block (16 per segment), 0 for a block that does not exist.
int64_t midiseglength(int block);
