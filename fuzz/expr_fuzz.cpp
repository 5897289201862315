// Expression evaluator: one expression read from the script source, then the rest skipped
// with the block skippers as a false condition or a skipped loop would.
// fuzz-made: script
// fuzz-dict: script
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/script_state.h"
#include "script/source_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (size < 1) return 0;
  g_script = ScriptState{};
  g_script.ScriptVersion = (data[0] & 1) ? 2.5f : 2.64f;
  const std::string path = fuzzfile("e.txt", data + 1, size - 1);
  fuzzrun([&] {
    if (scropen(path.c_str()) != 0) return;
    float v = 0;
    exprevaluate(&v);
    switch (data[0] >> 1 & 3) {
      case 0: scrskipto(';'); break;
      case 1: scrskipifblock(); break;
      case 2: scrskiploopblock(); break;
      default: scrskiprepeatblock(); break;
    }
  });
  scrcloseall();
  return 0;
}
