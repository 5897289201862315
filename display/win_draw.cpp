// Drawing primitives of the display window.
#include "display/win_draw.h"

#include "display/win_draw_targets.h"

#include <algorithm>
#include <cstring>

#include "display/win_host.h"
#include "display/win_main.h"
#include "display/win_raster.h"

namespace {

// An empty canvas, with null pixels, comes back for a page outside 0 to WinPages - 1 or a buffer
// shorter than three bytes per pixel (a 640 x 480 page needs 921600 bytes); callers test the
// pixels before drawing or copying.
RasterCanvas pagecanvas(int32_t page) {
  RasterCanvas c;
  if (page < 0 || page >= g_win.WinPages) return c;
  std::vector<uint8_t>& buf = g_win.WinPageBuf[page];
  if (buf.size() < static_cast<size_t>(g_win.WinWidth) * g_win.WinHeight * 3) return c;
  c.pixels = buf.data();
  c.width = g_win.WinWidth;
  c.height = g_win.WinHeight;
  return c;
}

// The origin is the scroll position, so a point in page coordinates lands on the screen buffer at
// that point minus the scroll; without a screen buffer the canvas stays empty.
RasterCanvas screencanvas() {
  RasterCanvas c;
  if (g_win.ScreenBuf.empty()) return c;
  c.pixels = g_win.ScreenBuf.data();
  c.width = g_win.ScreenW;
  c.height = g_win.ScreenH;
  c.originx = g_win.WinHScroll;
  c.originy = g_win.WinVScroll;
  return c;
}

RasterColour colour(int32_t r, int32_t g, int32_t b) {
  return {static_cast<uint8_t>(r & 0xFF), static_cast<uint8_t>(g & 0xFF), static_cast<uint8_t>(b & 0xFF)};
}

// Runs the draw once on each target, the page before the screen, then lets drawtargetsdone flag
// the screen; without a window there are no targets and nothing is drawn.
template <typename F>
int32_t drawall(int32_t mode, F draw) {
  DrawTargets t = drawtargets(mode);
  for (int i = 0; i < t.count; ++i) draw(t.canvas[i]);
  drawtargetsdone(t);
  return 0;
}

}  // namespace

// The low byte is read signed: mode 0x1FF gives -1 (page only), 0x100 gives 0 (both), 0x101 gives
// 1 (screen only). The screen, when it is a target, is the last canvas, which winblitrows relies
// on. An out-of-range draw page still counts as a target, with an empty canvas.
DrawTargets drawtargets(int32_t mode) {
  DrawTargets t;
  if (g_win.WinState == 0) return t;
  int8_t m = static_cast<int8_t>(mode & 0xFF);
  if (m <= 0) t.canvas[t.count++] = pagecanvas(g_win.WinDrawPage);
  if (m >= 0 && g_win.WinDrawPage == g_win.WinShowPage) {
    t.canvas[t.count++] = screencanvas();
    t.screen = true;
  }
  return t;
}

// Drawing into the page alone leaves the flag as it was.
void drawtargetsdone(const DrawTargets& t) {
  if (t.screen) g_win.ScreenDirty = true;
}

int32_t winpixel(int32_t mode, int32_t x, int32_t y, int32_t r, int32_t g, int32_t b) {
  if (g_win.WinState == 0) return 0;
  RasterColour c = colour(r, g, b);
  return drawall(mode, [&](const RasterCanvas& cv) { rasterpixel(cv, x, y, c); });
}

int32_t winline(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g, int32_t b) {
  RasterColour c = colour(r, g, b);
  return drawall(mode, [&](const RasterCanvas& cv) { rasterline(cv, x1, y1, x2, y2, c); });
}

int32_t wintriangle(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                    int32_t r, int32_t g, int32_t b) {
  RasterColour c = colour(r, g, b);
  return drawall(mode, [&](const RasterCanvas& cv) { rastertriangle(cv, x1, y1, x2, y2, x3, y3, c); });
}

int32_t winarc(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t dx, int32_t dy, int32_t r,
               int32_t g, int32_t b) {
  RasterColour c = colour(r, g, b);
  // The centre rounds down, from the corners as given.
  int64_t cx = (static_cast<int64_t>(x1) + x2) >> 1, cy = (static_cast<int64_t>(y1) + y2) >> 1;
  // Only the signs of dx and dy reach the quarter drawing; their size is unused. The centre is
  // summed in 64 bits so two large corners cannot overflow, and the shift floors: corners -3 and 0
  // give -2.
  return drawall(mode, [&](const RasterCanvas& cv) {
    rasterellipsequarter(cv, x1, y1, x2, y2, cx, cy, dx < 0, dy < 0, c);
  });
}

int32_t winellipse(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g, int32_t b) {
  RasterColour c = colour(r, g, b);
  return drawall(mode, [&](const RasterCanvas& cv) { rasterellipse(cv, x1, y1, x2, y2, c); });
}

