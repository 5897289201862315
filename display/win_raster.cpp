// Rasteriser of the display window: clipped primitives over one RGB buffer.
#include "display/win_raster.h"

#include <algorithm>
#include <cmath>

namespace {

// Caller coordinates of the buffer's last column and row.
int64_t lastx(const RasterCanvas& c) { return c.originx + c.width - 1; }
// Example: originy 100 and height 50 give 149, so caller rows 100..149 land on buffer rows 0..49.
int64_t lasty(const RasterCanvas& c) { return c.originy + c.height - 1; }

// Every entry point checks this first, so a canvas with no pixels or a non-positive size draws and
// reads nothing.
bool empty(const RasterCanvas& c) { return c.pixels == nullptr || c.width <= 0 || c.height <= 0; }

uint8_t* at(const RasterCanvas& c, int64_t x, int64_t y) {
  // The point must lie inside the buffer, because the offsets are cast to size_t and a point left
  // of or above the origin would wrap. The byte offset is (row * width + column) * 3; with width
  // 10, a point 2 right of and 1 below the origin starts at byte (1 * 10 + 2) * 3 = 36.
  return c.pixels + (static_cast<size_t>(y - c.originy) * static_cast<size_t>(c.width) +
                     static_cast<size_t>(x - c.originx)) * 3;
}

// Row span of the filled ellipse in the box l..r-1, t..b-1 (already ordered, not empty), for a
// row inside the box; xs > xe never happens: the thinnest row keeps its centre pixel.
void ellipsespan(int64_t l, int64_t t, int64_t r, int64_t b, int64_t y, int64_t* xs, int64_t* xe) {
  // Traced for the box 0..3 by 0..3: cx = cy = 2. Row 0 gives ny = -0.75, hw ≈ 1.32 and span 1..2;
  // row 1 gives ny = -0.25, hw ≈ 1.94 and span 0..3.
  double w = static_cast<double>(r - l), h = static_cast<double>(b - t);
  double cx = static_cast<double>(l) + w / 2.0, cy = static_cast<double>(t) + h / 2.0;
  // ny is the row centre's offset from cy in half-heights, between -1 and 1 for a row inside the
  // box.
  double ny = (static_cast<double>(y) + 0.5 - cy) / (h / 2.0);
  double q = 1.0 - ny * ny;
  // q is zero or negative only at the box edge or beyond; hw is 0 there, so sqrt never gets a
  // negative value.
  double hw = q > 0.0 ? (w / 2.0) * std::sqrt(q) : 0.0;
  // A pixel counts when its centre x + 0.5 lies within cx ± hw, hence the 0.5 taken off before
  // ceil and floor.
  int64_t s = static_cast<int64_t>(std::ceil(cx - hw - 0.5));
  int64_t e = static_cast<int64_t>(std::floor(cx + hw - 0.5));
  // Example: cx = 5 with hw = 0.3 gives s = 5 and e = 4; both become floor(cx) = 5, which leaves
  // one pixel.
  if (s > e) s = e = static_cast<int64_t>(std::floor(cx));
  *xs = std::max(s, l);
  *xe = std::min(e, r - 1);
}

void order(int64_t& a, int64_t& b) {
  if (a > b) std::swap(a, b);
}

}  // namespace

void rasterpixel(const RasterCanvas& c, int64_t x, int64_t y, RasterColour col) {
  // Both ends of both axes are tested, so at() is reached only for a pixel of the buffer.
  if (empty(c) || x < c.originx || y < c.originy || x > lastx(c) || y > lasty(c)) return;
  uint8_t* p = at(c, x, y);
  p[0] = col.r;
  p[1] = col.g;
  p[2] = col.b;
}

bool rasterread(const RasterCanvas& c, int64_t x, int64_t y, RasterColour* col) {
  if (empty(c) || x < c.originx || y < c.originy || x > lastx(c) || y > lasty(c)) return false;
  const uint8_t* p = at(c, x, y);
  *col = {p[0], p[1], p[2]};
  return true;
}

void rasterblend(const RasterCanvas& c, int64_t x, int64_t y, RasterColour col, uint8_t coverage) {
  if (coverage == 0 || empty(c) || x < c.originx || y < c.originy || x > lastx(c) || y > lasty(c)) return;
  uint8_t* p = at(c, x, y);
  const uint8_t src[3] = {col.r, col.g, col.b};
  for (int i = 0; i < 3; ++i) {
    // This is a rounded weighted mean in int arithmetic. Coverage 255 gives the source exactly,
    // and src 255 over dst 0 at coverage 128 gives (32640 + 127) / 255 = 128.
    p[i] = static_cast<uint8_t>((src[i] * coverage + p[i] * (255 - coverage) + 127) / 255);
  }
}

