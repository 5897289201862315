// Image planes as the codecs read and write them: one 8-bit plane per channel R, G, B, A of
// width x height + 16 bytes (pixel (x, y) at x + y * width, top row first). The 16 bytes behind
// the last pixel belong to the plane so that whole-plane operations may run over them; pixel
// access never reaches them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/size_limits.h"

constexpr int kPlanePad = 16;  // bytes behind the last pixel of every plane
// Limits on the image size a plane holds, whatever a file asks for: each side up to 65535
// pixels and at most 2^28 pixels in all (four planes of 256 MB), so that plane sizes and pixel
// offsets never overflow 32 bits and a hostile header cannot exhaust memory.
constexpr int64_t kPlaneMaxSide = kPictureMaxSide;
constexpr int64_t kPlaneMaxPixels = kPictureMaxPixels;

// One 8-bit plane.
using PlaneBuf = std::unique_ptr<uint8_t[]>;

// Bytes of one plane for a w x h image (w x h + 16), or -1 when w or h is negative or the
// image exceeds the limits.
int64_t planebytes(int64_t w, int64_t h);
// A plane of that many bytes, or nullptr when it cannot be allocated.
PlaneBuf planealloc(int64_t bytes);

// The planes a loader decodes into: the caller's own (a slot's, or the work planes), which the
// loader frees and replaces, and the caller's flag that says all four exist (0 while they are
// being replaced, 255 after).
struct PlaneTargets {
  PlaneBuf* R = nullptr;
  PlaneBuf* G = nullptr;
  PlaneBuf* B = nullptr;
  PlaneBuf* A = nullptr;
  uint8_t* InUse = nullptr;
};

// What a loader reports of the picture it decoded. A loader writes only what it learned: a
// field it never reached keeps the value the caller gave it.
struct DecodedPicture {
  int32_t Width = 0;   // size of the planes installed
  int32_t Height = 0;
  uint8_t Alpha = 0;   // 255 when some pixel is not opaque
  // Animations: the image's place on the screen and the delay before the next, in ms.
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t DelayMs = 0;
};

// Transparency flag of the savers: bit 7 set lets the alpha plane decide.
constexpr int8_t TRANS_AUTO = -1;

// The AND and the OR of count alpha values (255 and 0 for none). The alpha plane asks for
// transparency unless every value is 255 (AND 255) or every one is 0 (OR 0).
struct AlphaBits {
  int andv = 255;
  int orv = 0;
  bool mixed() const { return andv != 255 && orv != 0; }
};
AlphaBits transscan(const uint8_t* a, int64_t count);

// Resolves TRANS_AUTO: 1 unless every alpha value is 255 or every one is 0 (then 0); any other
// flag is returned as it is.
int8_t transresolve(int8_t trans, const uint8_t* a, int32_t w, int32_t h);
