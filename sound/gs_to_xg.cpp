// GS-to-XG conversion: GS resets, master volume, rhythm parts and banks rewritten for XG.
#include "sound/gs_to_xg.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sound/midi_out.h"
#include "sound/midi_seq.h"

namespace {

// Banks (bank-select LSB values) under which an XG voice exists besides bank 0, per program:
// the program, a colon, its banks.
constexpr const char* kXgVoiceBanks =
    "0: 1 18 40 41; 1: 1; 2: 1 32 40 41; 3: 1; 4: 1 18 32 40 45 64; 5: 1 32 33 34 40 41 42 45; "
    "6: 1 25 35; 7: 1 27 64 65; 10: 64; 11: 1 45; 12: 1 64 97 98; 14: 96 97; 15: 35 96 97; "
    "16: 32 33 34 35 36 37 38 40 64 65 66 67; 17: 24 32 33 37; 18: 64 65 66; "
    "19: 32 35 40 64 65; 20: 40; 21: 32; 22: 32; 23: 64; 24: 16 25 43 96; 25: 16 35 40 41 96; "
    "26: 18 32 96; 27: 32 65 66; 28: 40 41 43 45 96; 29: 43; "
    "30: 12 24 35 36 37 38 40 41 43 45; 31: 65 66; 32: 40 45; 33: 18 27 40 43 45 64 65; "
    "34: 28; 35: 32 33 34 96 97; 36: 27 32 64 65; 37: 43; "
    "38: 18 20 24 27 35 40 64 65 66 67 68 96; 39: 6 12 18 19 32 40 41 64 65 66 67; 40: 8; "
    "44: 8 40; 46: 40; 48: 3 8 24 35 40 41 42 45; 49: 3 8 40 41 64 65; 50: 27 64 65; "
    "52: 3 16 32 40; 54: 40 41 64; 55: 35 64 68 70 71 72 73; 56: 16 17 32; 57: 18; 58: 16; "
    "60: 6 32 37; 61: 3 35 40 41 42; 62: 12 20 24 28 32 40 45 64; 63: 18 40 41 45 64; "
    "65: 40 43; 66: 40 41 64; 80: 6 8 18 19 64 65 66 67; "
    "81: 6 8 18 19 20 24 25 27 32 35 36 40 41 45 64 96; 82: 65; 83: 64 65; 84: 64 65 66; "
    "85: 24 64; 86: 35; 87: 16 64 65; 88: 64; 89: 16 17 18 64 65; 90: 64 65 66 67; "
    "91: 64 66 67; 92: 64 65; 93: 64 65; 95: 20 27 64 66; 96: 45 64 65 66; 97: 27 64; "
    "98: 12 14 18 35 40 41 42 64 65 66 67 68 69 70 71 72; 99: 18 19 40 64 65 66 67; "
    "100: 64 96; 101: 64 65 66 67 68 70 71 96; 102: 8 14 64 65 66 67 68 69; 103: 64; "
    "104: 32 35 96 97; 105: 28 96 97 98; 107: 96 97; 111: 64 96 97; 112: 96 97 98 99 100 101; "
    "114: 97 98; 115: 96; 116: 96; 117: 64 65 66; 118: 64 65;";

// 128 programs x 128 banks, one bit each.
struct VoiceMap {
  // Each bank is one bit. Bank v of a program sits in byte v / 8 under mask 0x80 >> (v % 8), so
  // bank 18 is byte 2, mask 0x20. A program's 16 bytes cover banks 0 to 127.
  std::array<std::array<uint8_t, 16>, 128> bits{};
  VoiceMap() {
    for (auto& p : bits) p[0] = 0x80;  // bank 0 exists for every program
    const char* s = kXgVoiceBanks;
    int program = -1;
    // The table is scanned once. A run of digits followed by a colon becomes the current program,
    // and any other run is a bank of that program. Every other character is skipped, and banks of
    // 128 and above or before the first program are ignored.
    while (*s) {
      if (*s >= '0' && *s <= '9') {
        int v = 0;
        while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
        if (*s == ':') {
          program = v;
          s++;
        } else if (program >= 0 && v < 128) {
          bits[static_cast<size_t>(program)][static_cast<size_t>(v / 8)] |= static_cast<uint8_t>(0x80 >> (v % 8));
        }
      } else {
        s++;
      }
    }
  }
};
// The function-local static builds the map on first use, so the table is parsed once and only when
// a lookup needs it.
const VoiceMap& voicemap() {
  static const VoiceMap map;
  return map;
}

void sysex(std::initializer_list<uint8_t> body) {
  std::vector<uint8_t> d(body);
  midisendlong(0xF0, d);
}

// Holds the song back by hold ms (without blocking) and sleeps sleep ms.
void pause(int hold, int sleep) {
  // The song clock then reads hold ms less, so every later event of the song falls due that much
  // later while the set-up messages take the device's time.
  midiclockdelay(hold);
  midisleep(sleep);
}

void cc(int c, int controller, int value) { midisendshort(0xB0 + c, controller, value); }

// Called after a temporary bank select, so the device ends on the bank numbers the channel state
// holds for the song.
void restorebanks(int c) {
  const MidiChannelState& ch = g_seq.Channels[c];
  cc(c, 0, ch.bankMsb);
  cc(c, 32, ch.bankLsb);
}

// The XG set-up that replaces a GS reset (A) or comes before the first other GS message (B).
void xgsetup(bool beforegs) {
  // Sequence B waits before its first message and holds longer after the second one; sequence A
  // starts at once.
  if (beforegs) pause(50, 50);
  sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
  pause(100, 50);
  sysex({0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x01, 0xF7});
  pause(beforegs ? 100 : 20, 20);
  sysex({0x43, 0x10, 0x4C, 0x02, 0x01, 0x5A, 0x01, 0xF7});
  pause(100, 20);
  sysex({0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x01, 0x00, 0xF7});
  // The longest hold comes before the messages on channel index 9 (statuses B9 and C9): bank MSB
  // 127, LSB 0, program 0, then MSB back to 0.
  pause(820, 20);
  midisendshort(0xB9, 0x00, 0x7F);
  midisendshort(0xB9, 0x20, 0x00);
  midisendshort(0xC9, 0x00, 0);
  midisendshort(0xB9, 0x00, 0x00);
  pause(20, 10);
}

// The length is checked first, so a message too short for the pattern at that offset gives false
// instead of reading past its end.
bool starts(std::span<const uint8_t> d, size_t at, std::initializer_list<uint8_t> bytes) {
  if (d.size() < at + bytes.size()) return false;
  return std::equal(bytes.begin(), bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

bool xgisdrumkit(int p) {
  static constexpr int kKits[] = {0, 1, 2, 3, 8, 9, 16, 17, 24, 25, 26, 27, 28, 29, 32, 33, 40, 48};
  return std::find(std::begin(kKits), std::end(kKits), p) != std::end(kKits);
}

bool xghasvoice(int p, int b) {
  // An out-of-range program or bank gives false before the map is indexed.
  if (p < 0 || p > 127 || b < 0 || b > 127) return false;
  return voicemap().bits[static_cast<size_t>(p)][static_cast<size_t>(b / 8)] & (0x80 >> (b % 8));
}

int xgreverboffset(int program, bool rhythm) {
  // Rhythm parts get +5 whatever the program; melodic program 98 gets -5 and every other melodic
  // program +40.
  if (rhythm) return 5;
  return program == 98 ? -5 : 40;
}

void midisendxgsetup() { xgsetup(true); }

void xgsysex(std::span<const uint8_t> d) {
  SeqState& s = g_seq;
  const size_t n = d.size();
  // Clearing MidiXgMode also makes xgreverbsend return every later value unchanged.
  if (n > 5 && d[0] == 0x43 && d[5] == 0x7E) {
    // The song sets up XG itself: nothing more is converted.
    s.MidiXgMode = 0;
    midisendlong(0xF0, d);
    return;
  }
  // These messages are never forwarded: each becomes the XG set-up, a master volume or a drum
  // part, or is dropped at the return below. Shorter ones fall through and are sent unchanged.
  if (n > 7 && d[0] == 0x41) {
    // Set-up A replaces this message. Bit 0 of MidiXgMode records that a set-up went out, so the
    // check below does not add sequence B.
    if (n > 8 && starts(d, 1, {0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41})) {
      s.MidiXgMode |= 1;
      xgsetup(false);
      return;
    }
    if (!(s.MidiXgMode & 1)) {
      midisendxgsetup();
      s.MidiXgMode |= 1;
    }
    if (starts(d, 1, {0x10, 0x42, 0x12, 0x40, 0x00, 0x04})) {
      // GS master volume becomes part of the master volume.
      const int dv = 127 - d[7];
      s.MasterVolume = std::clamp(s.MasterVolume - (dv - s.MidiGsMasterOffset), -256, 255);
      s.MidiGsMasterOffset = dv;
      s.MidiVolumeDirty = 0xFF;
    } else if (starts(d, 1, {0x10, 0x42, 0x12, 0x40}) && d[5] >= 0x10 && d[5] <= 0x1F &&
               d[6] == 0x15) {
      s.Channels[d[5] % 16].drumPart = d[7];
    }
    return;
  }
  midisendlong(0xF0, d);
}

void xgprogram(int c, int p) {
  const MidiChannelState& ch = g_seq.Channels[c];
  const int pc = 0xC0 + c;
  // A program that is an XG kit is sent as it stands, any other as drumPart - 1, so drumPart 2
  // with program 5 sends 1. Both go out under a temporary bank MSB 127, LSB 0.
  if (ch.drumPart) {
    const int sent = xgisdrumkit(p) ? p : ch.drumPart - 1;
    cc(c, 0, 127);
    cc(c, 32, 0);
    midisendshort(pc, sent, 0);
    restorebanks(c);
    // CC99 and CC98 select an NRPN and CC6 writes its value. RPN 7F/7F then deselects it, so later
    // data entry changes nothing.
    if (p <= 48) {
      cc(c, 99, 0x1C);
      cc(c, 98, 0x53);
      cc(c, 6, 0x58);
      cc(c, 100, 0x7F);
      cc(c, 101, 0x7F);
    }
    return;
  }
  const int msb = ch.bankMsb, lsb = ch.bankLsb;
  if (p == 98 && msb == 3) {
    cc(c, 0, 0);
    cc(c, 32, 0);
    midisendshort(pc, 100, 0);
    restorebanks(c);
  } else if (p >= 120 && msb >= 1 && msb <= 16) {
    cc(c, 0, 64);
    cc(c, 32, 0);
    midisendshort(pc, ((p - 120) * 16 + msb - 1) & 0xFF, 0);
    restorebanks(c);
  } else if (msb == 0 && lsb == 0) {
    midisendshort(pc, p, 0);
  } else if (msb == 64 || msb == 126 || msb == 127) {
    if (lsb) cc(c, 32, 0);
    midisendshort(pc, p, 0);
    if (lsb) cc(c, 32, lsb);
  } else if (xghasvoice(p, lsb)) {
    if (msb) cc(c, 0, 0);
    midisendshort(pc, p, 0);
    if (msb) cc(c, 0, msb);
  } else {
    if (msb) cc(c, 0, 0);
    if (lsb) cc(c, 32, 0);
    midisendshort(pc, p, 0);
    if (msb) cc(c, 0, msb);
    if (lsb) cc(c, 32, lsb);
  }
}

int xgreverbsend(int c, int value) {
  const SeqState& s = g_seq;
  // Nothing is adjusted while MidiXgMode is below 3, so bit 0 alone is not enough. For example,
  // melodic program 98 turns 50 into 45, and a rhythm part turns 125 into 130, clamped to 127.
  if (value == 0 || s.MidiXgMode < 3) return value;
  const MidiChannelState& ch = s.Channels[c];
  return std::clamp(value + xgreverboffset(ch.program, ch.drumPart != 0), 0, 127);
}

int xgdrumvelocity(int c, int note, int v) {
  const MidiChannelState& ch = g_seq.Channels[c];
  // The cuts add up: drumPart 2, program 53, note 40 and velocity 100 lose 12, 12 and 8, giving
  // 68. The result never goes below 0.
  if (ch.drumPart == 2) v -= 12;
  if (note == 24) v -= 10;
  if (note == 35) v -= 8;
  if (note == 40) v -= 12;
  if (ch.bankLsb == 3 && ch.program == 8 && note == 38) v -= 16;
  if (ch.bankLsb == 2 && ch.program == 32) {
    switch (note) {
      case 41: v -= 8; break;
      case 43: v -= 10; break;
      case 45: case 47: v -= 16; break;
      case 48: case 50: v -= 12; break;
      default: break;
    }
  }
  if (ch.drumPart == 2 && ch.program == 53) v -= 8;
  return std::max(v, 0);
}
