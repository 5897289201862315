// Signal chain: the program's one handler for the signals that end or stop it.
#include "platform/signal_chain.h"

#include <signal.h>

#include <cerrno>

#include "platform/state_reset.h"

namespace {

// Plain objects only: the handler reads them.
constexpr int kMaxSignal = 65;
constexpr int kMaxActions = 4;
struct SigChain {
  SigChainAction Actions[kMaxSignal][kMaxActions];
  volatile sig_atomic_t Count[kMaxSignal];
  struct sigaction Old[kMaxSignal];
  volatile sig_atomic_t HandlerIn[kMaxSignal];
};
SigChain g_sigchain;
LUMI_STATE_KEPT("g_sigchain", "the handlers installed stay installed for the life of the process");

void onsignal(int sig) {
  const int saved = errno;
  SigChain& c = g_sigchain;
  for (int i = 0; i < c.Count[sig]; ++i) c.Actions[sig][i]();
  // Handed on to what was there before (the default ends or stops the process once this
  // returns and the signal is no longer blocked).
  sigaction(sig, &c.Old[sig], nullptr);
  c.HandlerIn[sig] = 0;
  raise(sig);
  errno = saved;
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
  if (!c.HandlerIn[sig]) {
    struct sigaction act {}, previous{};
    sigaction(sig, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) {
      act.sa_handler = onsignal;
      sigemptyset(&act.sa_mask);
      c.Old[sig] = previous;
      c.HandlerIn[sig] = 1;
      sigaction(sig, &act, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}
