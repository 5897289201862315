// Program exit: the one way the program ends itself on a fatal error.
#include "platform/prog_exit.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/state_reset.h"

namespace {

// A helper thread's fatal error on its way back to the owner's thread.
struct HelperUnwind {};

struct ProgExitState {
  ProgExitHook ExitHook = nullptr;
  void (*Teardown)() = nullptr;
  // Set by the first fatal error until the program has ended (or the hook took it back).
  std::atomic<bool> Ending{false};
  // The code a helper's fatal error left for its owner; Waiting says one is there.
  std::atomic<bool> Waiting{false};
  std::atomic<int> WaitingCode{0};
  std::atomic<bool> Claimed{false};  // a helper's code is kept (the first one only)
  std::atomic<bool> Exiting{false};  // one thread runs the exit itself
  std::atomic<void (*)()> Settle{nullptr};
  std::atomic<std::thread::id> SettleOwner{};
  std::mutex StopsGuard;
  std::list<std::function<void()>*> Stops;  // the guards alive, oldest first
};

ProgExitState& state() {
  // Never destroyed: helpers may still reach it while the exit handlers run.
  static ProgExitState* s = new ProgExitState;
  return *s;
}

thread_local bool t_helper = false;   // the thread runs a helper's work
thread_local bool t_exiting = false;  // the thread is ending the program
LUMI_STATE_KEPT("t_helper t_exiting", "mark the thread they live on for that thread's whole life");

// Stops every helper still registered, newest first (inner work before the work around it).
void stophelpers() {
  ProgExitState& s = state();
  for (;;) {
    std::function<void()>* stop = nullptr;
    {
      std::lock_guard<std::mutex> lock(s.StopsGuard);
      if (s.Stops.empty()) return;
      stop = s.Stops.back();
      s.Stops.pop_back();
    }
    (*stop)();
  }
}

}  // namespace

ProgExitHook progsetexithook(ProgExitHook hook) {
  ProgExitHook previous = state().ExitHook;
  state().ExitHook = hook;
  return previous;
}

void progsetteardown(void (*teardown)()) { state().Teardown = teardown; }

void progsetsettle(void (*settle)()) {
  ProgExitState& s = state();
  s.SettleOwner.store(std::this_thread::get_id());
  s.Settle.store(settle);
}

void progsettle() {
  ProgExitState& s = state();
  if (s.Settle.load() == nullptr || std::this_thread::get_id() != s.SettleOwner.load()) return;
  if (void (*settle)() = s.Settle.exchange(nullptr)) settle();
}

bool progexitfirst() { return !state().Ending.exchange(true); }

void progexit(int code) {
  ProgExitState& s = state();
  if (t_helper) {
    s.Ending.store(true);
    // The first helper's code is the one the owner ends with.
    if (!s.Claimed.exchange(true)) {
      s.WaitingCode.store(code);
      s.Waiting.store(true);
    }
    throw HelperUnwind{};
  }
  // Work whose failure would have ended the program first is settled before this ending.
  progsettle();
  s.Ending.store(true);
  // A thread outside any owner's care (a player's own thread) that meets a fatal error while
  // another thread is already ending the program leaves the ending to that one. The ending
  // thread itself may come here again (a teardown or an exit handler that ends the program).
  if (!t_exiting && s.Exiting.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  t_exiting = true;
  stophelpers();
  s.Waiting.store(false);
  conflush();
  // Taken first so that a teardown which itself ends the program cannot run it twice.
  if (void (*teardown)() = s.Teardown) {
    s.Teardown = nullptr;
    teardown();
    conflush();
  }
  if (s.ExitHook) {
    // The host goes on to its next piece of work.
    s.Ending.store(false);
    s.Claimed.store(false);
    s.Exiting.store(false);
    t_exiting = false;
    s.ExitHook(code);
  }
  std::exit(code);
}

bool progworker(const std::function<void()>& work) {
  const bool outer = t_helper;
  t_helper = true;
  try {
    work();
  } catch (const HelperUnwind&) {
    t_helper = outer;
    return false;
  }
  t_helper = outer;
  return true;
}

void progexitpending() {
  ProgExitState& s = state();
  if (!s.Waiting.load()) return;
  const int code = s.WaitingCode.load();
  s.Waiting.store(false);
  progexit(code);
}

ProgStopGuard::ProgStopGuard(std::function<void()> stop) : stop_(std::move(stop)) {
  // A helper's own helpers end with it: only owners are stopped from the exit.
  if (t_helper) return;
  std::lock_guard<std::mutex> lock(state().StopsGuard);
  state().Stops.push_back(&stop_);
}

ProgStopGuard::~ProgStopGuard() {
  std::lock_guard<std::mutex> lock(state().StopsGuard);
  state().Stops.remove(&stop_);
}
