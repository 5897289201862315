// Signal chain: the program's one handler for the signals that end or stop it.
#include "platform/signal_chain.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/state_reset.h"

namespace {

// The handler and the holds meet through these alone: they must work without a lock.
static_assert(std::atomic<int>::is_always_lock_free);

// Plain objects and lock-free atomics only: the handler reads them.
constexpr int kMaxSignal = 65;
constexpr int kMaxActions = 4;
struct SigChain {
  SigChainAction Actions[kMaxSignal][kMaxActions];
  volatile sig_atomic_t Count[kMaxSignal];
  struct sigaction Old[kMaxSignal];
  volatile sig_atomic_t HandlerIn[kMaxSignal];
  // Holds of the terminating signals at work in the process (sigchainhold).
  std::atomic<int> Holds;
  // Handlers that caught a terminating signal and have not yet put it off. One that goes on to
  // end the program never counts itself out: from then on nothing may start a half write.
  std::atomic<int> Deciding;
  // The terminating signal put off for the holds (the first one; later ones add nothing, the
  // program ends by one), 0 when none.
  std::atomic<int> Pending;
};
SigChain g_sigchain;
LUMI_STATE_KEPT("g_sigchain", "the handlers installed stay installed for the life of the process");

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool isheld(int sig) {
  for (int s : kHeldSignals)
    if (s == sig) return true;
  return false;
}

// Waits while a handler decides what to do with a terminating signal: it puts the signal off in
// a moment, or it is ending the program and this never returns.
void settle() {
  const timespec ms{0, 1000000};
  while (g_sigchain.Deciding.load() != 0) nanosleep(&ms, nullptr);
}

void onsignal(int sig) {
  const int saved = errno;
  SigChain& c = g_sigchain;
  const bool held = isheld(sig);
  if (held) {
    // Counted in before the holds are read, as a hold counts itself in before it reads this
    // count: of a handler and a hold that start together, at least one sees the other, so a
    // signal is never taken for one that may go on while a write begins.
    c.Deciding.fetch_add(1);
    if (c.Holds.load() > 0) {
      int none = 0;
      c.Pending.compare_exchange_strong(none, sig);
      c.Deciding.fetch_sub(1);
      errno = saved;
      return;
    }
  }
  for (int i = 0; i < c.Count[sig]; ++i) c.Actions[sig][i]();
  // Handed on to what was there before (the default ends or stops the process once this
  // returns and the signal is no longer blocked).
  sigaction(sig, &c.Old[sig], nullptr);
  c.HandlerIn[sig] = 0;
  const bool ends = c.Old[sig].sa_handler == SIG_DFL;
  raise(sig);
  // A handler of someone else's was there before: the program may go on, and so may the holds.
  if (held && !ends) c.Deciding.fetch_sub(1);
  errno = saved;
}

// Puts the handler in place for sig when it is not, unless the user ignored sig. Called with
// sig blocked on the calling thread.
void install(int sig) {
  SigChain& c = g_sigchain;
  if (c.HandlerIn[sig]) return;
  struct sigaction act {}, previous{};
  sigaction(sig, nullptr, &previous);
  if (previous.sa_handler == SIG_IGN) return;
  // Put in place by another thread meanwhile: what was there before it is known already, and
  // taking the handler itself for it would raise the signal back to the handler for ever.
  if (previous.sa_handler == onsignal) {
    c.HandlerIn[sig] = 1;
    return;
  }
  act.sa_handler = onsignal;
  sigemptyset(&act.sa_mask);
  // A terminating signal put off returns to whatever the thread that caught it was doing (a
  // library's thread among them): its calls go on rather than fail with EINTR.
  act.sa_flags = isheld(sig) ? SA_RESTART : 0;
  c.Old[sig] = previous;
  c.HandlerIn[sig] = 1;
  sigaction(sig, &act, nullptr);
}

}  // namespace

void sigchainadd(int sig, SigChainAction action) {
  SigChain& c = g_sigchain;
  if (sig <= 0 || sig >= kMaxSignal) return;
  // The signal is held back while the table changes, so the handler never sees half an entry.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  bool known = false;
  for (int i = 0; i < c.Count[sig]; ++i) known = known || c.Actions[sig][i] == action;
  if (!known && c.Count[sig] < kMaxActions) {
    c.Actions[sig][c.Count[sig]] = action;
    c.Count[sig] = c.Count[sig] + 1;
  }
  install(sig);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void sigchainhold(sigset_t& old) {
  sigset_t block;
  sigemptyset(&block);
  for (int s : kHeldSignals) sigaddset(&block, s);
  // This thread never runs the handler for them while it holds; the other threads put them off.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // Without the handler in place (no module has asked for it yet) another thread would end at
  // once by the default action.
  for (int s : kHeldSignals) install(s);
  g_sigchain.Holds.fetch_add(1);
  settle();
}

void sigchainrelease(const sigset_t& old) {
  SigChain& c = g_sigchain;
  int sig = 0;
  if (c.Holds.fetch_sub(1) == 1) {
    // A handler that saw the hold has put its signal down once it no longer decides.
    settle();
    sig = c.Pending.exchange(0);
  }
  // A signal sent to the process while this thread held it comes now, to the handler here.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (sig == 0) return;
  // The signal put off ends the program now. Raised on this thread it is handled before raise
  // returns; a thread that blocks it anyway leaves it to the process's other threads.
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  if (sigismember(&now, sig)) {
    kill(getpid(), sig);
  } else {
    raise(sig);
  }
}
