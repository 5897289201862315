// Image plug-in host state: the extensions loaded plug-ins read, and the question for the rest.
#include "formats/spi_host.h"

#include <string>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/msgbox.h"
#include "platform/text_helpers.h"

// The one host state that loading, finding, the step code and these extension checks all share;
// the header declares it extern.
SpiHost g_spi;

namespace {

// Extensions that image plug-ins commonly read, tested in this order (some occur twice).
constexpr const char* kSpiKnownExtTable[] = {
    "JPG", "JPE", "JFI", "J2K", "JP2", "GIF", "PNG", "PSD", "TIF", "PIC", "PCT", "RIF", "PDF",
    "EPS", "ICO", "WMF", "PBM", "PPM", "PGM", "PNM", "DIB", "MNG", "XPM", "XBM", "PI",  "JNG",
    "PCD", "TIM", "DXF", "QT",  "MOV", "ROK", "LWO", "OBJ", "MQO", "3DS", "SGI", "M3U", "CAM",
    "LZ",  "BBM", "ZBM", "EXE", "DLL", "CUR", "ANI", "PDT", "PBX", "PCS", "PCX", "IDX", "IDT",
    "AVI", "MPE", "MPG", "DOT", "RGB", "MAG", "MAK", "PPC", "GRP", "MCG", "LF2", "LFG", "GDT",
    "GCA", "GMP", "LZH", "ZIP", "TAR", "RAR", "VFS", "SDI", "ARC", "PAK", "GRP", "ZDF", "GCD",
    "2BP", "CWD", "CWL", "BLK", "VSP", "EMC", "FCG", "FXT", "TGA", "PRC", "DCX", "IPF", "IPQ",
    "IAG", "LOW", "SCR", "DPL", "C18", "DDV", "LST", "PT1", "WA1", "WAR", "FA2", "C24", "C25",
    "S25", "LM1", "XL2", "NMM", "NGF", "PFT", "DCL", "VAF", "JMG", "PKG", "G00", "FPA", "MAR",
    "MGD", "KIT", "ED0", "ED8", "PS1", "PR4", "GP4", "MIG", "SKS", "BPS", "PR3", "GWD", "RLE",
    "GGD", "NPI", "GP8", "PMX", "ALD", "BP2", "VCT", "000", "001", "002", "CXT", "VFS", "SPD",
    "ARV", "FPK", "GPX", "EXP", "MRG", "GR2", "DCP", "NAS", "X25", "CMP", "EAC", "EGF", "I24",
    "BID", "HMT", "G16", "MOE", "HAD", "PMG", "WFC", "CBF", "PRX", "NGW", "NAF", "AIL", "BIZ",
    "HIZ", "IAF", "ISF", "MGD", "FPK", "PGD", "PMG", "SPX", "ACX", "NBZ", "XPK", "SAF", "MGF",
    "G24", "ZIM", "AMI", "GEM", "ZXY", "GSG", "WBI", "FAG", "GRC", "HP2", "DAR", "XYZ", "CRX",
    "BLZ", "RAR", "HPG", "CPA", "EMC", "QDA", "FGF", "ZDT", "JBI", "PMS", "YZ2", "MIF", "CGM",
    "ZIT", "DDS", "ALD", "QLD", "ML1", "PKD", "NSC", "DAR", "LIB", "AIR", "WPK", "ASZ", "HGL",
    "HED"};
// Duplicates count too, so adding or removing an entry without changing this number stops the
// build.
static_assert(sizeof kSpiKnownExtTable / sizeof kSpiKnownExtTable[0] == 222);

// printf into a string.
std::string format(const char* fmt, const char* a, const char* b, const char* c) {
  // snprintf cuts a longer message at 1,199 characters and the NUL rather than writing past buf.
  char buf[1200];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

// Only the first kSpiExtMax entries are read even if SpiExtCount says more; -1 serves as a true
// flag, and with no plug-in loaded the answer is 0.
int spiextmatch(std::string_view ext) {
  for (int i = 0; i < g_spi.SpiExtCount && i < kSpiExtMax; ++i) {
    if (strcmphead(ext, g_spi.SpiExtList[i]) == 0) return -1;
  }
  return 0;
}

// The leading dot is required and skipped, and only the start is compared, so ".JPEG" matches
// "JPE"; the first match in table order ends the loop.
int spiknownext(std::string_view ext) {
  if (ext.empty() || ext[0] != '.') return 0;
  for (const char* known : kSpiKnownExtTable) {
    if (strcmphead(ext.substr(1), known) == 0) return -1;
  }
  return 0;
}

int spinotfound(const char* ext, const char* path, const char* ext2) {
  conprintf("\nSPI for %s not found: %s%s. \n", ext, path, ext2);
  // Flushed so the console line shows before the modal box blocks.
  conflush();
  // The Japanese text takes path, ext2 and ext in that order, the English one ext, path, ext2, so
  // each call passes the three in its own order.
  std::string text =
      hostlanguage() == kLangJapanese
          ? format("%s%s \r\n\x82\xCD\x89\xE6\x91\x9C\x83t\x83\x40\x83" "C\x83\x8B\x82\xC6\x8Ev\x82\xED\x82\xEA\x82\xDC\x82\xB7\x82\xAA\x81" "A \r\n%s \x82\xC9\x91\xCE\x89\x9E\x82\xB7\x82\xE9 Susie Plug-in \x82\xCD\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1. \r\n \r\n \x8B\xAD\x8Ds\x82\xB5\x82\xDC\x82\xB7\x82\xA9 ?",
                   path, ext2, ext)
          : format("Susie Plug-in for %s not found: \r\n %s%s. \r\n Continue? ", ext, path, ext2);
  // The Yes/No box's answer is returned unchanged.
  return msgbox(text, "Lumivane SPI Not Found", MB_TOPMOST | MB_ICONINFORMATION | MB_YESNO);
}
