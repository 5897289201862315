// Projected image planes: an image laid on a plane in space (FIPS, FIPST) or on a tilted
// ground plane (FIP), sampled with the footprint of each pixel's projected corners.
#include "engine/image_planes.h"

#include <algorithm>
#include <cmath>

#include "engine/image_fills.h"
#include "engine/op_list.h"
#include "engine/render_levels.h"
#include "image/resample.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"

namespace {

constexpr float kInv255 = 0.003921568859368563f;  // 1/255 in single precision
// Offsets of the three-float vectors in RenderLevel::plane.
constexpr int kXAxis = 0, kYAxis = 3, kNormal = 6, kCentre = 9;

struct Vec {
  float x, y, z;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec scaled(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vec a) { return std::sqrt(dot(a, a)); }

RenderLevel& level(PixelContext& ctx) { return ctx.Levels[ctx.CurLevel]; }
Vec planevec(const RenderLevel& lv, int at) { return {lv.plane[at], lv.plane[at + 1], lv.plane[at + 2]}; }
void setvec(RenderLevel& lv, int at, Vec v) {
  lv.plane[at] = v.x;
  lv.plane[at + 1] = v.y;
  lv.plane[at + 2] = v.z;
}

Vec opvec(const PixelContext& ctx) {
  const float* v = ctx.CurrentOp->values;
  return {v[0], v[1], v[2]};
}

// The normal from the two axes, brought to unit length unless it is already about 1 long or too
// short to say where it points.
void renormal(RenderLevel& lv) {
  Vec n = cross(planevec(lv, kXAxis), planevec(lv, kYAxis));
  const float q = dot(n, n);
  // q is the squared length: at or under 1e-6 the cross product is kept as it is, and between 0.99
  // and 1.01 it is left unscaled.
  if (q > 1e-6f && (q < 0.99f || q >= 1.01f)) n = scaled(n, 1.0f / std::sqrt(q));
  setvec(lv, kNormal, n);
}

// The corners of a pixel in image pixels: (-1/2, -1/2), (+1/2, -1/2), (-1/2, +1/2), (+1/2, +1/2).
struct Corners {
  float I[4], J[4];
};

void nopending(PixelContext& ctx) {
  for (float& t : ctx.LightTerm) t = 0.0f;
}

// A skew from a degenerate footprint would be infinite; the sample then reads unskewed.
float finiteor0(float v) { return std::isfinite(v) ? v : 0.0f; }

// The shared footprint of the corner images, the light position, and the read. limit(fx, fy)
// adjusts the footprint: before the skew is taken (ground plane) or after (space plane).
struct Footprint {
  float U, V, fx, fy, kx, ky;
};

Footprint footprintof(const Corners& k) {
  Footprint f{};
  // U, V is the mean of the four corners; fx is the mean of the top and bottom edge widths, and fy
  // the mean of the left and right edge heights.
  f.U = (k.I[0] + k.I[1] + k.I[2] + k.I[3]) / 4.0f;
  f.V = (k.J[0] + k.J[1] + k.J[2] + k.J[3]) / 4.0f;
  f.fx = ((k.I[1] - k.I[0]) + k.I[3] - k.I[2]) / 2.0f;
  f.fy = ((k.J[2] - k.J[0]) + k.J[3] - k.J[1]) / 2.0f;
  return f;
}

void skewof(Footprint& f, const Corners& k) {
  // The skew is the mean change down along the horizontal edges over fx, and the mean change
  // across along the vertical edges over fy. A zero fx or fy makes it infinite, which finiteor0
  // turns to 0 at the read.
  f.kx = ((k.J[1] - k.J[0]) + k.J[3] - k.J[2]) / 2.0f / f.fx;
  f.ky = ((k.I[2] - k.I[0]) + k.I[3] - k.I[1]) / 2.0f / f.fy;
}

void readplane(PixelContext& ctx, int n, Footprint f, float fxscale, float* out) {
  const RenderLevel& lv = level(ctx);
  // These are the same light offset, shear and aspect steps as imgsamplepoint, on coordinates
  // already in slot pixels.
  f.U = f.U - lv.lightPos[0] * lv.sampleScale;
  f.V = f.V - lv.lightPos[1] * lv.sampleScale;
  f.U = f.V * lv.shear + f.U;
  f.V = f.V / lv.aspect;
  // fxscale widens both footprint axes; the level's softness goes to the read separately as
  // imageScale.
  resamplepixelex(out, n, f.U, f.V, f.fx * fxscale, f.fy * fxscale / lv.aspect,
                  finiteor0(f.kx / lv.aspect), finiteor0(f.ky), lv.imageScale[0], lv.imageScale[1],
                  lv.imageGamma, lv.imageSampleMode, lv.teFlag, lv.daMode);
}

// The far field: a tiled image too far away to resolve shows its mean colour.
void farfield(const RenderLevel& lv, int n, bool oldform, float* out) {
  out[0] = slotavrr(n);
  out[1] = slotavrg(n);
  out[2] = slotavrb(n);
  float A = slotavra(n);
  const float tx = lv.tiling[0], ty = lv.tiling[1];
  // The old form divides by every non-zero factor. The new form halves alpha for a negative x
  // factor and divides only by factors of magnitude 1 or more. For example, tiling (-2, 0.5) gives
  // A in the old form and A/4 in the new.
  if (oldform) {
    if (tx != 0.0f) A /= std::fabs(tx);
    if (ty != 0.0f) A /= std::fabs(ty);
  } else {
    if (tx < 0.0f) A *= 0.5f;
    if (std::fabs(tx) >= 1.0f) A /= std::fabs(tx);
    if (std::fabs(ty) >= 1.0f) A /= std::fabs(ty);
  }
  out[3] = A;
}

void pendingfrom(PixelContext& ctx, const float* rgba) {
  // The reads give alpha on 0..255; it is scaled to 0..1 for the pending term.
  imgsetpending(ctx, rgba, rgba[3] * kInv255);
}

// The common frame: commit, the pixel's offset from the centre, the tiling, and the image's
// extent (times the tiling factors). False when the value names the input image, which has
// then been drawn as FI draws it, or no slot.
struct Frame {
  int n;
  float dx, dy, Wi, Hi;
};

bool frame(PixelContext& ctx, Frame& fr) {
  // The commit comes before either early return, so every plane fill commits the level once.
  levelcommit(ctx);
  fr.n = imgslotof(ctx.CurrentOp->values[0]);
  if (fr.n < 0) {
    float s[4];
    imginputsample(ctx, s);
    imgsetpending(ctx, s, s[3]);
    return false;
  }
  if (fr.n >= kSlotCount) {
    nopending(ctx);
    return false;
  }
  const RenderLevel& lv = level(ctx);
  fr.dx = lv.position[0] - lv.centre[0];
  fr.dy = lv.position[1] - lv.centre[1];
  slotsettiling(lv.tiling[0], lv.tiling[1]);
  fr.Wi = static_cast<float>(g_slots.SlotWidth[fr.n]);
  fr.Hi = static_cast<float>(g_slots.SlotHeight[fr.n]);
  // The extent counts the tiles: for example, a 64-pixel-wide slot with tiling -3 gives Wi 192.
  if (lv.tiling[0] != 0.0f) fr.Wi *= std::fabs(lv.tiling[0]);
  if (lv.tiling[1] != 0.0f) fr.Hi *= std::fabs(lv.tiling[1]);
  return true;
}

constexpr float kCornerX[4] = {-0.5f, 0.5f, -0.5f, 0.5f};
constexpr float kCornerY[4] = {-0.5f, -0.5f, 0.5f, 0.5f};

int groundplane(PixelContext& ctx, bool oldform) {
  Frame fr{};
  if (!frame(ctx, fr)) return 0;
  const RenderLevel& lv = level(ctx);
  const float* v = ctx.CurrentOp->values;
  const float a = v[1], b = v[2], c = v[3], d = v[4];
  // The old form measures the pixel's offset in sampleScale units, the new form in scale units.
  const float unit = oldform ? lv.sampleScale : lv.scale;
  const float X = fr.dx * unit, Y = fr.dy * unit;
  const float cp = std::fabs(lv.scale / lv.sampleScale) * c;
  const float w = b * Y + a * X + cp;
  // w is the depth of the pixel's point; a pixel with no positive depth at its centre or at any
  // corner draws nothing.
  if (!(w > 0.0f)) return nopending(ctx), 0;
  float wk[4];
  for (int k = 0; k < 4; ++k) {
    wk[k] = w + a * kCornerX[k] + b * kCornerY[k];
    if (!(wk[k] > 0.0f)) return nopending(ctx), 0;
  }
  float r = 0.0f;
  if (d != 0.0f) {
    r = std::sqrt(Y * Y + X * X + cp * cp);
    // With d set, a point whose depth is under a 24th of |d c r| is cleared instead of faded. At
    // that depth, and with d c positive, the fog factor below would be exp(-24).
    if (w * 24.0f < std::fabs(d * c * r)) return nopending(ctx), 0;
  }
  const float m = b * b + 1.0f;
  const float sb = std::sqrt(m), sa = std::sqrt(a * a / m + 1.0f);
  // Below these depths, one pixel's projected width, c sa / depth, exceeds the image's extent
  // across, or c sb / depth exceeds it down. far needs all four corners below both.
  const float lx = std::fabs(c * sa / fr.Wi), ly = std::fabs(c * sb / fr.Hi);
  bool far = true;
  for (float depth : wk) far = far && depth < lx && depth < ly;
  const bool tiled = lv.tiling[0] != 0.0f && lv.tiling[1] != 0.0f;
  float out[4];
  // The mean colour needs far and tiling on both axes; the old form takes it whenever the pixel is
  // far.
  if (far && (tiled || oldform)) {
    farfield(lv, fr.n, oldform, out);
  } else {
    Corners k{};
    for (int i = 0; i < 4; ++i) {
      const float q = c / wk[i];
      // Each corner projects by c over its depth: across through sa, and down through sb plus a
      // term in X that mixes a and b.
      k.I[i] = sa * q * (X + kCornerX[i]);
      k.J[i] = a * b * q / sb * (X + kCornerX[i]) + sb * q * (Y + kCornerY[i]);
    }
    Footprint f = footprintof(k);
    // The footprint is capped at the image's extent before the skew is taken, so the skew divides
    // by the capped values.
    f.fx = std::min(f.fx, fr.Wi);
    f.fy = std::min(f.fy, fr.Hi);
    skewof(f, k);
    readplane(ctx, fr.n, f, oldform ? 1.1f : 1.0f, out);
  }
  // Fog fades the alpha of both the read and the far-field colour.
  if (d != 0.0f) out[3] = out[3] * std::exp(-d * r * c / w);
  pendingfrom(ctx, out);
  return 0;
}

}  // namespace

int opplanesetxaxis(PixelContext& ctx) {
  RenderLevel& lv = level(ctx);
  const Vec x = opvec(ctx);
  setvec(lv, kXAxis, x);
  // The normal is rebuilt only when the new x axis is not near zero length; setting the y axis
  // always rebuilds it.
  if (dot(x, x) > 1e-6f) renormal(lv);
  return 0;
}

int opplanesetyaxis(PixelContext& ctx) {
  RenderLevel& lv = level(ctx);
  setvec(lv, kYAxis, opvec(ctx));
  renormal(lv);
  return 0;
}

int opplanesetnormal(PixelContext& ctx) {
  setvec(level(ctx), kNormal, opvec(ctx));
  return 0;
}

int opplanesetcentre(PixelContext& ctx) {
  setvec(level(ctx), kCentre, opvec(ctx));
  return 0;
}

int opplanesetfipsr(PixelContext& ctx) {
  level(ctx).plane[13] = ctx.CurrentOp->values[0];
  return 0;
}

int opplanesetmag(PixelContext& ctx) {
  // plane[14] and plane[15] are set together here, or one at a time by the two setters below.
  level(ctx).plane[14] = level(ctx).plane[15] = ctx.CurrentOp->values[0];
  return 0;
}

int opplanesetmagx(PixelContext& ctx) {
  level(ctx).plane[14] = ctx.CurrentOp->values[0];
  return 0;
}

int opplanesetmagy(PixelContext& ctx) {
  level(ctx).plane[15] = ctx.CurrentOp->values[0];
  return 0;
}

int opfillimgplane(PixelContext& ctx) {
  Frame fr{};
  if (!frame(ctx, fr)) return 0;
  const RenderLevel& lv = level(ctx);
  const float both = ctx.CurrentOp->values[1], fog = ctx.CurrentOp->values[2];
  // D is the ray through the pixel's centre at depth 1, scaled by scale. Dk moves it to each
  // corner by half a unit, and Q is the plane's centre in sampleScale units.
  const Vec D{fr.dx * lv.scale, fr.dy * lv.scale, 1.0f * lv.scale};
  Vec Dk[4];
  for (int k = 0; k < 4; ++k) Dk[k] = D + Vec{kCornerX[k], kCornerY[k], 0.0f};
  const Vec Q = scaled(planevec(lv, kCentre), lv.sampleScale);
  const Vec N = planevec(lv, kNormal);
  float dk[4];
  for (int k = 0; k < 4; ++k) dk[k] = dot(N, Dk[k]);
  // dk and d are the rays' components along the normal, and cn is the centre's. All four corner
  // rays must lie on the centre's side, beyond a margin scaled from |cn|, to count as front or
  // back.
  const float d = dot(N, D), cn = dot(N, Q);
  const float e = std::fabs(cn) * 1e-10f;
  int front = 0, back = 0;
  for (float v : dk) {
    if (v >= 0.0f && cn > 0.0f && e < v * 1e10f) ++front;
    if (v < 0.0f && cn < 0.0f && e < -v * 1e10f) ++back;
  }
  // A pixel whose corners straddle the plane's horizon draws nothing; a plane seen from behind
  // draws only when the second value is non-zero.
  if (front != 4 && back != 4) return nopending(ctx), 0;
  if (both == 0.0f && back == 4) return nopending(ctx), 0;
  const float dlen = length(D);
  if (fog != 0.0f && std::fabs(d) * 24.0f < std::fabs(fog * cn * dlen)) return nopending(ctx), 0;
  // A and B are perpendicular to the normal and to each axis; each corner's image coordinates are
  // their products with Q × Dk, divided by dk.
  const Vec A = cross(N, planevec(lv, kXAxis)), B = cross(N, planevec(lv, kYAxis));
  Corners k{};
  float Mx = 0.0f, pk[4], qk[4];
  for (int i = 0; i < 4; ++i) {
    const Vec qd = cross(Q, Dk[i]);
    pk[i] = dot(A, qd);
    qk[i] = dot(B, qd);
    Mx = std::max({Mx, std::fabs(pk[i]), std::fabs(qk[i])});
  }
  for (float v : dk)
    if (!(std::fabs(v) * 1e10f > Mx * 1e-7f)) return nopending(ctx), 0;
  for (int i = 0; i < 4; ++i) {
    k.I[i] = pk[i] / dk[i];
    k.J[i] = qk[i] / dk[i];
  }
  const float Lx = std::fabs(A.z) * (std::fabs(Q.x) + std::fabs(Q.y)) + std::fabs(A.y * Q.z) + std::fabs(A.x * Q.z);
  const float Ly = std::fabs(B.z) * (std::fabs(Q.x) + std::fabs(Q.y)) + std::fabs(B.y * Q.z) + std::fabs(B.x * Q.z);
  // Lx and Ly, over the image's extent, give the far-field depths as in the ground plane.
  const float lx = std::fabs(Lx / fr.Wi), ly = std::fabs(Ly / fr.Hi);
  bool far = true;
  for (float v : dk) far = far && std::fabs(v) < lx && std::fabs(v) < ly;
  float out[4];
  if (far && lv.tiling[0] != 0.0f && lv.tiling[1] != 0.0f) {
    farfield(lv, fr.n, false, out);
  } else {
    Footprint f = footprintof(k);
    // Here the skew is taken from the uncapped footprint and the magnitudes are capped afterwards,
    // the reverse of the ground plane's order.
    skewof(f, k);
    f.fx = std::min(std::fabs(f.fx), fr.Wi);
    f.fy = std::min(std::fabs(f.fy), fr.Hi);
    readplane(ctx, fr.n, f, 1.0f, out);
  }
  // Fog fades alpha by exp(-fog |D| cn / d), after either the read or the far field.
  if (fog != 0.0f) out[3] = out[3] * std::exp(-fog * dlen * cn / d);
  pendingfrom(ctx, out);
  return 0;
}

// FIP and its old form share groundplane; the old form differs in offset units, far-field alpha
// and a read 1.1 times wider.
int opfillimgfip(PixelContext& ctx) { return groundplane(ctx, false); }
int opfillimgfipold(PixelContext& ctx) { return groundplane(ctx, true); }
