// Lexer and separators: the character-level routines every command reader is built on.
#include "script/lexer.h"

#include <ctime>

#include "platform/console.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"
#include "script/script_state.h"
#include "script/source_reader.h"

LexerState g_lexer;
LUMI_STATE_RESET("g_lexer", lexerreset);

void lexerreset() { g_lexer = LexerState{}; }

namespace {

constexpr int kCtrlZ = 0x1A;
// Below these versions the older separator sets and the older repeat syntax apply.
constexpr double kVersionLineEndsStop = 2.56519;
constexpr double kVersionNewRepeat = 2.5482;

bool islead(int c) { return c >= 0 && c <= 255 && sjisislead(static_cast<unsigned char>(c)); }

int truth(bool b) { return b ? -1 : 0; }

int skipwhile(int (*test)(int)) {
  for (int c = scrpeekc(); c >= 0 && test(c); c = scrpeekc()) scrgetc();
  return 0;
}

enum class SkipKind { To, IfBlock, LoopBlock, RepeatBlock };

bool isletter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// At the current syntax a repeat token is a statement of its own: RE (not REM) and Z count only
// where a command word starts, so the Z of IFZ or the RE of KRE never closes or opens a block.
// Returns +1 for a block start, -1 for a block end, 0 otherwise; c has been consumed.
int repeattoken(int c, int prev) {
  if (c == '@') return -1;
  if (isletter(prev)) return 0;
  if (c == 'Z') return -1;
  if (c != 'R') return 0;
  scrskiplower();
  if (scrpeekc() != 'E') return 0;
  scrgetc();
  scrskiplower();
  if (scrpeekc() == 'M') {
    scrgetc();  // REM: a remark, no block
    return 0;
  }
  return 1;
}

// The one scanner of the three block skippers: strings, nested block comments, line comments
// and double-byte characters are passed over so that nothing inside them counts as a token.
int blockskip(SkipKind kind, int target) {
  enum class In { Text, String, BlockComment, LineComment } in = In::Text;
  bool trail = false;
  int commentdepth = 0;
  int depth = kind == SkipKind::IfBlock ? 0 : 1;
  const bool loop = kind == SkipKind::LoopBlock || kind == SkipKind::RepeatBlock;
  const bool oldrepeat = loop && scrversionbelow(kVersionNewRepeat);
  // A block opened by RE ends at its @ or Z whatever the version says.
  const bool newrepeat = kind == SkipKind::RepeatBlock && !oldrepeat;
  int prev = -1;  // the character before c outside strings and comments
  for (int c = -1;; prev = in == In::Text ? c : -1) {
    c = scrpeekc();
    if (c < 0) return -1;
    scrgetc();
    if (trail) {
      trail = false;
      c = -1;  // a trail byte is no letter, whatever its value
      continue;
    }
    if (islead(c)) {
      trail = true;
      continue;
    }
    switch (in) {
      case In::String:
        if (c == '"') in = In::Text;
        continue;
      case In::BlockComment:
        if (c == '/' && scrpeekc() == '*') {
          scrgetc();
          ++commentdepth;
        } else if (c == '*' && scrpeekc() == '/') {
          scrgetc();
          if (--commentdepth == 0) in = In::Text;
        }
        continue;
      case In::LineComment:
        if (c == '\r' || c == '\n') {
          int pair = c == '\r' ? '\n' : '\r';
          if (scrpeekc() == pair) scrgetc();
          in = In::Text;
        }
        continue;
      case In::Text:
        break;
    }
    if (c == '/') {
      int next = scrpeekc();
      if (next == '*') {
        scrgetc();
        in = In::BlockComment;
        commentdepth = 1;
      } else if (next == '/') {
        scrgetc();
        in = In::LineComment;
      }
      continue;
    }
    if (c == '\'' && kind != SkipKind::To) {
      in = In::LineComment;
      continue;
    }
    if (c == '"') {
      in = In::String;
      continue;
    }
    switch (kind) {
      case SkipKind::To:
        if (c == target) return 0;
        break;
      case SkipKind::IfBlock:
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) return 0;
        break;
      case SkipKind::LoopBlock:
      case SkipKind::RepeatBlock:
        if (newrepeat && (c == '@' || c == 'Z' || c == 'R')) {
          depth += repeattoken(c, prev);
          if (depth == 0) return 0;
        } else if (c == 'L') {
          scrskiplower();
          int next = scrpeekc();
          if (next == 'I' || next == 'O' || next == 'E') {
            scrgetc();
            scrskiplower();
            if (next == 'I') ++depth;
            if (next == 'O' && --depth == 0) return 0;
          }
        } else if (oldrepeat && c == 'R') {
          int next = scrpeekc();
          if (next == 'e') {
            scrgetc();
            ++depth;
          } else if (next == 'E') {
            scrgetc();
            if (scrpeekc() == 'M') {
              scrgetc();  // REM: a remark, no block
            } else {
              ++depth;
            }
          }
        } else if (oldrepeat && (c == '@' || c == 'Z')) {
          if (--depth == 0) return 0;
        }
        break;
    }
  }
}

}  // namespace

