// Image and archive plug-in host: loading, the extension list, finding the plug-in for a file.
#include "formats/spi/spi_host.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/spi/spi_archive.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/msgbox.h"
#include "platform/os_path.h"
#include "platform/proc_launch.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"

SpiHost g_spi;

namespace {

void (*g_stephook)(int32_t, const char*) = nullptr;
LUMI_STATE_RESET("g_spi", spifreeall);
LUMI_STATE_KEPT("g_exedir g_stephook",
                "the program's folder and the step hook are set at start-up");
std::string g_exedir;  // OS form, ending with '/' (or empty)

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
static_assert(sizeof kSpiKnownExtTable / sizeof kSpiKnownExtTable[0] == 222);

constexpr int kInfoLen = 260;
constexpr int kFilterInfoLast = 127;

// printf into a string.
std::string format(const char* fmt, const char* a, const char* b, const char* c) {
  char buf[1200];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

bool sameletters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (strupperascii(static_cast<unsigned char>(a[i])) !=
        strupperascii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool hasseparator(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

// The folder of the running program, ending with '/'; "" when it cannot be read.
std::string programdir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, static_cast<size_t>(n));
  size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

// Opens the library: a bare name beside the program, then in the working folder, then by the
// system's search; any other name as the path it is. In each folder the name is looked up
// there, as written first and only then in other case: a twin of the name in the working
// folder (another library, whose code would run) never takes the place of the program's own.
void* openlibrary(const char* name) {
  std::string os;
  if (hasseparator(name)) {
    if (ospath(os, name) != 0 || os.empty()) return nullptr;
    return dlopen(os.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (ospathconvert(os, name) != 0 || os.empty()) return nullptr;
  for (const std::string& dir : {g_exedir, programdir(), std::string("./")}) {
    if (dir.empty()) continue;
    const std::string where = oscaselookup(dir + os);
    struct stat st;
    if (lstat(where.c_str(), &st) == 0) {
      if (void* h = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
  }
  return dlopen(os.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* dlresolve(void* module, const char* symbol) { return dlsym(module, symbol); }

void closemodule(void* module) {
  if (module) dlclose(module);
}

// A load under way: marks the loader busy, and when it ends without keep() (a failure)
// closes the library it holds; the loader is free again either way. The step stays as it was
// last set.
class LoadScope {
 public:
  LoadScope() { g_spi.LoadBusy = true; }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;
  ~LoadScope() {
    closemodule(module_);
    g_spi.LoadBusy = false;
  }
  void hold(void* module) { module_ = module; }
  // The plug-in is installed: its library stays open.
  void keep() { module_ = nullptr; }

 private:
  void* module_ = nullptr;
};

template <typename F>
F resolveas(void* (*resolve)(void*, const char*), void* module, const char* symbol) {
  return reinterpret_cast<F>(resolve(module, symbol));
}

// Adds the entries of one filter text ("*.jpg;*.jpeg") to the list: false once it is full.
bool addfilters(const char* text) {
  std::string entry;
  auto finish = [&]() {
    if (entry.empty()) return true;
    if (entry.size() > 4) entry.resize(4);
    conprintf("%s ", entry.c_str());
    std::snprintf(g_spi.SpiExtList[g_spi.SpiExtCount], kSpiExtLen, "%s", entry.c_str());
    entry.clear();
    return ++g_spi.SpiExtCount < kSpiExtMax;
  };
  for (const char* p = text; *p; ++p) {
    if (*p == '*') continue;
    if (*p == ';') {
      if (!finish()) return false;
      continue;
    }
    entry += *p;
  }
  return finish();
}

}  // namespace

void spisetstep(int32_t step, const char* arg) {
  g_spi.Step = step;
  if (arg) g_spi.StepArg = arg;
  if (g_stephook) g_stephook(step, arg);
}

void spisetexedir(const char* dir) {
  g_exedir.clear();
  if (!dir || !*dir || ospathconvert(g_exedir, dir) != 0) return;
  if (g_exedir.back() != '/') g_exedir += '/';
}

void spisetstephook(void (*hook)(int32_t, const char*)) { g_stephook = hook; }

namespace {

// The refusals before anything is opened: 1 go on, 0 loaded before under the same name (a
// whole-name comparison, so "a.so" does not stand for "ab.so"), -1 table full or loader busy.
// A plug-in loaded before counts as loaded also when the table is full, so that the settings
// file read again before each run never fails on it.
int loadprecheck(const char* name) {
  for (int i = 0; i < g_spi.SpiCount; ++i) {
    if (sameletters(g_spi.SpiPluginTable[i].path, name)) return 0;
  }
  if (g_spi.SpiCount >= kSpiMax) return -1;
  return g_spi.LoadBusy ? -1 : 1;
}

int install(const char* name, void* (*resolve)(void*, const char*), void* module,
            LoadScope& scope);

}  // namespace

int spiload(const char* name) {
  const int pre = loadprecheck(name);
  if (pre <= 0) return pre;
  LoadScope scope;
  spisetstep(kSpiStepLoad, name);
  void* module = openlibrary(name);
  if (!module) {
    conprintf(":Cannot find (%s).\n", name);
    return -1;
  }
  return install(name, dlresolve, module, scope);
}

int spiloadwith(const char* name, void* (*resolve)(void*, const char*), void* module) {
  const int pre = loadprecheck(name);
  if (pre <= 0) return pre;
  LoadScope scope;
  spisetstep(kSpiStepLoad, name);
  return install(name, resolve, module, scope);
}

namespace {

// Checks the plug-in's kind and functions, records it and its extensions: 0, or -1 with the
// library closed (by the scope) and the step left set.
int install(const char* name, void* (*resolve)(void*, const char*), void* module,
            LoadScope& scope) {
  scope.hold(module);
  auto info = resolveas<SpiGetPluginInfo>(resolve, module, "GetPluginInfo");
  if (!info) {
    conprintf("Cannot find function GetPluginInfo in SPI.\n");
    return -1;
  }
  char text[kInfoLen + 1] = {};
  if (info(0, text, kInfoLen) <= 0) {
    conprintf("Cannot get plug-in info. in SPI.\n");
    return -1;
  }
  text[kInfoLen] = 0;
  SpiPlugin p;
  std::memcpy(p.api, text, 4);  // the text is zero-filled behind its end
  p.api[4] = p.api[5] = 0;
  if (p.api[2] != 'A' && p.api[2] != 'I') {
    conprintf("Cannot use plug-in of type %s.\n", p.api);
    return -1;
  }
  p.IsSupported = resolveas<SpiIsSupported>(resolve, module, "IsSupported");
  if (!p.IsSupported) {
    conprintf("Cannot find function IsSupported in SPI %s.\n", name);
    return -1;
  }
  if (p.api[2] == 'I') {
    p.GetPictureInfo = resolveas<SpiGetPictureInfo>(resolve, module, "GetPictureInfo");
    if (!p.GetPictureInfo) {
      conprintf("Cannot find function GetPictureInfo in SPI.\n");
      return -1;
    }
    p.GetPicture = resolveas<SpiGetPicture>(resolve, module, "GetPicture");
    if (!p.GetPicture) {
      conprintf("Cannot find function GetPicture in SPI %s.\n", name);
      return -1;
    }
    conprintf("(I) ");
  } else {
    p.GetFileInfo = resolveas<SpiGetFileInfo>(resolve, module, "GetFileInfo");
    if (!p.GetFileInfo) {
      conprintf("Cannot find function GetFileInfo in SPI.\n");
      return -1;
    }
    p.GetFile = resolveas<SpiGetFile>(resolve, module, "GetFile");
    if (!p.GetFile) {
      conprintf("Cannot find function GetFile in SPI %s.\n", name);
      return -1;
    }
    conprintf("(A) ");
  }
  p.path = name;
  p.module = module;
  scope.keep();
  g_spi.SpiPluginTable[g_spi.SpiCount++] = p;
  if (!g_spi.SpiLoaded) {
    g_spi.SpiLoaded = 1;
    std::atexit(spifreeall);
    // Scripts started as sub-processes may lie in archives from now on.
    ProcArchiveHooks hooks;
    hooks.find = [](const char* file) { return spifind(file, kSpiAny); };
    hooks.extract = [](std::string& last, const char* spec, const char* folder) {
      return spiextractlevels(last, spec, folder, true, true);
    };
    procsetarchivehooks(hooks);
  }
  // Filter texts are the even entries; the odd ones describe them. A plug-in's texts may be
  // asked for up to entry 127, and the list takes 128 extensions in all.
  for (int no = 2; no <= kFilterInfoLast && g_spi.SpiExtCount < kSpiExtMax; ++no) {
    std::memset(text, 0, sizeof text);
    if (info(no, text, kInfoLen) <= 0) break;
    text[kInfoLen] = 0;
    if (no % 2 == 0 && !addfilters(text)) break;
  }
  conprintf("\n");
  spisetstep(kSpiStepDone);
  return 0;
}

}  // namespace

void spifreeall() {
  if (!g_spi.SpiLoaded) return;
  g_spi.SpiLoaded = 0;
  for (int i = g_spi.SpiCount - 1; i >= 0; --i) {
    closemodule(g_spi.SpiPluginTable[i].module);
    g_spi.SpiPluginTable[i] = SpiPlugin{};
  }
  g_spi.SpiCount = 0;
  g_spi.SpiExtCount = 0;
}

std::string spiospath(const char* path) {
  std::string os;
  if (ospath(os, path) != 0) os.clear();
  return os;
}

int spifind(const char* path, int32_t kind) {
  if (g_spi.SpiCount <= 0) return SPI_FIND_NONE_LOADED;
  spisetstep(kSpiStepFile, path);
  const std::string os = spiospath(path);
  size_t n = 0;
  {
    const OsFile f{osfopen(path, "rb")};
    if (!f.fp) {
      conprintf("Cannot open : %s\n", path);
      return SPI_FIND_CANNOT_READ;
    }
    std::memset(g_spi.SpiHeadBuf, 0, sizeof g_spi.SpiHeadBuf);
    n = std::fread(g_spi.SpiHeadBuf, 1, sizeof g_spi.SpiHeadBuf, f.fp);
  }
  if (n < 3) {
    conprintf("Cannot scan : %s\n", path);
    return SPI_FIND_CANNOT_READ;
  }
  spisetstep(kSpiStepScan);
  for (int i = g_spi.SpiCount - 1; i >= 0; --i) {
    const SpiPlugin& p = g_spi.SpiPluginTable[i];
    spisetstep(kSpiStepScan, p.path.c_str());
    g_spi.MacBinOffset = 0;
    bool yes = p.IsSupported(os.c_str(), g_spi.SpiHeadBuf) != 0;
    if (!yes) {
      g_spi.MacBinOffset = 128;
      yes = p.IsSupported(os.c_str(), g_spi.SpiHeadBuf + 128) != 0;
    }
    if (!yes) continue;
    if ((kind & kSpiImage) && p.api[2] != 'I') continue;
    if ((kind & kSpiArchive) && p.api[2] != 'A') continue;
    spisetstep(kSpiStepDone);
    return i;
  }
  spisetstep(kSpiStepDone);
  return SPI_FIND_NOT_TAKEN;
}

int32_t spiprogress(int32_t, int32_t, intptr_t) {
  if (keypoll() == 0) return 0;
  return keytake() == 27 ? -1 : 0;
}

int spiextmatch(std::string_view ext) {
  for (int i = 0; i < g_spi.SpiExtCount && i < kSpiExtMax; ++i) {
    if (strcmphead(ext, g_spi.SpiExtList[i]) == 0) return -1;
  }
  return 0;
}

int spiknownext(std::string_view ext) {
  if (ext.empty() || ext[0] != '.') return 0;
  for (const char* known : kSpiKnownExtTable) {
    if (strcmphead(ext.substr(1), known) == 0) return -1;
  }
  return 0;
}

int spinotfound(const char* ext, const char* path, const char* ext2) {
  conprintf("\nSPI for %s not found: %s%s. \n", ext, path, ext2);
  conflush();
  std::string text =
      hostlanguage() == kLangJapanese
          ? format("%s%s \r\n\x82\xCD\x89\xE6\x91\x9C\x83t\x83\x40\x83" "C\x83\x8B\x82\xC6\x8Ev\x82\xED\x82\xEA\x82\xDC\x82\xB7\x82\xAA\x81" "A \r\n%s \x82\xC9\x91\xCE\x89\x9E\x82\xB7\x82\xE9 Susie Plug-in \x82\xCD\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1. \r\n \r\n \x8B\xAD\x8Ds\x82\xB5\x82\xDC\x82\xB7\x82\xA9 ?",
                   path, ext2, ext)
          : format("Susie Plug-in for %s not found: \r\n %s%s. \r\n Continue? ", ext, path, ext2);
  return msgbox(text, "Lumivane SPI Not Found", MB_TOPMOST | MB_ICONINFORMATION | MB_YESNO);
}

std::vector<std::string> spiopenpatterns() {
  std::vector<std::string> out;
  for (int i = 0; i < g_spi.SpiExtCount && i < kSpiExtMax; ++i)
    out.push_back(std::string("*") + g_spi.SpiExtList[i]);
  return out;
}

const uint8_t* spiblockdata(const void* block, uint64_t& size) {
  size = 0;
  if (!block) return nullptr;
  const auto* b = static_cast<const uint8_t*>(block);
  uint64_t declared = 0;
  for (int i = 0; i < 8; ++i) declared |= uint64_t{b[i]} << (8 * i);
  // A block never holds more than was allocated for it, whatever its header says.
  const size_t usable = malloc_usable_size(const_cast<void*>(block));
  const uint64_t room = usable > SPI_BLOCK_HEADER ? usable - SPI_BLOCK_HEADER : 0;
  size = declared < room ? declared : room;
  return b + SPI_BLOCK_HEADER;
}

void spiblockfree(void* block) { std::free(block); }

uint32_t spigetle32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t spigetle16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