int32_t winfillrect(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g, int32_t b) {
  RasterColour c = colour(r, g, b);
  return drawall(mode, [&](const RasterCanvas& cv) { rasterfillrect(cv, x1, y1, x2, y2, c); });
}

int32_t winfillrectsafe(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g,
                        int32_t b) {
  if (g_win.WinState == 0) return 0;
  // Widths in 64 bits, so x2 - x1 cannot overflow; a box such as 0..1 (w = 1) takes the pixel path
  // below.
  int64_t w = static_cast<int64_t>(x2) - x1, h = static_cast<int64_t>(y2) - y1;
  if (w >= 2 && h >= 2) return winfillrect(mode, x1, y1, x2, y2, r, g, b);
  // Thin rectangles go pixel by pixel; the pixel operation clips each one, and the loops are
  // bounded by the page so that a thin but very long rectangle costs no more than the page.
  // Page coordinates that can land anywhere: the page, or the client area scrolled over it.
  int64_t xs = std::max<int64_t>(x1, 0), ys = std::max<int64_t>(y1, 0);
  // The end is the larger of the page width and the scrolled screen's right edge, less one for the
  // inclusive corner: a 640-wide page scrolled by 100 under an 800-wide screen allows x up to 899,
  // so pixels drawn on the screen only still get there.
  int64_t xe = std::min<int64_t>(x2, static_cast<int64_t>(std::max(g_win.WinWidth, g_win.WinHScroll + g_win.ScreenW)) - 1);
  int64_t ye = std::min<int64_t>(y2, static_cast<int64_t>(std::max(g_win.WinHeight, g_win.WinVScroll + g_win.ScreenH)) - 1);
  for (int64_t y = ys; y <= ye; ++y) {
    for (int64_t x = xs; x <= xe; ++x) {
      winpixel(mode, static_cast<int32_t>(x), static_cast<int32_t>(y), r, g, b);
    }
  }
  return 0;
}

int32_t winframerect(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g, int32_t b) {
  RasterColour c = colour(r, g, b);
  return drawall(mode, [&](const RasterCanvas& cv) { rasterframerect(cv, x1, y1, x2, y2, c); });
}

namespace {

// Steps 1 to 3 shared by both rounded rectangles: false when nothing is drawn; else the
// corners in order and the radius cut to half of each side.
bool roundbox(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, int32_t& radius) {
  // Only a zero width is refused; a zero height still draws. A radius wider than half a side is
  // cut to it: a side of 10 with radius 8 gives 5.
  if (x1 == x2) return false;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  int64_t w = static_cast<int64_t>(x2) - x1, h = static_cast<int64_t>(y2) - y1;
  if (w < 2 * static_cast<int64_t>(radius)) radius = static_cast<int32_t>(w >> 1);
  if (h < 2 * static_cast<int64_t>(radius)) radius = static_cast<int32_t>(h >> 1);
  return true;
}

// The four corner boxes of a rounded rectangle, in the order upper left, upper right, lower
// left, lower right, with the quadrant signs of each.
struct Corner {
  int32_t x1, y1, x2, y2, dx, dy;
};

// Each corner box is a square of side 2 * radius, capped at INT32_MAX, in its corner; for corners
// 0,0-100,50 and radius 10 the upper right box is 80,0-100,20.
void corners(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t radius, Corner out[4]) {
  int32_t d = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(radius), INT32_MAX));
  out[0] = {x1, y1, x1 + d, y1 + d, -1, -1};
  out[1] = {x2 - d, y1, x2, y1 + d, 1, -1};
  out[2] = {x1, y2 - d, x1 + d, y2, -1, 1};
  out[3] = {x2 - d, y2 - d, x2, y2, 1, 1};
}

}  // namespace

// The sides stop radius short of each corner, where the arcs take over; with radius 0 no arcs are
// drawn and the four lines meet at the corners. Each part is its own drawing call on the targets.
int32_t winroundrect(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t radius, int32_t r,
                     int32_t g, int32_t b) {
  if (!roundbox(x1, y1, x2, y2, radius)) return 0;
  if (radius > 0) {
    Corner cs[4];
    corners(x1, y1, x2, y2, radius, cs);
    for (const Corner& k : cs) winarc(mode, k.x1, k.y1, k.x2, k.y2, k.dx, k.dy, r, g, b);
  }
  winline(mode, x1 + radius, y1, x2 - radius, y1, r, g, b);
  winline(mode, x1, y1 + radius, x1, y2 - radius, r, g, b);
  winline(mode, x2, y1 + radius, x2, y2 - radius, r, g, b);
  winline(mode, x1 + radius, y2, x2 - radius, y2, r, g, b);
  return 0;
}

