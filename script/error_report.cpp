// Error reporter: ends the program on a script or phase error with the failing file, line and text.
#include "script/error_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "display/win_main.h"
#include "formats/spi/spi_host.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/msgbox.h"
#include "platform/path_helpers.h"
#include "platform/prog_exit.h"
#include "platform/state_reset.h"
#include "platform/ticks.h"
#include "script/source_reader.h"

ErrorReport g_errreport;
LUMI_STATE_RESET("g_errreport", errreportreset);

void errreportreset() {
  g_errreport = ErrorReport{};
  // A reason printed before this report began is none of its own.
  conreasonforget();
}

void errsetphase(int32_t kind, const char* arg) {
  g_errreport.RuntimeErrorKind = kind;
  if (arg) g_errreport.RuntimeErrorArg = arg;
}

void errsetfirstletter(int32_t c1) {
  g_errreport.CmdLetters[0] = c1;
  for (int i = 1; i < 6; ++i) g_errreport.CmdLetters[i] = 32;
}

void errsetletter(int pos, int32_t c) {
  if (pos >= 0 && pos < 6) g_errreport.CmdLetters[pos] = c;
}

void errsetstmtstart(int32_t offset) {
  g_errreport.CmdStartOffset = offset;
  conreasonforget();
}

void errsetnobox() { g_errreport.NoErrorBox = -1; }
int32_t errgetnobox() { return g_errreport.NoErrorBox; }
void errrestorenobox(int32_t nobox) { g_errreport.NoErrorBox = nobox; }

