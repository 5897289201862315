// Assignments: numbered variables with their compound operators, the counter, the last key,
// parameters, generator states and the image and reference cursors.
#include "executor/cmd_vars.h"

#include <cmath>
#include <string_view>

#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/keys.h"
#include "script/error_report.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/random_gen.h"
#include "script/script_state.h"
#include "script/slot_builtins.h"
#include "script/source_reader.h"
#include "sound/sound_flags.h"

namespace {

// True only while the settings file is read: screxecute sets InSettings to 255 around settingsrun.
// Several forms are refused there, and several echoes gain a leading '$'.
bool insettings() { return g_runframe.InSettings != 0; }

[[noreturn]] void illegaldefinition() { cmdfail("\nIllegal VARIABLE definition."); }

// The value after '=': blanks skipped first; a missing value ends the script.
float readvalue() {
  scrskipspace();
  float w = 0.0f;
  // Any nonzero result from the evaluator ends the run here, positive or negative, with the same
  // message.
  if (exprevaluate(&w) != 0) cmdfail("\nParameter not found.");
  return w;
}

// Skips blanks and requires the '=' of a named form.
void needequals() {
  scrskipspace();
  if (scrpeekc() != '=') illegaldefinition();
  scrgetc();
}

[[noreturn]] void badindex() {
  conprintf(insettings() ? "Illegal VARIABLE No. (>%d)" : "Illegal VARIABLE ref. No. (>%d)",
            kVarCount);
  errcmd(3);
}

// The variable number after '$': written digits, "(expression)" or "$expression".
int32_t readindex() {
  // Written digits go through scrreadint; a negative reader result ends the run with its code.
  // Either way the number must lie in 0..kVarCount-1.
  const int c = scrpeekc();
  if (c >= '0' && c <= '9') {
    int32_t n = 0;
    const int r = scrreadint(&n);
    if (r < 0) errcmd(-r);
    if (n < 0 || n >= kVarCount) badindex();
    return n;
  }
  float v = 0.0f;
  // From script version 2.5494 the parentheses are consumed here and must match. Older versions
  // leave the '(' to the evaluator.
  if (c == '(' && static_cast<double>(g_script.ScriptVersion) >= 2.5494) {
    scrgetc();
    const int r = exprevaluate(&v);
    if (r < 0) errcmd(-r);
    if (scrpeekc() != ')') cmdfail("Parenthesis '(' does not match in VARIABLE ref.");
    scrgetc();
  } else {
    // Older scripts leave the '(' to the evaluator, which reads on as far as the expression goes.
    const int r = exprevaluate(&v);
    if (r < 0) errcmd(-r);
  }
  // A computed number that is no number names no variable (rather than $0).
  if (v != v) badindex();
  const int32_t n = floattocount(v);
  if (n < 0 || n >= kVarCount) badindex();
  return n;
}

// V op w for the compound operators.
float compound(float V, int op, float w) {
  switch (op) {
    case '+': return V + w;
    case '-': return V - w;
    case '*': return V * w;
    case '/': return V / w;
    case '%': {
      // A zero divisor leaves the variable unchanged. Worked example: V=-7, w=3 gives q=-2.33,
      // truncated to -2, then lowered to -3 because -2 > q, so the result is -7+9=2. With V=7,
      // w=-3 it is 7-9=-2.
      if (w == 0.0f) return V;
      const float q = V / w;
      float n = std::trunc(q);
      if (n > q) n -= 1.0f;
      return V - n * w;  // the sign of the result is the sign of w
    }
    // Adds, then floors. For example, 2.5 '_=' 0.7 gives 3.
    case '_': return std::floor(static_cast<float>(V + w));
    case '&':
    case '^': {
      // Both operands are rounded half up to integers before the bit operation. For example, 5.4
      // '&' 3.6 becomes 5 & 4 = 4, and 5 '^' 4 = 1.
      const int32_t a = floattoint(std::floor(static_cast<float>(V + 0.5f)));
      const int32_t b = floattoint(std::floor(static_cast<float>(w + 0.5f)));
      return static_cast<float>(op == '&' ? (a & b) : (a ^ b));
    }
    default: return V;
  }
}

// The operator is '=' or one of the listed characters followed by '='. The compound forms read the
// variable's current value from VarStore. The echo shows the right-hand value, not the stored
// result.
int assignvariable() {
  const int32_t n = readindex();
  scrskipspace();
  int op = scrgetc();
  if (op != '=') {
    if (op != '+' && op != '-' && op != '*' && op != '/' && op != '%' && op != '_' && op != '&' &&
        op != '^')
      cmdfail("\nIllegal operator.");
    if (scrgetc() != '=') cmdfail("\nIllegal operator.");
  }
  const float w = readvalue();
  if (op == '=') {
    scrsetvar(n, w);
    conprintf("%d=%g ", static_cast<int>(n), static_cast<double>(w));
  } else {
    scrsetvar(n, compound(g_script.VarStore[n], op, w));
    conprintf("%d%c=%g ", static_cast<int>(n), op, static_cast<double>(w));
  }
  return 0;
}

// cmdassign sends "$c" here even in the settings file, so there this always ends the program.
int assigncounter() {
  if (insettings()) cmdfail("\nVARIABLE definition not allowed in VUDODO.INI.");
  scrgetc();
  scrskipspace();
  int op = scrgetc();
  if (op == '+' || op == '-') {
    if (scrgetc() != '=') cmdfail("\nVARIABLE definition syntax.");
  } else if (op != '=') {
    cmdfail("\nVARIABLE definition syntax.");
  }
  const int32_t v = floattocount(readvalue());
  if (op == '=') {
    scrsetcounter(v);
    conprintf("c=%ld ", static_cast<long>(v));
  } else if (op == '+') {
    scrstepcounter(v);
    conprintf("c+=%ld ", static_cast<long>(v));
  } else {
    // The negation is done in 64 bits, so a value of INT32_MIN does not overflow.
    scrstepcounter(-int64_t{v});
    conprintf("c-=%ld ", static_cast<long>(v));
  }
  return 0;
}

int assignkey() {
  scrgetc();
  needequals();
  const int32_t v = floattocount(readvalue());
  keysetlast(v);
  conprintf(insettings() ? "$k=%d " : "k=%d ", static_cast<int>(v));
  return 0;
}

// Only one digit is taken. "$p12=" takes the '1' and then fails in needequals on the '2'.
int assignparam() {
  scrgetc();
  const int d = scrpeekc();
  if (d < '0' || d > '9') illegaldefinition();
  scrgetc();
  needequals();
  const float w = readvalue();
  scrsetparam(d - '0', w);
  conprintf(insettings() ? "$p%c=%g " : "p%c=%g ", d, static_cast<double>(w));
  return 0;
}

// After "$rnd": a digit, '=' and the state of that random generator.
int assignrandomstate() {
  const int d = scrpeekc();
  if (d < '0' || d > '9') illegaldefinition();
  scrgetc();
  needequals();
  // The value is rounded half up, and a negative result reaches the generator as its unsigned
  // 32-bit pattern.
  const int32_t v = floatroundhalf(readvalue());
  rndsetstate(d - '0', static_cast<uint32_t>(v));
  conprintf(insettings() ? "$rnd%c=%ld " : "rnd%c=%ld ", d, static_cast<long>(v));
  return 0;
}

// "$rnd" in the settings file, where no other "$r" form is accepted.
int assignrandom() {
  // cmdassign has already consumed the 'r' and seen the 'n'.
  scrgetc();  // the 'n'
  if (scrpeekc() != 'd') illegaldefinition();
  scrgetc();
  return assignrandomstate();
}

// "$r": the reference cursor, or a generator state.
int assignreference() {
  scrgetc();
  const int ch = scrpeekc();
  // "$rn" not followed by 'd' falls through and moves the reference cursor with the letter 'n'.
  if (ch == 'n') {
    scrgetc();
    if (scrpeekc() == 'd') {
      scrgetc();
      return assignrandomstate();
    }
  } else if (ch == 'i' || ch == 'x' || ch == 'y') {
    scrgetc();
  } else {
    if (insettings()) cmdfail("VARIABLE control $ ref. syntax.");
    illegaldefinition();
  }
  if (insettings()) cmdfail("VARIABLE control $ ref. syntax.");
  needequals();
  const int32_t v = floatroundhalf(readvalue());
  if (ch == 'i' || ch == 'n') {
    // For 'i' and 'n', a value outside 0..255 returns -3, which ends the run. 'x' and 'y' are
    // passed on unchecked.
    if (v < 0 || v > 255) {
      conprintf("Illegal Img. No. %ld.\n", static_cast<long>(v));
      return -3;
    }
  }
  // true selects the reference cursor; assignimage passes false.
  slotcursormove(true, ch, v);
  conprintf("r%c=%ld ", ch, static_cast<long>(v));
  return 0;
}

// "$i": the image cursor and the pixel under it.
int assignimage() {
  scrgetc();
  const int ch = scrpeekc();
  const char* const letters = "rgbtainxy";
  bool known = false;
  for (const char* p = letters; *p != '\0'; ++p)
    if (ch == *p) known = true;
  if (!known) illegaldefinition();
  scrgetc();
  scrskipspace();
  int32_t slot = g_slotcursor.ImgCursorSlot;
  const int c = scrpeekc();
  if (c >= '0' && c <= '9') {
    const int r = scrreadint(&slot);
    // A failing slot read is returned as it stands; unlike readindex, errcmd is not called.
    if (r < 0) return r;
    if (slot < 0 || slot > 255) {
      conprintf("Illegal img. No. %d.\n", static_cast<int>(slot));
      return -3;
    }
  }
  needequals();
  const int32_t v = floatroundhalf(readvalue());
  const int32_t x = g_slotcursor.ImgCursorX;
  const int32_t y = g_slotcursor.ImgCursorY;
  const int32_t level = v < 0 ? 0 : (v > 255 ? 255 : v);
  switch (ch) {
    case 'r': slotwriter(slot, x, y, level); break;
    case 'g': slotwriteg(slot, x, y, level); break;
    case 'b': slotwriteb(slot, x, y, level); break;
    case 't':
    // 't' and 'a' both write the alpha channel.
    case 'a': slotwritea(slot, x, y, level); break;
    case 'i':
    case 'n':
      if (v < 0 || v > 255) {
        conprintf("Illegal img. No. %ld.\n", static_cast<long>(v));
        return -3;
      }
      slotcursormove(false, ch, v);
      break;
    default: slotcursormove(false, ch, v); break;
  }
  conprintf("i%c=%ld ", ch, static_cast<long>(v));
  return 0;
}

}  // namespace

