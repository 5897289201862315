// Built-in image-slot functions: the $ values that look into the slots (pixels under the image
// and reference cursors, attributes, backgrounds, sizes, plane statistics, colour borders).
//
// The evaluator's name matching calls these once the whole name is consumed; each reads what
// follows the name (a slot number written as digits, a fraction or a tolerance in
// parentheses), stores the value and returns 0, or a negative code after printing why:
// -3 a slot number outside 0..255, -2 too many digits, -1 the input ended after a name that
// needs more or a ')' is missing.
#pragma once

#include <cstdint>

// The two cursors the script's assignments set (always within the slot range for the slot).
struct SlotCursors {
  int32_t ImgCursorSlot = 0;
  int32_t ImgCursorX = 0;
  int32_t ImgCursorY = 0;
  int32_t RefCursorSlot = 0;
  int32_t RefCursorX = 0;
  int32_t RefCursorY = 0;
};

extern SlotCursors g_slotcursor;
// Puts the state back as the program starts with it (tests start from here).
void slotcursorreset();
// The script's assignments move a cursor (ref: the reference cursor, else the image cursor):
// which is 'i' or 'n' for its slot (the caller has checked v against the slot range), 'x' or
// 'y' for its position.
void slotcursormove(bool ref, int which, int32_t v);

// Channel letters: 'r', 'g', 'b', and 't' or 'a' for alpha. The older forms of the pixel
// values and the backgrounds without a slot number read the input image's stand-in colour and
// mark the run as reading the input image (ScriptReadsImage of the run facts).

// $ir $ig $ib $it $ia: the channel under the image cursor.
int slotfnimagepixel(int channel, float* out);
// $ie: 1 when the slot is in use.
int slotfnimageinuse(float* out);
// $ii $in: the image cursor's slot; $ix $iy ('x' or 'y'): its position.
int slotfnimageslot(float* out);
int slotfnimagepos(int axis, float* out);
// $rr $rg $rb $rt $ra, $re, $ri (reads a slot number), $rn (reads none), $rx $ry.
int slotfnrefpixel(int channel, float* out);
int slotfnrefinuse(float* out);
int slotfnrefslot(bool readsnumber, float* out);
int slotfnrefpos(int axis, float* out);

// Slot attributes, by their name after "$i" (image cursor's slot by default) or "$r"
// (reference cursor's slot): "dly", "op", "psx", "psy", "sx", "sy", "vis", "bm", "bla",
// "bld", "bli", "blr" (the reference cursor has "dly", "psx", "psy", "sx", "sy").
enum class SlotAttr { Dly, Op, Psx, Psy, Sx, Sy, Vis, Bm, Bla, Bld, Bli, Blr };
int slotfnattr(SlotAttr attr, bool ref, float* out);
// $lnl: the characters of the slot's layer name.
int slotfnlayernamelen(float* out);
// $br $bg $bb $bt $ba: a slot's background, or without a number the input's stand-in colour.
int slotfnbackground(int channel, float* out);
// $x $y ('x' or 'y'): a slot's size, or without a number the output size.
int slotfnsize(int axis, float* out);
// $maxr..., $minr..., $sumr..., $avrr..., $hstr...; $maxi.
int slotfnmax(int channel, float* out);
int slotfnmaxi(float* out);
int slotfnmin(int channel, float* out);
int slotfnsum(int channel, float* out);
int slotfnavr(int channel, float* out);
int slotfnhist(int channel, float* out);
// $icbl $icbr $icbt $icbb ('l', 'r', 't', 'b'): the next colour border from the cursor.
int slotfnborder(int direction, float* out);