namespace {

// The Japanese texts are Shift-JIS, like every text inside the program.
constexpr const char* kTitleJa = "Lumivane : \x83G\x83\x89\x81[";  // "Lumivane : Error"
constexpr const char* kTitleEn = "Lumivane : Error";

// Longest excerpt and error point taken from the script.
constexpr int kExcerptMax = 253;

struct PhaseText {
  int32_t kind;
  const char* japanese;
  const char* english;
};

// "Runtime Error:" texts of the program's phases (negative kinds) and of the plug-in steps
// (positive kinds, formatted with the plug-in's name).
constexpr PhaseText kPhaseTexts[] = {
    {-1,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nLumivane \x8F\x89\x8A\xFA\x89\xBB\x92\x86"
     "\x82\xC9\x8E\xB8\x94s.\r\n\x83\x81\x83\x82\x83\x8A\x81^\x83" "f\x83" "B\x83X\x83N\x8B\xF3\x82"
     "\xAB\x97" "e\x97\xCA\x82\xF0\x83`\x83" "F\x83" "b\x83N\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2.\r\n",
     "Runtime Error:\r\nLumivane initialization failure.\r\nCheck free memory and disk free space.\r\n"},
    {-2,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\n\x83R\x83}\x83\x93\x83h\x83\x89\x83" "C\x83"
     "\x93\x8F\x88\x97\x9D\x92\x86\x83G\x83\x89\x81[.\r\n",
     "Runtime Error:\r\nCommand line processing error.\r\n"},
    {-3,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\n\x83\x8B\x81[\x83v\x8F\x88\x97\x9D\x92\x86"
     "\x83G\x83\x89\x81[.\r\n",
     "Runtime Error:\r\nLoop process.\r\n"},
    {-4,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\n\x91\xE3\x97p\x83X\x83N\x83\x8A\x83v\x83g"
     "\x8Am\x94" "F\x92\x86\x83G\x83\x89\x81[.\r\n",
     "Runtime Error:\r\nSubstituting script search error.\r\n"},
    {-5,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\n\x83h\x83\x8D\x83" "b\x83v\x89\xE6\x91\x9C"
     "\x93\xC7\x8D\x9E\x92\x86\x83G\x83\x89\x81[.\r\n",
     "Runtime Error:\r\nReading dropped image.\r\n"},
    // An input image named on the command line: nothing was dropped.
    {-8,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\n\x93\xFC\x97\xCD\x89\xE6\x91\x9C\x93\xC7\x8D\x9E"
     "\x92\x86\x83G\x83\x89\x81[.\r\n",
     "Runtime Error:\r\nReading input image.\r\n"},
    {-6,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\n\x89\xE6\x91\x9C\x8Fo\x97\xCD\x92\x86\x83G"
     "\x83\x89\x81[.\r\n",
     "Runtime Error:\r\nImage outputting error.\r\n"},
    {-7,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\n\x89\xE6\x91\x9C\x8Fo\x97\xCD\x8C\xE3\x8F\x88"
     "\x97\x9D\x83G\x83\x89\x81[.\r\n",
     "Runtime Error:\r\nAfter image output.\r\n"},
    {1,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nPlug-in <%s> \x8C\xC4\x8Fo\x82\xB5\x91O\x8C"
     "\xE3\x82\xCC\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x93\xC7\x8F\x91\x82\xAB\x82\xC9\x8E\xB8\x94s.\r\n"
     "\x83" "f\x83" "B\x83X\x83N\x8B\xF3\x82\xAB\x97" "e\x97\xCA\x82\xF0\x83`\x83" "F\x83" "b\x83N\x82"
     "\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2.\r\n",
     "Runtime Error:\r\nPlug-in <%s> preparation.\r\nCheck disk free space.\r\n"},
    {2,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nSusie Plug-in \x8F\x89\x8A\xFA\x89\xBB\x83G"
     "\x83\x89\x81[\x82\xC5\x82\xB7.\r\n <%s>\r\n",
     "Runtime Error:\r\nSusie Plug-in initialization error.\r\n <%s>\r\n"},
    {3,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nSusie Plug-in \x83X\x83L\x83\x83\x83j\x83"
     "\x93\x83O\x8E\x9E\x83G\x83\x89\x81[\x82\xC5\x82\xB7.\r\n <%s>\r\n",
     "Runtime Error:\r\nSusie Plug-in file scanning error.\r\n <%s>\r\n"},
    {4,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nSusie Plug-in \x83" "A\x81[\x83J\x83" "C\x83u"
     "\x92\x8A\x8Fo\x83t\x83@\x83" "C\x83\x8B\x8F\xEE\x95\xF1\x8E\xE6\x93\xBE (GetFileInfo) \x8E\x9E"
     "\x83G\x83\x89\x81[\x82\xC5\x82\xB7.\r\n <%s>\r\n",
     "Runtime Error:\r\nSusie Plug-in archive info. readout (GetFileInfo) error.\r\n <%s>\r\n"},
    {5,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nSusie Plug-in \x83" "A\x81[\x83J\x83" "C\x83u"
     "\x89\xF0\x93\x80 (GetFile) \x8E\x9E\x83G\x83\x89\x81[\x82\xC5\x82\xB7.\r\n <%s>\r\n",
     "Runtime Error:\r\nSusie Plug-in archive extraction (GetFile) error.\r\n <%s>\r\n"},
    {6,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nSusie Plug-in \x89\xE6\x91\x9C\x83t\x83@\x83"
     "C\x83\x8B\x8E\xE6\x93\xBE (GetPicture) \x8E\x9E\x83G\x83\x89\x81[\x82\xC5\x82\xB7.\r\n <%s>\r\n",
     "Runtime Error:\r\nSusie Plug-in image readout (GetPicture) error.\r\n <%s>\r\n"},
    {7,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nSusie Plug-in \x82\xCC\x90\xB6\x90\xAC\x82"
     "\xB7\x82\xE9 BMP \x83t\x83H\x81[\x83}\x83" "b\x83g\x82\xAA\x83T\x83|\x81[\x83g\x8AO\x82\xC5\x82"
     "\xB7.\r\n <%s>\r\n",
     "Runtime Error:\r\nSusie Plug-in generated BMP format out of support.\r\n <%s>\r\n"},
    {8,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nSusie Plug-in \x89\xE6\x91\x9C\x83t\x83@\x83"
     "C\x83\x8B\x8F\xEE\x95\xF1\x8E\xE6\x93\xBE (GetPictureInfo) \x8E\x9E\x83G\x83\x89\x81[\x82\xC5"
     "\x82\xB7.\r\n <%s>\r\n",
     "Runtime Error:\r\nSusie Plug-in image info. readout (GetPictureInfo) error.\r\n <%s>\r\n"},
    {9,
     "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\r\nSusie Plug-in \x82\xAA\x89\xE6\x91\x9C\x83t"
     "\x83@\x83" "C\x83\x8B\x8F\xEE\x95\xF1\x8E\xE6\x93\xBE (GetPictureInfo) \x8E\x9E\x82\xC6 \r\n\x89"
     "\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B\x8E\xE6\x93\xBE (GetPicture) \x8E\x9E\x82\xCC\x97\xBC\x95"
     "\xFB\x82\xC5\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD.\r\n <%s>\r\n\x82\xB1\x82\xCC Plug-in "
     "\x82\xCD\x81" "A\x82\xB1\x82\xCC\x89\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B\x82\xC9\x91\xCE\x89\x9E"
     "\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x89\xC2\x94\\\x90\xAB\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7.\r\n",
     "Runtime Error:\r\nSusie Plug-in failure both in info. readout (GetPictureInfo)\r\nand image "
     "readout (GetPicture).\r\n <%s>\r\nThe assigned image may be out of Plug-in support.\r\n"},
};

// A script error: where and what.
constexpr const char* kScriptHeadJa =
    "\x83t\x83@\x83" "C\x83\x8B %s \r\n\x88\xCA\x92u %d \x8Ds\x96\xDA\r\n\x93\xC7\x8D\x9E\x82\xDD"
    "\x92\x86\x82\xC9\x83G\x83\x89\x81[\x82\xAA\x8BN\x82\xB1\x82\xE8\x82\xDC\x82\xB5\x82\xBD.\r\n";
constexpr const char* kScriptHeadEn = "Error happened reading on line %d\r\nin file %s.\r\n";
constexpr const char* kPointJa = "\x83G\x83\x89\x81[\x83|\x83" "C\x83\x93\x83g\x81" "F ";
constexpr const char* kPointEn = "Error point: ";
// An error while no script was being read.
constexpr const char* kNoScriptJa =
    "\x8E\xC0\x8Ds\x8E\x9E\x83G\x83\x89\x81[\x81" "F\x82\xB1\x82\xEA\x82\xCD\x83X\x83N\x83\x8A\x83v"
    "\x83g\x88\xC8\x8AO\x82\xCC\x8C\xB4\x88\xF6\x82\xC5\x94\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82"
    "\xBD\x81" "B\r\n";
constexpr const char* kNoScriptEn = "Runtime Error: this error is not due to script syntax.\r\n";

// Where to look for the error position.
constexpr const char* kHintDropAgainJa =
    "\x8D\xC4\x93x\x83h\x83\x89\x83" "b\x83O\x81\x95\x83h\x83\x8D\x83" "b\x83v\x82\xB5\x82\xC4\x8BN"
    "\x93\xAE\x82\xB5\x82\xC4\x81" "A";
constexpr const char* kHintPromptJa =
    "\x83R\x83}\x83\x93\x83h\x83v\x83\x8D\x83\x93\x83v\x83g\x8F\xE3\x82\xCC\x83\x81\x83" "b\x83Z\x81["
    "\x83W\x82\xC5\x81" "A";
// The other programs are named as this build made them (%s).
constexpr const char* kHintConsoleBuildJa =
    "\x83R\x83\x93\x83\\\x81[\x83\x8B\x95t\x94\xC5 (%s) \x82\xD6\x93\xAF\x97l\x82\xC9\x83h"
    "\x83\x89\x83" "b\x83O\x81\x95\x83h\x83\x8D\x83" "b\x83v\x82\xB5\x82\xC4";
constexpr const char* kHintTailJa =
    "\r\n\x83G\x83\x89\x81[\x82\xCC\x88\xCA\x92u\x82\xF0\x8Am\x94" "F\x82\xB5\x82\xC4\x82\xAD\x82\xBE"
    "\x82\xB3\x82\xA2.";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// The name of an existing file as stored on disk, without its directory; empty when none.
std::string existingname(const char* path) {
  std::string name;
  if (pathfindfile(name, path) != 0) name.clear();
  return name;
}

bool userjapanese() { return hostlanguage() == kLangJapanese; }

// The text without blanks and line ends around it.
std::string trimmed(const std::string& text) {
  constexpr const char* kBlank = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) + 1 - first);
}

// The texts stay Shift-JIS: the box converts them for the display or the terminal. The whole
// report reaches stderr too; the box stays until it is answered.
void showbox(const char* title, const std::string& text) {
  msgboxreport(text, title, MB_TOPMOST | MB_ICONINFORMATION);
}

// The reason the caller printed before the report (its message and the position), repeated on
// stderr where a user who watches only that stream looks for it.
void reasontostderr(const std::string& reason) {
  if (reason.find_first_not_of(" \r\n") == std::string::npos) return;
  conerroronly(std::string(buildprogname(buildkind())) + ": " + reason + "\n");
}

// The reason a script error ends with: the last line printed. Where that line names only the
// statement and its position (a failure that said why on a line of its own, as a save does, and
// the command added nothing), the reason the statement sent to stderr goes before them.
std::string errlinereason() {
  const std::string line = conlastline();
  const std::string& detail = g_errreport.ErrorDetail;
  if (detail.empty()) return line;
  std::string message = line;
  message.erase(message.find_last_not_of(" \t\r\n") + 1);
  if (message.ends_with(detail)) message.erase(message.size() - detail.size());
  if (!trimmed(message).empty()) return line;
  const std::string why = trimmed(conlastreason());
  return why.empty() ? line : why + detail;
}

[[noreturn]] void leave(int code) { progexit(code); }

// Takes the display window down; exits at once should one still exist.
void windowdown(int code) {
  winrestore();
  windestroy();
  if (wingethwnd()) leave(code);
}

}  // namespace

