// MIDI ports: the devices messages go out on, and the lists of device names.
//
// Output goes to the ALSA sequencer, or, when LUMIVANE_MIDI_OUT is "record:FILE[;name=TEXT]",
// to a recorder that writes one line per message (milliseconds since it opened with three
// decimals, a blank, the message in upper-case hex bytes with blanks between, or the word RESET)
// and is then the only output device. "alsa:CLIENT:PORT" names the ALSA port of device 0;
// without it device 0 is the first writable port that is not a "Midi Through" port.
// ALSA's own error prints are silenced: failures are reported by the callers' messages.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class MidiPort {
 public:
  virtual ~MidiPort() = default;
  // One short message as the system packs it: byte 0 in the low 8 bits. A first byte without
  // bit 7 is running status: the port restores the status of the previous message. 0 or -1.
  virtual int sendshort(uint32_t packed) = 0;
  // A long message (system exclusive or an escape), whole, status byte first. 0 or -1.
  virtual int sendlong(std::span<const uint8_t> bytes) = 0;
  // All Notes Off and Reset All Controllers on every channel. 0 or -1.
  virtual int reset() = 0;
};

// The output and input device names (Shift-JIS-safe ASCII), in device order.
std::vector<std::string> midiportlistout();
std::vector<std::string> midiportlistin();
// Why output device 0 could not be opened: another program holds it, there is none, or it is
// there but cannot be opened; `text` says what the system reported, in its words.
struct MidiOpenFailure {
  enum Kind { None, Busy, NoDevice, Failed } kind = None;
  std::string text;
};
// Opens output device 0 (the only one the program plays on); nullptr when it cannot be opened,
// with the reason in `why`.
std::unique_ptr<MidiPort> midiportopen(MidiOpenFailure& why);