const char* takesoundflag() {
  if (scrpeekc() == 'e') {
    scrgetc();
    if (scrpeekc() != 'f') return "me";
    scrgetc();
    return "mef";
  }
  if (scrpeekc() != 'l') return nullptr;
  scrgetc();
  // The || short-circuits, so a wrong 's' stops before a 't' is read. "$mlx" has taken both the
  // 'l' and the 'x'.
  if (scrgetc() != 's' || scrgetc() != 't') return nullptr;
  return "mlst";
}

long setsoundflag(const char* name, float w) {
  const long v = floattocount(w);
  // Only the low eight bits are stored: 257 stores 1 but echoes 257. Any name other than "me" or
  // "mef" sets the no-end flag.
  const auto b = static_cast<uint8_t>(v);
  const std::string_view n(name);
  if (n == "me") {
    soundsetended(b);
  } else if (n == "mef") {
    mcisetfailed(b);
  } else {
    mcisetnoend(b);
  }
  return v;
}

namespace {

// "$me=", "$mef=", "$mlst=": the playback flags a script polls.
int assignsoundflag() {
  scrgetc();
  const char* name = takesoundflag();
  if (name == nullptr) illegaldefinition();
  needequals();
  const float w = readvalue();
  conprintf("$%s=%ld ", name, setsoundflag(name, w));
  return 0;
}

}  // namespace

