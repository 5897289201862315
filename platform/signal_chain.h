// Signal chain: the program's one handler for the signals that end or stop it.
//
// The handler is put in place once, for every signal the chain takes, by sigchainstart at the
// program's start, before it makes any thread: no thread changes it while another's handler
// runs. Modules that must undo something before the process goes (the console's raw mode,
// temporary files) add an action for each signal concerned; the handler runs the actions of the
// signal it caught, then hands the signal on to what was there before: the default ends the
// program (or stops it, and the handler is back once it continues), someone else's handler is
// called. A signal the user ignored (nohup) stays ignored. Actions run inside a signal handler:
// only async-signal-safe calls.
//
// While a file is half written (a save written over the user's file, a movie edit), the
// terminating signals wait: a hold puts them off for the whole process, whichever thread the
// kernel hands them to (a song's thread, a library's), and the last hold to end delivers the one
// that came meanwhile.
//
// SIGPIPE is one of them: a reader of the console that goes away (`lumivane s.txt | head -1`)
// ends the program as it ends any program that writes to a pipe, but only after a save at work
// has left its file whole and the temporary copies are gone. A program started with SIGPIPE
// ignored keeps it ignored: its writes to a pipe without a reader then fail (EPIPE), as write
// errors.
//
// SIGXFSZ is ignored from the start: a write past the file-size limit (`ulimit -f`) fails with
// EFBIG, so a save ends with that reason and its file whole, and the program's own scratch text
// (a converted script) goes where no such limit holds. By default that signal would end the
// program at once, saying nothing and leaving its copies behind.
#pragma once

#include <signal.h>

using SigChainAction = void (*)();

// The signals that end the program, which a hold puts off.
inline constexpr int kSigChainEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// Every signal the chain takes: those, a stop from the terminal, and an abort.
inline constexpr int kSigChainTaken[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT,
                                         SIGPIPE, SIGTSTP, SIGABRT};

// Puts the handler in place for the signals the chain takes (kSigChainTaken) unless the user
// ignored them, and ignores SIGXFSZ. Once, before any thread is made; later calls do nothing.
void sigchainstart();
// Adds action for sig (once; at most four actions a signal). Safe from any thread at any time:
// the handler sees the action whole or not at all. A signal the chain does not take, or one
// the user ignored, keeps its action unrun.
void sigchainadd(int sig, SigChainAction action);

// Starts a hold of the terminating signals: they are blocked on the calling thread (its mask
// before goes to old), and on any other thread the handler puts them off until the last hold
// ends. Holds nest, on one thread and across threads. Should a signal already be ending the
// program, this waits for that.
void sigchainhold(sigset_t& old);
// Ends a hold started with old: the calling thread's mask is old again, and when no hold is left
// a terminating signal that was put off is raised now (the program ends as it would have).
void sigchainrelease(const sigset_t& old);
