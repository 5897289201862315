// The record of extracted archive members, damaged or hostile, in the user's cache folder: read
// as it stands, then with a hash line that matches, so that its lines are parsed, and written
// again with a new entry.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "formats/spi/spi_record.h"
#include "fuzz/fuzz_support.h"

namespace {

void put(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  static const std::string record = [] {
    const std::string cache = fuzzdir() + "cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    mkdir(cache.c_str(), 0700);
    mkdir((cache + "/lumivane").c_str(), 0700);
    return spirecordpath();
  }();
  const std::string copy = fuzzfile("copy.bin", data, size < 64 ? size : 64);
  struct stat st {};
  if (stat(copy.c_str(), &st) != 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  uint64_t hash = 0;
  fuzzrun([&] {
    put(record, input);
    (void)spirecordrecalled(copy, st, hash);
    // The head and the hash line the program writes around the input's lines.
    std::string text = "lumivane extraction record 1\n" + input;
    char tail[32];
    std::snprintf(tail, sizeof tail, "end %016llx\n",
                  static_cast<unsigned long long>(spirecordhash(
                      reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    put(record, text + tail);
    (void)spirecordrecalled(copy, st, hash);
    spirecordnote(copy, hash);
    (void)spirecordrecalled(copy, st, hash);
  });
  return 0;
}
