// Command-line options: every word of the input (split at blanks) read as an option argument
// at start-up and again for a run. A bad option ends the program by design: it returns
// through the exit hook.
// fuzz-dict: options
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "app/options.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  fuzzscriptstate();
  std::istringstream words(std::string(reinterpret_cast<const char*>(data), size));
  for (std::string w; words >> w;) {
    w.resize(std::strlen(w.c_str()));
    for (OptPass pass : {OptPass::Startup, OptPass::Run}) {
      fuzzrun([&] {
        if (optisoption(w.c_str())) optread(w.c_str(), pass);
      });
    }
  }
  return 0;
}
