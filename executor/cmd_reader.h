// Command reader: the letter tree that turns a statement's capitals into the command to run.
//
// Every spelling of the script language is in the tree, so that a longer command always wins
// over a shorter one that begins it; a spelling whose command is not part of the program yet
// is refused exactly like an unknown command. The settings file has a reduced tree of its own.
#pragma once

#include <cstdint>

// What a command handler returns: 0 to go on with the next statement, kStmtEnd when the
// script ends here (END outside an include file), any other value to end the run with it.
constexpr int kStmtEnd = 0x7ffffff0;

using CmdHandler = int (*)();

// Matches the command word whose first capital c1 was consumed (and echoed) and runs its
// handler; the handler's result. Refuses an unmatched or unbuilt command through the error
// reporter.
int cmddispatch(int c1);
// The same for the settings file's tree.
int cmddispatchsettings(int c1);

// The statement registers c2..c6 set to blank at the start of a statement.
void cmdclearletters(int c1);
// Prints a printf-style echo through the console.
void cmdecho(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints a message as it stands (no line end is added).
void cmdmsg(const char* text);
// Prints the message and ends the program with the statement's error, code 1.
[[noreturn]] void cmdfail(const char* text);
