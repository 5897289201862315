// Pictures from image plug-ins, decoded into planes the caller provides.
#include "formats/spi/spi_picture.h"

#include <string>

#include "formats/spi/spi_host.h"
#include "platform/console.h"
#include "platform/result_codes.h"

// The layout is reset first and the header is read before alloc is called, so the provider can
// size its planes from l.Width x l.Height.
int spireadpicture(const char* path, DibLayout& l, uint8_t (*table)[4], const SpiPlaneAlloc& alloc) {
  l = DibLayout{};
  // A cannot-read answer (-1) becomes kSpiPictureFailed; no plug-in loaded (-3) and none accepting
  // (-2) both become kSpiPictureNotTaken.
  const int idx = spifind(path, kSpiImage);
  if (idx == SPI_FIND_NOT_TAKEN || idx == SPI_FIND_NONE_LOADED) return kSpiPictureNotTaken;
  if (idx < 0) return kSpiPictureFailed;
  const SpiPlugin& p = g_spi.SpiPluginTable[idx];
  // Set before the call, so a failing GetPicture leaves the step naming this plug-in for the error
  // report.
  spisetstep(kSpiStepGetPicture, p.path.c_str());
  // Both blocks are freed whichever way the load ends.
  SpiBlockGuard infoblock, bitsblock;
  const std::string ospath = spiospath(path);
  // MacBinOffset, 0 or 128, was set when spifind's probe accepted the file, so the plug-in reads
  // past a MacBinary header.
  const int32_t r = p.GetPicture(ospath.c_str(), g_spi.MacBinOffset, SPI_IGNORE_CASE,
                                 &infoblock.block, &bitsblock.block, spiprogress, 0);
  if (r != 0) {
    conprintf("Error Code %d in GetPicture (DLL).\n", static_cast<int>(r));
    return kSpiPictureFailed;
  }
  if (!infoblock.block) {
    conprintf("Cannot connect BInfo handle to pointer (Img).\n");
    return kSpiPictureFailed;
  }
  if (!bitsblock.block) {
    conprintf("Cannot connect BitMap handle to pointer.\n");
    return kSpiPictureFailed;
  }
  uint64_t infosize = 0, bitssize = 0;
  const uint8_t* info = spiblockdata(infoblock.block, infosize);
  const uint8_t* bits = spiblockdata(bitsblock.block, bitssize);
  spisetstep(kSpiStepConvert);
  const int hr = dibreadheader(l, info, infosize, bitssize);
  if (hr != 0) return hr;
  SpiPlanes planes;
  if (!alloc(l, planes) || !planes.R || !planes.G || !planes.B || !planes.A)
    return kSpiPictureNoMemory;
  // The colour table is filled before the rows are decoded, because dibdecode reads the pixels
  // through it.
  dibreadtable(l, info, infosize, table);
  if (dibdecode(l, bits, bitssize, table, planes.R, planes.G, planes.B, planes.A) != 0) {
    spisetstep(kSpiStepFile);
    return RESULT_ESC_STOPPED;
  }
  spisetstep(kSpiStepDone);
  return RESULT_OK;
}
