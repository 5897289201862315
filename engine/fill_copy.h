// Fill copies: a picture whose colour program only fills with an image that maps pixel for pixel
// onto the output (a conversion, say) takes its colours straight from the image's rows instead
// of running the program for every pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/pixel_context.h"
#include "image/slot_stream.h"

class FillCopy {
 public:
  // Looks at the program and the state frozen for the render (on the thread that renders):
  // true when some samples can be copied. xs and ys are the output coordinates the samples of
  // the render's columns and rows are evaluated at; vars and size are the variables and the
  // picture's size the render reads.
  bool build(std::span<const int32_t> xs, std::span<const int32_t> ys,
             std::span<const float> vars, const PictureSize& size);

  // The colour the pixel evaluators give sample (i, j), as they give it (0.5 to 255.5 per
  // channel): true when it was had from the image, false when the sample must be evaluated.
  // True when every sample of the render is copied (or, the last, evaluated to the same colour)
  // and every copied channel is a whole level: no sample can leave a dithering error then.
  bool wholeeverywhere() const { return whole_; }

  // The slot the samples are copied from, and the image row row i reads alone (-1: none).
  int slot() const { return slot_; }
  int32_t rowof(int64_t i) const { return rows_[static_cast<size_t>(i)]; }

  // The evaluated colour of channel value v as a copied sample gives it.
  float level(int v) const { return levels_[v]; }

  // Samples j0 .. j1 - 1 of row i straight to bytes, where every sample is copied
  // (wholeeverywhere): each channel through bytes[], the byte its level reduces to, and alpha
  // the byte of an opaque read.
  void rowbytes(int64_t i, int64_t j0, int64_t j1, const uint8_t bytes[256], uint8_t alpha,
                uint8_t* out) const {
    const int32_t sy = rows_[static_cast<size_t>(i)];
    slotwaitrow(slot_, sy);
    const size_t at = static_cast<size_t>(sy) * width_;
    const uint8_t *r = r_ + at, *g = g_ + at, *b = b_ + at;
    for (int64_t j = j0; j < j1; ++j, out += 4) {
      const size_t sx = static_cast<size_t>(cols_[static_cast<size_t>(j)]);
      out[0] = bytes[r[sx]];
      out[1] = bytes[g[sx]];
      out[2] = bytes[b[sx]];
      out[3] = alpha;
    }
  }

  bool colour(int64_t i, int64_t j, float out[4]) const {
    const int32_t sx = cols_[static_cast<size_t>(j)], sy = rows_[static_cast<size_t>(i)];
    if ((sx | sy) < 0) return false;
    slotwaitrow(slot_, sy);
    const size_t at = static_cast<size_t>(sx) + static_cast<size_t>(sy) * width_;
    const uint8_t a = a_ != nullptr ? a_[at] : auniform_;
    if (alphamode_ > 0 ? a != 255 : (alphamode_ < 0 && a != 0)) return false;
    out[0] = levels_[r_[at]];
    out[1] = levels_[g_[at]];
    out[2] = levels_[b_[at]];
    out[3] = 255.5f;
    return true;
  }

 private:
  std::vector<int32_t> cols_, rows_;  // the image column (row) a sample reads alone, or -1
  size_t width_ = 0;
  int slot_ = 0;  // the slot read (slot 0 may still be loading)
  const uint8_t *r_ = nullptr, *g_ = nullptr, *b_ = nullptr;
  const uint8_t* a_ = nullptr;  // null when the alpha plane is uniform: auniform_ everywhere
  uint8_t auniform_ = 0;
  float levels_[256] = {};  // the evaluated colour of each value read
  int alphamode_ = 0;
  bool whole_ = false;  // as the image's reads apply it: 0 opaque, > 0 stored, < 0 inverted
};