int cmdassign() {
  const int c = scrpeekc();
  // The first character is only peeked at. A digit, '(' or '$' begins a variable number, which
  // readindex reads.
  if ((c >= '0' && c <= '9') || c == '(' || c == '$') return assignvariable();
  // The settings file accepts only "$c", "$k", "$m", "$p" and "$rnd". "$c" then fails inside
  // assigncounter.
  if (insettings()) {
    if (c == 'c') return assigncounter();
    if (c == 'k') return assignkey();
    if (c == 'm') return assignsoundflag();
    if (c == 'p') return assignparam();
    if (c == 'r') {
      scrgetc();
      if (scrpeekc() != 'n') cmdfail("VARIABLE control $ ref. syntax.");
      return assignrandom();
    }
    // These letters get the definition message; every other character gets the syntax message.
    if (c == 'a' || c == 'w' || c == 'x' || c == 'y') illegaldefinition();
    cmdfail("VARIABLE control $ ref. syntax.");
  }
  switch (c) {
    case 'c': return assigncounter();
    case 'k': return assignkey();
    case 'm': return assignsoundflag();
    case 'p': return assignparam();
    case 'r': return assignreference();
    case 'i': return assignimage();
    default: break;
  }
  // Every other lower-case letter begins no assignment.
  if (c >= 'a' && c <= 'y') illegaldefinition();
  cmdfail("\nVARIABLE control $ ref. syntax.");
}

