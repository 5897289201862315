// JPEG options and marker store: quality, sampling and marker flags, and the saved segments.
#include "formats/jpeg/jpeg_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "platform/console.h"
#include "platform/state_reset.h"

JpgOptions g_jpgopts;
JpgMarkerStore g_jpgmarkers;

namespace {

// Each exit handler is registered with atexit at most once, however often its installer is called.
bool g_markersexitset = false;
bool g_bufexitset = false;
LUMI_STATE_RESET("g_jpgopts g_jpgmarkers", jpgoptionsreset);
LUMI_STATE_KEPT("g_markersexitset g_bufexitset", "each exit handler is installed once");

bool issamplingdigit(char c) { return c == '1' || c == '2' || c == '4'; }

}  // namespace

void jpgoptionsreset() {
  g_jpgopts = JpgOptions{};
  jpgmarkersfree();
}

void jpgoptionsrunstart() {
  jpgsetquality(94);
  jpgsetsampling("1x1");
  jpgsetmarkerflags(0);
}

int32_t jpgsetmarkerflags(int32_t flags) {
  // Only the low byte is kept: 0x1FF stores as 0xFF, which reads back as -1 in the signed field.
  g_jpgopts.MarkerFlags = static_cast<int8_t>(static_cast<uint8_t>(flags & 0xFF));
  return 0;
}

int32_t jpgsetquality(int32_t quality) {
  g_jpgopts.Quality = quality;
  return 0;
}

int32_t jpgsetsampling(const char* text) {
  const char* t = text ? text : "";
  // Only look at t[1] and t[2] when the earlier characters exist.
  const char c0 = t[0];
  // Reading stops at the first NUL, so a short text like "2" never reads past its end and fails
  // the checks below.
  const char c1 = c0 ? t[1] : 0;
  const char c2 = c1 ? t[2] : 0;
  if (!issamplingdigit(c0) || (c1 != 'x' && c1 != 'X') || !issamplingdigit(c2)) {
    conprintf("Illegal JPEG sample %c%c%c. \n", c0, c1, c2);
    return -1;
  }
  // Anything after the three characters is refused: "2x1x" fails here.
  if (t[3] != 0) {
    conprintf("Illegal JPEG sample %s. \n", t);
    return -1;
  }
  if (c0 == '4' && c2 == '4') {
    conprintf("Illegal JPEG sampling mode 4x4. \n");
    return -1;
  }
  // "2x1" gives SamplingH 2 and SamplingV 1.
  g_jpgopts.SamplingH = c0 - '0';
  g_jpgopts.SamplingV = c2 - '0';
  return 0;
}

bool jpgsetsamplefactors(jpeg_compress_struct* cinfo, const char* text) {
  const char* arg = text ? text : "";
  // Every component is set: once the list runs out, the remaining components get 1x1, so "2x2"
  // sets the first to 2x2 and all others to 1x1.
  for (int ci = 0; ci < MAX_COMPONENTS; ci++) {
    if (*arg) {
      int h = 0, v = 0;
      // ch2 starts as ',' so that a last pair with no trailing comma passes: sscanf returns 3 and
      // leaves ch2 unchanged.
      char ch1 = 0, ch2 = ',';
      if (std::sscanf(arg, "%d%c%d%c", &h, &ch1, &v, &ch2) < 3) return false;
      if ((ch1 != 'x' && ch1 != 'X') || ch2 != ',') return false;
      if (h <= 0 || h > 4 || v <= 0 || v > 4) {
        std::fputs("JPEG sampling factors must be 1..4\n", stderr);
        return false;
      }
      cinfo->comp_info[ci].h_samp_factor = h;
      cinfo->comp_info[ci].v_samp_factor = v;
      // Steps past the next comma, or to the end of the text, which sends the remaining components
      // to the 1x1 branch.
      while (*arg && *arg++ != ',') {
      }
    } else {
      cinfo->comp_info[ci].h_samp_factor = 1;
      cinfo->comp_info[ci].v_samp_factor = 1;
    }
  }
  return true;
}

int32_t jpgmarkeralloc(int32_t size, int32_t code) {
  JpgMarkerStore& s = g_jpgmarkers;
  // A full store or a negative size returns -1 without printing anything.
  if (s.Count >= JPG_MARKER_MAX || size < 0) return -1;
  const int32_t index = s.Count;
  s.Recent = index;
  conprintf("CmtMem %d: type %02X  %ld bytes (%04X).\n", index, code, static_cast<long>(size),
            size);
  JpgMarkerBlock& b = s.Blocks[index];
  b.Code = code;
  b.Size = size;
  // The 16 extra bytes are zeroed below, so the byte after the payload is always 0.
  b.Data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 16]);
  if (!b.Data) {
    conprintf("Cannot allocate comment memory %d, %ld bytes.\n", index, static_cast<long>(size));
    // Count is not increased on failure, so the next call reuses this slot.
    b.Size = 0;
    return -1;
  }
  std::memset(b.Data.get(), 0, static_cast<size_t>(size) + 16);
  s.Count++;
  return index;
}

int32_t jpgmarkercount() { return g_jpgmarkers.Count; }

int32_t jpgmarkersize(int32_t index) {
  if (index < 0 || index >= g_jpgmarkers.Count) return 0;
  return g_jpgmarkers.Blocks[index].Size;
}

int32_t jpgmarkertype(int32_t index) {
  if (index < 0 || index >= g_jpgmarkers.Count) return 0;
  return g_jpgmarkers.Blocks[index].Code;
}

uint8_t* jpgmarkerdata(int32_t index) {
  if (index < 0 || index >= g_jpgmarkers.Count) return nullptr;
  return g_jpgmarkers.Blocks[index].Data.get();
}

void jpgmarkersfree() {
  JpgMarkerStore& s = g_jpgmarkers;
  // Every slot is cleared, not only the first Count, so no block keeps its data.
  for (int i = JPG_MARKER_MAX - 1; i >= 0; i--) {
    s.Blocks[i].Data.reset();
    s.Blocks[i].Size = 0;
    s.Blocks[i].Code = 0;
  }
  s.Count = 0;
  s.Recent = 0;
}

int32_t jpgmarkersatexit() {
  if (!g_markersexitset) {
    g_markersexitset = true;
    std::atexit(jpgmarkersfree);
  }
  return 0;
}

// Registered by jpgbufatexit, so it must stay callable with no arguments.
void jpgbuffree() {
  // The module keeps no scratch buffer between calls: the EXIF editor works on the stored
  // blocks themselves. The hook stays so that its callers keep one shape.
}

void jpgbufatexit() {
  if (!g_bufexitset) {
    g_bufexitset = true;
    std::atexit(jpgbuffree);
  }
}
