// Lexer and separators: the character-level routines every command reader is built on.
//
// There is no token stream: readers look at the script one character at a time through
// scrpeekc/scrgetc. The separator sets depend on the script version: older scripts let '=' and
// ':' separate values and let optional values continue on the next line.
#pragma once

#include <cstdint>

enum ClockField {
  kClockYear,
  kClockMonth,    // 1..12
  kClockWeekday,  // 1 = Sunday .. 7 = Saturday
  kClockDay,
  kClockHour,
  kClockMinute,
  kClockSecond,
  kClockMillisecond,
  kClockFields
};

struct LexerState {
  // A ',' was met in the current list-separator skip: the list may go on past a line end.
  uint8_t CommaSeen = 0;
  // One local-time reading per script run, so that every time value of a run agrees.
  uint16_t ClockSample[kClockFields] = {};
};

extern LexerState g_lexer;
// Puts the state back as the program starts with it (tests start from here).
void lexerreset();

// True when the script version lies below a version threshold (the float version widened and
// compared in double precision, so V 2.57 still selects the form below 2.57).
bool scrversionbelow(double threshold);

// Optional '-' and up to five decimal digits into *value: 0; -1 at the end of the input
// (nothing stored); -2 on a sixth digit ("Integer too Large.\n", the digit consumed).
int scrreadint(int32_t* value);

// ---- Local time ----
int scrsampleclock();
float exprclocktime();  // hour + minute * 0.01 + second * 0.0001
float exprclockhour();
float exprclockmin();
float exprclocksec();
float exprclockms();
float exprclockdate();  // year + month * 0.01 + day * 0.0001
float exprclockyear();
float exprclockmonth();
float exprclockday();
float exprclockwday();

// ---- Lines and command words ----
// Consumes up to and including the first CR, LF or Ctrl-Z: 0, or -1 at the end.
int scrskipline();
// Consumes a run of lower-case letters; an '_' is consumed and ends it. Returns 0.
int scrskiplower();
// Consumes the next character when it is c: true; false (nothing consumed) otherwise.
bool scrtake(int c);

// ---- Separators: tests return -1 (true) or 0; skippers consume while the test holds ----
int scrislistsep(int c);
int scrisargsep(int c);
int scrisstrsep(int c);
int scrisspace(int c);
int scrisblank(int c);
int scrskiplistsep();
int scrskipargsep();
int scrskipstrsep();
int scrskipspace();
int scrskipblank();

// ---- Block skippers (strings, comments and double-byte characters are stepped over) ----
// Consumes up to and including the next `c` outside strings and comments: 0, or -1 at the end.
int scrskipto(int c);
// With the '{' of a false block unread: consumes up to and including its matching '}'.
int scrskipifblock();
// Right after a loop-opening command: consumes up to and including the loop end closing it.
int scrskiploopblock();
// As scrskiploopblock for a block opened by RE: its own syntax (RE, @, Z) counts at every
// version, so the skip stops at the matching @ or Z.
int scrskiprepeatblock();

// ---- Strings and hexadecimal digits ----
int scrisstrend(int c);  // TAB, LF, CR, Ctrl-Z, space, '"', ';'
int scrishex(int c);
int scrhexval(int c);
// Reads a quoted or bare string into buffer[len], echoing what it consumes: the bytes stored
// plus one, or -1 when the string did not fit (a double-byte character is never cut in half) or
// when the input ended before the closing quote of a quoted string.
int scrreadstr(char* buffer, int len);
