// MIDI test support: Standard MIDI Files built byte by byte, and the recorder's lines read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/script_version.h"
#include "platform/ticks.h"
#include "sound/midi_out.h"
#include "sound/midi_seq.h"
#include "tests/support/e2e.h"

inline std::string vlq(uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>((v & 0x7F) | 0x80));
  return out;
}

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// One track's events, each with its delta time.
struct TrackBytes {
  std::string data;
  TrackBytes& ev(uint32_t delta, std::initializer_list<int> bytes) {
    data += vlq(delta);
    for (int b : bytes) data += static_cast<char>(b);
    return *this;
  }
  TrackBytes& meta(uint32_t delta, int type, const std::string& body) {
    data += vlq(delta) + '\xFF' + static_cast<char>(type) + vlq(static_cast<uint32_t>(body.size())) + body;
    return *this;
  }
  TrackBytes& text(uint32_t delta, const std::string& t) { return meta(delta, 1, t); }
  TrackBytes& tempo(uint32_t delta, uint32_t us) {
    return meta(delta, 0x51, std::string{static_cast<char>(us >> 16), static_cast<char>(us >> 8),
                                         static_cast<char>(us)});
  }
  TrackBytes& end(uint32_t delta = 0) { return meta(delta, 0x2F, ""); }
  std::string chunk() const { return "MTrk" + be32(static_cast<uint32_t>(data.size())) + data; }
};

inline std::string smfheader(int format, int tracks, int division) {
  return std::string("MThd") + be32(6) + static_cast<char>(format >> 8) + static_cast<char>(format) +
         static_cast<char>(tracks >> 8) + static_cast<char>(tracks) +
         static_cast<char>(division >> 8) + static_cast<char>(division);
}

inline std::string smf(int division, std::initializer_list<TrackBytes> tracks) {
  std::string s = smfheader(tracks.size() > 1 ? 1 : 0, static_cast<int>(tracks.size()), division);
  for (const auto& t : tracks) s += t.chunk();
  return s;
}

struct RecLine {
  double ms = 0;
  std::string msg;  // "90 3C 64" or "RESET"
};

inline std::vector<RecLine> readrecorder(const std::string& path) {
  std::vector<RecLine> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    RecLine r;
    const size_t sp = line.find(' ');
    r.ms = std::stod(line.substr(0, sp));
    r.msg = line.substr(sp + 1);
    lines.push_back(r);
  }
  return lines;
}

// A fresh MIDI system on a recorder in a scratch folder.
class MidiTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(""); }
  void TearDown() override {
    midishutdown();
    midiclose();
    unsetenv("LUMIVANE_MIDI_OUT");
  }
  void restart(const std::string& name, float version = kScriptVersionBuiltin) {
    midishutdown();
    midiclose();
    rec = dir.file("rec.txt");
    std::string spec = "record:" + rec + (name.empty() ? "" : ";name=" + name);
    setenv("LUMIVANE_MIDI_OUT", spec.c_str(), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(midiinit(version), 0);
    testing::internal::GetCapturedStdout();
  }
  // Plays the bytes as a file, waits for the song to end (at most the given seconds), joins.
  std::vector<RecLine> play(const std::string& bytes, int flags = 0, double seconds = 20) {
    const std::string path = dir.write("song.mid", bytes);
    testing::internal::CaptureStdout();
    midiplay(path.c_str(), 0, flags);
    waitend(seconds);
    midistop();
    out = testing::internal::GetCapturedStdout();
    return readrecorder(rec);
  }
  static bool waitend(double seconds) {
    const uint32_t start = tickcount();
    while (midigetplaying() != 0) {
      if (tickcount() - start > seconds * 1000) return false;
      sleepms(5);
    }
    return true;
  }
  ScratchDir dir;
  std::string rec;
  std::string out;
};

// The lines from the first one equal to msg on (all of them when none is).
inline std::vector<RecLine> from(const std::vector<RecLine>& lines, const std::string& msg) {
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].msg == msg) return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
  }
  return {};
}

// Note On lines with a velocity (channel 0..15).
inline std::vector<RecLine> noteons(const std::vector<RecLine>& lines) {
  std::vector<RecLine> out;
  for (const auto& l : lines) {
    if (l.msg.size() == 8 && l.msg[0] == '9' && l.msg.substr(6) != "00") out.push_back(l);
  }
  return out;
}

// Event times are fixed by the song; a late wake-up may show, an early one may not.
constexpr double kMidiEarlyMs = 2.0;
constexpr double kMidiLateMs = 60.0;

// Five notes at division 96: 600 ms per quarter, then 300 ms from tick 192; they start 0, 600,
// 1200, 1500 and 1800 ms into the song, which ends at 1950.
inline std::string tempochangesong() {
  TrackBytes t;
  t.tempo(0, 600000)
      .ev(0, {0x90, 60, 100})
      .ev(96, {0x80, 60, 0})
      .ev(0, {0x90, 62, 100})
      .ev(96, {0x80, 62, 0})
      .tempo(0, 300000)
      .ev(0, {0x90, 64, 100})
      .ev(96, {0x80, 64, 0})
      .ev(0, {0x90, 65, 100})
      .ev(96, {0x80, 65, 0})
      .ev(0, {0x90, 67, 100})
      .ev(48, {0x80, 67, 0})
      .end();
  return smf(96, {t});
}

// What the recorder shows of tempochangesong: the reset, GM System On and every channel's
// volume, then the first note at once and the others at their times.
inline void expecttempochangeplayed(const std::vector<RecLine>& lines) {
  ASSERT_GE(lines.size(), 18u + 10u);
  EXPECT_EQ(lines[0].msg, "RESET");
  EXPECT_EQ(lines[1].msg, "F0 7E 7F 09 01 F7");
  for (int c = 0; c < 16; c++) {
    char want[16];
    std::snprintf(want, sizeof want, "B%X 07 64", c);
    EXPECT_EQ(lines[2 + static_cast<size_t>(c)].msg, want);
  }
  EXPECT_EQ(lines[18].msg, "90 3C 64");  // nothing between the volumes and the first note
  const auto notes = noteons(lines);
  ASSERT_EQ(notes.size(), 5u);
  const char* keys[] = {"90 3C 64", "90 3E 64", "90 40 64", "90 41 64", "90 43 64"};
  const double at[] = {0, 600, 1200, 1500, 1800};
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(notes[i].msg, keys[i]);
    const double ms = notes[i].ms - notes[0].ms;
    EXPECT_GE(ms, at[i] - kMidiEarlyMs) << notes[i].msg;
    EXPECT_LE(ms, at[i] + kMidiLateMs) << notes[i].msg;
  }
}
