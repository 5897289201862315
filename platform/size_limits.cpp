// Picture size limits and their one refusal message.
#include "platform/size_limits.h"

#include "platform/console.h"

// Sides are tested first, so the product is only taken of sides of at most 65535. For example,
// 65535 x 65535 passes the sides but, with planes, is refused at 4294836225 pixels.
bool sizefits(int64_t w, int64_t h, bool planes) {
  if (w > kPictureMaxSide || h > kPictureMaxSide) return false;
  if (!planes || w <= 0 || h <= 0) return true;
  return w * h <= kPictureMaxPixels;
}

// Prints the refusal through conerror; it does not test the size itself.
void sizerefuse(const char* what, int64_t w, int64_t h) {
  conerror("%s of %lld x %lld pixels is refused: the limit is %lld pixels a side and %lld pixels "
           "in all\n",
           what, static_cast<long long>(w), static_cast<long long>(h),
           static_cast<long long>(kPictureMaxSide), static_cast<long long>(kPictureMaxPixels));
}