void rasterspan(const RasterCanvas& c, int64_t x1, int64_t x2, int64_t y, RasterColour col) {
  // The row is rejected before the ends are ordered and clipped; x1 > x2 after clipping means the
  // run lies wholly off one side.
  if (empty(c) || y < c.originy || y > lasty(c)) return;
  order(x1, x2);
  x1 = std::max(x1, c.originx);
  x2 = std::min(x2, lastx(c));
  if (x1 > x2) return;
  uint8_t* p = at(c, x1, y);
  for (int64_t x = x1; x <= x2; ++x, p += 3) {
    p[0] = col.r;
    p[1] = col.g;
    p[2] = col.b;
  }
}

void rasterline(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, RasterColour col) {
  if (empty(c)) return;
  int64_t dx = x2 - x1, dy = y2 - y1;
  int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  // A zero-length line is one pixel, which also keeps n above zero for the division below.
  if (adx == 0 && ady == 0) {
    rasterpixel(c, x1, y1, col);
    return;
  }
  // Step along the major axis; the minor coordinate of step i is rounded from the exact
  // position, so any step can be computed directly and only the steps inside the buffer are
  // visited.
  bool xmajor = adx >= ady;
  int64_t n = xmajor ? adx : ady, m = xmajor ? ady : adx;
  int64_t smaj = (xmajor ? dx : dy) < 0 ? -1 : 1, smin = (xmajor ? dy : dx) < 0 ? -1 : 1;
  int64_t maj0 = xmajor ? x1 : y1, min0 = xmajor ? y1 : x1;
  int64_t lo = xmajor ? c.originx : c.originy, hi = xmajor ? lastx(c) : lasty(c);
  // Steps i in 0..n with lo <= maj0 + smaj * i <= hi.
  int64_t ia, ib;
  // Example: maj0 = 10 going left (smaj = -1) over a buffer 0..7 gives steps 3..10, then clamped
  // to 0..n; the minor coordinate is still clipped by rasterpixel.
  if (smaj > 0) {
    ia = lo - maj0;
    ib = hi - maj0;
  } else {
    ia = maj0 - hi;
    ib = maj0 - lo;
  }
  ia = std::max<int64_t>(ia, 0);
  ib = std::min<int64_t>(ib, n);
  for (int64_t i = ia; i <= ib; ++i) {
    // off = round(i * m / n), with halves rounded up, computed as floor((2im + n) / 2n) in 128
    // bits so the product cannot overflow. With n = 4 and m = 1 the steps get 0, 0, 1, 1, 1; step
    // 0 always gets 0 and step n gets m, so both ends are exact.
    __int128 num = static_cast<__int128>(2) * i * m + n;
    int64_t off = static_cast<int64_t>(num / (static_cast<__int128>(2) * n));
    int64_t maj = maj0 + smaj * i, mn = min0 + smin * off;
    if (xmajor) {
      rasterpixel(c, maj, mn, col);
    } else {
      rasterpixel(c, mn, maj, col);
    }
  }
}

void rasterfillrect(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, RasterColour col) {
  if (empty(c) || x2 < x1 || y2 < y1) return;
  // Rows are clipped here and columns by rasterspan, so a huge rectangle loops only over the
  // buffer's rows.
  int64_t ys = std::max(y1, c.originy), ye = std::min(y2, lasty(c));
  for (int64_t y = ys; y <= ye; ++y) rasterspan(c, x1, x2, y, col);
}

void rasterframerect(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, RasterColour col) {
  if (empty(c) || x2 < x1 || y2 < y1) return;
  // When y1 == y2 both spans hit the same row; the side loop runs strictly between y1 and y2, so
  // it never repaints the corner pixels.
  rasterspan(c, x1, x2, y1, col);
  rasterspan(c, x1, x2, y2, col);
  int64_t ys = std::max(y1 + 1, c.originy), ye = std::min(y2 - 1, lasty(c));
  for (int64_t y = ys; y <= ye; ++y) {
    rasterpixel(c, x1, y, col);
    rasterpixel(c, x2, y, col);
  }
}

