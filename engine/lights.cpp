// Lights and distribution functions: the light ops and the distribution evaluator.
// The ops write single channels that the next op reads back: vector loads of four such fresh
// stores stall on store forwarding, so this per-pixel code is kept scalar (CMakeLists.txt).
#include "engine/lights.h"

#include <cmath>
#include <cstdlib>

#include "engine/op_list.h"
#include "engine/render_levels.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/prog_exit.h"
#include "platform/text_helpers.h"

namespace {

bool allzero(const float* t) { return t[0] == 0.0f && t[1] == 0.0f && t[2] == 0.0f && t[3] == 0.0f; }

float exptail(float power, float cutoff) {
  // An exponential whose exponent falls below the cut-off is taken as 0 without evaluating it.
  const float e = -power;
  if (e < cutoff) return 0.0f;
  return static_cast<float>(std::exp(static_cast<double>(e)));
}

// A square root taken in double and stored as float is the correctly rounded float root, so the
// float instruction gives the same bits faster.
float dsqrt(float x) { return std::sqrt(x); }

// The letter's formula at distance d. inPeriod selects the periodic-term form where the two
// differ (Q clamps a negative power there).
float formula(const LightShape& s, float d, const float* p, float scale, bool inPeriod) {
  const int32_t n = s.steep;
  switch (s.letter) {
    case 'G':
    case 'E':
      if (d < 0.0f) d = 0.0f;
      return exptail(lightpowi(d / p[0], n), -24.0f);
    case 'M':
      if (d <= p[0]) return 1.0f;
      return exptail(lightpowi((d - p[0]) / p[1], n), -27.0f);
    case 'H':
      if (d >= p[0]) return 1.0f;
      return exptail(lightpowi((p[0] - d) / p[1], n), -27.0f);
    case 'F':
      if (d < 0.0f) d = 0.0f;
      return 1.0f / (lightpowi(d / p[0], n) + 1.0f);
    case 'L': {
      if (d < 0.0f) d = 0.0f;
      const double far = p[1] == 0.0f ? 32768.0 : p[1];
      const double lp0 = std::log(static_cast<double>(p[0]));
      const float u = static_cast<float>(
          1.0 - (std::log(static_cast<double>(d + p[0])) - lp0) / (std::log(far + p[0]) - lp0));
      return lightpowi(u, n);
    }
    case 'I': {
      if (d < 0.0f) d = 0.0f;
      float u = 1.0f - d / p[0];
      if (u < 0.0f) u = 0.0f;
      if (n == 1) return u;
      if (n == 0) return dsqrt(u);
      return lightpowi(u, n);
    }
    case 'R':
      if (d < 0.0f) d = 0.0f;
      if (d >= p[0]) return exptail(lightpowi((d - p[0]) / p[2], n), -27.0f);
      return exptail(lightpowi((p[0] - d) / p[1], n), -27.0f);
    case 'Q': {
      const float steps = p[1] * scale;
      if (d < 0.0f) d = 0.0f;
      float u = d / p[0];
      if (u > 1.01f) u = 1.01f;
      float pw = lightpowi(u, n);
      if (inPeriod && pw < 0.0f) pw = 0.0f;
      u = 1.0f - pw;
      if (steps > 1.0f) {
        u = std::ceil(u * steps) / steps;
      } else {
        u = std::ceil(u);
      }
      if (u < 0.0f) u = 0.0f;
      if (u > 1.0f) u = 1.0f;
      return u;
    }
    case 'P': {
      if (d < 0.0f) d = 0.0f;
      const float u = d / p[0];
      if (u >= 1.0f) return 1.0f;
      if (n == 1) return u;
      if (n == 0) return dsqrt(u);
      return lightpowi(u, n);
    }
    case 'B':
      if (d < 0.0f) d = 0.0f;
      return exptail(lightpowi(std::fabs(1.0f - d / p[0]) / p[1], n), -27.0f);
    case 'S':
    case 'C': {
      if (d < 0.0f) d = 0.0f;
      // Whole turns are taken out before the sine so that a far distance keeps its precision.
      float a = static_cast<float>(d / p[0] * 1.5707963705062866);
      a = static_cast<float>(a - std::trunc(a * 0.15915494074072684) * 6.2831854);
      const double t = s.letter == 'S' ? std::sin(static_cast<double>(a))
                                       : std::cos(static_cast<double>(a));
      return lightpowi(static_cast<float>(t), n);
    }
    default:
      return 0.0f;
  }
}

// The box of letter B with direction C works on the two offsets rather than on a distance.
float box(const LightShape& s, float ax, float ay, const float* p) {
  float u = ax / p[0];
  float v = ay / p[1];
  float a = u - 1.0f;
  if (a >= 0.0f) {
    u = 1.0f;
  } else {
    a = 0.0f;
  }
  float b = v - 1.0f;
  if (b >= 0.0f) {
    v = 1.0f;
  } else {
    b = 0.0f;
  }
  const float sum = lightpowi(std::fabs(1.0f - v), s.steep) + lightpowi(std::fabs(1.0f - u), s.steep);
  float e = static_cast<float>(std::fabs(sum - 1.0f) +
                               std::sqrt(static_cast<double>(b * b + a * a) + 0.09) - 0.3);
  const float w = ((u + v) * (u + v) - 1.0f) / 3.0f;
  if (w > 0.0f) e = e + w;
  const float q = p[0] > p[1] ? p[2] / p[0] : p[2] / p[1];
  return exptail(e / q, -27.0f);
}

bool knownletter(char c) {
  switch (c) {
    case 'G': case 'E': case 'M': case 'H': case 'F': case 'L': case 'I':
    case 'R': case 'Q': case 'P': case 'B': case 'S': case 'C':
      return true;
    default:
      return false;
  }
}

bool ellipseletter(char c) {
  switch (c) {
    case 'G': case 'E': case 'F': case 'I': case 'P': case 'S': case 'C':
      return true;
    default:
      return false;
  }
}

void offset(const PixelContext& ctx, float& dx, float& dy) {
  const RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  dx = lv.position[0] - lv.centre[0] - lv.lightPos[0];
  dy = lv.position[1] - lv.centre[1] - lv.lightPos[1];
  dx = dy * lv.shear + dx;
  dy = dy / lv.aspect;
}

float shapeat(const PixelContext& ctx) {
  float dx, dy;
  offset(ctx, dx, dy);
  const RenderOp& op = *ctx.CurrentOp;
  return lightevalshape(op.shape, std::string_view(op.name, op.nameLength), dx, dy, op.values,
                        ctx.Levels[ctx.CurLevel].scale);
}

LightMeasure measurefor(char direction) {
  switch (direction) {
    case 'U':
    case 'T': return LightMeasure::Up;
    case 'B': return LightMeasure::Down;
    case 'L': return LightMeasure::Left;
    case 'R': return LightMeasure::Right;
    case 'H': return LightMeasure::Horizontal;
    case 'V': return LightMeasure::Vertical;
    case 'S': return LightMeasure::Square;
    default: return LightMeasure::Circle;
  }
}

}  // namespace

