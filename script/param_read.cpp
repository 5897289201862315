// Parameter readers: every numeric command parameter, with its '%' form, scaling and gamma.
#include "script/param_read.h"

#include <cmath>

#include "platform/console.h"
#include "platform/float_convert.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/source_reader.h"

namespace {

// Below these versions: parameter lists may be wrapped in "( )"; the '%' of an optional value
// took an integer base; blanks (not line ends) end a hexadecimal colour.
constexpr double kVersionParens = 2.467;
constexpr double kVersionLineEndsStop = 2.56519;
constexpr double kVersionFractionBase = 2.57072;

// Scale constants, single precision as the readers always used them.
constexpr float kPercent = 0.01f;
constexpr float kPercentOf255 = 2.55f;

constexpr const char* kNoParam = "\nNo parameter found.";
constexpr const char* kNo2nd = "\n2nd parameter not found.";
constexpr const char* kNo3rd = "\n3rd parameter not found.";
constexpr const char* kNo4th = "\n4th parameter not found.";

// How a value is scaled: with its '%' and without it.
enum class Scale {
  Percent,      // '%': x 0.01; plain: as is
  OfBase,       // '%': x base x 0.01; plain: as is
  Relative,     // '%': x 0.01 when >= 0, x base x 0.01 when negative; plain: as is
  Coordinate,   // '%': x 0.01; plain: / base
  Colour,       // '%': x 2.55; plain: as is
  Plain,        // no '%' form: a '%' stays unread
};

// The float nearest base x 0.01.
float percentof(float base) { return static_cast<float>(static_cast<double>(base) * 0.01); }

// Applies the '%' (when the next character after blanks is one) or the plain scaling.
float scalevalue(float v, Scale scale, float base) {
  if (scale == Scale::Plain) return v;
  scrskipblank();
  bool pct = scrpeekc() == '%';
  if (pct) scrgetc();
  switch (scale) {
    case Scale::Percent:
      return pct ? v * kPercent : v;
    case Scale::OfBase:
      return pct ? v * percentof(base) : v;
    case Scale::Relative:
      return pct ? (v >= 0.0f ? v * kPercent : v * percentof(base)) : v;
    case Scale::Coordinate:
      return pct ? v * kPercent : v / base;
    case Scale::Colour:
      return pct ? v * kPercentOf255 : v;
    case Scale::Plain:
      break;
  }
  return v;
}

// Evaluates one value; prints `missing` (when given) on failure.
bool evaluate(float* v, const char* missing) {
  if (exprevaluate(v) == 0) return true;
  if (missing) conprintf("%s", missing);
  return false;
}

void openparen() {
  if (scrversionbelow(kVersionParens) && scrpeekc() == '(') scrgetc();
}

// The closing step of every reader.
void closeparen() {
  scrskipblank();
  if (scrversionbelow(kVersionParens) && scrpeekc() == ')') scrgetc();
}

// Values from..count-1 of a fixed list, with argument separators between them (the caller
// stands at value `from`), each with its message when missing.
bool readlist(float* out, int from, int count, Scale scale, float base) {
  static const char* const kMissing[] = {kNoParam, kNo2nd, kNo3rd};
  for (int i = from; i < count; ++i) {
    if (i > from) scrskipargsep();
    float v = 0.0f;
    if (!evaluate(&v, kMissing[i])) return false;
    out[i] = scalevalue(v, scale, base);
  }
  return true;
}

// The common frame: `count` values.
int readvalues(float* out, int count, Scale scale, float base) {
  scrskipargsep();
  openparen();
  scrskipblank();
  if (!readlist(out, 0, count, scale, base)) return -1;
  closeparen();
  return 0;
}

// The opening of the colour and level readers: argument separators around the old '('.
void colouropen() {
  scrskipargsep();
  openparen();
  scrskipargsep();
}

// The frame of the optional readers: list separators around the '(', silent when absent.
int readoptional(float* out, Scale scale, float base) {
  scrskiplistsep();
  if (scrversionbelow(kVersionParens) && scrpeekc() == '(') {
    scrgetc();
    scrskiplistsep();
  }
  float v = 0.0f;
  if (exprevaluate(&v) != 0) return -1;
  *out = scalevalue(v, scale, base);
  closeparen();
  return 0;
}

// After a '#': `channels` pairs of hexadecimal digits, argument separators between them.
int readhex(float* out, int channels, int (*skipfirst)()) {
  skipfirst();
  for (int ch = 0; ch < channels; ++ch) {
    if (ch > 0) scrskipargsep();
    int value = 0;
    for (int digit = 0; digit < 2; ++digit) {
      int c = scrpeekc();
      if (!scrishex(c)) {
        conprintf("%s", ch == 0 && digit == 0 ? "\nNo hex parameter found."
                                              : "\nHex parameter too short.");
        return -1;
      }
      scrgetc();
      value = value * 16 + scrhexval(c);
    }
    out[ch] = static_cast<float>(value);
  }
  if (scrversionbelow(kVersionLineEndsStop)) {
    scrskiplistsep();
  } else {
    scrskipblank();
  }
  return 0;
}

bool takehash() {
  if (scrpeekc() != '#') return false;
  scrgetc();
  return true;
}

void gammaall(float* out, int count, float gamma) {
  for (int i = 0; i < count; ++i) out[i] = scrgammacurve(out[i], gamma);
}

int readlist4(float out[4], float base, bool announce) {
  int read = 0;
  for (; read < 4; ++read) {
    scrskiplistsep();
    float v = 0.0f;
    if (exprevaluate(&v) != 0) {
      if (read == 0 && announce) conprintf("%s", kNoParam);
      break;
    }
    out[read] = scalevalue(v, Scale::Coordinate, base);
  }
  for (int i = read; i < 4; ++i) out[i] = 0.0f;
  return read;
}

}  // namespace

