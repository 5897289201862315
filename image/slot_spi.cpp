// Pictures that only a plug-in reads, loaded into an image slot.
#include "image/slot_spi.h"

#include <string>

#include "formats/format_table.h"
#include "formats/img_probe.h"
#include "formats/palette.h"
#include "formats/spi/spi_archive.h"
#include "formats/spi/spi_host.h"
#include "formats/spi/spi_picture.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/text_helpers.h"

namespace {

// Script versions whose 40-byte 32-bit pictures were taken as opaque.
constexpr float kOpaqueFrom = 2.56673f;
constexpr float kOpaqueTo = 2.56999f;

// True when the file found on disk for path has an extension that the store reads itself.
bool storeloads(const std::string& path) {
  std::string found, ext;
  if (pathfindfile(found, path) != 0) return false;
  pathgetfileext(ext, found);
  const ImgKind kind = formatkindofext(ext);
  return kind == ImgKind::Psd || kind == ImgKind::Bmp;
}

}  // namespace

int spiloadpicture(int n, const char* name, const char* folder, const LoadRules& rules) {
  if (g_spi.SpiCount <= 0) return -3;
  std::string path = name;
  std::string member;
  if (strgetfield(member, name, 1) == 0) {
    // Every level is extracted anew: an older copy in the folder may be another archive's.
    if (spiextractlevels(path, name, folder, true) < 0) return -2;
    if (storeloads(path)) return slotload(n, path.c_str(), 0, folder, rules);
  }
  DibLayout l;
  const int rc = spireadpicture(path.c_str(), l, g_palette.ImgPalette,
                                [n](const DibLayout& dl, SpiPlanes& planes) {
                                  if (slotmakeplanes(n, dl.Width, dl.Height, false) != 0)
                                    return false;
                                  planes = {g_slots.SlotPlaneR[n].get(), g_slots.SlotPlaneG[n].get(),
                                            g_slots.SlotPlaneB[n].get(), g_slots.SlotPlaneA[n].get()};
                                  return true;
                                });
  if (rc == kSpiPictureNotTaken) return -1;
  if (rc != RESULT_OK && rc != RESULT_ESC_STOPPED) return rc;
  int8_t& mode = g_slots.SlotAlphaMode[n];
  if (l.BitCount == 32 && mode == 0) mode = 1;
  const float v = rules.ScriptVersion;
  if (mode == 1 && ((l.HeaderSize == 56 && l.Mask[3] == 0) ||
                    (l.HeaderSize == 40 && l.Compression == 0 && v >= kOpaqueFrom &&
                     v <= kOpaqueTo)))
    mode = 0;
  slotsetloadattrs(n, name);
  if (n == 0) imginfosetlayercount(0);
  return rc;
}
