// Signal chain: the program's one handler for the signals that end or stop it.
#include "platform/signal_chain.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/state_reset.h"

namespace {

// The handler and the holds meet through these alone: they must work without a lock.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<SigChainAction>::is_always_lock_free);

// Lock-free atomics and what only sigchainstart writes, before any thread exists: the handler
// reads them on whichever thread the kernel picks, while another thread may add an action.
constexpr int kMaxSignal = 65;
constexpr int kMaxActions = 4;
struct SigChain {
  // An action is stored before the count that takes it in is published, so that the handler
  // reads no slot that is not filled yet.
  std::atomic<SigChainAction> Actions[kMaxSignal][kMaxActions];
  std::atomic<int> Count[kMaxSignal];
  // Adders one at a time (two adding at once would take the same slot); the handler never
  // takes it.
  std::mutex Adding;
  // What was there before the handler, and the handler's own settings (to come back after a
  // stop): written by sigchainstart alone.
  struct sigaction Old[kMaxSignal];
  struct sigaction Ours[kMaxSignal];
  std::atomic<bool> Started;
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

bool isheld(int sig) {
  for (int s : kSigChainEnding)
    if (s == sig) return true;
  return false;
}

// Waits while a handler decides what to do with a terminating signal: it puts the signal off in
// a moment, or it is ending the program and this never returns.
void settle() {
  const timespec ms{0, 1000000};
  while (g_sigchain.Deciding.load() != 0) nanosleep(&ms, nullptr);
}

// Hands sig on to what was there before the handler. True when the program ends by it once the
// handler returns (the signal is blocked until then).
bool handon(int sig, siginfo_t* info, void* context) {
  SigChain& c = g_sigchain;
  const struct sigaction& old = c.Old[sig];
  if (old.sa_flags & SA_SIGINFO) {
    old.sa_sigaction(sig, info, context);
    return false;
  }
  if (old.sa_handler != SIG_DFL) {
    old.sa_handler(sig);
    return false;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  if (sig != SIGTSTP) return true;
  // A stop: let through here, so that the program stops inside the handler and, once it
  // continues, puts the handler back itself (no other thread ever installs it).
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
  sigaction(sig, &c.Ours[sig], nullptr);
  return false;
}

void onsignal(int sig, siginfo_t* info, void* context) {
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
  const int count = c.Count[sig].load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) c.Actions[sig][i].load(std::memory_order_relaxed)();
  const bool ends = handon(sig, info, context);
  // A handler of someone else's was there before, or the program stopped and continues: it
  // goes on, and so may the holds.
  if (held && !ends) c.Deciding.fetch_sub(1);
  errno = saved;
}

}  // namespace

void sigchainstart() {
  SigChain& c = g_sigchain;
  if (c.Started.exchange(true)) return;
  // A write past the file-size limit fails with EFBIG instead of ending the program unseen: a
  // save then says why and leaves the old file whole, and the program's own scratch files take
  // another place (see the header).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  for (int sig : kSigChainTaken) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) != 0) continue;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    struct sigaction& act = c.Ours[sig];
    act.sa_sigaction = onsignal;
    sigemptyset(&act.sa_mask);
    // A signal put off, or a stop the program continues from, returns to whatever the thread
    // that caught it was doing (a library's thread among them): its calls go on rather than
    // fail with EINTR.
    act.sa_flags = SA_SIGINFO | SA_RESTART;
    // Known before the handler can run.
    c.Old[sig] = previous;
    sigaction(sig, &act, nullptr);
  }
}

void sigchainadd(int sig, SigChainAction action) {
  SigChain& c = g_sigchain;
  if (sig <= 0 || sig >= kMaxSignal || action == nullptr) return;
  std::lock_guard<std::mutex> lock(c.Adding);
  const int count = c.Count[sig].load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    if (c.Actions[sig][i].load(std::memory_order_relaxed) == action) return;
  if (count == kMaxActions) return;
  c.Actions[sig][count].store(action, std::memory_order_relaxed);
  c.Count[sig].store(count + 1, std::memory_order_release);
}

void sigchainhold(sigset_t& old) {
  sigset_t block;
  sigemptyset(&block);
  for (int s : kSigChainEnding) sigaddset(&block, s);
  // This thread never runs the handler for them while it holds; the other threads put them off.
  pthread_sigmask(SIG_BLOCK, &block, &old);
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
