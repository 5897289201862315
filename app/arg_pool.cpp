// Argument pool: the text of every program argument and dropped file, with the script and image lists.
#include "app/arg_pool.h"

#include <cstdlib>
#include <string>

#include "formats/format_table.h"
#include "formats/spi/spi_host.h"
#include "platform/file_search.h"
#include "platform/msgbox.h"
#include "platform/path_helpers.h"
#include "platform/prog_exit.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"

ArgStore g_args;
LUMI_STATE_RESET("g_args", argreset);

void argreset() {
  g_args.ArgPool[0] = '\0';
  g_args.ArgPoolLength = 0;
  for (auto& entry : g_args.ArgTable) entry = nullptr;
  g_args.ArgTable[0] = g_args.ArgPool;
  g_args.ArgCount = 0;
  g_args.ScriptArgCount = 0;
  g_args.ImageArgCount = 0;
}

int argadd(int32_t* count, std::span<char*> table, const char* text) {
  if (!text || !*text) return 0;
  // The entry after the new one must exist too: it receives the start of the next argument.
  if (*count < 0 || static_cast<size_t>(*count) + 1 >= table.size()) return -1;
  char* pool = g_args.ArgPool;
  const int32_t start = g_args.ArgPoolLength;
  // Room for the bytes and the NUL that ends them.
  const int32_t room = kArgPoolSize - 2 - start;
  const unsigned char* src = reinterpret_cast<const unsigned char*>(text);
  bool quoted = false;
  if (*src == '"') {
    quoted = true;
    ++src;
  }
  int32_t taken = 0;
  while (*src && taken < room) {
    if (quoted && *src == '"') break;
    if (sjisislead(*src) && src[1]) {
      // A double-byte character is copied whole or not at all.
      if (taken + 2 > room) break;
      pool[start + taken++] = static_cast<char>(*src++);
    }
    pool[start + taken++] = static_cast<char>(*src++);
  }
  if (taken == 0) return 0;
  pool[start + taken] = '\0';
  table[*count] = pool + start;
  g_args.ArgPoolLength = start + taken + 1;
  *count += 1;
  table[*count] = pool + g_args.ArgPoolLength;
  return 0;
}

int argisimage(const char* path) {
  if (!path || !*path) return 0;
  // The name as stored on disk decides, so a dropped "photo.JPG" and "photo.jpg" agree.
  std::string name;
  if (pathfindfile(name, path) != 0) pathgetname(name, path);
  std::string ext;
  if (pathgetfileext(ext, name) == 0) return 0;
  // The extensions of the built-in readers match as prefixes (".JPEG" is a ".JPE").
  if (formatbyext(ext) || spiextmatch(ext)) return -1;
  if (spiknownext(ext)) {
    // Looks like an image that only a plug-in could read: the user decides whether to go on.
    std::string dir, base;
    pathgetdir(dir, path);
    pathcutfileext(base, name);
    std::string where = dir + base;
    if (spinotfound(ext.c_str(), where.c_str(), ext.c_str()) == IDNO) progexit(1);
  }
  return 0;
}

int argaddfile(int32_t* count, std::span<char*> table, const char* path) {
  if (!path || !*path) return 0;
  const int32_t first = *count;
  int result = argadd(count, table, path);
  for (int32_t i = first; i < *count; ++i) {
    if (!table[i] || !*table[i]) continue;
    if (argisimage(table[i])) {
      if (g_args.ImageArgCount < kArgMax) g_args.ImageArgList[g_args.ImageArgCount++] = i;
    } else {
      if (g_args.ScriptArgCount < kArgMax) g_args.ScriptArgList[g_args.ScriptArgCount++] = i;
    }
  }
  return result;
}