bool scrversionbelow(double threshold) {
  return static_cast<double>(g_script.ScriptVersion) < threshold;
}

int scrreadint(int32_t* value) {
  bool negative = false;
  if (scrpeekc() == '-') {
    scrgetc();
    negative = true;
  }
  int32_t v = 0;
  int digits = 0;
  for (;;) {
    int c = scrpeekc();
    if (c < 0) return -1;
    if (c < '0' || c > '9') break;
    scrgetc();
    if (++digits > 5) {
      conprintf("Integer too Large.\n");
      return -2;
    }
    v = v * 10 + (c - '0');
  }
  *value = negative ? -v : v;
  return 0;
}

int scrsampleclock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  uint16_t* s = g_lexer.ClockSample;
  s[kClockYear] = static_cast<uint16_t>(local.tm_year + 1900);
  s[kClockMonth] = static_cast<uint16_t>(local.tm_mon + 1);
  s[kClockWeekday] = static_cast<uint16_t>(local.tm_wday + 1);
  s[kClockDay] = static_cast<uint16_t>(local.tm_mday);
  s[kClockHour] = static_cast<uint16_t>(local.tm_hour);
  s[kClockMinute] = static_cast<uint16_t>(local.tm_min);
  s[kClockSecond] = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  s[kClockMillisecond] = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return 0;
}

namespace {

float clockfield(ClockField f) { return static_cast<float>(g_lexer.ClockSample[f]); }

// whole + a * 0.01 + b * 0.0001 in single precision: each product rounded to a float, summed
// from the left.
float clockcomposite(ClockField whole, ClockField a, ClockField b) {
  float pa = static_cast<float>(g_lexer.ClockSample[a] * 0.01);
  float pb = static_cast<float>(g_lexer.ClockSample[b] * 0.0001);
  float sum = clockfield(whole) + pa;
  return sum + pb;
}

}  // namespace

float exprclocktime() { return clockcomposite(kClockHour, kClockMinute, kClockSecond); }
float exprclockhour() { return clockfield(kClockHour); }
float exprclockmin() { return clockfield(kClockMinute); }
float exprclocksec() { return clockfield(kClockSecond); }
float exprclockms() { return clockfield(kClockMillisecond); }
float exprclockdate() { return clockcomposite(kClockYear, kClockMonth, kClockDay); }
float exprclockyear() { return clockfield(kClockYear); }
float exprclockmonth() { return clockfield(kClockMonth); }
float exprclockday() { return clockfield(kClockDay); }
float exprclockwday() { return clockfield(kClockWeekday); }

int scrskipline() {
  for (;;) {
    int c = scrgetc();
    if (c < 0) return -1;
    if (c == '\r' || c == '\n' || c == kCtrlZ) return 0;
  }
}