float scrgammacurve(float value, float gamma) {
  double unit = static_cast<double>(value) * 0.00392156862745098;
  return static_cast<float>(255.0 * std::pow(unit, static_cast<double>(gamma)));
}

int scrreadnum(float* out) { return readvalues(out, 1, Scale::Percent, 1.0f); }
int scrreadnumpct(float* out, float base) { return readvalues(out, 1, Scale::OfBase, base); }
int scrreadnumplain(float* out) { return readvalues(out, 1, Scale::Plain, 1.0f); }
int scrreadnumrel(float* out, float base) { return readvalues(out, 1, Scale::Relative, base); }
int scrreadnum2pct(float out[2], float base) { return readvalues(out, 2, Scale::OfBase, base); }
int scrreadxy(float out[2], float base) { return readvalues(out, 2, Scale::Coordinate, base); }
int scrreadxyz(float out[3], float base) { return readvalues(out, 3, Scale::Coordinate, base); }
int scrreadvec3(float out[3]) { return readvalues(out, 3, Scale::Percent, 1.0f); }

int scrreadnum2opt(float out[2]) {
  scrskipargsep();
  openparen();
  scrskipblank();
  float v = 0.0f;
  if (!evaluate(&v, kNoParam)) return -1;
  out[0] = scalevalue(v, Scale::Percent, 1.0f);
  scrskiplistsep();
  out[1] = 0.0f;
  if (exprevaluate(&v) == 0) out[1] = scalevalue(v, Scale::Percent, 1.0f);
  closeparen();
  if (out[1] == 0.0f) out[1] = out[0];
  return 0;
}

int scrreadnums4(float out[4], float base) { return readlist4(out, base, true); }
int scrreadnums4opt(float out[4], float base) { return readlist4(out, base, false); }

int scrreadnumopt(float* out) { return readoptional(out, Scale::Plain, 1.0f); }

int scrreadnumoptpct(float* out, float base) {
  // Older scripts took the percentage of the whole part of the base.
  if (scrversionbelow(kVersionFractionBase) && std::isfinite(base)) base = std::trunc(base);
  return readoptional(out, Scale::OfBase, base);
}

int scrreadcolor(float out[3], float gamma) {
  colouropen();
  if (takehash()) {
    if (readhex(out, 3, scrskipspace) != 0) return -1;
  } else if (!readlist(out, 0, 3, Scale::Colour, 1.0f)) {
    return -1;
  }
  closeparen();
  gammaall(out, 3, gamma);
  return 0;
}

int scrreadnumcolor(int32_t* n, float out[4], float gamma) {
  colouropen();
  int32_t integer = 0;
  if (takehash()) {
    if (readhex(out, 3, scrskipargsep) != 0) return -1;
  } else {
    float first = 0.0f;
    if (!evaluate(&first, kNoParam)) return -1;
    scrskipblank();
    // A '%' makes the first value a colour: there is no leading integer.
    bool colourfirst = false;
    if (scrpeekc() == '%') {
      scrgetc();
      first *= kPercentOf255;
      colourfirst = true;
    }
    scrskipargsep();
    // Old scripts wrote the integer apart: "n (r, g, b)".
    bool integerfirst = false;
    if (scrversionbelow(kVersionParens) && scrpeekc() == '(') {
      scrgetc();
      integerfirst = true;
      if (colourfirst) {
        conprintf("\nParameter confliction.");
        return -1;
      }
    }
    if (takehash()) {
      if (colourfirst || integerfirst) {
        conprintf("\nParameter confliction.");
        return -1;
      }
      integer = floattoslot(first);
      if (readhex(out, 3, scrskipargsep) != 0) return -1;
    } else {
      float v[4] = {first, 0.0f, 0.0f, 0.0f};
      if (!readlist(v, 1, 3, Scale::Colour, 1.0f)) return -1;
      scrskipargsep();
      float fourth = 0.0f;
      bool four = exprevaluate(&fourth) == 0;
      if (!four && integerfirst) {
        conprintf("%s", kNo4th);
        return -1;
      }
      if (four) {
        // The fourth value may well be the next line's first: the count cannot be told.
        if (!colourfirst && !integerfirst) conprintf("\nCannot assure parameter number (3 or 4).");
        v[3] = scalevalue(fourth, Scale::Colour, 1.0f);
      }
      if (four && !colourfirst) {
        integer = floattoslot(v[0]);
        out[0] = v[1];
        out[1] = v[2];
        out[2] = v[3];
      } else {
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
      }
    }
  }
  closeparen();
  gammaall(out, 3, gamma);
  out[3] = 0.0f;
  *n = integer;
  return 0;
}

int scrreadlevel(float* out, float gamma) {
  colouropen();
  if (takehash()) {
    if (readhex(out, 1, scrskipargsep) != 0) return -1;
  } else {
    float v = 0.0f;
    if (!evaluate(&v, kNoParam)) return -1;
    *out = scalevalue(v, Scale::Colour, 1.0f);
  }
  closeparen();
  *out = scrgammacurve(*out, gamma);
  return 0;
}

int scrreadoptlevel(float* out, float gamma) {
  scrskiplistsep();
  if (scrversionbelow(kVersionParens) && scrpeekc() == '(') {
    scrgetc();
    scrskiplistsep();
  }
  if (takehash()) {
    if (readhex(out, 1, scrskiplistsep) != 0) return -1;
  } else {
    float v = 0.0f;
    if (exprevaluate(&v) != 0) return -1;
    *out = scalevalue(v, Scale::Colour, 1.0f);
  }
  closeparen();
  *out = scrgammacurve(*out, gamma);
  return 0;
}
