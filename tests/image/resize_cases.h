// Test helpers: a table of slot resizes covering every path of ISC and ISCF (area and box
// reduction, soft and nearest enlargement, copies, negative ratios) over sources with and
// without an alpha plane, colour keys, alpha modes and offsets, and what each leaves behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/planes.h"
#include "image/resample.h"
#include "image/slot_create.h"
#include "image/slot_resize.h"
#include "image/slot_table.h"

struct ResizeCase {
  bool filtered;  // ISC (slotrescale) or ISCF (slotresize)
  int w, h;
  float m, u, v, kx, ky;
  int kind;       // 0 opaque, uniform alpha; 1 alpha plane with 0, 255 and between; 2 keys; 3 clear
  int alphamode;  // the source's
  int bga;        // the source's background alpha: what clamped reads take
  uint8_t override;     // the reading thread's alpha mode override
  float softx, softy;   // the softness the resamplers last had
  std::string name() const {
    return std::string(filtered ? "ISC " : "ISCF ") + std::to_string(w) + "x" + std::to_string(h) +
           " m=" + std::to_string(m) + " uv=" + std::to_string(u) + "," + std::to_string(v) +
           " k=" + std::to_string(kx) + "," + std::to_string(ky) + " kind " +
           std::to_string(kind) + " mode " + std::to_string(alphamode) + " bga " +
           std::to_string(bga) + " ovr " + std::to_string(override);
  }
};

// Every ratio against every size, each four times with the other settings picked in turn, for
// both commands; and a few sources large enough to be split across threads.
inline std::vector<ResizeCase> resizecases() {
  const int sizes[][2] = {{37, 23}, {1, 9}, {9, 1}, {1, 1}, {64, 48}, {101, 77}};
  const float ratios[] = {0.25f, 0.3333f, 0.5f, 0.9f, 1.0f, 1.00002f, 1.7f, 3.0f,
                          -0.5f, -1.0f,   0.01f, 0.005f, 0.0002f};
  const float offsets[][2] = {{0.0f, 0.0f}, {2.5f, -3.25f}, {-7.0f, 1.5f}};
  const float softs[][2] = {{0.175f, 0.175f}, {0.0f, 0.0f}, {0.5f, -0.3f}, {2.0f, 0.175f}};
  const int modes[] = {1, 0, -1};
  const int bgas[] = {0, 255, 128};
  std::vector<ResizeCase> out;
  int k = 0;
  for (bool filtered : {true, false})
    for (const auto& s : sizes)
      for (float m : ratios)
        for (int variant = 0; variant < 4; ++variant, ++k) {
          const auto& o = offsets[k % 3];
          const auto& ks = softs[(k / 3) % 4];
          out.push_back({filtered, s[0], s[1], m, o[0], o[1], ks[0], ks[1], variant,
                         modes[(k / 2) % 3], bgas[(k / 5) % 3],
                         static_cast<uint8_t>((k % 7) == 0 ? 1 : 0), k % 5 == 0 ? 0.4f : 0.175f,
                         k % 5 == 0 ? 0.05f : 0.175f});
        }
  // Sources of a few hundred pixels a side, split across threads.
  const float big[] = {0.25f, 0.125f, 0.3333f, 0.5f, 0.9f, 1.7f};
  for (bool filtered : {true, false})
    for (float m : big)
      for (int kind = 0; kind < 3; ++kind, ++k)
        out.push_back({filtered, 403, 301, m, kind == 2 ? 1.25f : 0.0f, 0.0f, 0.175f, 0.175f, kind,
                       kind == 1 ? 1 : 0, kind == 0 ? 0 : 255, 0, 0.175f, 0.175f});
  return out;
}

// Fills slot n with the case's source: noise in few enough colours that the keys meet some.
inline void resizesource(int n, const ResizeCase& c) {
  slotnew(n, c.w, c.h, 0, 0, 0, 255);
  uint32_t seed = static_cast<uint32_t>(c.w * 131 + c.h * 7 + c.kind);
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const int64_t count = int64_t{c.w} * c.h;
  uint8_t* p[3] = {g_slots.SlotPlaneR[n].get(), g_slots.SlotPlaneG[n].get(),
                   g_slots.SlotPlaneB[n].get()};
  for (int64_t i = 0; i < count; ++i)
    for (auto* plane : p) plane[i] = static_cast<uint8_t>((next() % 8) * 36);
  if (c.kind == 0) {
    g_slots.SlotPlaneA[n].setuniform(planebytes(c.w, c.h), 255);
  } else if (c.kind == 3) {
    g_slots.SlotPlaneA[n].setuniform(planebytes(c.w, c.h), 0);
  } else {
    uint8_t* a = g_slots.SlotPlaneA[n].get();
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t r = next() % 4;
      a[i] = r == 0 ? 0 : r == 1 ? static_cast<uint8_t>(next()) : 255;
    }
  }
  if (c.kind == 2) {
    slotaddkey(n, 36, 72, 0, 36);
    slotaddkey(n, 252, 252, 252, 0);
  }
  g_slots.SlotAlphaMode[n] = static_cast<int8_t>(c.alphamode);
  g_slots.SlotBgA[n] = static_cast<uint8_t>(c.bga);
}

// Runs the case from slot src into slot dest: the resize's result code.
inline int resizerun(int dest, int src, const ResizeCase& c, ResizeWay way = ResizeWay::kRows) {
  g_slotread.AlphaModeOverride = c.override;
  g_resample.ResampleSoftness[0] = c.softx;
  g_resample.ResampleSoftness[1] = c.softy;
  const int rc = c.filtered ? slotrescaleby(way, dest, src, c.m, c.u, c.v, c.kx, c.ky)
                            : slotresizeby(way, dest, src, c.m, c.u, c.v);
  g_slotread.AlphaModeOverride = 0;
  return rc;
}

// What a resize left in slot n: size, the four planes' pixels, alpha mode, background and keys.
inline std::vector<uint8_t> resizeresult(int n) {
  std::vector<uint8_t> out;
  auto put32 = [&out](int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(g_slots.SlotWidth[n]);
  put32(g_slots.SlotHeight[n]);
  put32(g_slots.SlotInUse[n]);
  put32(g_slots.SlotAlphaMode[n]);
  put32(g_slots.SlotKeyCount[n]);
  put32(g_slots.SlotBgA[n]);
  if (!g_slots.SlotInUse[n]) return out;
  const int64_t bytes = int64_t{g_slots.SlotWidth[n]} * g_slots.SlotHeight[n];
  for (const PlaneBuf* p : {&g_slots.SlotPlaneR[n], &g_slots.SlotPlaneG[n], &g_slots.SlotPlaneB[n],
                            &g_slots.SlotPlaneA[n]})
    for (int64_t i = 0; i < bytes; ++i) out.push_back(p->at(i));
  return out;
}
