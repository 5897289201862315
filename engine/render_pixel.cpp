// Output pixel pipeline: start colour, truncation, dithering and output gamma of one pixel.
#include "engine/render_pixel.h"

#include "engine/pixel_eval.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_table.h"
#include "platform/float_convert.h"

namespace {

// A channel value as the evaluator hands it (0.5 to 255.5) truncated into a byte; anything
// outside, a NaN included, is held to the byte range.
int32_t outchannel(float v) {
  int32_t i = floattoint(v);
  return i < 0 ? 0 : (i > 255 ? 255 : i);
}

// Maps truncated R, G, B through the output gamma table; alpha as it is.
void gammabytes(int32_t r, int32_t g, int32_t b, float alpha, uint8_t out[4]) {
  out[0] = static_cast<uint8_t>(g_gamma.OutGammaTable[r] & 0xFF);
  out[1] = static_cast<uint8_t>(g_gamma.OutGammaTable[g] & 0xFF);
  out[2] = static_cast<uint8_t>(g_gamma.OutGammaTable[b] & 0xFF);
  out[3] = static_cast<uint8_t>(outchannel(alpha));
}

}  // namespace

void renderstartcolour(float colour[4], int32_t x, int32_t y) {
  if (x >= 0 && y >= 0 && x < g_slots.SlotWidth[0] && y < g_slots.SlotHeight[0] &&
      g_slots.SlotInUse[0] != 0) {
    uint8_t p[4];
    slotreadpixel(p, 0, x, y);
    // The pixel's own values: an image fill of the input pixel with gamma 1 then gives back
    // exactly this byte (a half added here came out one level high after the output's
    // rounding).
    for (int i = 0; i < 4; i++) colour[i] = static_cast<float>(p[i]);
    return;
  }
  for (int i = 0; i < 4; i++) colour[i] = g_pixeval.BackColor[i];
}

bool renderdithering() { return g_dither.QuantLevels[0] != 0.0f; }

void renderoutbytes(const float colour[4], int32_t dx, int32_t dy, uint8_t out[4]) {
  renderoutrow(colour, 1, dx, dy, out);
}

void renderoutrow(const float* colours, int64_t n, int32_t dx0, int32_t dy, uint8_t* out) {
  if (renderdithering()) {
    const RenderDitherLines lines{ditherrowlines(0, dy), ditherrowlines(1, dy),
                                  ditherrowlines(2, dy)};
    renderoutrowdither(colours, n, dx0, lines, ditherrowtables(), out);
    return;
  }
  for (int64_t j = 0; j < n; ++j) {
    const float* c = colours + j * 4;
    gammabytes(outchannel(c[0]), outchannel(c[1]), outchannel(c[2]), c[3], out + j * 4);
  }
}

int32_t renderwholelevel(float v) {
  const float t = v - 0.5f;
  if (!(t >= 0.0f && t <= 255.0f)) return -1;
  const int32_t n = static_cast<int32_t>(t);
  return static_cast<float>(n) == t ? n : -1;
}

bool renderoutbyteswhole(const float colour[4], uint8_t out[4]) {
  const int32_t r = renderwholelevel(colour[0]), g = renderwholelevel(colour[1]),
                b = renderwholelevel(colour[2]);
  if ((r | g | b) < 0) return false;
  gammabytes(r, g, b, colour[3], out);
  return true;
}

void renderoutbytesdither(const float colour[4], const RenderDitherLines& lines, int32_t dx,
                          uint8_t out[4]) {
  // A whole level that quantisers keeping every whole level take as it is, where no error has
  // reached the pixel, leaves no error to spread: the bytes are the level's (an image copied
  // without change, the common conversion).
  if (ditherkeepswhole()) {
    const bool inrow = dx >= 0 && dx < kDitherRowLength - 2;
    if ((!inrow || (lines.r.row[0][dx] | lines.g.row[0][dx] | lines.b.row[0][dx]) == 0) &&
        renderoutbyteswhole(colour, out))
      return;
  }
  const int32_t r = outchannel(ditherdiffuseeval(ditherquantr, lines.r, colour[0], dx));
  const int32_t g = outchannel(ditherdiffuseeval(ditherquantg, lines.g, colour[1], dx));
  const int32_t b = outchannel(ditherdiffuseeval(ditherquantb, lines.b, colour[2], dx));
  gammabytes(r, g, b, colour[3], out);
}

void renderoutrowdither(const float* colours, int64_t n, int32_t dx0,
                        const RenderDitherLines& lines, const DitherRowTables& tables,
                        uint8_t* out) {
  if (!ditherrowlevels(tables, colours, n, dx0, lines.r, lines.g, lines.b, out)) {
    for (int64_t j = 0; j < n; ++j)
      renderoutbytesdither(colours + j * 4, lines, static_cast<int32_t>(dx0 + j), out + j * 4);
    return;
  }
  for (int64_t j = 0; j < n; ++j) {
    uint8_t* o = out + j * 4;
    gammabytes(o[0], o[1], o[2], colours[j * 4 + 3], o);
  }
}

void renderoutbytesplain(const float colour[4], uint8_t out[4]) {
  gammabytes(outchannel(colour[0]), outchannel(colour[1]), outchannel(colour[2]), colour[3], out);
}

void renderditherbegin(int32_t left, int32_t right) {
  if (!renderdithering()) return;
  for (int i = 0; i < 4; i++) ditherclearrow(i, left, right);
}

void renderditherendrow(int32_t row, int32_t left, int32_t right) {
  if (renderdithering()) ditherclearrow(row, left, right);
}
