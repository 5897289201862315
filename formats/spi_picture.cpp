// Pictures from image plug-ins, decoded into planes the caller provides.
#include "formats/spi_picture.h"

#include <string>

#include "formats/spi_host.h"
#include "platform/console.h"

namespace {

// The two blocks of one GetPicture call, freed whichever way the load ends.
struct PictureBlocks {
  void* info = nullptr;
  void* bits = nullptr;
  PictureBlocks() = default;
  // Copying is deleted so that each block has only one owner to free it.
  PictureBlocks(const PictureBlocks&) = delete;
  PictureBlocks& operator=(const PictureBlocks&) = delete;
  ~PictureBlocks() {
    spiblockfree(info);
    spiblockfree(bits);
  }
};

}  // namespace

// Finds the plug-in for path, has it return two blocks, reads their DIB header and colour table,
// then decodes into the caller's planes; 0 on success, otherwise a code.
int spireadpicture(const char* path, DibLayout& l, uint8_t (*table)[4], const SpiPlaneAlloc& alloc) {
  l = DibLayout{};
  const int idx = spifind(path, kSpiImage);
  // These two results of spifind mean no plug-in takes the file, which is reported apart from a
  // failure.
  if (idx == -2 || idx == -3) return kSpiPictureNotTaken;
  if (idx < 0) return kSpiPictureFailed;
  const SpiPlugin& p = g_spi.SpiPluginTable[idx];
  spisetstep(kSpiStepGetPicture, p.path.c_str());
  // Declared before GetPicture so that every return below frees both blocks.
  PictureBlocks blocks;
  const std::string ospath = spiospath(path);
  const int32_t r = p.GetPicture(ospath.c_str(), g_spi.MacBinOffset, SPI_IGNORE_CASE,
                                 &blocks.info, &blocks.bits, spiprogress, 0);
  if (r != 0) {
    conprintf("Error Code %d in GetPicture (DLL).\n", static_cast<int>(r));
    return kSpiPictureFailed;
  }
  // A zero result is not enough: each block must also be set.
  if (!blocks.info) {
    conprintf("Cannot connect BInfo handle to pointer (Img).\n");
    return kSpiPictureFailed;
  }
  if (!blocks.bits) {
    conprintf("Cannot connect BitMap handle to pointer.\n");
    return kSpiPictureFailed;
  }
  uint64_t infosize = 0, bitssize = 0;
  const uint8_t* info = spiblockdata(blocks.info, infosize);
  const uint8_t* bits = spiblockdata(blocks.bits, bitssize);
  spisetstep(kSpiStepConvert);
  const int hr = dibreadheader(l, info, infosize, bitssize);
  if (hr != 0) return hr;
  SpiPlanes planes;
  // All four planes must exist, alpha included, before anything is decoded.
  if (!alloc(l, planes) || !planes.R || !planes.G || !planes.B || !planes.A)
    return kSpiPictureNoMemory;
  dibreadtable(l, info, infosize, table);
  // The table is filled first because decoding reads it; a decode failure returns 27.
  if (dibdecode(l, bits, bitssize, table, planes.R, planes.G, planes.B, planes.A) != 0) {
    spisetstep(kSpiStepFile);
    return 27;
  }
  spisetstep(kSpiStepDone);
  return 0;
}
