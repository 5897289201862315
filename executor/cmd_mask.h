// Mask and flood-fill commands: the processing area, the fill tolerance and width, the flood
// fill of the last written slot, and the area mask grown, locked and turned into a matte.
//
// The target is the slot written last (LastImageSlot), the reference the slot named last by
// FA or MO (CurrentSlot). Failures end the script through the error reporter.
#pragma once

#include <cstdint>

struct MaskCommandState {
  // x0, y0, x1, y1 inclusive; 0, 0, -1, -1 (no area) at every run start.
  int32_t ProcessArea[4] = {0, 0, -1, -1};
};

extern MaskCommandState g_maskcmd;

// Run start: no processing area.
void cmdmaskreset();

int cmdpa();   // PA x0,y0 - x1,y1
int cmdpar();  // PAR
int cmdpl();   // PL tolerance
int cmdpr();   // PR width
int cmdbp();   // BP x,y: flood fill
int cmdppfill();  // PP x,y of old scripts: the flood fill of BP with its own failure text
int cmdos();   // OS [passes]: grow and lock the area mask
int cmdal();   // AL: normalise the mask by its maximum
int cmdml();   // ML t: threshold the mask
int cmdaf();   // AF: two display pages (old scripts: local normalisation of the mask)
