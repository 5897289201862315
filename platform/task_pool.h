// Task pool: a few threads that run independent pieces of work (bands of a file being
// compressed) while the caller goes on producing the next ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/prog_exit.h"

// Threads for work spread over the cores: LUMIVANE_THREADS when it holds a count from 1 to 256,
// else one per core the process may run on.
int32_t cputhreads();
// Threads for a number of independent pieces of work: cputhreads(), but no more than the pieces
// (at least one).
int32_t cputhreadsfor(int64_t pieces);
// Cores that no other thread of the machine wants right now: the online cores less the threads
// the kernel counts as runnable, this one aside (negative when more want a core than there are).
// Without that count, every core is taken to be free.
int32_t cpufree();
// Cores this process may run on (its affinity, as taskset sets it); every online core when the
// affinity cannot be read.
int32_t cpuallowed();
// True where the program runs one thread at a time: LUMIVANE_THREADS=1, or a single core allowed
// (`taskset -c 3`). Work that only helps beside the main thread (faulting in pages ahead of a
// decoder, loading the input while the script runs) is then done on the main thread or not at
// all.
bool cpusingle();

class TaskPool {
 public:
  // threads <= 1 runs every task in submit, on the caller's thread. At most maxqueued tasks
  // wait at a time: submit blocks until one is taken, so that the work handed over (and the
  // memory it holds) stays bounded.
  TaskPool(int32_t threads, int32_t maxqueued);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);
  // Returns when every task submitted so far has run; a fatal error met in one of them then
  // ends the program here, on the caller's thread.
  void wait();

 private:
  void work();
  void drain();
  void stop();
  std::mutex mu_;
  std::condition_variable ready_, room_, idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int32_t maxqueued_ = 1;
  int32_t running_ = 0;
  bool stop_ = false;
  std::atomic<bool> failed_{false};
  ProgStopGuard stopguard_;  // last: registered once the rest exists
};
