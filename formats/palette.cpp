// Palette builder: the output colour table shared by the BMP, PSD and PNG writers, and the
// colour table of the image file being read.
#include "formats/palette.h"
#include "platform/state_reset.h"

#include <utility>

// One global palette serves every writer and reader; the whole state is reset to its defaults as
// one value.
PaletteState g_palette;
LUMI_STATE_RESET("g_palette", [] { g_palette = PaletteState{}; });

namespace {

// Only R, G and B are compared; the fourth byte of an entry is ignored.
bool entryis(int i, int r, int g, int b) {
  const uint8_t* e = g_palette.PaletteTable[i];
  return e[0] == r && e[1] == g && e[2] == b;
}

// All four bytes move together, so the spare byte follows its colour.
void swapentries(int i, int j) {
  for (int c = 0; c < 4; c++) std::swap(g_palette.PaletteTable[i][c], g_palette.PaletteTable[j][c]);
}

// Sets R, G and B of all 256 entries, whatever the count; the fourth byte is left unchanged.
void setramp() {
  for (int i = 0; i < kPaletteSize; i++) {
    g_palette.PaletteTable[i][0] = static_cast<uint8_t>(i);
    g_palette.PaletteTable[i][1] = static_cast<uint8_t>(i);
    g_palette.PaletteTable[i][2] = static_cast<uint8_t>(i);
  }
}

}  // namespace

void palclear() {
  g_palette.PaletteCount = 0;
  g_palette.PaletteGrey = 0;
  setramp();
}

void palsetgrey() {
  g_palette.PaletteCount = kPaletteSize;
  g_palette.PaletteGrey = 255;
  setramp();
}

// Linear search, so a colour already present returns its first index and nothing is added. For
// example, on an empty table (10, 20, 30) gets 0, and again 0. After palsetgrey the table is full,
// so only greys are found.
int paladd(int r, int g, int b) {
  int count = g_palette.PaletteCount;
  for (int i = 0; i < count; i++)
    if (entryis(i, r, g, b)) return i;
  if (count >= kPaletteSize) return -1;
  g_palette.PaletteTable[count][0] = static_cast<uint8_t>(r);
  g_palette.PaletteTable[count][1] = static_cast<uint8_t>(g);
  g_palette.PaletteTable[count][2] = static_cast<uint8_t>(b);
  g_palette.PaletteCount = count + 1;
  return count;
}

// On the grey ramp, entry i is (i, i, i), so the index is r itself with no search.
int palfind(int r, int g, int b) {
  if (g_palette.PaletteGrey) return (r == g && g == b) ? r : -1;
  for (int i = 0; i < g_palette.PaletteCount; i++)
    if (entryis(i, r, g, b)) return i;
  return -1;
}

int palcount() { return g_palette.PaletteCount; }

// Stops at the first entry in use whose three channels differ.
int palchkgrey() {
  for (int i = 0; i < g_palette.PaletteCount; i++) {
    const uint8_t* e = g_palette.PaletteTable[i];
    if (e[0] != e[1] || e[1] != e[2]) return 0;
  }
  return -1;
}

// Black is swapped into entry 0 first, then white into the last entry in use. For example, [white,
// red, black] becomes [black, red, white] after the first swap, and the white step then finds
// white already last.
int palsortbw() {
  int count = g_palette.PaletteCount;
  if (count > 0 && !entryis(0, 0, 0, 0)) {
    for (int i = 1; i < count; i++)
      if (entryis(i, 0, 0, 0)) {
        swapentries(0, i);
        break;
      }
  }
  int last = count - 1;
  if (last >= 0 && !entryis(last, 255, 255, 255)) {
    for (int i = 0; i < last; i++)
      if (entryis(i, 255, 255, 255)) {
        swapentries(i, last);
        break;
      }
  }
  return -1;
}
