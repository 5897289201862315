// Speed of the expression evaluator: expressions read straight from a script file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "script/expr_eval.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

// Both the script's length and the item count per iteration.
constexpr int kExpressions = 1000000;

// A script of one million expressions, each ended by ';'.
std::string writescript() {
  char path[] = "/tmp/lumivane-expr-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) std::abort();
  FILE* f = fdopen(fd, "wb");
  // Four forms repeat in turn, mixing plain arithmetic, $ variables and parameters, and function
  // calls.
  const char* forms[] = {"1+2*3-4/5;", "$3*$4+$(1+1)-$p1;", "-(2.5e1+$7)*($8-1)/3;",
                         "$cos($5)*$sqrt(16)+$ang(1,2);"};
  for (int i = 0; i < kExpressions; ++i) std::fputs(forms[i % 4], f);
  std::fclose(f);
  return path;
}

void BM_Evaluate1M(benchmark::State& state) {
  std::string path = writescript();
  // Variables 0..9 get 0, 1.5, ... 13.5, and parameter 1 gets 2, so the references evaluate to set
  // values.
  for (int i = 0; i < 10; ++i) g_script.VarStore[i] = static_cast<float>(i) * 1.5f;
  g_script.ParamVars[1] = 2.0f;
  for (auto _ : state) {
    // The script is reopened on each iteration, so reading starts again at the first expression.
    if (scropen(path.c_str()) != 0) std::abort();
    float v = 0.0f;
    for (int i = 0; i < kExpressions; ++i) {
      // Any evaluation error aborts the run.
      if (exprevaluate(&v) != 0) std::abort();
      // Consumes the ';' that ends each expression, so the next evaluation starts on the following
      // form.
      scrgetc();  // the ';'
      benchmark::DoNotOptimize(v);
    }
    scrcloseall();
  }
  state.SetItemsProcessed(state.iterations() * kExpressions);
  unlink(path.c_str());
}
BENCHMARK(BM_Evaluate1M)->Unit(benchmark::kMillisecond);

}  // namespace