int32_t winfillroundrect(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t radius, int32_t r,
                         int32_t g, int32_t b) {
  if (!roundbox(x1, y1, x2, y2, radius)) return 0;
  // Three bands leave only the corners uncovered: with corners 0,0-100,50 and radius 10 they are
  // 10,0-90,10, 0,10-100,40 and 10,40-90,50; a full ellipse in each corner box fills the rest, its
  // inner part overlapping the bands.
  winfillrect(mode, x1 + radius, y1, x2 - radius, y1 + radius, r, g, b);
  winfillrect(mode, x1, y1 + radius, x2, y2 - radius, r, g, b);
  winfillrect(mode, x1 + radius, y2 - radius, x2 - radius, y2, r, g, b);
  if (radius > 0) {
    Corner cs[4];
    corners(x1, y1, x2, y2, radius, cs);
    for (const Corner& k : cs) winellipse(mode, k.x1, k.y1, k.x2, k.y2, r, g, b);
  }
  return 0;
}

namespace {

// One row of B, G, R pixels from src (count pixels) into a canvas at caller (x, y), clipped.
void putrow(const RasterCanvas& c, int64_t x, int64_t y, const uint8_t* src, int64_t count) {
  // Rows outside the canvas are dropped; first and last bound the source pixels left after cutting
  // at the left and right. With origin x 100, width 800, x 50 and 100 pixels, first is 50 and
  // pixels 50 to 99 land at columns 0 to 49.
  if (c.pixels == nullptr || y < c.originy || y >= c.originy + c.height) return;
  int64_t first = std::max<int64_t>(0, c.originx - x);
  int64_t last = std::min<int64_t>(count, c.originx + c.width - x);
  if (first >= last) return;
  uint8_t* dst = c.pixels + (static_cast<size_t>(y - c.originy) * c.width + static_cast<size_t>(x + first - c.originx)) * 3;
  const uint8_t* s = src + first * 3;
  for (int64_t i = first; i < last; ++i, s += 3, dst += 3) {
    dst[0] = s[2];
    dst[1] = s[1];
    dst[2] = s[0];
  }
}

}  // namespace

int32_t winblitrows(int32_t mode, int32_t x, int32_t y, int32_t width, int32_t rows, const uint8_t* pixels) {
  if (g_win.WinState == 0 || pixels == nullptr || width <= 0 || rows <= 0) return 0;
  g_win.WinRowDibWidth = width;
  g_win.WinRowDibHeight = rows;
  // Each source row is rounded up to a multiple of 4 bytes: a width of 5 gives 15 bytes and a
  // stride of 16.
  const int64_t stride = (static_cast<int64_t>(width) * 3 + 3) & ~int64_t{3};
  DrawTargets t = drawtargets(mode);
  int32_t rc = 0;
  for (int i = 0; i < t.count; ++i) {
    // The screen is the last target, so for mode 0 the page is drawn first and rc ends as the
    // screen's result.
    bool screen = t.screen && i == t.count - 1;
    g_win.WinBlitBusy = -1;
    // Only the top row is tested: a blit starting at or below the screen's height, after
    // scrolling, is skipped whole.
    if (screen && static_cast<int64_t>(y) - g_win.WinVScroll >= g_win.WinScreenSize[1]) {
      // A row below the screen is a blit that drew nothing.
      rc = -1;
    } else {
      // Bottom-up rows: the last row of the data is the top one.
      for (int32_t k = 0; k < rows; ++k) {
        // With rows 3, canvas row y takes data row 2 and row y + 2 takes data row 0.
        putrow(t.canvas[i], x, static_cast<int64_t>(y) + k, pixels + (rows - 1 - k) * stride, width);
      }
      rc = 0;
    }
    g_win.WinBlitBusy = 0;
  }
  drawtargetsdone(t);
  return rc;
}

int32_t winreadpixel(uint8_t rgb[3], int32_t x, int32_t y) {
  RasterColour c{0, 0, 0};
  // Always the shown page, whatever the drawing mode; any failure reads as black and the result is
  // 0 all the same.
  if (g_win.WinState == 0 || !rasterread(pagecanvas(g_win.WinShowPage), x, y, &c)) c = {0, 0, 0};
  rgb[0] = c.r;
  rgb[1] = c.g;
  rgb[2] = c.b;
  return 0;
}

int32_t winreadtargetpixel(int32_t mode, uint8_t rgb[3], int32_t x, int32_t y) {
  DrawTargets t = drawtargets(mode);
  RasterColour c{0, 0, 0};
  // canvas[0] is the page for a mode of 0 or less and the screen for a positive one; -1 comes
  // without a window, for a positive mode while the draw page is not shown, and when rasterread
  // refuses the point.
  if (t.count == 0 || !rasterread(t.canvas[0], x, y, &c)) return -1;
  rgb[0] = c.r;
  rgb[1] = c.g;
  rgb[2] = c.b;
  return 0;
}

