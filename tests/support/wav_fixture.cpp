// Test support: small sound files made by the tests themselves.
#include "tests/support/wav_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

std::string testwavbytes(int ms, int rate) {
  // Sample count floors: 100 ms at 22050 Hz gives 2205 samples, and 0 ms gives a file with an
  // empty data chunk.
  const uint32_t n = static_cast<uint32_t>(rate) * static_cast<uint32_t>(ms) / 1000;
  std::string d;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) d.push_back(static_cast<char>(v >> (8 * i)));
  };
  d += "RIFF";
  // The RIFF size counts all bytes after its own field: 4 for WAVE, 24 for the fmt chunk, 8 for
  // the data header and 2 per sample.
  u32(36 + n * 2);
  d += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<uint32_t>(rate));
  // Byte rate is the rate times 2 bytes per mono frame; block align 2 and 16 bits per sample
  // follow.
  u32(static_cast<uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  d += "data";
  u32(n * 2);
  // Roughly 52 samples per cycle (2π / 0.12); negative values keep their two's complement bits
  // through the uint16 cast.
  for (uint32_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(i * 0.12))));
  return d;
}

namespace {

// Mu-law coding: sample 1000 becomes 1132 after the bias, its top set bit (bit 10) gives exponent
// 3, mantissa (1132 >> 6) & 15 = 1, and the inverted byte is 0xCE.
uint8_t mulaw(int16_t sample) {
  constexpr int kBias = 0x84;
  int v = sample;
  const int sign = v < 0 ? 0x80 : 0;
  if (v < 0) v = -v;
  // The clamp keeps the biased magnitude at or below 32767, so the exponent search starting at bit
  // 14 always finds its top bit.
  v = std::min(v, 32635) + kBias;
  int exponent = 7;
  for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (v >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

}  // namespace

std::string testwavcoded(WavCoding coding, int ms, int rate) {
  const uint32_t n = static_cast<uint32_t>(rate) * static_cast<uint32_t>(ms) / 1000;
  const bool ext = coding == WavCoding::ExtensibleFloat;
  const uint32_t bytes = coding == WavCoding::MuLaw ? 1 : 4;
  std::string fmt, data;
  auto put = [](std::string& d, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) d.push_back(static_cast<char>(v >> (8 * i)));
  };
  // Format tag 0xFFFE is the extensible form, 7 is mu-law and 3 is IEEE float; the byte rate and
  // bit depth follow from 1 or 4 bytes per sample.
  put(fmt, ext ? 0xFFFE : (coding == WavCoding::MuLaw ? 7 : 3), 2);
  put(fmt, 1, 2);
  put(fmt, static_cast<uint32_t>(rate), 4);
  put(fmt, static_cast<uint32_t>(rate) * bytes, 4);
  put(fmt, bytes, 2);
  put(fmt, bytes * 8, 2);
  if (ext) {
    // The extension is 22 bytes: valid bits, channel mask and the 16-byte sub-format GUID, whose
    // first two bytes give the float code.
    put(fmt, 22, 2);
    put(fmt, 32, 2);  // valid bits
    put(fmt, 4, 4);   // front centre
    put(fmt, 3, 2);   // IEEE float, then the rest of the family's GUID
    fmt += std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const double v = 12000 * std::sin(i * 0.12);
    if (coding == WavCoding::MuLaw) {
      data.push_back(static_cast<char>(mulaw(static_cast<int16_t>(v))));
    } else {
      // Floats are scaled by 1/32768, so peaks reach about ±0.37.
      const float f = static_cast<float>(v / 32768);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      put(data, u, 4);
    }
  }
  std::string d = "RIFF";
  // With the plain float form the fmt chunk is 16 bytes and the RIFF size is 36 + 4n; the
  // extensible form adds 24.
  put(d, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
  d += "WAVEfmt ";
  put(d, static_cast<uint32_t>(fmt.size()), 4);
  d += fmt;
  d += "data";
  put(d, static_cast<uint32_t>(data.size()), 4);
  return d + data;
}