int scrskiplower() {
  for (;;) {
    int c = scrpeekc();
    if (c == '_') {
      scrgetc();
      return 0;
    }
    if (c < 'a' || c > 'z') return 0;
    scrgetc();
  }
}

bool scrtake(int c) {
  if (scrpeekc() != c) return false;
  scrgetc();
  return true;
}

int scrislistsep(int c) {
  if (c == ',') {
    g_lexer.CommaSeen = 255;
    return -1;
  }
  if (c == ' ' || c == '\t' || c == '"') return -1;
  if ((c == '\r' || c == '\n') && g_lexer.CommaSeen) return -1;
  if (scrversionbelow(kVersionLineEndsStop)) {
    return truth(c == '\r' || c == '\n' || c == kCtrlZ || c == '=' || c == ':');
  }
  return 0;
}

int scrisargsep(int c) {
  if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n' || c == kCtrlZ || c == '"')
    return -1;
  return truth(scrversionbelow(kVersionLineEndsStop) && (c == '=' || c == ':'));
}

int scrisstrsep(int c) {
  if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n' || c == kCtrlZ) return -1;
  return truth(scrversionbelow(kVersionLineEndsStop) && (c == '=' || c == ':'));
}

int scrisspace(int c) {
  return truth(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == kCtrlZ);
}

int scrisblank(int c) {
  if (c == ' ' || c == '\t') return -1;
  return truth(scrversionbelow(kVersionLineEndsStop) && (c == '\r' || c == '\n' || c == kCtrlZ));
}

int scrskiplistsep() {
  g_lexer.CommaSeen = 0;
  return skipwhile(scrislistsep);
}
int scrskipargsep() { return skipwhile(scrisargsep); }
int scrskipstrsep() { return skipwhile(scrisstrsep); }
int scrskipspace() { return skipwhile(scrisspace); }
int scrskipblank() { return skipwhile(scrisblank); }

int scrskipto(int c) { return blockskip(SkipKind::To, c); }
int scrskipifblock() { return blockskip(SkipKind::IfBlock, 0); }
int scrskiploopblock() { return blockskip(SkipKind::LoopBlock, 0); }
int scrskiprepeatblock() { return blockskip(SkipKind::RepeatBlock, 0); }

int scrisstrend(int c) {
  return truth(c == '\t' || c == '\n' || c == '\r' || c == kCtrlZ || c == ' ' || c == '"' ||
               c == ';');
}

int scrishex(int c) {
  return truth((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
}

int scrhexval(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

int scrreadstr(char* buffer, int len) {
  if (len < 1) return -1;
  scrskipstrsep();
  bool quoted = false;
  if (scrpeekc() == '"') {
    scrgetc();
    conprintf("%c", '"');
    quoted = true;
  }
  int stored = 0;
  bool trail = false;
  bool warned = false;
  bool closed = false;
  for (int c; (c = scrgetc()) >= 0;) {
    conprintf("%c", c);
    bool istrail = trail;
    trail = false;
    if (!istrail) {
      if (quoted && (c == '\r' || c == '\n')) {
        if (!warned) conprintf("(CR,LF detected before closing quotation) ");
        warned = true;
      } else if (islead(c)) {
        trail = true;
      } else if (quoted ? c == '"' : scrisstrend(c) != 0) {
        closed = true;
        break;
      }
    }
    if (stored >= len - 1) {
      // Never keep half of a double-byte character.
      if (istrail && stored > 0) --stored;
      buffer[stored] = '\0';
      return -1;
    }
    buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = '\0';
  // A quote that is never closed would take the rest of the script as its text and drop the
  // commands in it without a word: refused like a string that does not fit.
  if (quoted && !closed) {
    // On stderr too: the caller's own message that follows names only the string's limit.
    conerror("\nEnd of file reached before the closing quotation.\n");
    return -1;
  }
  return stored + 1;
}
