// Fuzz target support: inputs as scratch files, fatal exits turned back into returns.
//
// Every target is one file, fuzz/NAME_fuzz.cpp, defining LLVMFuzzerTestOneInput and calling
// fuzzinit() first. Its header comment lines tell the runner what to feed it:
//   // fuzz-seeds: DIR ...     folders of the peer test data that seed its corpus
//   // fuzz-made: KIND ...     seeds the runner makes with the program (bmp png gif jpg psd avi;
//                              script: the example scripts)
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

// True when a JPEG frame header anywhere in the input declares a picture the loaders would take
// and that has more than kFuzzJpegPixels pixels. A JPEG of a few hundred bytes may legally
// decode to the largest picture a slot holds (arithmetic coding makes blocks nearly free, and a
// cut file decodes on with grey): that measures only the machine. As image libraries' own fuzz
// targets do, such inputs are skipped; the refusal of sizes no slot holds is still fuzzed.
// The lossless turn has no slot behind it and takes any size the format allows (up to
// 65500 x 65500, some 16 GB of coefficients): its target skips every size over the limit.
constexpr int64_t kFuzzJpegPixels = int64_t{1} << 22;
enum class FuzzJpegSizes { SlotsRefuse, NoneRefused };
bool fuzzjpegtoobig(const uint8_t* data, size_t size,
                    FuzzJpegSizes sizes = FuzzJpegSizes::SlotsRefuse);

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
// The whole slot load of the input, written as the file name (its extension picks nothing:
// the loader goes by the first bytes) and loaded with the name's fields appended (";L2"...),
// then the slots and channels emptied again.
void fuzzslotload(const char* name, const uint8_t* data, size_t size, const char* fields = "");

// ---- Scripts ----
// The script language's state as at program start (variables, run state, op list, slots).
void fuzzscriptstate();
// False for a text a script target must not run: a separator ('/' or '\\') could name a file
// outside the scratch folder, and numbers of four digits or more ask for pictures, slots and
// loops so large that the run would only measure the machine.
bool fuzzscriptok(const uint8_t* data, size_t size);
// Runs the script text through screxecute in the scratch folder, with the settings text as the
// settings file beside the program when given (read by the start-up pre-scan first). Every
// file the run made is removed afterwards.
void fuzzscript(const uint8_t* script, size_t size, const uint8_t* settings, size_t settingssize);