// The plug-in host's steps are phases of their own: a failing step names itself and the
// plug-in or file in the box.
void errreportsethooks() { spisetstephook(errsetphase); }

int errexitcode(int code) {
  if (code < 0) return 3;
  if (code == 1) return 2;
  return code;
}

void errcmd(int code) {
  const int32_t* c = g_errreport.CmdLetters;
  std::string text = " (";
  for (int i = 0; i < 5; ++i) {
    if (c[i] >= 33 && c[i] <= 127) text.push_back(static_cast<char>(c[i]));
  }
  if (c[5] >= 'A' && c[5] <= 'Z') text.push_back(static_cast<char>(c[5]));
  // An assignment names its operator too ("$=" "$+" ...).
  int next = scrpeekc();
  if (c[0] == '$' && next >= 33 && next <= 47) text.push_back(static_cast<char>(next));
  text += ")";
  conprintf("%s", text.c_str());
  g_errreport.ErrorDetail += text;
  erraddpos(code);
}

void errunknowncmd() {
  std::string text = "Syntax: Unexpected command or string : ";
  for (int i = 0; i < 4; ++i) {
    int c = g_errreport.CmdLetters[i];
    if (c >= 32) {
      text.push_back(static_cast<char>(c));
    } else {
      // The whole value, as the message always printed it: the end marker -1 is FFFFFFFFh.
      text += format("%02Xh ", static_cast<unsigned>(c));
    }
  }
  conprintf("\n%s", text.c_str());
  g_errreport.ErrorDetail += text;
  erraddpos(1);
}

