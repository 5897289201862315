// Test helpers: writing and reading single slot pixels as four ints R, G, B, A.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/slot_table.h"

using Px = std::array<int, 4>;

inline void putpx(int n, int x, int y, Px p) {
  const uint8_t in[4] = {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])};
  slotwritepixel(n, x, y, in);
}

// The stored bytes, whatever the alpha mode and keys.
inline Px rawpx(int n, int x, int y) {
  const size_t o = size_t(x) + size_t(y) * size_t(g_slots.SlotWidth[n]);
  return {g_slots.SlotPlaneR[n][o], g_slots.SlotPlaneG[n][o], g_slots.SlotPlaneB[n][o],
          g_slots.SlotPlaneA[n][o]};
}
