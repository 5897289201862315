// Command-line options: counters, presets and modes, read once at start-up and again per pass.
#include "app/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "executor/run_frame.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "script/error_report.h"
#include "script/script_state.h"

namespace {

// A decimal integer as strtol reads it (leading blanks and a sign allowed; no digits: 0 and
// nothing consumed), saturated to 32 bits.
int32_t optint(const char*& p) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(p, &end, 10);
  p = end;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A decimal floating-point value as strtod reads it.
float optfloat(const char*& p) {
  char* end = nullptr;
  double v = std::strtod(p, &end);
  p = end;
  return static_cast<float>(v);
}

// Skips the optional '=' before a value.
void optequals(const char*& p) {
  if (*p == '=') ++p;
}

// An option character outside the grammar: the start-up reading ends through the command-line
// error box, an argument pass through the loop's.
[[noreturn]] void opterror(char c, OptPass pass) {
  conprintf("\nOption error: <%c> %02X", c, static_cast<int>(static_cast<signed char>(c)));
  if (pass == OptPass::Startup) errcmd(1);
  errexitbox(1);
}

void optcounter(const char*& p, OptPass pass) {
  optequals(p);
  int32_t v = optint(p);
  scrsetcounter(v);
  if (pass == OptPass::Startup) {
    drvsetcounterfrom(v);
    drvsetcounterto(v);
    conprintf("$c=%ld \n", static_cast<long>(v));
  } else {
    conprintf("$c = %ld\n", static_cast<long>(v));
  }
}

// -$n=v. The variable store has 10,000 entries: a number outside it is refused at start-up,
// before anything runs, rather than written past the store.
void optpreset(const char*& p, OptPass pass) {
  int32_t n = optint(p);
  optequals(p);
  float v = optfloat(p);
  if (n < 0 || n >= kVarCount) {
    conprintf("\nOption error: <$%ld> only $0 to $%d can be preassigned.", static_cast<long>(n),
              kVarCount - 1);
    if (pass == OptPass::Startup) errcmd(1);
    errexitbox(1);
  }
  if (pass == OptPass::Startup) return;
  scrsetvar(n, v);
  if (n == 0) drvsetvar0preset(v);
  conprintf("$%04d = %g\n", static_cast<int>(n), static_cast<double>(v));
}

}  // namespace

// '/' also begins an option, as on the system the scripts come from; but here absolute paths
// begin with it too, so an argument with a second '/', or one that names an existing file, is a
// path.
bool optisoption(const char* arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  if (std::strchr(arg + 1, '/')) return false;
  std::string found;
  return pathfindfile(found, arg) != 0;
}

void optread(const char* arg, OptPass pass) {
  const bool startup = pass == OptPass::Startup;
  const char* p = arg;
  while (*p) {
    char c = *p;
    if (c == '-' || c == '/') {
      ++p;
    } else if (c == 'K' || c == 'k') {
      ++p;
    } else if (c == 'F' || c == 'f' || c == 'T' || c == 't') {
      ++p;
      optequals(p);
      int32_t v = optint(p);
      if (!startup) continue;
      if (c == 'F' || c == 'f') {
        drvsetcounterfrom(v);
        conprintf("$c: from=%d \n", static_cast<int>(v));
      } else {
        drvsetcounterto(v);
        conprintf("$c: to=%d \n", static_cast<int>(v));
      }
    } else if (c == 'S' || c == 's') {
      ++p;
      if (*p == 'B' || *p == 'b') {
        ++p;
        drvsetstreambmp(true);
        continue;
      }
      optequals(p);
      int32_t v = optint(p);
      if (!startup) continue;
      drvsetcounterstep(v);
      conprintf("$c: step=%d \n", static_cast<int>(v));
    } else if (c == 'C' || c == 'c') {
      ++p;
      optcounter(p, pass);
    } else if (c == '$') {
      ++p;
      char d = *p;
      if (d == 'C' || d == 'c') {
        ++p;
        optcounter(p, pass);
      } else if ((d >= '0' && d <= '9') || d == '-' || d == '.') {
        optpreset(p, pass);
      } else {
        // Reading goes on at the same character, which then usually is an option error.
        conprintf("Invalid predefinition $%c\n", d);
      }
    } else {
      opterror(c, pass);
    }
  }
}
