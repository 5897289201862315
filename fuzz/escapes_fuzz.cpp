// Escape expansion of texts ('#') and file names ('%'), whose number escapes read their
// values from the script source: the input's first line is the text, the rest the source.
// fuzz-dict: script
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "script/escapes.h"
#include "script/script_state.h"
#include "script/source_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  std::string text = in.substr(0, nl);
  text.resize(std::strlen(text.c_str()));
  const std::string rest = nl == std::string::npos ? "" : in.substr(nl + 1);
  g_script = ScriptState{};
  const std::string path =
      fuzzfile("v.txt", reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  for (int e : {'#', '%'}) {
    for (int len : {1, 16, 260}) {
      fuzzrun([&] {
        if (scropen(path.c_str()) != 0) return;
        std::string dst(static_cast<size_t>(len), '\0');
        screxpandesc(e, dst.data(), len, text.c_str());
      });
    }
  }
  std::string p = text;
  p.resize(300, '\0');
  pathresolvedots(p.data());
  scrcloseall();
  return 0;
}
