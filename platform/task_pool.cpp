// Task pool: threads taking tasks from one bounded queue.
#include "platform/task_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <sched.h>

#include "platform/prog_exit.h"

namespace {

constexpr int32_t kMaxThreads = 256;

}  // namespace

int32_t cputhreads() {
  if (const char* v = std::getenv("LUMIVANE_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= kMaxThreads) return static_cast<int32_t>(n);
  }
  // One per core the process may run on: threads beyond them (under taskset) only take turns.
  const unsigned n = std::thread::hardware_concurrency();
  const int32_t cores = n == 0 ? 1 : static_cast<int32_t>(std::min<unsigned>(n, kMaxThreads));
  return std::min(cores, cpuallowed());
}

int32_t cpufree() {
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  // The fourth field of the load line: runnable threads / threads, at this instant.
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return static_cast<int32_t>(cores);
  double a = 0, b = 0, c = 0;
  long running = 0, total = 0;
  const int got = std::fscanf(f, "%lf %lf %lf %ld/%ld", &a, &b, &c, &running, &total);
  std::fclose(f);
  if (got != 5 || running < 1) return static_cast<int32_t>(cores);
  return static_cast<int32_t>(static_cast<long>(cores) - (running - 1));
}

int32_t cpuallowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    return static_cast<int32_t>(std::max(std::thread::hardware_concurrency(), 1u));
  }
  return std::max(CPU_COUNT(&set), 1);
}

bool cpusingle() { return cputhreads() <= 1 || cpuallowed() <= 1; }

int32_t cputhreadsfor(int64_t pieces) {
  return static_cast<int32_t>(std::clamp<int64_t>(pieces, 1, cputhreads()));
}

TaskPool::TaskPool(int32_t threads, int32_t maxqueued)
    : maxqueued_(std::max(maxqueued, 1)), stopguard_([this] { stop(); }) {
  for (int32_t t = 0; t < threads && threads > 1; ++t) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: the caller's thread runs what is left
    }
  }
}

TaskPool::~TaskPool() {
  drain();
  stop();
}

void TaskPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  if (failed_.load()) wait();  // a task met a fatal error: nothing more is taken
  if (threads_.empty()) {
    task();
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  room_.wait(lock, [&] { return static_cast<int32_t>(queue_.size()) < maxqueued_; });
  queue_.push_back(std::move(task));
  lock.unlock();
  ready_.notify_one();
}

void TaskPool::wait() {
  drain();
  progexitpending();
}

void TaskPool::drain() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_ || queue_.empty()) {
        // Stopped from a fatal error: the tasks still waiting are dropped.
        queue_.clear();
        idle_.notify_all();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    room_.notify_one();
    // After a fatal error in one task the others are dropped: their work is not wanted.
    if (!failed_.load() && !progworker(task)) failed_.store(true);
    {
      std::lock_guard<std::mutex> lock(mu_);
      --running_;
    }
    idle_.notify_all();
  }
}
