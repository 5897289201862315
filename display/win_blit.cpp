// Slot-to-window blit (turning, clipping, keying, blending, reveal orders, key polling).
#include "display/win_blit.h"

#include <algorithm>
#include <cstdlib>

#include "display/disp_list.h"
#include "display/win_draw.h"
#include "display/win_events.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_table.h"
#include "platform/key_codes.h"
#include "platform/keys.h"

namespace {

constexpr int32_t kFastPollSteps = 128;  // the row blit is cheap: keys every 128 steps
constexpr int32_t kPixelPollRows = 16;   // pixel by pixel is slow: keys every 16 rows

// Keys that end a blit whatever the run asked for: ESC, Q, q, the window gone, Ctrl-Q (console
// and the window's two codes).
bool alwaysstops(int32_t k) {
  return k == KEY_ESC || keyisquit(k);
}

// Keys that end a blit unless the run set keys not to stop the display.
bool stopsunlessnokeystop(int32_t k, const DispRunFlags& f, bool pixelpath) {
  if (keyinlist(f.KeyList, f.KeyListCount, k, KeyZero::AsListed)) return true;
  switch (k) {
    case 'P': case 'p': case 'C': case 'c': case 'B': case 'b': case 'N': case 'n': case 'Y': case 'y':
    case KEY_ENTER: case KEY_SPACE: case KEY_REDRAW:
      return true;
    default:
      break;
  }
  if (isarrow(k)) return true;
  // The save-into-file key stops the pixel path only.
  return pixelpath && k == KEY_SAVEFILE;
}

// The blit's key poll: the console key, then the window key (which replaces it); true when the
// drawing stops, with the current key in *key.
bool pollstop(int32_t* key, const DispRunFlags& f, bool pixelpath) {
  if (keypoll() != 0) *key = keytake();
  if (wingetkey() != 0) *key = wintakekey();
  const int32_t k = *key;
  if (k == 'W' || k == 'w' || k == 'I' || k == 'i') {
    winminimize();
    *key = 0;
  }
  if (alwaysstops(*key)) return true;
  if (!f.NoKeyStop) {
    if (*key != 0 && stopsunlessnokeystop(*key, f, pixelpath)) return true;
    if (g_win.FilesDropped != 0) return true;
    if (f.RedrawOnResize && wingetsized() != 0 && wingetdragging() == 0) return true;
    if (f.RedrawOnClick && wingetclicked() != 0 && wingetdragging() == 0) return true;
  }
  return wingetstate() == 0;
}

// The source pixel of destination offset (i, j) from the rectangle's first pixel.
struct Turn {
  int32_t angle;
  int64_t sx1, sy1, sx2, sy2;
  void source(int64_t i, int64_t j, int64_t* sx, int64_t* sy) const {
    switch (angle) {
      case 90: *sx = sx1 + j; *sy = sy2 - i; break;
      case 180: *sx = sx2 - i; *sy = sy2 - j; break;
      case 270: *sx = sx2 - j; *sy = sy1 + i; break;
      default: *sx = sx1 + i; *sy = sy1 + j; break;
    }
  }
};

}  // namespace

std::vector<RevealStep> winrevealorder(int32_t reveal, int32_t t, int32_t b) {
  std::vector<RevealStep> order;
  const int64_t n = int64_t{b} - t + 1;
  if (n <= 0) return order;
  order.reserve(static_cast<size_t>(n));
  if (reveal == 0) {
    for (int64_t i = 0; i < n; ++i) order.push_back({static_cast<int32_t>(t + i), i % kFastPollSteps == 0});
    return order;
  }
  const bool odd = (n & 1) != 0;
  const int64_t pairs = n / 2;
  const int64_t m = (int64_t{t} + b) >> 1;  // rounded down
  int64_t step = 0;
  if (odd) {
    const int64_t lone = reveal == -1 ? m : (reveal == -2 || reveal == -3) ? b : t;
    order.push_back({static_cast<int32_t>(lone), false});
    ++step;
  }
  for (int64_t k = 0; k < pairs; ++k, ++step) {
    int64_t first = 0, second = 0;
    switch (reveal) {
      case -1:
        first = odd ? m - 1 - k : m - k;
        second = m + 1 + k;
        break;
      case -2:
        first = (odd ? b - 1 : b) - k;
        second = t + k;
        break;
      case -3:
        first = (odd ? b - 1 : b) - 2 * k;
        second = t + 2 * k;
        break;
      default:
        first = b - 2 * k;
        second = (odd ? t + 1 : t) + 2 * k;
        break;
    }
    order.push_back({static_cast<int32_t>(first), step % kFastPollSteps == 0});
    order.push_back({static_cast<int32_t>(second), false});
  }
  return order;
}

