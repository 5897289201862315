// Projected image planes: an image laid on a plane in space (FIPS, FIPST) or on a tilted
// ground plane (FIP), sampled with the footprint of each pixel's projected corners.
//
// The plane lives in the level (RenderLevel::plane): 0-2 X axis, 3-5 Y axis, 6-8 normal, 9-11
// centre in level units, 12 viewer distance, 13 the FIPSR value, 14-15 magnification.
#pragma once

#include "engine/pixel_context.h"

int opplanesetxaxis(PixelContext& ctx);   // FIPSVX x, y, z
int opplanesetyaxis(PixelContext& ctx);   // FIPSVY x, y, z
int opplanesetnormal(PixelContext& ctx);  // FIPSVZ x, y, z
int opplanesetcentre(PixelContext& ctx);  // FIPSC x, y, z
int opplanesetfipsr(PixelContext& ctx);   // FIPSR v
int opplanesetmag(PixelContext& ctx);     // FIPSM m
int opplanesetmagx(PixelContext& ctx);    // FIPSMX m
int opplanesetmagy(PixelContext& ctx);    // FIPSMY m

int opfillimgplane(PixelContext& ctx);    // FIPS, FIPST s, t, c: t 1 shows the back side too
int opfillimgfip(PixelContext& ctx);      // FIP s, a, b, c, d
int opfillimgfipold(PixelContext& ctx);   // FIP of old scripts: the older scaling
