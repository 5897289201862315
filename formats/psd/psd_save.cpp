// The layered-image (PSD) saver of the image store's saver family: chooses grey, indexed or RGB
// output from the picture's colours with the shared output palette, then writes the file.
#include "formats/psd/psd_save.h"

#include <string>

#include "formats/bmp/bmp_format.h"
#include "formats/out_write.h"
#include "formats/palette.h"
#include "formats/planes.h"
#include "formats/psd/psd_read.h"
#include "formats/psd/psd_write.h"
#include "platform/console.h"

namespace {

// Older scripts never wrote a colour table: every picture went out as RGB.
constexpr double kVersionPalette = 2.5711;
// Grey pictures with fewer levels than this are written indexed (their table is shorter).
constexpr int kGreyOutputMin = 129;

}  // namespace

int psdsave(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
            const uint8_t* b, const uint8_t* a, int8_t trans, const SaveOptions& opt) {
  const std::string why = outsidewhy(path, "PSD", PSD_MAX_SIDE, w, h);
  if (!why.empty()) {
    conerror("%s", why.c_str());
    return 1;
  }
  PsdWriteSpec spec;
  spec.Transparent = transresolve(trans, a, w, h) != 0;
  spec.ScriptVersion = opt.ScriptVersion;
  spec.OutputDpi = g_bmpout.OutputDpi;
  spec.OutputDpiSet = g_bmpout.OutputDpiSet != 0;
  palclear();
  if (!spec.Transparent && static_cast<double>(spec.ScriptVersion) >= kVersionPalette) {
    const int64_t count = int64_t{w} * h;
    bool all = true;
    for (int64_t i = 0; i < count && all; i++) all = paladd(r[i], g[i], b[i]) >= 0;
    if (all) {
      palsortbw();
      conprintf("(%d colors)", palcount());
      if (palchkgrey() && palcount() >= kGreyOutputMin) {
        palsetgrey();
        conprintf("(mono)");
        spec.Kind = PsdOutKind::Grey;
      } else {
        spec.Kind = PsdOutKind::Indexed;
        spec.Palette = g_palette.PaletteTable;
        spec.FindIndex = palfind;
      }
    }
  }
  return psdwritefile(path, w, h, r, g, b, a, spec);
}