void erraddpos(int code) {
  std::string position = format(" <line %d>", scrgetline());
  const char* path = scrgetpath();
  if (*path) {
    std::string name = existingname(path);
    if (!name.empty()) position = format(" <line %d : %s>", scrgetline(), name.c_str());
  }
  g_errreport.ErrorDetail += position;
  conprintf("%s\n", position.c_str());
  errexitbox(code);
}

ErrorExcerpt errreadexcerpt(const std::string& path, int32_t line, int32_t offset, int32_t start) {
  ErrorExcerpt out;
  out.line = line;
  if (scropen(path.c_str()) != 0) {
    scrcloseall();
    return out;
  }
  while (scrgetoffset() < start && scrgetline() < out.line - 1) {
    if (scrgetc() < 0) break;
  }
  // The statement began before the line above the error: the box names the statement's first
  // line and the excerpt starts with it. The console's position keeps the line the error was
  // found on.
  if (scrgetoffset() >= start) out.line = scrgetline();
  while (scrgetline() <= out.line + 1 || scrgetoffset() < offset) {
    if (scrgetline() >= out.line + 4) break;
    int c = scrgetc();
    if (c < 0) break;
    out.excerpt.push_back(static_cast<char>(c));
    if (out.excerpt.size() >= kExcerptMax) break;
  }
  while (!out.excerpt.empty() && (out.excerpt.back() == '\r' || out.excerpt.back() == '\n')) {
    out.excerpt.pop_back();
  }
  scrcloseall();
  if (scropen(path.c_str()) == 0) {
    while (scrgetoffset() < start) {
      if (scrgetc() < 0) break;
    }
    while (scrgetoffset() < offset && out.point.size() < kExcerptMax) {
      int c = scrpeekc();
      if (c < 0 || c == '\r' || c == '\n') break;
      out.point.push_back(static_cast<char>(scrgetc()));
    }
  }
  scrcloseall();
  return out;
}

