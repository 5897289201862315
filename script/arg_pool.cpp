// Argument pool: the text of every program argument and dropped file, with the script and image lists.
#include "script/arg_pool.h"

ArgStore g_args;

namespace {

bool islead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

void argreset() {
  g_args.ArgPool[0] = '\0';
  g_args.ArgPoolLength = 0;
  for (auto& entry : g_args.ArgTable) entry = nullptr;
  g_args.ArgTable[0] = g_args.ArgPool;
  g_args.ArgCount = 0;
  g_args.ScriptArgCount = 0;
  g_args.ImageArgCount = 0;
}

int argadd(int32_t* count, std::span<const char*> table, const char* text) {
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
    if (islead(*src) && src[1]) {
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