LightShape lightparsename(std::string_view name) {
  LightShape s;
  if (name.empty()) return s;
  s.letter = strupperascii(name[0]);
  size_t i = 1;
  int64_t n = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    if (n < 1000000) n = n * 10 + (name[i] - '0');
    ++i;
  }
  s.steep = static_cast<int32_t>(n);
  if (i < name.size()) {
    s.direction = strupperascii(name[i]);
    ++i;
    if (i < name.size()) s.periodic = strupperascii(name[i]) == 'P';
  }
  s.measure = measurefor(s.direction);
  s.known = knownletter(s.letter);
  s.ellipse = ellipseletter(s.letter);
  // An unknown direction letter measures a circle, but only C itself stretches an ellipse or
  // makes B a box: those letters take the forms of the other directions.
  s.namedcircle = s.direction == 'C' || s.direction == 0;
  s.box = s.letter == 'B' && s.namedcircle;
  return s;
}

float lightevalfunc(std::string_view name, float x, float y, const float* values, float scale) {
  return lightevalshape(lightparsename(name), name, x, y, values, scale);
}

float lightevalshape(const LightShape& s, std::string_view name, float x, float y,
                     const float* values, float scale) {
  if (!s.known) {
    // Every render thread meets the same name: only the first says so.
    if (progexitfirst())
      conprintf("No corresponding function <%.*s>\n", static_cast<int>(name.size()), name.data());
    progexit(1);
  }
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  float d;
  switch (s.measure) {
    case LightMeasure::Up: d = -y; break;
    case LightMeasure::Down: d = y; break;
    case LightMeasure::Left: d = -x; break;
    case LightMeasure::Right: d = x; break;
    case LightMeasure::Horizontal: d = ax; break;
    case LightMeasure::Vertical: d = ay; break;
    case LightMeasure::Square: d = ax > ay ? ax : ay; break;
    default: d = dsqrt(ax * ax + ay * ay); break;
  }
  float p[4] = {values[0], values[1], values[2], values[3]};
  float period = 1.0f;
  if (s.periodic) {
    // The first non-zero of p3, p2, p1 is the period and no longer counts as a parameter.
    for (int k = 3; k >= 1; --k) {
      if (p[k] != 0.0f) {
        period = p[k];
        p[k] = 0.0f;
        break;
      }
    }
  }
  if (s.ellipse && p[1] > 0.0f) {
    d = p[0] / p[1] * ay;
    if (s.measure == LightMeasure::Square) {
      if (ax > d) d = ax;
    } else if (s.namedcircle) {
      d = dsqrt(d * d + ax * ax);
    }
  }
  if (s.box) return box(s, ax, ay, p);
  float term = 0.0f;
  if (s.periodic) {
    term = formula(s, lightmirrormod(d, period), p, scale, true);
    d = lightfmodfloor(d, period);
  }
  return formula(s, d, p, scale, false) + term;
}

