// Command reader: the letter tree that turns a statement's capitals into the command to run.
//
// Every spelling of the script language is in the tree, so that a longer command always wins
// over a shorter one that begins it; a spelling whose command is not part of the program yet
// is refused exactly like an unknown command. The settings file has a reduced tree of its own.
#pragma once

#include <cstdint>

#include "executor/cmd_support.h"

// A command handler; it returns 0, kStmtEnd or the code that ends the run (cmd_support.h).
using CmdHandler = int (*)();

// Matches the command word whose first capital c1 was consumed (and echoed) and runs its
// handler; the handler's result. Refuses an unmatched or unbuilt command through the error
// reporter.
int cmddispatch(int c1);
// The same for the settings file's tree.
int cmddispatchsettings(int c1);

// The statement registers c2..c6 set to blank at the start of a statement.
void cmdclearletters(int c1);
