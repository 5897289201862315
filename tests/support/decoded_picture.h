// The still-picture loaders fill a decoded-picture record; the tests keep a picture's size and
// alpha flag in variables of their own. loadinto calls a loader with the record and hands its
// fields to those variables.
#pragma once

#include <cstdint>

#include "formats/planes.h"

// The record starts from the variables' values, so that a field the loader does not report
// keeps what the variable held, as it did when the loader wrote the variables directly.
template <typename Loader>
int32_t loadinto(Loader load, const char* path, int32_t* width, int32_t* height, PlaneBuf* r,
                 PlaneBuf* g, PlaneBuf* b, PlaneBuf* a, uint8_t* inuse, uint8_t* alpha) {
  DecodedPicture pic{*width, *height, *alpha};
  const int32_t rc = load(path, PlaneTargets{r, g, b, a, inuse}, pic);
  *width = pic.Width;
  *height = pic.Height;
  *alpha = pic.Alpha;
  return rc;
}
