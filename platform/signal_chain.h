// Signal chain: the program's one handler for the signals that end or stop it.
//
// Modules that must undo something before the process goes (the console's raw mode, temporary
// files) add an action for each signal concerned. The handler runs the actions of the signal
// it caught, hands the signal back to what was there before (usually the default, which ends
// or stops the process) and raises it again. A signal the user ignored (nohup) stays ignored.
// Actions run inside a signal handler: only async-signal-safe calls.
//
// While a file is half written (a save written over the user's file, a movie edit), the
// terminating signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) wait: a hold puts them off for the whole
// process, whichever thread the kernel hands them to (a song's thread, a library's), and the
// last hold to end delivers the one that came meanwhile.
#pragma once

#include <signal.h>

using SigChainAction = void (*)();

// Adds action for sig (once) and puts the handler in place for sig when it is not: after a
// signal was handed back (a stop and continue), adding again puts it back.
void sigchainadd(int sig, SigChainAction action);

// Starts a hold of the terminating signals: they are blocked on the calling thread (its mask
// before goes to old), and on any other thread the handler puts them off until the last hold
// ends. Holds nest, on one thread and across threads. Should a signal already be ending the
// program, this waits for that.
void sigchainhold(sigset_t& old);
// Ends a hold started with old: the calling thread's mask is old again, and when no hold is left
// a terminating signal that was put off is raised now (the program ends as it would have).
void sigchainrelease(const sigset_t& old);
