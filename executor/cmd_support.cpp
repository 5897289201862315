// Shared steps of the colour-model commands: appending ops, level bookkeeping, version tests.
#include "executor/cmd_support.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>


#include "engine/op_list.h"
#include "platform/console.h"
#include "platform/file_dialog.h"
#include "platform/file_search.h"
#include "platform/file_channels.h"
#include "platform/float_convert.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

// Versions below this wrapped parameter lists in parentheses.
constexpr double kParenthesesVersion = 2.467;

int nestlevel() {
  const int32_t n = g_run.NestLevel;
  return n < 0 ? 0 : n >= kNestLevels ? kNestLevels - 1 : n;
}

}  // namespace

void cmdappend(OpFunc function, const char* name, int valueCount, const float* values) {
  if (oplistappend(function, name, valueCount, values) != 0) {
    conprintf("\nToo many colour-model operations (at most %d).", OP_LIST_MAX);
    errcmd(1);
  }
}

LevelSetting& cmdlevel() { return g_run.LevelSettings[nestlevel()]; }

void cmdchain(float LevelSetting::*field, float v) {
  const int n = nestlevel();
  LevelSetting* s = g_run.LevelSettings;
  if (n == 0) {
    s[0].*field = s[0].*field * v;
  } else {
    s[n].*field = s[n - 1].*field * v;
  }
}

void cmdcolourrule(const float rgb[3]) {
  for (int c = 0; c < 3; ++c) {
    const double v = rgb[c];
    if ((v >= 0.1 && v <= 254.9) || v >= 255.1) {
      g_run.RestartState |= 1;
      return;
    }
  }
}

bool cmdversion(double threshold) { return static_cast<double>(g_script.ScriptVersion) >= threshold; }

float cmdreadnum() {
  float v = 0.0f;
  cmdneed(scrreadnum(&v));
  return v;
}

float cmdreadnumpct(float base) {
  float v = 0.0f;
  cmdneed(scrreadnumpct(&v, base));
  return v;
}

namespace {

// A required number with its '%' taken of 1; a missing one ends the program with `missing`.
float readwhole(const char* missing) {
  float v = 0.0f;
  if (scrreadnumpct(&v, 1.0f) != 0) cmdfail(missing);
  return v;
}

// The file text as read and expanded; `written` refuses a name the expansion could not give
// whole.
std::string readfiletext(int readlen, int capacity, const char* toolong, std::string* raw,
                         bool written) {
  std::string text(static_cast<size_t>(readlen), '\0');
  if (scrreadstr(text.data(), readlen) < 0) cmdfail(toolong);
  text.resize(std::char_traits<char>::length(text.c_str()));
  if (raw != nullptr) *raw = text;
  // The expansion fails as soon as its output holds capacity - 1 bytes, even when that is the
  // whole name; such a name is used as it stands. A name to be written therefore gets one byte
  // more, so that a name of capacity - 1 bytes comes out whole and a longer one is known.
  const int room = written ? capacity + 1 : capacity;
  std::string out(static_cast<size_t>(room), '\0');
  const int rc = screxpandpct(out.data(), text.c_str(), room);
  out.resize(std::char_traits<char>::length(out.c_str()));
  // What is left of a name that does not fit would be written as another file, often of
  // another kind (".png" cut to ".pn" makes a BMP). Any other failure of an escape has printed
  // its own reason and the name expanded so far is used, as for every file text.
  // A full output ends before a character it would split, one byte short of the room.
  if (written && rc < 0 && out.size() + 1 >= static_cast<size_t>(capacity)) cmdfail(toolong);
  pathslashes(out);
  return out;
}

}  // namespace

int32_t cmdreadint(const char* missing) { return floattocount(readwhole(missing)); }
int32_t cmdreadslot(const char* missing) { return floattoslot(readwhole(missing)); }

std::string cmdreadfiletext(int readlen, int capacity, const char* toolong, std::string* raw) {
  return readfiletext(readlen, capacity, toolong, raw, false);
}

std::string cmdreadsavename(int readlen, int capacity, const char* toolong, std::string* raw) {
  return readfiletext(readlen, capacity, toolong, raw, true);
}

bool cmdcanopen(const std::string& path) {
  if (rftryopen(path.c_str()) != 0) return false;
  rfclose();
  return true;
}

bool cmdhasfile(const std::string& path) {
  std::string name;
  return pathfindfile(name, path) == 0;
}

CmdPlace cmdlookup(const std::string& name, const std::string& first, const std::string& second,
                   bool (*exists)(const std::string&)) {
  CmdPlace p{first, first + name, exists(first + name)};
  if (p.found || second.empty()) return p;
  p = {second, second + name, exists(second + name)};
  return p;
}

void cmdsaywhy(const std::string& path) {
  errno = 0;
  FILE* f = osfopen(path.c_str(), "rb");
  if (f) {
    std::fclose(f);
    return;
  }
  const std::string notfile = osnotfile(path.c_str());
  if (!notfile.empty()) {
    conprintf(" (%s)", notfile.c_str());
  } else if (errno != ENOENT && errno != 0) {
    conprintf(" (%s)", std::strerror(errno));
  }
}

std::string cmdfirstfield(const std::string& name) {
  const size_t semi = name.find(';');
  return semi == std::string::npos ? name : name.substr(0, semi);
}

bool cmdgivenabsolute(const std::string& first) {
  std::string dir;
  pathgetdir(dir, first);
  return !dir.empty() && pathisabs(first) != 0;
}

void cmdneed(int result) {
  if (result != 0) errcmd(1);
}

void cmdskipoldopen() {
  if (!cmdversion(kParenthesesVersion) && scrpeekc() == '(') scrgetc();
}

void cmdskipoldclose() {
  if (!cmdversion(kParenthesesVersion) && scrpeekc() == ')') scrgetc();
}

void cmdcolourop(OpFunc op, const char* echo, float* rgb) {
  float v[3];
  cmdneed(scrreadcolor(v, cmdlevel().ColorGamma));
  cmdappend(op, "", 3, v);
  conprintf("%s%g,%g,%g ", echo, v[0], v[1], v[2]);
  cmdcolourrule(v);
  if (rgb != nullptr) {
    for (int c = 0; c < 3; ++c) rgb[c] = v[c];
  }
}

bool cmdaskopen(std::string& path, const char* what) {
  std::string chosen, found;
  if (dlgopenfile(&chosen, kDlgImages, path) != 0) {
    conprintf(" ");
    return false;
  }
  path = chosen;
  if (pathfindfile(found, path) != 0) {
    conprintf("\nCannot find %s file (2.5) : %s", what, path.c_str());
    errcmd(1);
  }
  return true;
}

void cmdecho(const char* format, ...) {
  va_list args;
  va_start(args, format);
  convprintf(format, args);
  va_end(args);
}

void cmdmsg(const char* text) { conprintf("%s", text); }

void cmdfail(const char* text) {
  conprintf("%s", text);
  errcmd(1);
}
