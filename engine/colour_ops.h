// Colour and mask operations: the colour arithmetic of the per-pixel program.
#pragma once

#include <cstdint>

#include "engine/pixel_context.h"

// b + (a - b) limited to -|c - b| .. +|c - b|.
float oplimitrange(float a, float b, float c);

int opsetbasecolor(PixelContext& ctx);       // BL R, G, B
int opsetbackground(PixelContext& ctx);      // BC R, G, B (-1 above level 0)
int opaddcolor(PixelContext& ctx);           // BU
int opmulcolor(PixelContext& ctx);           // CC
int opabsdiff(PixelContext& ctx);            // AD
int oplimitupper(PixelContext& ctx);         // LL
int oplimitlower(PixelContext& ctx);         // LB
int opthreshold(PixelContext& ctx);          // TH
int opnegate(PixelContext& ctx);             // NI
int opcolorize(PixelContext& ctx);           // UC
int opcolorex(PixelContext& ctx);            // EX
int opwhitelevel(PixelContext& ctx);         // WL, AWL
int opposterize(PixelContext& ctx);          // PQ
int opresetalpha(PixelContext& ctx);         // RT
int opalphafromcolor(PixelContext& ctx);     // AT
int opdivpending(PixelContext& ctx);         // WLM
int opmulpending(PixelContext& ctx);         // MM
int opdiffmask(PixelContext& ctx);           // DM limit
int opmaskalpha(PixelContext& ctx);          // PM
int opmaskalphainv(PixelContext& ctx);       // NM, RM
int opmaskalphainvkeep(PixelContext& ctx);   // OW
int opremovecolor(PixelContext& ctx);        // RD R, G, B, d
int opextractcolor(PixelContext& ctx);       // ED R, G, B, d
int opexcludecolor(PixelContext& ctx);       // IED R, G, B, d
int opscalepending(PixelContext& ctx);       // CD a
int opscalependingold(PixelContext& ctx);    // CD a of old scripts: alpha stays positive
int opsettransparency(PixelContext& ctx);    // TE n, m: slot alpha mode or the level's flag
