// Text images: rendering a text into a slot and giving it the attributes of a text image.
#include "image/slot_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/sjis.h"
#include "text/font.h"
#include "text/font_render.h"

namespace {

constexpr int kPreviewMax = 78;      // the preview shows at most this many rows and columns
constexpr int kLayerNameBytes = 12;  // a text image is named by the start of its text

// Draws the alpha plane in characters: '*' nearly opaque, ' ' clear, '.' between.
void preview(int n) {
  const int w = std::min(g_slots.SlotWidth[n], kPreviewMax);
  const int h = std::min(g_slots.SlotHeight[n], kPreviewMax);
  const uint8_t* a = g_slots.SlotPlaneA[n].get();
  std::string line;
  for (int y = 0; y < h && a != nullptr; ++y) {
    line.clear();
    for (int x = 0; x < w; ++x) {
      const uint8_t v = a[x + static_cast<size_t>(y) * g_slots.SlotWidth[n]];
      line += v >= 200 ? '*' : v == 0 ? ' ' : '.';
    }
    conprintf("%s\n", line.c_str());
  }
  conprintf("--- \n");
}

// The start of the text in whole characters, never splitting a double-byte one.
void setlayername(int n, const char* text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = 0;
  while (s[len] != '\0') {
    const size_t step = sjisislead(s[len]) && s[len + 1] != '\0' ? 2 : 1;
    if (len + step > kLayerNameBytes) break;
    len += step;
  }
  std::memcpy(g_slots.SlotLayerName[n], text, len);
  g_slots.SlotLayerName[n][len] = '\0';
}

template <typename Renderer>
int texttoslot(int n, const char* text, int from, int to, Renderer renderer) {
  conprintf(" start=%d  end=%d \n", from, to);
  if (!slotnumok(n)) return slotrangeerror("New ");
  slotstatclear(n);
  FontCanvas canvas;
  canvas.width = &g_slots.SlotWidth[n];
  canvas.height = &g_slots.SlotHeight[n];
  canvas.planes[0] = &g_slots.SlotPlaneR[n];
  canvas.planes[1] = &g_slots.SlotPlaneG[n];
  canvas.planes[2] = &g_slots.SlotPlaneB[n];
  canvas.planes[3] = &g_slots.SlotPlaneA[n];
  canvas.allocated = &g_slots.SlotInUse[n];
  canvas.maxside = kSlotMaxSide;
  canvas.maxpixels = kSlotMaxPixels;
  FontPlacement place;
  const int rc = renderer(canvas, place);
  if (rc != 0) {
    conprintf("Cannot create font image for [%s] from %d to %d.\n", text, from, to);
    return rc;
  }
  preview(n);
  if (g_slots.SlotInUse[n]) {
    slotsetcreationattrs(n, g_font.colour[0], g_font.colour[1], g_font.colour[2]);
    setlayername(n, text);
    g_slots.SlotPosX[n] = place.originx;
    g_slots.SlotPosY[n] = place.originy;
    g_slots.SlotIbld[n] = place.inkwidth;
  }
  return 0;
}

}  // namespace

int fonttexthorz(int n, const char* text, uint8_t antialias, int8_t alignment, int from, int to) {
  return texttoslot(n, text, from, to, [&](FontCanvas& c, FontPlacement& p) {
    return fontrenderhorz(text, from, to, antialias, alignment, c, p);
  });
}

int fonttextvert(int n, const char* text, uint8_t antialias, int8_t alignment, int from, int to,
                 float scriptversion) {
  return texttoslot(n, text, from, to, [&](FontCanvas& c, FontPlacement& p) {
    return fontrendervert(text, from, to, antialias, alignment, scriptversion, c, p);
  });
}