int32_t winputslot(int32_t mode, int32_t dx, int32_t dy, int32_t slot, int32_t sx1, int32_t sy1, int32_t sx2,
                   int32_t sy2, int32_t transparency, int32_t angle, int32_t reveal, int32_t r, int32_t g,
                   int32_t b) {
  // A slot number past the table (a current slot set by RI has no upper bound) draws nothing.
  if (slot < 0 || slot >= kSlotCount || !g_slots.SlotInUse[slot]) return 0;
  // Any whole turn counts (360 and -450 too); angles between quarter turns have no drawing.
  int32_t a = angle % 360;
  if (a < 0) a += 360;
  if (a % 90 != 0) return 0;
  if (wingetstate() == 0) return 0;
  const int8_t trans = static_cast<int8_t>(transparency & 0xFF);
  const int64_t sw = g_slots.SlotWidth[slot], sh = g_slots.SlotHeight[slot];
  // The source rectangle clipped to the slot.
  const int64_t cx1 = std::max<int64_t>(sx1, 0), cx2 = std::min<int64_t>(sx2, sw - 1);
  const int64_t cy1 = std::max<int64_t>(sy1, 0), cy2 = std::min<int64_t>(sy2, sh - 1);
  if (cx1 > cx2 || cy1 > cy2) return 0;
  // The destination offsets (from dx, dy) whose source pixel lies in that clipped rectangle.
  int64_t ilo = 0, ihi = 0, jlo = 0, jhi = 0;
  switch (a) {
    case 90:
      ilo = sy2 - cy2, ihi = sy2 - cy1, jlo = cx1 - sx1, jhi = cx2 - sx1;
      break;
    case 180:
      ilo = sx2 - cx2, ihi = sx2 - cx1, jlo = sy2 - cy2, jhi = sy2 - cy1;
      break;
    case 270:
      ilo = cy1 - sy1, ihi = cy2 - sy1, jlo = sx2 - cx2, jhi = sx2 - cx1;
      break;
    default:
      ilo = cx1 - sx1, ihi = cx2 - sx1, jlo = cy1 - sy1, jhi = cy2 - sy1;
      break;
  }
  // ... and that land on the page.
  const int64_t left = std::max<int64_t>(int64_t{dx} + ilo, 0);
  const int64_t right = std::min<int64_t>(int64_t{dx} + ihi, int64_t{g_win.WinWidth} - 1);
  const int64_t top = std::max<int64_t>(int64_t{dy} + jlo, 0);
  const int64_t bottom = std::min<int64_t>(int64_t{dy} + jhi, int64_t{g_win.WinHeight} - 1);
  if (left > right || top > bottom) return 0;
  const Turn turn{a, sx1, sy1, sx2, sy2};
  const int64_t width = right - left + 1;
  const uint8_t* pr = g_slots.SlotPlaneR[slot].get();
  const uint8_t* pg = g_slots.SlotPlaneG[slot].get();
  const uint8_t* pb = g_slots.SlotPlaneB[slot].get();
  const uint8_t* pa = g_slots.SlotPlaneA[slot].get();
  auto at = [&](int64_t u, int64_t v) {
    int64_t sx = 0, sy = 0;
    turn.source(u - dx, v - dy, &sx, &sy);
    return static_cast<size_t>(sx + sy * sw);
  };
  const DispRunFlags flags = dispflags();
  int32_t key = 0;
  // The row buffer holds the whole clipped row, however wide the page.
  std::vector<uint8_t> row(static_cast<size_t>((width * 3 + 3) & ~int64_t{3}));

  if (flags.RoundAreaRadius == 0 && trans == 0) {
    for (const RevealStep& s : winrevealorder(reveal, static_cast<int32_t>(top), static_cast<int32_t>(bottom))) {
      if (s.poll && pollstop(&key, flags, false)) return key;
      uint8_t* d = row.data();
      for (int64_t u = left; u <= right; ++u, d += 3) {
        const size_t p = at(u, s.row);
        d[0] = pb[p];
        d[1] = pg[p];
        d[2] = pr[p];
      }
      winblitrows(mode, static_cast<int32_t>(left), s.row, static_cast<int32_t>(width), 1, row.data());
    }
    return 0;
  }

  // Pixel by pixel: keys, blending, dithering and the output gamma.
  gammabuildtbl();
  int32_t tol = std::abs(static_cast<int32_t>(trans));
  if (tol >= 1) tol -= 1;
  const bool dither = g_dither.QuantLevels[0] != 0.0f;
  const int32_t l32 = static_cast<int32_t>(left);
  // The error rows are indexed from the rectangle's left edge, so that is the span cleared.
  const int32_t lastindex = static_cast<int32_t>(std::min<int64_t>(width - 1, kDitherRowLength));
  if (dither) {
    for (int k = 0; k < 4; ++k) ditherclearrow(k, 0, lastindex);
  }
  const int32_t kr = r & 0xFF, kg = g & 0xFF, kb = b & 0xFF;
  auto within = [tol](int32_t v, int32_t key) { return v >= key - tol && v <= key + tol; };
  int32_t count = 0;
  for (int64_t v = top; v <= bottom; ++v, ++count) {
    if (count % kPixelPollRows == 0 && pollstop(&key, flags, true)) return key;
    const int32_t y = static_cast<int32_t>(v);
    uint8_t* d = row.data();
    for (int64_t u = left; u <= right; ++u, d += 3) {
      const size_t p = at(u, v);
      int32_t c[3] = {pr[p], pg[p], pb[p]};
      const int32_t alpha = pa[p];
      const int32_t x = static_cast<int32_t>(u);
      if (trans > 0) {
        if (within(c[0], kr) && within(c[1], kg) && within(c[2], kb)) continue;
      } else if (trans < 0) {
        if (alpha == 0) continue;
        uint8_t under[3];
        // The blend reads what this drawing lands on: the draw page, not the page on show.
        if (alpha != 255 && winreadtargetpixel(mode, under, x, y) == 0) {
          for (int k = 0; k < 3; ++k) c[k] = ((255 - alpha) * under[k] + alpha * c[k] + 128) / 256;
        }
      }
      if (dither) {
        const int xi = static_cast<int>(u - left);
        c[0] = static_cast<int32_t>(ditherdiffuselines(ditherquantr, ditherrowlines(0, count), static_cast<float>(c[0]), xi));
        c[1] = static_cast<int32_t>(ditherdiffuselines(ditherquantg, ditherrowlines(1, count), static_cast<float>(c[1]), xi));
        c[2] = static_cast<int32_t>(ditherdiffuselines(ditherquantb, ditherrowlines(2, count), static_cast<float>(c[2]), xi));
      }
      for (int32_t& ch : c) ch = g_gamma.OutGammaTable[std::clamp(ch, 0, 255)] & 0xFF;
      if (trans != 0) {
        winpixel(mode, x, y, c[0], c[1], c[2]);
      } else {
        d[0] = static_cast<uint8_t>(c[2]);
        d[1] = static_cast<uint8_t>(c[1]);
        d[2] = static_cast<uint8_t>(c[0]);
      }
    }
    if (trans == 0) winblitrows(mode, l32, y, static_cast<int32_t>(width), 1, row.data());
    if (dither) ditherclearrow(count, 0, lastindex);
  }
  return 0;
}
