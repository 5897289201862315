// Fuzz target support: inputs as scratch files, fatal exits turned back into returns.
//
// Every target is one file, fuzz/NAME_fuzz.cpp, defining LLVMFuzzerTestOneInput and calling
// fuzzinit() first. Its header comment lines tell the runner what to feed it:
//   // fuzz-seeds: GLOB ...    files under the peer test-data folder that start its corpus
//   // fuzz-made: KIND ...     seeds the runner makes with the program (bmp png gif jpg psd
//                              exif script ini)
//   // fuzz-dict: NAME         the dictionary fuzz/dict/NAME.dict
//   // fuzz-options: FLAGS     extra libFuzzer flags
// Inputs that once failed go into fuzz/regress/NAME/; `make test` replays them with the seeds
// in fuzz/seeds/NAME/ through the same target, built without libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A fatal error of the program (progexit) inside a target, carried back to it.
struct FuzzExit {
  int code;
};

// Once per process: a private scratch folder as the working directory, the console released,
// no message boxes, no display, and the exit hook that throws FuzzExit.
void fuzzinit();
// The scratch folder (ends with '/').
const std::string& fuzzdir();
// Writes the input into the scratch folder under name; returns the file's full path.
std::string fuzzfile(const char* name, const uint8_t* data, size_t size);

// Runs f(); a fatal exit inside it returns its exit code here, a normal end returns -1000.
template <typename F>
int fuzzrun(F&& f) {
  try {
    f();
  } catch (const FuzzExit& e) {
    return e.code;
  }
  return -1000;
}

// Empties every image slot (the loaders fill them from one input to the next).
void fuzzslotsreset();
