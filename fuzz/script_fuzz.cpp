// Whole scripts through screxecute in the scratch folder. Names with a separator are left
// out, so every file a script reads or writes stays in the folder; a sub-script runs
// /bin/true; a script that runs past its statement budget is stopped through the key pump.
// Script errors end the program by design: they return through the exit hook.
// fuzz-made: script
// fuzz-dict: script
// fuzz-options: -max_len=4096 -timeout=20
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (!fuzzscriptok(data, size)) return 0;
  fuzzscript(data, size, nullptr, 0);
  return 0;
}