void rastertriangle(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3,
                    int64_t y3, RasterColour col) {
  if (empty(c)) return;
  const double px[3] = {static_cast<double>(x1), static_cast<double>(x2), static_cast<double>(x3)};
  const double py[3] = {static_cast<double>(y1), static_cast<double>(y2), static_cast<double>(y3)};
  int64_t ys = std::max(std::min({y1, y2, y3}), c.originy);
  int64_t ye = std::min(std::max({y1, y2, y3}), lasty(c));
  for (int64_t y = ys; y <= ye; ++y) {
    // Vertices stand on pixel centres, so the fill meets the outline drawn along the edges.
    double yc = static_cast<double>(y);
    double xs[3];
    int n = 0;
    for (int e = 0; e < 3; ++e) {
      double ya = py[e], yb = py[(e + 1) % 3];
      double xa = px[e], xb = px[(e + 1) % 3];
      // Half-open test: an edge counts for rows from its smaller y up to, but not including, its
      // larger y. Horizontal edges therefore never count and never divide by zero, and the
      // triangle's largest-y row finds no edge and is left to the outline.
      if ((ya <= yc && yc < yb) || (yb <= yc && yc < ya)) xs[n++] = xa + (yc - ya) * (xb - xa) / (yb - ya);
    }
    if (n < 2) continue;
    double xl = xs[0], xr = xs[0];
    for (int k = 1; k < n; ++k) {
      xl = std::min(xl, xs[k]);
      xr = std::max(xr, xs[k]);
    }
    // The pixels whose coordinate lies within xl..xr inclusive are filled.
    int64_t s = static_cast<int64_t>(std::ceil(xl));
    int64_t e = static_cast<int64_t>(std::floor(xr));
    if (s <= e) rasterspan(c, s, e, y, col);
  }
  // The outlines add the pixels the centre rule leaves out, such as that largest-y row.
  rasterline(c, x1, y1, x2, y2, col);
  rasterline(c, x2, y2, x3, y3, col);
  rasterline(c, x3, y3, x1, y1, col);
}

void rasterellipse(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, RasterColour col) {
  if (empty(c)) return;
  order(x1, x2);
  order(y1, y2);
  // After ordering, a box with zero width or height is empty, because its right and bottom edges
  // are excluded.
  if (x2 - x1 <= 0 || y2 - y1 <= 0) return;
  int64_t ys = std::max(y1, c.originy), ye = std::min(y2 - 1, lasty(c));
  for (int64_t y = ys; y <= ye; ++y) {
    int64_t s, e;
    ellipsespan(x1, y1, x2, y2, y, &s, &e);
    rasterspan(c, s, e, y, col);
  }
}

void rasterellipsequarter(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t cx,
                          int64_t cy, bool left, bool upper, RasterColour col) {
  if (empty(c)) return;
  order(x1, x2);
  order(y1, y2);
  if (x2 - x1 <= 0 || y2 - y1 <= 0) return;
  int64_t ys = std::max(y1, c.originy), ye = std::min(y2 - 1, lasty(c));
  // Row cy belongs to both the upper and the lower half, as column cx belongs to both sides below.
  if (upper) {
    ye = std::min(ye, cy);
  } else {
    ys = std::max(ys, cy);
  }
  int64_t qx1 = left ? INT64_MIN : cx, qx2 = left ? cx : INT64_MAX;
  for (int64_t y = ys; y <= ye; ++y) {
    int64_t s, e;
    ellipsespan(x1, y1, x2, y2, y, &s, &e);
    // A pixel is on the outline unless all four neighbours are inside the ellipse.
    int64_t is = s + 1, ie = e - 1;
    // The box's first and last rows are treated as all outline: is = 1, ie = 0 is an empty
    // interior range, so the whole span is drawn.
    if (y == y1 || y == y2 - 1) {
      is = 1;
      ie = 0;
    } else {
      int64_t ps, pe, ns, ne;
      ellipsespan(x1, y1, x2, y2, y - 1, &ps, &pe);
      ellipsespan(x1, y1, x2, y2, y + 1, &ns, &ne);
      is = std::max({is, ps, ns});
      ie = std::min({ie, pe, ne});
    }
    // Each piece is cut to the quadrant's columns qx1..qx2 before it is drawn.
    auto put = [&](int64_t a, int64_t b) {
      a = std::max(a, qx1);
      b = std::min(b, qx2);
      if (a <= b) rasterspan(c, a, b, y, col);
    };
    // With no interior the whole span is outline; otherwise only the two end pieces are drawn.
    if (is > ie) {
      put(s, e);
    } else {
      put(s, is - 1);
      put(ie + 1, e);
    }
  }
}
