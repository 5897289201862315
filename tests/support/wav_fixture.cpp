// Test support: small sound files made by the tests themselves.
#include "tests/support/wav_fixture.h"

#include <cmath>
#include <cstdint>

std::string testwavbytes(int ms, int rate) {
  const uint32_t n = static_cast<uint32_t>(rate) * static_cast<uint32_t>(ms) / 1000;
  std::string d;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) d.push_back(static_cast<char>(v >> (8 * i)));
  };
  d += "RIFF";
  u32(36 + n * 2);
  d += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  d += "data";
  u32(n * 2);
  for (uint32_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(i * 0.12))));
  return d;
}
