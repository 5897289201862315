// Error reporter: ends the program on a script or phase error with the failing file, line and text.
//
// There is no recovery: the script files are closed, the display window is taken down, the
// failing lines are read again from the script to show them, and the process exits with 2 (a
// script error) or 3 (a negative internal code).
#pragma once

#include <cstdint>
#include <string>

// Phases of the program that the box names when no script is being read.
enum RuntimeErrorKinds : int32_t {
  kErrKindScript = 0,
  kErrKindStartup = -1,
  kErrKindCommandLine = -2,
  kErrKindLoop = -3,
  kErrKindSubstitute = -4,
  kErrKindInputImage = -5,  // an image dropped on the window
  kErrKindInputArg = -8,    // an image named on the command line
  kErrKindOutput = -6,
  kErrKindAfterOutput = -7,
  // 1 to 9: the plug-in steps, shown with RuntimeErrorArg.
};

struct ErrorReport {
  std::string ErrorDetail;  // text gathered for the box, one error's worth
  // The letters of the command being matched; the executor sets them per statement.
  int32_t CmdLetters[6] = {32, 32, 32, 32, 32, 32};
  int32_t CmdStartOffset = 0;  // source offset where the current statement began
  int32_t RuntimeErrorKind = 0;
  std::string RuntimeErrorArg;  // plug-in or file name for the plug-in kinds
  int32_t NoErrorBox = 0;       // -1: exit without a box
};

extern ErrorReport g_errreport;
// Puts the state back as the program starts with it (tests start from here).
void errreportreset();
// ---- What the callers note for a report that may come ----
// The phase the box names (a RuntimeErrorKinds value, or a plug-in step 1 to 9); `arg`, when
// given, replaces the plug-in or file name the plug-in phases show.
void errsetphase(int32_t kind, const char* arg = nullptr);
// A new statement: its first letter, the later letters blank until they are matched.
void errsetfirstletter(int32_t c1);
// The letter matched at `pos` (1 to 5; other places are not kept).
void errsetletter(int pos, int32_t c);
// The source offset where the current statement began: the box shows the text from there.
void errsetstmtstart(int32_t offset);
// From now on an error ends the process without a box (NE, in a script or the settings file).
void errsetnobox();
// Whether errors end the process without a box, and that setting put back: a run that turns
// out never to have happened (its input failed to load while it ran) leaves it as it found it.
int32_t errgetnobox();
void errrestorenobox(int32_t nobox);

// Installs the plug-in host's step hook, so that a failing plug-in step names its phase (the
// driver calls it at start-up).
void errreportsethooks();

// Appends the statement's letters and reports with `code`.
[[noreturn]] void errcmd(int code);
// Reports an unexpected command (code 1).
[[noreturn]] void errunknowncmd();
// Appends the source position and reports with `code`.
[[noreturn]] void erraddpos(int code);
// Shows the box (unless the code is 0 or NoErrorBox is set) and exits: a negative code exits
// with 3, 1 with 2, any other code with itself.
[[noreturn]] void errexitbox(int code);
// Shows the caller's text for the language and exits with the code unchanged.
[[noreturn]] void errfatalbox(int code, const char* japanese, const char* english);
// The fatal box of an image file of a kind no reader takes, naming the file (exit code 1).
[[noreturn]] void errunsupportedimage(const std::string& path);

// ---- The pieces of the report ----
// The process exit code for a reporter code.
int errexitcode(int code);

// What the box shows of the script: the lines around the error and the statement's text up to
// where the error was found. `line` may move back to the statement's first line.
struct ErrorExcerpt {
  int32_t line = 0;
  std::string excerpt;
  std::string point;
};
// Reads the excerpt from the script again (the reader is reset by this). Empty texts when the
// script cannot be opened.
ErrorExcerpt errreadexcerpt(const std::string& path, int32_t line, int32_t offset, int32_t start);
// The box body for the phase in RuntimeErrorKind, without the hint. `path` empty: no script.
std::string errboxbody(bool japanese, const std::string& path, const ErrorExcerpt& excerpt);
// The reason the caller printed last (its console line), for the box: the user of a build
// without a console sees it nowhere else. Without the detail the body shows already, with a
// line end; empty when nothing is left or the body holds it.
std::string errboxreason(const std::string& reason, const std::string& body);
// The hint that tells where to see the error position, by build and console state.
std::string errboxhint(bool japanese);
