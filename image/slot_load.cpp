// Loading and saving slots by file type: recognises a file by its first bytes, parses the
// ';' assignments of a load specification, and hands the file to the BMP reader or a format
// loader; saves by the extension of the output name.
#include "image/slot_load.h"

#include <cstring>
#include <string>

#include "formats/format_table.h"
#include "formats/gif/gif_read.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/palette.h"
#include "formats/png/png_io.h"
#include "formats/psd/psd_read.h"
#include "formats/spi/spi_host.h"
#include "image/slot_bmp_read.h"
#include "image/slot_bmp_write.h"
#include "image/slot_spi.h"
#include "image/slot_stream.h"
#include "image/slot_table.h"
#include "movie/avi_load.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"

namespace {

// What the last slotload read its file as.
struct SlotLoadRead {
  std::string File;
  bool Known = false;
  ImgKind Kind = ImgKind::None;
};
SlotLoadRead g_slotloadread;
LUMI_STATE_RESET("g_slotloadread", [] { g_slotloadread = SlotLoadRead{}; });

void readas(const std::string& file, ImgKind kind) {
  g_slotloadread.File = file;
  g_slotloadread.Known = true;
  g_slotloadread.Kind = kind;
}

constexpr int kMacBinaryOffset = 128;

// The kind a file's first byte names. A layered image is named by its 4-byte signature when
// the caller can see it (the assignment path), else by its first byte.
ImgKind kindof(int c) {
  const FormatRow* row = formatbylead(c);
  return row ? row->Kind : ImgKind::None;
}

// Reads the kind at the RD channel's position by the probe's rule: the byte at 0, or at 128
// behind a MacBinary header. With psdsig, a layered image needs its whole signature "8BPS" and
// BMP is not taken.
ImgKind probekind(int32_t& macbin, bool psdsig) {
  if (!psdsig) return kindof(imgleadbyte(macbin));
  auto at = [](int c) {
    if (c == '8') {
      bool sig = rfgetc() == 'B' && rfgetc() == 'P' && rfgetc() == 'S';
      return sig ? ImgKind::Psd : ImgKind::None;
    }
    return c == 'B' ? ImgKind::None : kindof(c);
  };
  macbin = 0;
  int first = rfgetc();
  ImgKind kind = at(first);
  if (kind != ImgKind::None) return kind;
  // A BMP begins with 'B' (a MacBinary header never does): its byte 128 is pixel data, and a
  // white pixel there must not make it a JPEG. It is left to the reader that takes BMP.
  if (first == 'B') return ImgKind::None;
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

// The file of a specification: its first ';' field.
std::string specfile(const char* spec) {
  std::string file;
  if (strgetfield(file, spec, 0) != 0) file.clear();
  return file;
}

// Slot n's planes and in-use flag, for a loader to replace.
PlaneTargets planetargets(int n) {
  return {&g_slots.SlotPlaneR[n], &g_slots.SlotPlaneG[n], &g_slots.SlotPlaneB[n],
          &g_slots.SlotPlaneA[n], &g_slots.SlotInUse[n]};
}

// The same for a loader that runs now: the slot is written from here on, whether the load
// works or not.
PlaneTargets slottargets(int n) {
  slotstatclear(n);
  return planetargets(n);
}

// Installs the size a format loader reported into slot n's table entry.
void installsize(int n, const DecodedPicture& p) {
  g_slots.SlotWidth[n] = p.Width;
  g_slots.SlotHeight[n] = p.Height;
}

// A failed format load leaves the slot as the module left it. When the module replaced the
// planes, the slot's size must describe the new ones (the modules report their size even on
// failure) so that no reader runs past them; a slot left without all four planes is empty.
int loadfailed(int n, const uint8_t* oldplane, const DecodedPicture& p, bool assigned,
               const char* loader, int rc) {
  if (g_slots.SlotPlaneR[n].get() != oldplane) installsize(n, p);
  if (!(g_slots.SlotPlaneR[n] && g_slots.SlotPlaneG[n] && g_slots.SlotPlaneB[n] &&
        g_slots.SlotPlaneA[n]))
    g_slots.SlotInUse[n] = 0;
  if (assigned) conprintf("%s Err(%d).\n", loader, rc);
  return rc;
}

int loadgifinto(int n, const char* spec, bool assigned, const LoadRules& rules) {
  SlotLoadAssign a = slotparseassign(spec, kAssignMC);
  int image = 0;
  if (a.HasL) image = a.L;
  if (a.HasFR) image = a.FR + 1;
  // As recorded unless "M" or "C" asks for the composite; never without an image named.
  int asrecorded = (image != 0 && !a.Mix) ? 1 : 0;
  std::string file = specfile(spec);
  if (assigned) {
    conprintf("Assigned file: %s", file.c_str());
    if (a.HasL || a.HasFR) conprintf(", Layer %d", image);
    if (a.Mix) conprintf(" (mix)");
    conprintf(".\n");
  }
  DecodedPicture p;
  const uint8_t* old = g_slots.SlotPlaneR[n].get();
  int rc = loadgif(file.c_str(), image, asrecorded, rules.ScriptVersion, slottargets(n), p);
  if (rc != 0) return loadfailed(n, old, p, assigned, "loadgif", rc);
  installsize(n, p);
  slotloadfinish(n, spec, p.Alpha != 0, ImgKind::Gif, rules.ScriptVersion);
  g_slots.SlotPosX[n] = p.Left;
  g_slots.SlotPosY[n] = p.Top;
  g_slots.SlotFrameDelay[n] = p.DelayMs;
  return 0;
}

// PNG and JPEG take the assignments without effect; the assignment path prints them as it
// does for an animation, with the run counter as the number when none is written.
int loadstillinto(int n, const char* spec, bool assigned, ImgKind kind, const LoadRules& rules) {
  SlotLoadAssign a = slotparseassign(spec, kAssignMC);
  std::string file = specfile(spec);
  if (assigned) {
    conprintf("Assigned file: %s", file.c_str());
    if (kind == ImgKind::Png) {
      int number = rules.Counter;
      if (a.HasL) number = a.L;
      if (a.HasFR) number = a.FR + 1;
      if (a.HasL || a.HasFR) conprintf(", Layer %d", number);
      if (a.Mix) conprintf(" (mix)");
    }
    conprintf(".\n");
  }
  DecodedPicture p;
  const uint8_t* old = g_slots.SlotPlaneR[n].get();
  auto loader = kind == ImgKind::Png ? loadpng : loadjpg;
  int rc = loader(file.c_str(), slottargets(n), p);
  if (rc != 0) return loadfailed(n, old, p, assigned, kind == ImgKind::Png ? "loadpng" : "loadjpg", rc);
  installsize(n, p);
  slotloadfinish(n, spec, p.Alpha != 0, kind, rules.ScriptVersion);
  return 0;
}

// Movies: the frame is "L" n - 1 or "FR" n, else the run counter; "FP", "M" and "C" are taken
// without effect. The slot's frame delay is the movie's frame time.
int loadaviinto(int n, const char* spec, bool assigned, const LoadRules& rules) {
  SlotLoadAssign a = slotparseassign(spec, kAssignFP | kAssignMC);
  int32_t frame = rules.Counter;
  if (a.HasL) frame = a.L - 1;
  if (a.HasFR) frame = a.FR;
  std::string file = specfile(spec);
  if (assigned) {
    conprintf("Assigned file: %s", file.c_str());
    if (a.HasL || a.HasFR) conprintf(", Frame %d", static_cast<int>(frame));
    if (a.HasFP) conprintf(" (%g fps)", static_cast<double>(a.FP == 0.0f ? 4.0f : a.FP));
    conprintf(".\n");
  }
  DecodedPicture p;
  const uint8_t* old = g_slots.SlotPlaneR[n].get();
  int rc = aviframememload(file.c_str(), frame, rules.ScriptVersion, slottargets(n), p, nullptr,
                           rules.MoviePastEnd);
  // The frame's colour table is the image palette of the file read last.
  static_assert(sizeof g_palette.ImgPalette == sizeof g_aviload.ImgPalette);
  std::memcpy(g_palette.ImgPalette, g_aviload.ImgPalette, sizeof g_palette.ImgPalette);
  if (rc != 0) return loadfailed(n, old, p, assigned, "aviframememload", rc);
  installsize(n, p);
  slotloadfinish(n, spec, p.Alpha != 0, ImgKind::Avi, rules.ScriptVersion);
  g_slots.SlotFrameDelay[n] = p.DelayMs;
  return 0;
}

// A layered image: its merged picture, or with "L" n (or "FR" n - 1) one layer with its name,
// position, opacity, flags and blend key. The loader reports what it read and any failure
// itself, whichever way it was reached.
int loadpsdinto(int n, const char* spec, const LoadRules& rules) {
  SlotLoadAssign a = slotparseassign(spec, kAssignFP | kAssignMC);
  int layer = 0;
  if (a.HasL) layer = a.L;
  if (a.HasFR) layer = a.FR + 1;
  std::string file = specfile(spec);
  conprintf("Assigned file: %s", file.c_str());
  if (layer != 0) conprintf(", Layer %d", layer);
  DecodedPicture p;
  const uint8_t* old = g_slots.SlotPlaneR[n].get();
  PsdReadOptions opt;
  opt.ScriptVersion = rules.ScriptVersion;
  opt.ImgPalette = g_palette.ImgPalette;
  if (layer == 0) {
    // The merged reader leaves the in-use flag: the slot is in use once the picture is whole.
    PlaneTargets to = slottargets(n);
    to.InUse = nullptr;
    int rc = psdplanememload(file.c_str(), opt, to, p);
    if (rc != 0) return loadfailed(n, old, p, true, "psdplanememload", rc);
    g_slots.SlotInUse[n] = 255;
    installsize(n, p);
    slotloadfinish(n, spec, p.Alpha != 0, ImgKind::Psd, rules.ScriptVersion);
    return 0;
  }
  PsdLayerFacts facts;
  int rc = psdlayermemload(file.c_str(), layer, opt, slottargets(n), p, facts);
  if (rc != 0) return loadfailed(n, old, p, true, "psdlayermemload", rc);
  installsize(n, p);
  slotloadfinish(n, spec, p.Alpha != 0, ImgKind::Psd, rules.ScriptVersion);
  g_slots.SlotPosX[n] = p.Left;
  g_slots.SlotPosY[n] = p.Top;
  g_slots.SlotOpacity[n] = facts.Opacity;
  g_slots.SlotLayerFlags[n] = facts.Flags;
  g_slots.SlotBlendKey[n] = facts.Blend;
  std::memcpy(g_slots.SlotLayerName[n], facts.Name, sizeof g_slots.SlotLayerName[n]);
  g_slots.SlotLayerName[n][kSlotLayerNameSize - 1] = '\0';
  return 0;
}

// The one place where a recognised kind other than BMP goes to its format loader. Kinds whose
// loader is not part of the program are refused as of no known kind.
int slotloadformat(ImgKind kind, int n, const char* spec, bool assigned, const LoadRules& rules) {
  if (!slotnumok(n)) return slotrangeerror("Loading ");
  slotinit();
  switch (kind) {
    case ImgKind::Psd: return loadpsdinto(n, spec, rules);
    case ImgKind::Gif: return loadgifinto(n, spec, assigned, rules);
    case ImgKind::Png:
    case ImgKind::Jpeg: return loadstillinto(n, spec, assigned, kind, rules);
    case ImgKind::Avi: return loadaviinto(n, spec, assigned, rules);
    default: return 2;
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

void slotloadfinish(int n, const char* spec, bool trans, ImgKind kind, float scriptversion) {
  slotsetloadattrs(n, spec);
  int8_t& mode = g_slots.SlotAlphaMode[n];
  if (trans) {
    if (mode == 0) mode = 1;
  } else if (kind == ImgKind::Jpeg) {
    mode = 0;
  } else if (static_cast<double>(scriptversion) >= kVersionOpaque40 &&
             g_imginfo.BmpHeaderKind == 40 && g_imginfo.BmpCompression == 0 && mode == 1) {
    mode = 0;
  }
}

PlaneTargets slotloadtargets(int n) { return planetargets(n); }

void slotloadinstall(int n, const char* spec, int32_t w, int32_t h, bool trans, ImgKind kind,
                     float scriptversion) {
  g_slots.SlotWidth[n] = w;
  g_slots.SlotHeight[n] = h;
  slotloadfinish(n, spec, trans, kind, scriptversion);
}

int slotload(int n, const char* spec, uint8_t flag, const char* dir, const LoadRules& rules) {
  slotwaitwhole();
  g_slotloadread = SlotLoadRead{};
  if (!slotnumok(n)) return slotrangeerror("Loading ");
  std::string file = spec, second;
  if (flag && strgetfield(second, spec, 1) == 0) {
    conprintf("(archive) ");
    strgetfield(file, spec, 0);
    ImgKind kind = ImgKind::None;
    if (rftryopen(file.c_str()) == 0) {
      RfCloseGuard closer;  // the format loaders open the file themselves
      int32_t macbin = 0;
      kind = probekind(macbin, true);
    }
    if (kind != ImgKind::None) {
      readas(file, kind);
      return slotloadformat(kind, n, spec, true, rules);
    }
  }
  // A plug-in that accepts the file reads it, also when it is an archive the picture is in.
  if (g_spi.SpiCount > 0 && spifind(file.c_str(), kSpiAny) >= 0) {
    readas(file, ImgKind::None);
    return spiloadpicture(n, spec, dir, rules);
  }
  if (rfopen(file.c_str()) != 0) return -1;
  ImgKind kind = ImgKind::None;
  {
    // RD is closed on every way out; the BMP reader goes on reading it where the probe stopped
    // (and closes it itself), the format loaders open the file themselves.
    RfCloseGuard closer;
    int32_t macbin = 0;
    kind = probekind(macbin, false);
    readas(file, kind);
    if (kind == ImgKind::Bmp)
      return slotbmpread(n, spec, file.c_str(), macbin, rules.ScriptVersion);
  }
  if (kind == ImgKind::None) return 2;
  return slotloadformat(kind, n, spec, false, rules);
}

bool slotloadreadkind(const std::string& file, ImgKind& kind) {
  if (!g_slotloadread.Known || g_slotloadread.File != file) return false;
  kind = g_slotloadread.Kind;
  return true;
}

int slotsave(const char* path, int n, int8_t trans, const SaveOptions& opt) {
  if (!slotnumok(n) || !g_slots.SlotInUse[n]) return -2;
  return imgsave(path, g_slots.SlotWidth[n], g_slots.SlotHeight[n], g_slots.SlotPlaneR[n].get(),
                 g_slots.SlotPlaneG[n].get(), g_slots.SlotPlaneB[n].get(),
                 g_slots.SlotPlaneA[n].get(), trans, opt);
}

int slotloadgif(int n, const char* spec, const LoadRules& rules) {
  return slotloadformat(ImgKind::Gif, n, spec, false, rules);
}
int slotloadpng(int n, const char* spec, const LoadRules& rules) {
  return slotloadformat(ImgKind::Png, n, spec, false, rules);
}
int slotloadjpg(int n, const char* spec, const LoadRules& rules) {
  return slotloadformat(ImgKind::Jpeg, n, spec, false, rules);
}
int slotloadpsd(int n, const char* spec, const LoadRules& rules) {
  return slotloadformat(ImgKind::Psd, n, spec, false, rules);
}
int slotloadavi(int n, const char* spec, const LoadRules& rules) {
  return slotloadformat(ImgKind::Avi, n, spec, false, rules);
}
