// Test helper: the number of threads the program's pools take (LUMIVANE_THREADS), set for the
// life of an object and put back as it was.
#pragma once

#include <cstdlib>
#include <string>

class ThreadCount {
 public:
  explicit ThreadCount(const char* n) {
    if (const char* v = std::getenv("LUMIVANE_THREADS")) old_ = v, had_ = true;
    setenv("LUMIVANE_THREADS", n, 1);
  }
  ~ThreadCount() {
    if (had_) setenv("LUMIVANE_THREADS", old_.c_str(), 1);
    else unsetenv("LUMIVANE_THREADS");
  }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};