std::string errboxbody(bool japanese, const std::string& path, const ErrorExcerpt& excerpt) {
  const int32_t kind = g_errreport.RuntimeErrorKind;
  for (const PhaseText& t : kPhaseTexts) {
    if (t.kind == kind) {
      return format(japanese ? t.japanese : t.english, g_errreport.RuntimeErrorArg.c_str());
    }
  }
  if (path.empty()) return japanese ? kNoScriptJa : kNoScriptEn;
  std::string body = japanese ? format(kScriptHeadJa, pathshown(path).c_str(), excerpt.line)
                              : format(kScriptHeadEn, excerpt.line, pathshown(path).c_str());
  body += excerpt.excerpt;
  body += "\r\n";
  body += japanese ? kPointJa : kPointEn;
  body += "\"" + excerpt.point + "\"\r\n";
  if (!g_errreport.ErrorDetail.empty()) body += g_errreport.ErrorDetail + "\r\n";
  return body;
}

std::string errboxreason(const std::string& reason, const std::string& body) {
  // The statement's letters and the position are the detail the body shows already.
  std::string r = reason;
  r.erase(r.find_last_not_of(" \t\r\n") + 1);
  const std::string& detail = g_errreport.ErrorDetail;
  if (!detail.empty() && r.ends_with(detail)) r.erase(r.size() - detail.size());
  r = trimmed(r);
  if (r.empty() || body.find(r) != std::string::npos) return {};
  return r + "\r\n";
}

std::string errboxhint(bool japanese) {
  if (buildiswindowed()) {
    return japanese ? format(kHintConsoleBuildJa, buildprogname(BuildKind::CLumView)) + kHintTailJa
                    : format("Check error position by Drag & Drop\r\nonto BMP output version (%s).",
                             buildprogname(BuildKind::Lumivane));
  }
  if (conreleased()) {
    return japanese ? std::string(kHintDropAgainJa) + kHintTailJa
                    : format("Check error position by Drag & Drop\r\nagain onto %s (or %s).",
                             buildprogname(BuildKind::LumView), buildprogname(BuildKind::LumPrev));
  }
  return japanese ? std::string(kHintPromptJa) + kHintTailJa
                  : "Check error position on the command prompt window.";
}

void errexitbox(int code) {
  // Work whose failure would have ended the program earlier settles first (it may end it here).
  progsettle();
  std::string path;
  if (code != 0) path = scrgetpath();
  const std::string reason = errlinereason();
  scrcloseall();
  const int exitcode = errexitcode(code);
  if (g_errreport.NoErrorBox || code == 0) {
    windowdown(exitcode);
    if (code != 0) reasontostderr(reason);
    if (g_errreport.NoErrorBox) leave(exitcode);
    conprintf("\n");
    leave(0);
  }
  conprintf("\n");
  reasontostderr(reason);
  ErrorExcerpt excerpt;
  if (!path.empty()) {
    excerpt = errreadexcerpt(path, scrgetline(), scrgetoffset(), g_errreport.CmdStartOffset);
  }
  const bool japanese = userjapanese();
  const std::string body = errboxbody(japanese, path, excerpt);
  std::string text = body + errboxreason(reason, body) + errboxhint(japanese);
  // The script's window stays up, un-minimised, until the box is answered.
  winrestore();
  showbox(japanese ? kTitleJa : kTitleEn, text);
  windowdown(exitcode);
  leave(exitcode);
}

void errunsupportedimage(const std::string& path) {
  constexpr const char* kJa =
      "\x96\xA2\x83\x54\x83\x7C\x81\x5B\x83\x67\x82\xCC\x8C\x60\x8E\xAE\x82\xCC\x89\xE6\x91\x9C"
      "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82\xB7\x81\x46\r\n %s ";
  errfatalbox(1, format(kJa, path.c_str()).c_str(),
              format("Unspported image file format:\r\n %s ", path.c_str()).c_str());
}

void errfatalbox(int code, const char* japanese, const char* english) {
  const std::string reason = conlastline();
  scrcloseall();
  if (code == 0 || g_errreport.NoErrorBox) windowdown(code);
  conprintf("\n<< Hit any key to quit >> ");
  if (g_errreport.NoErrorBox) {
    reasontostderr(reason);
    leave(code);
  }
  conprintf("\n");
  if (code != 0) {
    reasontostderr(reason);
    const bool ja = userjapanese();
    winrestore();
    showbox(ja ? kTitleJa : kTitleEn, ja ? japanese : english);
    windowdown(code);
    leave(code);
  }
  // Without a terminal to read a key from, the wait could never end.
  if (keyconsolereadable()) {
    while (keypoll() == 0) sleepms(50);
    keytake();
  }
  leave(0);
}