int32_t wincopypage() {
  // The whole shown page replaces the draw page; nothing happens without a window, when one page
  // is both shown and drawn on, or when either buffer is short. The screen is neither touched nor
  // flagged.
  if (g_win.WinState == 0 || g_win.WinDrawPage == g_win.WinShowPage) return 0;
  RasterCanvas from = pagecanvas(g_win.WinShowPage), to = pagecanvas(g_win.WinDrawPage);
  if (from.pixels == nullptr || to.pixels == nullptr) return 0;
  std::memcpy(to.pixels, from.pixels, static_cast<size_t>(g_win.WinWidth) * g_win.WinHeight * 3);
  return 0;
}

void winshowpagetoscreen(int32_t left, int32_t top, int32_t w, int32_t h) {
  RasterCanvas screen;
  screen.pixels = g_win.ScreenBuf.empty() ? nullptr : g_win.ScreenBuf.data();
  screen.width = g_win.ScreenW;
  screen.height = g_win.ScreenH;
  if (screen.pixels == nullptr) return;
  // The whole client rectangle gets the class colour first and the part the page covers is copied
  // over it: with scroll 0, a 640-wide page, left 0 and w 800, x1 becomes 640, so columns 640 to
  // 799 keep the class colour.
  RasterColour bg = colour(g_win.WinClassBg[0], g_win.WinClassBg[1], g_win.WinClassBg[2]);
  rasterfillrect(screen, left, top, static_cast<int64_t>(left) + w - 1, static_cast<int64_t>(top) + h - 1, bg);
  RasterCanvas page = pagecanvas(g_win.WinShowPage);
  if (page.pixels != nullptr) {
    int64_t sx = static_cast<int64_t>(left) + g_win.WinHScroll, sy = static_cast<int64_t>(top) + g_win.WinVScroll;
    // The part of the page inside the source rectangle, then inside the screen.
    int64_t x0 = std::max<int64_t>(sx, 0), y0 = std::max<int64_t>(sy, 0);
    int64_t x1 = std::min<int64_t>(sx + w, page.width), y1 = std::min<int64_t>(sy + h, page.height);
    x0 = std::max<int64_t>(x0, g_win.WinHScroll);
    y0 = std::max<int64_t>(y0, g_win.WinVScroll);
    x1 = std::min<int64_t>(x1, static_cast<int64_t>(g_win.WinHScroll) + screen.width);
    y1 = std::min<int64_t>(y1, static_cast<int64_t>(g_win.WinVScroll) + screen.height);
    for (int64_t py = y0; py < y1; ++py) {
      if (x0 >= x1) break;
      const uint8_t* src = page.pixels + (static_cast<size_t>(py) * page.width + static_cast<size_t>(x0)) * 3;
      uint8_t* dst = screen.pixels + (static_cast<size_t>(py - g_win.WinVScroll) * screen.width +
                                      static_cast<size_t>(x0 - g_win.WinHScroll)) * 3;
      std::memcpy(dst, src, static_cast<size_t>(x1 - x0) * 3);
    }
  }
  g_win.ScreenDirty = true;
}

int32_t winrepaint() {
  if (g_win.WinState == 0) return 0;
  int32_t w = std::max(g_win.WinPaint.right - g_win.WinPaint.left, hostclientw());
  int32_t h = std::max(g_win.WinPaint.bottom - g_win.WinPaint.top, hostclienth());
  g_win.WinBlitBusy = -1;
  winshowpagetoscreen(g_win.WinPaint.left, g_win.WinPaint.top, w, h);
  g_win.WinBlitBusy = 0;
  hostpresent(true);
  // One more paint comes later, as the platform sends it for the invalidated client area.
  g_win.PaintPending = true;
  return 1;
}

int32_t winsetdrawpage(int32_t n) {
  // A page number is taken only with two pages and only if it is 0 or 1; anything else leaves the
  // page as it was and returns it.
  if (g_win.WinPages == 2 && (n == 0 || n == 1)) g_win.WinDrawPage = n;
  return g_win.WinDrawPage;
}

int32_t winsetshowpage(int32_t n) {
  if (g_win.WinPages == 2 && (n == 0 || n == 1)) g_win.WinShowPage = n;
  return g_win.WinShowPage;
}

int32_t wingetdrawpage() { return g_win.WinDrawPage; }
int32_t wingetshowpage() { return g_win.WinShowPage; }

void winclearpage(int32_t page) {
  RasterCanvas c = pagecanvas(page);
  // WinBgColour here, while the screen's uncovered parts use WinClassBg.
  RasterColour bg = colour(g_win.WinBgColour[0], g_win.WinBgColour[1], g_win.WinBgColour[2]);
  rasterfillrect(c, 0, 0, c.width - 1, c.height - 1, bg);
}
