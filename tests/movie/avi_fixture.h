// Movie test fixtures: small pictures, expected AVI files built from the layout rules, WAV files
// made by Python's wave module, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "movie/avi_file.h"
#include "movie/avi_load.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/support/e2e.h"

// A picture in four planes, pixel x + y * w, top row first; every pixel differs.
struct TestPic {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> r, g, b, a;
  TestPic(int32_t width, int32_t height, int seed) : w(width), h(height) {
    const size_t n = static_cast<size_t>(w) * h + 16;
    r.resize(n);
    g.resize(n);
    b.resize(n);
    a.resize(n);
    for (size_t i = 0; i < n; i++) {
      r[i] = static_cast<uint8_t>(seed * 31 + i * 7);
      g[i] = static_cast<uint8_t>(seed * 17 + i * 13 + 1);
      b[i] = static_cast<uint8_t>(seed * 5 + i * 29 + 2);
      a[i] = static_cast<uint8_t>(255 - i * 11);
    }
  }
};

inline void le32(std::string& s, int64_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void le16(std::string& s, int64_t v) {
  for (int i = 0; i < 2; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline uint32_t get32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The frame bytes of a picture: bottom row first, B G R (A), 24-bit rows padded to 4 bytes.
inline std::string framebytes(const TestPic& p, bool bits32) {
  std::string s;
  for (int y = p.h - 1; y >= 0; --y) {
    size_t row = 0;
    for (int x = 0; x < p.w; x++) {
      const size_t i = static_cast<size_t>(x + y * p.w);
      s.push_back(static_cast<char>(p.b[i]));
      s.push_back(static_cast<char>(p.g[i]));
      s.push_back(static_cast<char>(p.r[i]));
      row += 3;
      if (bits32) {
        s.push_back(static_cast<char>(p.a[i]));
        row++;
      }
    }
    while (row % 4) {
      s.push_back(0);
      row++;
    }
  }
  return s;
}

// The file a new movie of n copies of the picture must be, field by field.
inline std::string expectedavi(const TestPic& p, int n, float fps, bool bits32) {
  const std::string frame = framebytes(p, bits32);
  const int64_t S = static_cast<int64_t>(frame.size());
  const double F = fps;
  const int64_t head = bits32 ? 8824 : 2048;
  std::string s = "RIFF";
  le32(s, (S + 24) * n + head);
  s += "AVI LIST";
  le32(s, bits32 ? 192 : 206);
  s += "hdrlavih";
  le32(s, 56);
  le32(s, static_cast<int64_t>(1000000.0 / F));
  le32(s, static_cast<int64_t>(F * (S + 24)));
  le32(s, 0);
  le32(s, bits32 ? 0x10 : 0x810);
  le32(s, n);
  le32(s, 0);
  le32(s, 1);
  le32(s, S + 24);
  le32(s, p.w);
  le32(s, p.h);
  for (int i = 0; i < 4; i++) le32(s, 0);
  s += "LIST";
  le32(s, bits32 ? 116 : 130);
  s += "strlstrh";
  le32(s, 56);
  s += "vids";
  for (int i = 0; i < 4; i++) le32(s, 0);
  const int64_t a = static_cast<int64_t>(F * 1.001001001001001 * 1000.0);
  const int64_t b = static_cast<int64_t>(1000.0 * F);
  le32(s, a > b ? 1001 : 1000);
  le32(s, a > b ? a : b);
  le32(s, 0);
  le32(s, n);
  le32(s, S + 24);
  le32(s, bits32 ? 0 : 10000);
  le32(s, 0);
  le16(s, 0);
  le16(s, 0);
  le16(s, bits32 ? 0 : p.w);
  le16(s, bits32 ? 0 : p.h);
  s += "strf";
  le32(s, 40);
  le32(s, 40);
  le32(s, p.w);
  le32(s, p.h);
  le16(s, 1);
  le16(s, bits32 ? 32 : 24);
  for (int i = 0; i < 6; i++) le32(s, 0);
  if (bits32) {
    s += "JUNQ";
    le32(s, 8592);
    s.append(8592, '\0');
  } else {
    s += "strn";
    le32(s, 6);
    s += std::string("VIDEO\0", 6);
    s += "JUNK";
    le32(s, 1802);
    s.append(1802, '\0');
  }
  s += "LIST";
  le32(s, (S + 8) * n + 4);
  s += "movi";
  const char* fcc = bits32 ? "00dc" : "00db";
  for (int i = 0; i < n; i++) {
    s += fcc;
    le32(s, S);
    s += frame;
  }
  s += "idx1";
  le32(s, 16 * n);
  for (int i = 0; i < n; i++) {
    s += fcc;
    le32(s, 0x10);
    le32(s, 4 + i * (S + 8));
    le32(s, S);
  }
  if (!bits32) s += "themewnd";
  const size_t len = s.size();
  s.append(((len | 511) + 1) - len, '\0');
  return s;
}

inline std::string readbytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writebytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// The system's Python when there is one (a version-manager shim can take seconds to start).
inline std::vector<std::string> pythoncommand() {
  if (access("/usr/bin/python3", X_OK) == 0) return {"/usr/bin/python3"};
  return {"/usr/bin/env", "python3"};
}
inline bool havepython() {
  std::vector<std::string> cmd = pythoncommand();
  RunResult rr = e2erun(cmd[0], {cmd.begin() + 1, cmd.end()}, {"", "import wave\n"});
  return rr.exitcode == 0;
}
inline bool haveffmpeg() {
  return access("/usr/bin/ffprobe", X_OK) == 0 && access("/usr/bin/ffmpeg", X_OK) == 0;
}

// A WAV written by Python's wave module: frames of deterministic samples.
inline bool makewav(const std::string& path, int channels, int width, int rate, int frames) {
  const std::string script =
      "import sys, wave\n"
      "p, ch, w, r, n = sys.argv[1], *map(int, sys.argv[2:])\n"
      "f = wave.open(p, 'wb')\n"
      "f.setnchannels(ch); f.setsampwidth(w); f.setframerate(r)\n"
      "f.writeframes(bytes((i * 37 + 11) % 256 for i in range(n * ch * w)))\n"
      "f.close()\n";
  std::vector<std::string> cmd = pythoncommand();
  std::vector<std::string> args(cmd.begin() + 1, cmd.end());
  for (const std::string& a : {std::string("-c"), script, path, std::to_string(channels),
                               std::to_string(width), std::to_string(rate), std::to_string(frames)})
    args.push_back(a);
  RunResult rr = e2erun(cmd[0], args);
  return rr.exitcode == 0;
}

// The sample bytes of a WAV written by makewav.
inline std::string wavsamples(int channels, int width, int frames) {
  std::string s;
  for (int i = 0; i < frames * channels * width; i++) s.push_back(static_cast<char>((i * 37 + 11) % 256));
  return s;
}

// Files in a folder whose name begins with prefix.
inline int countprefixed(const std::string& dir, const std::string& prefix) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) n++;
  return n;
}

// Frame n of the movie through our own reader equals the picture (red, green and blue).
inline bool aviplays(const std::string& path, int n, const TestPic& p) {
  AviPlane r, g, b, a;
  uint8_t ready = 0;
  DecodedPicture info;
  if (aviframememload(path.c_str(), n, 2.7f, {&r, &g, &b, &a, &ready}, info) != 0) return false;
  if (info.Width != p.w || info.Height != p.h) return false;
  for (int i = 0; i < p.w * p.h; i++)
    if (r[i] != p.r[i] || g[i] != p.g[i] || b[i] != p.b[i]) return false;
  return true;
}

// RGB bytes of pictures as ffmpeg gives them, top row first.
inline std::string rgbof(const std::vector<const TestPic*>& pics) {
  std::string s;
  for (const TestPic* f : pics)
    for (int i = 0; i < f->w * f->h; i++) {
      s.push_back(static_cast<char>(f->r[i]));
      s.push_back(static_cast<char>(f->g[i]));
      s.push_back(static_cast<char>(f->b[i]));
    }
  return s;
}

// The frames ffmpeg decodes, each compared whole with the pictures: the index of the picture it
// is, or -1 for a frame that is none of them (part one, part another).
inline std::vector<int> ffmpegframes(const std::string& path,
                                     const std::vector<const TestPic*>& pics) {
  RunResult raw = e2erun("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-an", "-f", "rawvideo",
                                             "-pix_fmt", "rgb24", "-"});
  std::vector<int> got;
  const size_t n = static_cast<size_t>(pics[0]->w * pics[0]->h * 3);
  for (size_t at = 0; at + n <= raw.out.size(); at += n) {
    int which = -1;
    for (size_t i = 0; i < pics.size() && which < 0; i++)
      if (raw.out.compare(at, n, rgbof({pics[i]})) == 0) which = static_cast<int>(i);
    got.push_back(which);
  }
  return got;
}

// The tests of edits of existing movies: the full console program's build, fresh channels, and
// the edit hooks and size limits as the program starts with them, also for the next test.
class AviEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
    g_avipatchhooks = AviPatchHooks{};
  }
  void TearDown() override {
    g_avipatchhooks = AviPatchHooks{};
    g_avilimits = AviLimits{};
  }
};
