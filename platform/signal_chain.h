// Signal chain: the program's one handler for the signals that end or stop it.
//
// Modules that must undo something before the process goes (the console's raw mode, temporary
// files) add an action for each signal concerned. The handler runs the actions of the signal
// it caught, hands the signal back to what was there before (usually the default, which ends
// or stops the process) and raises it again. A signal the user ignored (nohup) stays ignored.
// Actions run inside a signal handler: only async-signal-safe calls.
#pragma once

using SigChainAction = void (*)();

// Adds action for sig (once) and puts the handler in place for sig when it is not: after a
// signal was handed back (a stop and continue), adding again puts it back.
void sigchainadd(int sig, SigChainAction action);
