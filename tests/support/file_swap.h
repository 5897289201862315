// End-to-end test support: a file replaced behind a running program at a point its script chose,
// with the old file's times put back, as `cp` and `touch -r` (or a restore from an archive) leave
// it: only the file itself tells that it changed.
#pragma once

#include <atomic>
#include <string>
#include <thread>

// The script reaches the point with `OTAN "<first>"` then `OTAN "<second>"`: each opens a FIFO
// the swap made, and an open for writing waits for a reader. The swap reads the first once
// the program opens it, replaces the file, and only then reads the second: the program waits
// in between, so the file is replaced after all the script did before the first and before
// anything after the second. Every time the program reaches the point the file gets the same
// new bytes. finish() (also the destructor) lets go of a swap whose program never came, once
// that program has ended.
class FileSwapAtPause {
 public:
  FileSwapAtPause(std::string first, std::string second, std::string target, std::string bytes);
  ~FileSwapAtPause();
  FileSwapAtPause(const FileSwapAtPause&) = delete;
  FileSwapAtPause& operator=(const FileSwapAtPause&) = delete;
  void finish();
  // How often the file was replaced.
  int swaps() const { return swaps_.load(); }

 private:
  void serve();
  std::string first_, second_, target_, bytes_;
  std::atomic<bool> done_{false};
  std::atomic<int> swaps_{0};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Replaces the file's bytes and gives it back its access and modification times: 0, or -1.
int swapfilekeepingtimes(const std::string& path, const std::string& bytes);
