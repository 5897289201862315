// EXIF reader and editor on an APP1 payload ("Exif\0\0" and the TIFF data), in a buffer of
// exactly the input's size so that the sanitizer sees every read past its end.
// fuzz-dict: exif
#include <cstdint>
#include <cstring>
#include <memory>

#include "formats/exif.h"
#include "formats/jpeg/jpeg_options.h"
#include "fuzz/fuzz_support.h"
#include "platform/script_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (size < 1 || size > 65533) return 0;  // an APP1 segment holds no more
  const uint8_t flags = data[0];
  std::unique_ptr<uint8_t[]> payload(new uint8_t[size - 1 ? size - 1 : 1]);
  std::memcpy(payload.get(), data + 1, size - 1);
  ExifFieldPos fields;
  exifread(static_cast<int32_t>(size - 1), payload.get(), fields);
  jpgsetmarkerflags(flags);
  exifedit(640, 480, kScriptVersionBuiltin, static_cast<int32_t>(size - 1), payload.get());
  exifread(static_cast<int32_t>(size - 1), payload.get(), fields);
  jpgoptionsreset();
  return 0;
}