float lightsquare(float x) { return x * x; }

float lightpowi(float x, int32_t n) {
  if (n == 0) return dsqrt(x);
  if (n == 1) return x;
  if (n == 2) return x * x;
  float r = (n & 1) ? x : 1.0f;
  n >>= 1;
  while (n > 0) {
    x = x * x;
    if (n & 1) r = r * x;
    n >>= 1;
  }
  return r;
}

int lightparsedigits(const char* text, const char** end) {
  int n = 0;
  while (*text >= '0' && *text <= '9') {
    if (n < 100000000) n = n * 10 + (*text - '0');
    ++text;
  }
  if (end != nullptr) *end = text;
  return n;
}

float lightfmodfloor(float a, float b) {
  const float q = a / b;
  // Beyond the int range a float quotient has no fraction left; a non-finite one stays itself.
  float f;
  if (q > -2147483648.0f && q < 2147483648.0f) {
    int32_t t = floattoint(q);
    if (static_cast<float>(t) > q) --t;
    f = static_cast<float>(t);
  } else {
    f = q;
  }
  return a - b * f;
}

float lightmirrormod(float a, float b) { return b - lightfmodfloor(a, b); }

namespace {

// Index into a periodic table of n entries, whatever the (finite) position.
int wrapindex(int64_t i, int n) {
  int64_t r = i % n;
  if (r < 0) r += n;
  return static_cast<int>(r);
}

float smoothweight(float t) { return 1.0f - t * t * (3.0f - 2.0f * t); }

}  // namespace

float opvartblsample(std::span<const float> vars, int first, int n, float pos, float w) {
  if (n < 1 || first < 0 || static_cast<int64_t>(first) + n > static_cast<int64_t>(vars.size()))
    return 0.0f;
  const float* V = vars.data() + first;
  if (!std::isfinite(pos)) pos = 0.0f;
  if (!(w == w)) w = 0.0f;
  w = w - 1.0f;
  float lo = pos;
  float hi = pos;
  const float nf = static_cast<float>(n);
  if (w > 0.0f) {
    if (w > nf) w = nf;
    lo = lo - w / 2.0f;
    hi = hi + w / 2.0f;
  }
  if (!(lo >= -nf && lo < 2.0f * nf)) {
    // A far position is brought near the table first; the loops below finish the job.
    const float width = hi - lo;
    lo = static_cast<float>(std::fmod(static_cast<double>(lo), static_cast<double>(n)));
    hi = lo + width;
  }
  while (lo >= nf) {
    lo -= nf;
    hi -= nf;
  }
  while (lo < 0.0f) {
    lo += nf;
    hi += nf;
  }
  const int64_t i0 = static_cast<int64_t>(std::floor(lo));
  const int64_t i1 = static_cast<int64_t>(std::floor(hi));
  float t = lo - static_cast<float>(i0);
  const float a = smoothweight(t);
  float sum = a * V[wrapindex(i0, n)];
  float weights = a;
  // Every read wraps around the table: a window that ends past its last entry continues at the
  // first, and never reads the variables after the table.
  for (int64_t i = i0 + 1; i <= i1; ++i) sum += V[wrapindex(i, n)];
  weights += static_cast<float>(i1 - i0);
  t = static_cast<float>(i1 + 1) - hi;
  const float b = smoothweight(t);
  sum += b * V[wrapindex(i1 + 1, n)];
  weights += b;
  if (std::fabs(weights) < 1e-7f) weights = 1.0f;
  return sum / weights;
}

