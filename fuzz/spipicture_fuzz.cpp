// Plug-in pictures: whatever blocks an image plug-in hands back, read into a slot by the host.
// The input is split into the info block (its length in the first two bytes) and the bits
// block; the stored-picture plug-in, linked in, hands both over exactly.
// fuzz-dict: image
#include <cstdint>
#include <string>

#include "formats/spi/spi_dib.h"
#include "formats/spi/spi_host.h"
#include "fuzz/fuzz_support.h"
#include "image/slot_load.h"
#include "image/slot_spi.h"
#include "platform/file_channels.h"
#include "plugins/plugin_dib.cpp"

namespace {

void* resolve(void*, const char* symbol) {
  const std::string s = symbol;
  if (s == "GetPluginInfo") return reinterpret_cast<void*>(GetPluginInfo);
  if (s == "IsSupported") return reinterpret_cast<void*>(IsSupported);
  if (s == "GetPictureInfo") return reinterpret_cast<void*>(GetPictureInfo);
  if (s == "GetPicture") return reinterpret_cast<void*>(GetPicture);
  return nullptr;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Pictures of more pixels than this only measure the machine.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (g_spi.SpiCount == 0) spiloadwith("stored.so", resolve, nullptr);
  if (size < 2) return 0;
  const size_t infolen = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  const uint8_t* info = data + 2;
  const std::string bits(reinterpret_cast<const char*>(info + infolen), size - 2 - infolen);
  DibLayout l;
  if (dibreadheader(l, info, infolen, size - 2 - infolen) == 0 && l.Width * l.Height > kMaxPixels) return 0;
  const std::string file =
      "SDIB" + le32(0) + le32(static_cast<uint32_t>(infolen)) +
      std::string(reinterpret_cast<const char*>(info), infolen) +
      le32(static_cast<uint32_t>(bits.size())) + bits;
  const std::string path =
      fuzzfile("in.sdib", reinterpret_cast<const uint8_t*>(file.data()), file.size());
  fuzzrun([&] { spiloadpicture(1, path.c_str(), fuzzdir().c_str(), LoadRules{}); });
  fuzzslotsreset();
  channelsreset();
  return 0;
}
