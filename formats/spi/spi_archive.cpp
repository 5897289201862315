// Archive members as files: one member through its plug-in, the walk through nested levels.
#include "formats/spi/spi_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/spi/spi_host.h"
#include "formats/spi/spi_record.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/save_file.h"
#include "platform/text_helpers.h"

namespace {

// Room for the plug-in's record: its declared layout and some slack for plug-ins that write
// a little more than they should.
struct alignas(8) FileRecord {
  SpiFileInfo info;
  uint8_t slack[256];
};

// What stands under a member's name before it is written.
enum class Found {
  Nothing,  // no file: the member is written
  Same,     // a file holding the member's bytes: kept as the copy
  OurCopy,  // a copy an extraction wrote and nobody changed since: refreshed
  Other,    // anything else (the user's file, a pipe, a device, a folder): refused
};

// Looks at what is at ospath without ever waiting on it: a pipe or device is not read. A file
// is read only as far as it can still be the member's bytes or a recorded copy.
Found examine(const std::string& ospath, const uint8_t* data, uint64_t size) {
  const int fd = open(ospath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Found::Nothing : Found::Other;
  struct stat st;
  uint64_t recorded = 0;
  bool known = false;
  bool same = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    known = spirecordrecalled(ospath, st, recorded);
    same = static_cast<uint64_t>(st.st_size) == size;
  }
  uint8_t buf[65536];
  uint64_t at = 0;
  uint64_t hash = kSpiRecordHashStart;
  while (same || known) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) same = known = false;
    if (got <= 0) break;
    const auto n = static_cast<uint64_t>(got);
    if (same && (n > size - at || std::memcmp(buf, data + at, n) != 0)) same = false;
    if (known) hash = spirecordhash(buf, n, hash);
    at += n;
  }
  close(fd);
  if (same && at == size) return Found::Same;
  return known && hash == recorded ? Found::OurCopy : Found::Other;
}

// "\nWill not replace %s: a different file of that name is already there.\n"
void refuse(const char* destination) {
  conprintf("\nWill not replace %s: a different file of that name is already there.\n",
            destination);
}

// Writes size bytes into destination through a temporary file renamed into place: 0, or -1
// with the message printed. Members are extracted beside the user's own files (scripts read
// the copies there by name), so a file already under the name is kept when it holds the same
// bytes, refreshed when it is an earlier extraction's unchanged copy, and refused otherwise.
int writemember(const char* destination, const uint8_t* data, uint64_t size) {
  SaveFile f;
  if (!saveopen(f, destination, true)) {
    if (f.error == EEXIST) {
      refuse(destination);  // not a plain file
    } else {
      conprintf("Cannot Open Writing File : %s \n", destination);
    }
    return -1;
  }
  const Found found = examine(f.osdest, data, size);
  if (found == Found::Same) {
    saveabort(f);
    return 0;
  }
  if (found == Found::Other) {
    saveabort(f);
    refuse(destination);
    return -1;
  }
  uint64_t done = 0;
  while (done < size) {
    const size_t chunk = static_cast<size_t>(size - done < 65536 ? size - done : 65536);
    const size_t n = std::fwrite(data + done, 1, chunk, f.fp);
    done += n;
    if (n != chunk) {
      savefail(f, errno);
      break;
    }
  }
  if (done < size || (found == Found::OurCopy ? savecommit(f) : savecommitnew(f)) != 0) {
    if (f.error == EEXIST) {
      refuse(destination);  // a file appeared under the name meanwhile
    } else {
      conprintf("File Writing Error (%s)(%ld byte).\n", destination, static_cast<long>(done));
    }
    saveabort(f);
    return -1;
  }
  spirecordnote(f.osdest, spirecordhash(data, size));
  return 0;
}

}  // namespace

int spiextract(const char* destination, const char* member, const char* archive) {
  if (g_spi.SpiCount <= 0) return SPI_FIND_NONE_LOADED;
  const int idx = spifind(archive, kSpiArchive);
  if (idx < 0) return -1;
  const SpiPlugin& p = g_spi.SpiPluginTable[idx];
  const std::string osarchive = spiospath(archive);
  spisetstep(kSpiStepFileInfo, p.path.c_str());
  FileRecord rec{};
  int32_t r = p.GetFileInfo(osarchive.c_str(), g_spi.MacBinOffset, member, SPI_IGNORE_CASE,
                            &rec);
  if (r != 0) {
    conprintf("Error Code %d in GetFileInfo (DLL).\n", static_cast<int>(r));
    keytake();
    return -1;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
  const uint32_t position = spigetle32(bytes + 8);
  const uint32_t size = spigetle32(bytes + 16);
  spisetstep(kSpiStepGetFile);
  SpiBlockGuard file;
  r = p.GetFile(osarchive.c_str(), g_spi.MacBinOffset + static_cast<intptr_t>(position),
                &file.block, SPI_TO_MEMORY, spiprogress, 0);
  if (r != 0) {
    conprintf("Error Code %d in GetFile (DLL).\n", static_cast<int>(r));
    return -1;
  }
  if (!file.block) {
    conprintf("Cannot connect ExtFile handle to pointer (Arc).\n");
    return -1;
  }
  uint64_t have = 0;
  const uint8_t* data = spiblockdata(file.block, have);
  spisetstep(kSpiStepFile);
  const int result = writemember(destination, data, size < have ? size : have);
  if (result != 0) return result;
  spisetstep(kSpiStepDone);
  return 0;
}

int spiextractlevels(std::string& last, const char* name, const char* folder, bool always,
                     bool lowercase) {
  if (g_spi.SpiCount <= 0) return -3;
  last = name;
  std::string member;
  if (strgetfield(member, name, 1) != 0) return 0;
  std::string source;
  strgetfield(source, name, 0);
  for (int level = 0; level < kSpiLevelMax; ++level) {
    if (strgetfield(member, name, level + 1) != 0 || member.empty()) break;
    std::string base;
    pathgetname(base, member);
    const std::string destination = std::string(folder ? folder : "") + base;
    std::string found;
    if (always || pathfindfile(found, destination) != 0) {
      if (spiextract(destination.c_str(), member.c_str(), source.c_str()) < 0) {
        conprintf(lowercase ? "Cannot extract %s from %s.\n" : "Cannot Extract %s from %s.\n",
                  destination.c_str(), source.c_str());
        return -2;
      }
    }
    source = destination;
    last = destination;
  }
  return 0;
}

int spiextractnested(std::string& result, const char* name, const char* folder) {
  result.clear();
  std::string last;
  const int r = spiextractlevels(last, name, folder, false);
  if (r != 0) return r;
  std::string found;
  if (pathfindfile(found, last) != 0) return -1;
  result = last;
  return 0;
}

int spiresolve(std::string& result, const char* name, uint8_t archives, const char* folder) {
  result.clear();
  if (archives && g_spi.SpiCount > 0) {
    const std::string part = patharchivefile(name);
    if (spifind(part.c_str(), kSpiArchive) >= 0) return spiextractnested(result, name, folder);
  }
  std::string found;
  if (pathfindfile(found, name) != 0) return -1;
  result = name;
  return 0;
}