int oplightsetpos(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  const float x = ctx.CurrentOp->values[0];
  const float y = ctx.CurrentOp->values[1];
  lv.lightPos[0] = x - y * lv.shear;
  lv.lightPos[1] = y * lv.aspect;
  return 0;
}

int opsetlightcolor(PixelContext& ctx) {
  levelcommit(ctx);
  const float* b = ctx.Levels[ctx.CurLevel].baseColour;
  const float* v = ctx.CurrentOp->values;
  ctx.LightTerm[0] = v[0] - b[0];
  ctx.LightTerm[1] = v[1] - b[1];
  ctx.LightTerm[2] = v[2] - b[2];
  ctx.LightTerm[3] = 1.0f;
  return 0;
}

int oplightdist(PixelContext& ctx) {
  if (allzero(ctx.LightTerm)) return 0;
  const float f = shapeat(ctx);
  for (float& t : ctx.LightTerm) t = t * f;
  return 0;
}

int oplightdistinv(PixelContext& ctx) {
  if (allzero(ctx.LightTerm)) return 0;
  const float f = 1.0f - shapeat(ctx);
  for (float& t : ctx.LightTerm) t = t * f;
  return 0;
}

int oplightdistover(PixelContext& ctx) {
  if (allzero(ctx.LightTerm)) return 0;
  const float f = shapeat(ctx);
  float* A = ctx.Levels[ctx.CurLevel].accumulator;
  for (int i = 0; i < 4; ++i) {
    ctx.LightTerm[i] = ctx.LightTerm[i] * f;
    A[i] = A[i] * (1.0f - f);
  }
  return 0;
}

int opangledistrib(PixelContext& ctx) {
  if (allzero(ctx.LightTerm)) return 0;
  float dx, dy;
  offset(ctx, dx, dy);
  const float* v = ctx.CurrentOp->values;
  const int32_t n = floattoint(v[0] + 0.1f);
  const int32_t first = floattoint(v[1] + 0.1f);
  // The table must lie within the variables; a list built without the command's checks leaves
  // the light as it is rather than reading past them.
  if (n < 1 || first < 0 ||
      static_cast<int64_t>(first) + n > static_cast<int64_t>(ctx.Vars.size()))
    return 0;
  const float X = std::fabs(dx);
  const float Y = -dy;
  constexpr double kDegPerRad = 180.0 * (1.0 / 3.14159265358979323846);
  float a;
  if (X == 0.0f) {
    a = Y < 0.0f ? 180.0f : 0.0f;
  } else if (X < std::fabs(Y)) {
    a = static_cast<float>(std::atan(static_cast<double>(X / Y)) * kDegPerRad);
    if (Y < 0.0f) a = a + 180.0f;
  } else {
    a = static_cast<float>(90.0 - std::atan(static_cast<double>(Y / X)) * kDegPerRad);
  }
  if (dx < 0.0f) a = -a;
  if (a < 0.0f) a = a + 360.0f;
  const float pos = static_cast<float>(n) * a / 360.0f;
  float c = static_cast<float>(std::fabs(std::sqrt(static_cast<double>(dx * dx + dy * dy)) *
                                         ctx.Levels[ctx.CurLevel].scale * 6.28318530717958));
  if (!(c >= 1.0f)) c = 1.0f;
  float w = (v[2] + 1.0f) * static_cast<float>(n) / c;
  if (w < 1.0f) w = 1.0f;
  const float f = opvartblsample(ctx.Vars, first, n, pos, w);
  for (float& t : ctx.LightTerm) t = t * f;
  return 0;
}
