// Loading and saving slots by file type: recognises a file by its first bytes, parses the
// ';' assignments of a load specification, and hands the file to the BMP reader or a format
// loader; saves by the extension of the output name.
#include "image/slot_load.h"

#include <string>

#include "formats/img_probe.h"
#include "image/slot_bmp_read.h"
#include "image/slot_bmp_write.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/text_helpers.h"
#include "script/script_state.h"

namespace {

// From this script version on, an opaque image read under a plain 40-byte BMP header reads
// its alpha as 255.
constexpr double kVersionOpaque40 = 2.56673;
constexpr int kMacBinaryOffset = 128;

// The kind a file's first byte names. A layered image is named by its 4-byte signature when
// the caller can see it (the assignment path), else by its first byte.
ImgKind kindof(int c) {
  switch (c) {
    case 'B': return ImgKind::Bmp;
    case '8': return ImgKind::Psd;
    case 'G': return ImgKind::Gif;
    case 0x89: return ImgKind::Png;
    case 0xFF: return ImgKind::Jpeg;
    case 'R': return ImgKind::Avi;
    default: return ImgKind::None;
  }
}

// Reads the kind at the RD channel's position: the byte at 0, or at 128 behind a MacBinary
// header. With psdsig, a layered image needs its whole signature "8BPS" and BMP is not taken.
ImgKind probekind(int32_t& macbin, bool psdsig) {
  auto at = [psdsig](int c) {
    if (psdsig) {
      if (c == '8') {
        bool sig = rfgetc() == 'B' && rfgetc() == 'P' && rfgetc() == 'S';
        return sig ? ImgKind::Psd : ImgKind::None;
      }
      if (c == 'B') return ImgKind::None;
    }
    return kindof(c);
  };
  macbin = 0;
  ImgKind kind = at(rfgetc());
  if (kind != ImgKind::None) return kind;
  int64_t gap = kMacBinaryOffset - rfgetpos();
  if (gap <= 0) return ImgKind::None;
  kind = at(rfkipbytes(gap + 1));
  if (kind != ImgKind::None) macbin = kMacBinaryOffset;
  return kind;
}

std::string_view trimfield(std::string_view f) {
  while (!f.empty() && (f[0] == ' ' || f[0] == '\t' || f[0] == '\r' || f[0] == '\n'))
    f.remove_prefix(1);
  return f;
}

// The one place where a recognised kind other than BMP goes to its format loader. Kinds whose
// loader is not part of the program are refused as of no known kind.
int slotloadformat(ImgKind kind, int n, const char* spec) {
  (void)n;
  (void)spec;
  switch (kind) {
    default:
      return 2;
  }
}

}  // namespace

SlotLoadAssign slotparseassign(std::string_view spec, unsigned keys) {
  SlotLoadAssign a;
  std::string field;
  for (int i = 1; strgetfield(field, spec, i) == 0; i++) {
    std::string_view f = trimfield(field);
    if (strcmphead(f, "L") == 0) {
      a.HasL = true;
      a.L = strgettailint(f);
    } else if (strcmphead(f, "FR") == 0) {
      a.HasFR = true;
      a.FR = strgettailint(f);
    } else if ((keys & kAssignFP) && strcmphead(f, "FP") == 0) {
      a.HasFP = true;
      a.FP = strgettailnum(f);
    } else if ((keys & kAssignMC) && (strcmphead(f, "M") == 0 || strcmphead(f, "C") == 0)) {
      a.Mix = true;
    } else {
      conprintf("Unrecognized assignment: %s.\n", std::string(f).c_str());
    }
  }
  return a;
}

void slotloadfinish(int n, const char* spec, bool trans, ImgKind kind) {
  slotsetloadattrs(n, spec);
  int8_t& mode = g_slots.SlotAlphaMode[n];
  if (trans) {
    if (mode == 0) mode = 1;
  } else if (kind == ImgKind::Jpeg) {
    mode = 0;
  } else if (static_cast<double>(g_script.ScriptVersion) >= kVersionOpaque40 &&
             g_imginfo.BmpHeaderKind == 40 && g_imginfo.BmpCompression == 0 && mode == 1) {
    mode = 0;
  }
}

int slotload(int n, const char* spec, uint8_t flag, const char* dir) {
  (void)dir;  // archive members are extracted by the plug-in host, which this program lacks
  if (!slotnumok(n)) return slotrangeerror("Loading ");
  std::string file = spec, second;
  if (flag && strgetfield(second, spec, 1) == 0) {
    conprintf("(archive) ");
    strgetfield(file, spec, 0);
    if (rftryopen(file.c_str()) == 0) {
      int32_t macbin = 0;
      ImgKind kind = probekind(macbin, true);
      rfclose();
      if (kind != ImgKind::None) return slotloadformat(kind, n, spec);
    }
  }
  if (rfopen(file.c_str()) != 0) return -1;
  int32_t macbin = 0;
  ImgKind kind = probekind(macbin, false);
  if (kind == ImgKind::None) {
    rfclose();
    return 2;
  }
  if (kind != ImgKind::Bmp) {
    rfclose();
    return slotloadformat(kind, n, spec);
  }
  return slotbmpread(n, spec, file.c_str(), macbin);
}

int slotsave(const char* path, int n, int8_t trans) {
  if (!slotnumok(n) || !g_slots.SlotInUse[n]) return -2;
  return imgsave(path, g_slots.SlotWidth[n], g_slots.SlotHeight[n], g_slots.SlotPlaneR[n].get(),
                 g_slots.SlotPlaneG[n].get(), g_slots.SlotPlaneB[n].get(),
                 g_slots.SlotPlaneA[n].get(), trans);
}
