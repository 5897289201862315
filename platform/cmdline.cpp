// Command-line splitter of the windowed builds: one whole command line into the argument store.
#include "platform/cmdline.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/os_path.h"
#include "platform/sjis.h"

namespace {

// The established limits: the pool keeps its last byte for the final terminator, arguments
// stop 260 bytes short of it, and the line is read no further than this.
constexpr size_t kPoolStoreLimit = 65535;
constexpr size_t kArgBytesLimit = 65275;
constexpr size_t kLineLimit = 65534;

}  // namespace

int argsplitcmdline(std::string_view cmdline, std::span<char> pool, std::span<char*> table,
                    int32_t& count, int32_t& poollength) {
  count = 0;
  poollength = 0;
  if (pool.size() < 2 || table.empty()) return 0;
  // Keep room for the last terminator and the empty text behind it whatever the pool's size.
  size_t storelimit = std::min(kPoolStoreLimit, pool.size() - 2);
  size_t tablemax = std::min<size_t>(ARG_TABLE_MAX, table.size());
  table[0] = pool.data();
  size_t k = 1, j = 0, i = 0;
  bool quoted = false, trail = false;
  while (i < cmdline.size() && (cmdline[i] == ' ' || cmdline[i] == '\t')) ++i;
  while (j < storelimit) {
    if (i >= cmdline.size()) break;
    char c = cmdline[i];
    if (c == '\0') break;
    ++i;
    if (i >= kLineLimit) break;
    if (trail) {
      pool[j++] = c;
      trail = false;
    } else if (sjisislead(c)) {
      pool[j++] = c;
      trail = true;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      pool[j++] = c;
    } else if (c == ' ') {
      if (k >= tablemax || j >= kArgBytesLimit) break;
      pool[j++] = '\0';
      table[k++] = pool.data() + j;
    } else {
      pool[j++] = c;
    }
  }
  pool[j] = '\0';
  // A lone blank after the program path is no argument.
  if (k == 2 && *table[1] == '\0') k = 1;
  // The length counts the last terminator, so that an argument added later starts behind it
  // instead of running on from the last argument of the line.
  pool[j + 1] = '\0';
  poollength = static_cast<int32_t>(j + 1);
  count = static_cast<int32_t>(k);
  if (k < table.size()) table[k] = pool.data() + j + 1;
  return 0;
}

int argjoincmdline(std::string& out, int argc, const char* const* argv) {
  out.clear();
  std::string arg;
  for (int k = 0; k < argc; ++k) {
    if (osnametosjis(arg, argv[k] ? argv[k] : "") != 0) return k;
    bool quote = arg.empty();
    for (size_t i = 0; i < arg.size(); ++i) {
      if (sjisislead(arg[i]) && i + 1 < arg.size()) {
        ++i;  // a trail byte 0x20 or 0x22 is protected by its lead byte
      } else if (arg[i] == '"') {
        return k;
      } else if (arg[i] == ' ' || arg[i] == '\t') {
        quote = true;
      }
    }
    if (k > 0) out += ' ';
    if (quote) out += '"';
    out += arg;
    if (quote) out += '"';
  }
  return -1;
}

void argrefusalerror(std::string_view osarg) {
  std::string arg;
  if (osnametosjis(arg, osarg) != 0) {
    osnameerror(osarg);
    return;
  }
  conprintf("A name holding '\"' cannot be given on the command line : %s\n", arg.c_str());
}
