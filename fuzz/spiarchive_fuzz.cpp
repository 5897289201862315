// Archive members: whatever a tar file holds, its member list walked by the tar plug-in (linked
// in) and the members the host extracts, nested levels included.
// fuzz-dict: image
#include <cstdint>
#include <filesystem>
#include <string>

#include "formats/spi/spi_archive.h"
#include "formats/spi/spi_host.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_channels.h"
#include "plugins/plugin_tar.cpp"

namespace {

void* resolve(void*, const char* symbol) {
  const std::string s = symbol;
  if (s == "GetPluginInfo") return reinterpret_cast<void*>(GetPluginInfo);
  if (s == "IsSupported") return reinterpret_cast<void*>(IsSupported);
  if (s == "GetFileInfo") return reinterpret_cast<void*>(GetFileInfo);
  if (s == "GetFile") return reinterpret_cast<void*>(GetFile);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (g_spi.SpiCount == 0) spiloadwith("tar.so", resolve, nullptr);
  const std::string archive = fuzzfile("in.tar", data, size);
  const std::string folder = fuzzdir() + "out/";
  // The first member's own name, and names that look into nested archives.
  std::string first;
  for (size_t i = 0; i < 100 && i < size && data[i] >= 0x20 && data[i] < 0x7F && data[i] != ';';
       ++i)
    first += static_cast<char>(data[i]);
  const std::string specs[] = {archive + ";" + first, archive + ";m.txt",
                               archive + ";" + first + ";m.txt", archive + ";x.tar;y.tar;z"};
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directory(folder, ec);
  for (const std::string& spec : specs) {
    std::string result;
    fuzzrun([&] { spiextractlevels(result, spec.c_str(), folder.c_str(), true); });
  }
  channelsreset();
  return 0;
}
