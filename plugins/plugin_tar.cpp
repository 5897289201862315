// Archive plug-in for tar files (ustar and the older layout): member information and the
// members' bytes.
//
// A member is named by its path inside the archive; '\' and '/' are the same separator, and
// with SPI_IGNORE_CASE letters compare without regard to case. A name without a folder also
// finds a member in a sub-folder by its last component. Compile-time switches make the faulty
// variants: PLUGIN_TAR_OVERSIZE (reports every member 4096 bytes longer than the block it
// hands back), PLUGIN_TAR_FAILFILE (GetFile fails after handing back a block).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/spi_block.h"

namespace {

constexpr size_t kBlock = 512;

// An octal header number; false when the field holds anything else.
bool octal(const uint8_t* p, size_t n, uint64_t& v) {
  v = 0;
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v > (uint64_t{1} << 40)) return false;
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return false;
  return any;
}

// True when the 512 bytes are a tar header whose checksum holds.
bool isheader(const uint8_t* h) {
  uint64_t stored = 0;
  if (!octal(h + 148, 8, stored)) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == stored;
}

std::string field(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// The member's full path: the ustar prefix, '/', the name.
std::string membername(const uint8_t* h) {
  std::string name = field(h, 100);
  if (std::memcmp(h + 257, "ustar", 5) == 0) {
    std::string prefix = field(h + 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
  }
  return name;
}

int fold(int c, bool nocase) {
  if (c == '\\') return '/';
  return nocase ? std::tolower(static_cast<unsigned char>(c)) : c;
}

bool same(const std::string& a, const std::string& b, bool nocase) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i], nocase) != fold(b[i], nocase)) return false;
  return true;
}

bool matches(const std::string& stored, const char* wanted, bool nocase) {
  std::string w = wanted;
  if (same(stored, w, nocase)) return true;
  if (w.find_first_of("/\\") != std::string::npos) return false;
  size_t cut = stored.find_last_of('/');
  return cut != std::string::npos && same(stored.substr(cut + 1), w, nocase);
}

struct File {
  FILE* f = nullptr;
  explicit File(const char* name) : f(std::fopen(name, "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

bool readat(FILE* f, uint64_t at, uint8_t* buf, size_t n) {
  if (at > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
}

}  // namespace

extern "C" {

int32_t GetPluginInfo(int32_t no, char* buf, int32_t len) {
  switch (no) {
    case 0: return spiplug::infotext(buf, len, "00AM");
    case 1: return spiplug::infotext(buf, len, "tar archive reader");
    case 2: return spiplug::infotext(buf, len, "*.tar");
    case 3: return spiplug::infotext(buf, len, "Tape archives");
    default: return 0;
  }
}

int32_t IsSupported(const char* name, const void* head) {
  (void)name;
  return head && isheader(static_cast<const uint8_t*>(head)) ? 1 : 0;
}

int32_t GetFileInfo(const char* archive, intptr_t offset, const char* member, uint32_t flag,
                    void* record) {
  if (!archive || !member || !record || offset < 0) return SPI_OTHER_ERROR;
  File file(archive);
  if (!file.f) return SPI_READ_ERROR;
  uint8_t h[kBlock];
  uint64_t at = static_cast<uint64_t>(offset);
  while (readat(file.f, at, h, kBlock)) {
    if (!isheader(h)) break;  // the end blocks, or damage
    uint64_t size = 0;
    if (!octal(h + 124, 12, size)) return SPI_BROKEN;
    const char type = static_cast<char>(h[156]);
    const std::string name = membername(h);
    if ((type == '0' || type == 0) && matches(name, member, (flag & SPI_IGNORE_CASE) != 0)) {
      if (at - offset > UINT32_MAX || size > UINT32_MAX) return SPI_BROKEN;
      SpiFileInfo info{};
      std::memcpy(info.method, "tar", 4);
      info.position = static_cast<uint32_t>(at - offset);
      info.compsize = static_cast<uint32_t>(size);
      info.filesize = static_cast<uint32_t>(size);
#ifdef PLUGIN_TAR_OVERSIZE
      info.filesize += 4096;
#endif
      uint64_t mtime = 0;
      if (octal(h + 136, 12, mtime)) info.timestamp = static_cast<int32_t>(mtime);
      const size_t cut = name.find_last_of('/');
      const std::string dir = cut == std::string::npos ? "" : name.substr(0, cut + 1);
      const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
      std::snprintf(info.path, sizeof info.path, "%s", dir.c_str());
      std::snprintf(info.filename, sizeof info.filename, "%s", base.c_str());
      std::memcpy(record, &info, sizeof info);
      return SPI_OK;
    }
    at += kBlock + ((size + kBlock - 1) / kBlock) * kBlock;
  }
  return SPI_UNSUPPORTED;
}

int32_t GetFile(const char* archive, intptr_t offset, void** dest, uint32_t flag,
                SpiProgress progress, intptr_t data) {
  if (!archive || !dest || offset < 0) return SPI_OTHER_ERROR;
  *dest = nullptr;
  if (!(flag & SPI_TO_MEMORY)) return SPI_NOT_IMPLEMENTED;
  File file(archive);
  if (!file.f) return SPI_READ_ERROR;
  uint8_t h[kBlock];
  uint64_t size = 0;
  if (!readat(file.f, static_cast<uint64_t>(offset), h, kBlock) || !isheader(h) ||
      !octal(h + 124, 12, size))
    return SPI_BROKEN;
  // A member is never given more memory than the archive holds behind its header.
  if (fseeko(file.f, 0, SEEK_END) != 0) return SPI_READ_ERROR;
  const off_t end = ftello(file.f);
  const uint64_t room = end < 0 || static_cast<uint64_t>(end) < static_cast<uint64_t>(offset) + kBlock
                            ? 0
                            : static_cast<uint64_t>(end) - static_cast<uint64_t>(offset) - kBlock;
  if (size > room) return SPI_BROKEN;
  if (size > (uint64_t{1} << 31)) return SPI_NO_MEMORY;
  uint8_t* b = spiplug::blocknew(size);
  if (!b) return SPI_NO_MEMORY;
  if (progress && progress(0, static_cast<int32_t>(size), data) != 0) {
    std::free(b);
    return SPI_ABORTED;
  }
  if (size && !readat(file.f, static_cast<uint64_t>(offset) + kBlock, spiplug::blockdata(b),
                      size)) {
    std::free(b);
    return SPI_BROKEN;
  }
  *dest = b;
#ifdef PLUGIN_TAR_FAILFILE
  return SPI_READ_ERROR;
#else
  return SPI_OK;
#endif
}

}  // extern "C"
