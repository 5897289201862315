// Pictures that only a plug-in reads, loaded into an image slot.
#include "image/slot_spi.h"

#include <string>

#include "formats/img_probe.h"
#include "formats/palette.h"
#include "formats/spi_archive.h"
#include "formats/spi_dib.h"
#include "formats/spi_host.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/path_helpers.h"
#include "platform/script_facts.h"
#include "platform/text_helpers.h"

namespace {

// The two blocks of one GetPicture call, freed whichever way the load ends.
struct PictureBlocks {
  void* info = nullptr;
  void* bits = nullptr;
  PictureBlocks() = default;
  PictureBlocks(const PictureBlocks&) = delete;
  PictureBlocks& operator=(const PictureBlocks&) = delete;
  ~PictureBlocks() {
    spiblockfree(info);
    spiblockfree(bits);
  }
};

// Script versions whose 40-byte 32-bit pictures were taken as opaque.
constexpr float kOpaqueFrom = 2.56673f;
constexpr float kOpaqueTo = 2.56999f;

// True when the file found on disk for path has an extension that the store reads itself.
bool storeloads(const std::string& path) {
  std::string found, ext;
  if (pathfindfile(found, path) != 0) return false;
  pathgetext(ext, found);
  return strcmphead(ext, ".PSD") == 0 || strcmphead(ext, ".BMP") == 0;
}

}  // namespace

int spiloadpicture(int n, const char* name, const char* folder) {
  if (g_spi.SpiCount <= 0) return -3;
  std::string path = name;
  std::string member;
  if (strgetfield(member, name, 1) == 0) {
    // Every level is extracted anew: an older copy in the folder may be another archive's.
    if (spiextractlevels(path, name, folder, true) < 0) return -2;
    if (storeloads(path)) return slotload(n, path.c_str(), 0, folder);
  }
  const int idx = spifind(path.c_str(), kSpiImage);
  if (idx < 0) return -1;
  const SpiPlugin& p = g_spi.SpiPluginTable[idx];
  spisetstep(kSpiStepGetPicture, p.path.c_str());
  PictureBlocks blocks;
  const std::string ospath = spiospath(path.c_str());
  const int32_t r = p.GetPicture(ospath.c_str(), g_spi.MacBinOffset, SPI_IGNORE_CASE,
                                 &blocks.info, &blocks.bits, spiprogress, 0);
  if (r != 0) {
    conprintf("Error Code %d in GetPicture (DLL).\n", static_cast<int>(r));
    return -1;
  }
  if (!blocks.info) {
    conprintf("Cannot connect BInfo handle to pointer (Img).\n");
    return -1;
  }
  if (!blocks.bits) {
    conprintf("Cannot connect BitMap handle to pointer.\n");
    return -1;
  }
  uint64_t infosize = 0, bitssize = 0;
  const uint8_t* info = spiblockdata(blocks.info, infosize);
  const uint8_t* bits = spiblockdata(blocks.bits, bitssize);
  spisetstep(kSpiStepConvert);
  DibLayout l;
  const int hr = dibreadheader(l, info, infosize);
  if (hr != 0) return hr;
  if (slotmakeplanes(n, l.Width, l.Height, false) != 0) return -3;
  slotinit();
  dibreadtable(l, info, infosize, g_palette.ImgPalette);
  const int stopped = dibdecode(l, bits, bitssize, g_palette.ImgPalette,
                                g_slots.SlotPlaneR[n].get(), g_slots.SlotPlaneG[n].get(),
                                g_slots.SlotPlaneB[n].get(), g_slots.SlotPlaneA[n].get());
  int8_t& mode = g_slots.SlotAlphaMode[n];
  if (l.BitCount == 32 && mode == 0) mode = 1;
  const float v = scriptversion();
  if (mode == 1 && ((l.HeaderSize == 56 && l.Mask[3] == 0) ||
                    (l.HeaderSize == 40 && l.Compression == 0 && v >= kOpaqueFrom &&
                     v <= kOpaqueTo)))
    mode = 0;
  slotsetloadattrs(n, name);
  if (n == 0) g_imginfo.ImgLayerCount = 0;
  if (stopped) {
    spisetstep(kSpiStepFile);
    return 27;
  }
  spisetstep(kSpiStepDone);
  return 0;
}
