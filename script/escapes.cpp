// Escape expansion: '#' escapes in texts, '%' escapes in file names; dot segments of paths.
#include "script/escapes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <string_view>
#include <vector>

#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/keys.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/sjis.h"
#include "script/driver_state.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/run_facts.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "sound/midi_out.h"

namespace {

// The text of one escape is at most this long; a longer one is refused, never cut silently.
constexpr int kEscapeTextMax = 259;
// Format characters of a number escape, between the escape letter and the conversion.
constexpr int kFormatCharsMax = 13;
// Width and precision are bounded so that the formatting itself stays small; anything that
// does not fit the escape's text limit is refused after formatting anyway.
constexpr long kFormatFieldMax = 999;

bool isdigitc(int c) { return c >= '0' && c <= '9'; }

// The output side of one expansion: appends byte by byte and stops, terminated, as soon as
// the buffer holds len - 1 bytes.
struct Output {
  char* dst;
  int len;
  int n = 0;
  bool full = false;

  bool put(char c) {
    if (full) return false;
    if (n >= len - 1) return stop();
    dst[n++] = c;
    if (n >= len - 1) return stop();
    return true;
  }
  bool puts(const char* s) {
    for (; *s; ++s) {
      if (!put(*s)) return false;
    }
    return true;
  }
  bool stop() {
    full = true;
    // The cut may fall between the two bytes of a character: it then ends before the character,
    // as a lone lead byte would show as a broken character wherever the text is shown.
    n = static_cast<int>(sjiswholelength(std::string_view(dst, static_cast<size_t>(n)),
                                         static_cast<size_t>(n)));
    dst[n] = '\0';
    // The caller gets -1 and says what a cut means for it.
    return false;
  }
};

// Four digits: the absolute value modulo 10000 with leading zeros (-37 gives 0037).
void fourdigits(int64_t v, char out[5]) {
  if (v < 0) v = -v;
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out[4] = '\0';
}

// A float truncated towards zero into 64 bits; NaN and values beyond +-2^62 saturate.
int64_t truncsat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 4.6e18) return INT64_C(4600000000000000000);
  if (v <= -4.6e18) return -INT64_C(4600000000000000000);
  return static_cast<int64_t>(v);
}

// E$ d: variable d as four digits (value plus 0.1, truncated), or d itself when it names
// no variable. Digits beyond the range only matter for their last four.
int dollarvariable(const char* s, int* used, char out[5]) {
  int i = 0;
  int64_t d = 0;
  int64_t lastfour = 0;
  while (isdigitc(s[i])) {
    if (d < kVarCount) d = d * 10 + (s[i] - '0');
    lastfour = (lastfour * 10 + (s[i] - '0')) % 10000;
    ++i;
  }
  *used = i;
  if (d < kVarCount) {
    fourdigits(truncsat(static_cast<double>(g_script.VarStore[d]) + 0.1), out);
  } else {
    fourdigits(lastfour, out);
  }
  return 0;
}

// Checks the collected characters of a number format: flags '+'/'-', a width, optionally '.'
// and a precision. Returns false for anything printf would not take as that shape.
bool formatshapeok(const char* chars) {
  const char* p = chars;
  while (*p == '+' || *p == '-') ++p;
  long width = 0;
  while (isdigitc(*p)) {
    width = width * 10 + (*p - '0');
    if (width > kFormatFieldMax) return false;
    ++p;
  }
  if (*p == '.') {
    ++p;
    long precision = 0;
    while (isdigitc(*p)) {
      precision = precision * 10 + (*p - '0');
      if (precision > kFormatFieldMax) return false;
      ++p;
    }
  }
  return *p == '\0';
}

// Ef, Eg, Ed, EX: collects the format, reads the next expression of the script and formats
// it. `s` points at the conversion letter; *used receives the characters taken after it.
// Returns 0 with the text in `text`, or -1 after printing why.
int numberescape(int e, const char* s, int* used, char* text, int textsize) {
  char letter = s[0];
  char chars[64];
  int k = 0;
  int i = 1;
  for (;; ++i) {
    char c = s[i];
    bool take = isdigitc(c) || (letter == 'f' && c == '.') ||
                (e == '#' && letter != 'X' && (c == '+' || c == '-'));
    if (!take) break;
    // Characters beyond the buffer still belong to the format: it is refused below.
    if (k < static_cast<int>(sizeof chars) - 1) chars[k] = c;
    ++k;
  }
  *used = i - 1;
  int kept = k < static_cast<int>(sizeof chars) - 1 ? k : static_cast<int>(sizeof chars) - 1;
  chars[kept] = '\0';

  char format[sizeof chars + 4];
  std::snprintf(format, sizeof format, "%%%s%c", chars, letter);
  double spelled = std::strtod(chars, nullptr);
  if (k > kFormatCharsMax || spelled < -40.0 || spelled > 40.0) {
    conprintf("\nToo long format assigned: %s.", format);
    return -1;
  }
  // Scripts choose the characters, so the format is checked before printf sees it.
  if (!formatshapeok(chars)) {
    conprintf("\nBad format assigned: %s.", format);
    return -1;
  }

  scrskiplistsep();
  float value = 0.0f;
  if (exprevaluate(&value) != 0) {
    conprintf("\n#-assigned parameter not found.");
    return -1;
  }

  // On the heap: number escapes nest through the expressions they read, so their frames
  // stay small. Width and precision are bounded, so this always holds the whole text.
  std::string buffer(2 * kFormatFieldMax + 400, '\0');
  char* formatted = buffer.data();
  const size_t size = buffer.size();
  int n;
  if (letter == 'f' || letter == 'g') {
    n = std::snprintf(formatted, size, format, static_cast<double>(value));
  } else {
    // floor(value + 0.5): truncated, minus one when the truncation went up.
    double half = static_cast<double>(value) + 0.5;
    int64_t t = truncsat(half);
    if (static_cast<double>(t) > half) --t;
    if (t > INT32_MAX) t = INT32_MAX;
    if (t < INT32_MIN) t = INT32_MIN;
    if (letter == 'd') {
      n = std::snprintf(formatted, size, format, static_cast<int>(t));
    } else {
      n = std::snprintf(formatted, size, format,
                        static_cast<unsigned>(static_cast<int32_t>(t)));
    }
  }
  const char* start = formatted;
  if (n > 0 && formatted[0] == ' ') {
    ++start;
    --n;
  }
  if (n < 0 || n >= textsize || n > kEscapeTextMax ||
      static_cast<size_t>(n) >= size - 1) {
    conprintf("\nFormatted number too long (>%d): %s.", kEscapeTextMax, format);
    return -1;
  }
  std::memcpy(text, start, static_cast<size_t>(n) + 1);
  return 0;
}

// Decimal digits written directly after an escape (0 when there are none), saturated well
// above the slot range so that a long run of digits names no slot.
int escnumber(const unsigned char* s, int* used) {
  int i = 0;
  int v = 0;
  while (isdigitc(s[i])) {
    if (v < 100000) v = v * 10 + (s[i] - '0');
    ++i;
  }
  *used = i;
  return v;
}

// A relative name (an empty one included) is read from the current directory: the name with
// that directory in front. A whole name is returned as it is.
std::string wholepath(const std::string& path) {
  std::string cwd;
  if (pathisabs(path) == 0 && oscurrentdir(cwd) == 0) return cwd + path;
  return path;
}

// The target relative to the reference file's directory. pathmakerel compares the two byte by
// byte, so a relative one is made whole first: otherwise "pics/a.bmp" from "/home/u/s.txt"
// would climb out of /home/u altogether.
void relativename(std::string& out, const std::string& target, const std::string& reference) {
  pathmakerel(out, wholepath(target), wholepath(reference));
}

// The folder a ".." climbs to from the folder `dir` (a whole path with its closing '/'): the
// parent of the folder the system reaches through dir, its links followed, as opening a file
// through "dir/.." climbs. A dir the system cannot reach (a part is missing) has opened no file;
// it loses its last part by text. The root's parent is the root.
std::string dotdotdir(const std::string& dir) {
  std::string real;
  std::string from = osrealpath(real, dir) == 0 ? real : dir;
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  const size_t slash = from.rfind('/');
  return slash == std::string::npos ? std::string("/") : from.substr(0, slash + 1);
}

// A whole path written with '/' (a trail byte is never '/' or '.') with its "." and ".."
// components taken as the system takes them: "." goes, and each ".." climbs from the folder
// the part before it really is, links followed, so that the result names the folder a file
// opened through the path is in. Parts with no ".." after them keep their spelling. The
// closing '/' stays.
std::string wholedots(const std::string& path) {
  std::string out = "/";
  const std::string_view p = path;
  for (size_t at = 0; at < p.size();) {
    size_t end = p.find('/', at);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(at, end - at);
    if (part == "..") {
      out = dotdotdir(out);
    } else if (!part.empty() && part != ".") {
      out.append(part).append("/");
    }
    at = end + 1;
  }
  if (out.size() > 1 && !p.empty() && p.back() != '/') out.pop_back();
  return out;
}

// A directory of a slot's file made absolute. The slot keeps its name as it was opened: FA has
// already put the script's folder in front of a name the script gave, so a relative one counts
// from the working folder, whatever way the script was named. That folder goes in front, and
// the dot segments are taken as the system took them when the file was opened (see
// wholedots), for a relative name and a whole one alike: one folder has one spelling however
// the script was named. A name on a drive ("C:/pics/") is no path of this system and is kept
// as it is. The result is written with '/', as the OS gives its folders.
std::string absolutedir(const std::string& dir) {
  const std::string whole = pathshown(pathisabs(dir) != 0 ? dir : wholepath(dir));
  // Without the working folder (it was removed, or has no Shift-JIS form) the name stays
  // relative, and relative it must stay as it is.
  if (whole.empty() || whole[0] != '/') return pathisabs(dir) != 0 ? dir : whole;
  return wholedots(whole);
}

// Es and Ep: the file name or the directory of slot d's file in the form the modifiers choose.
// `s` points after the letter. Returns 1 with the text (maybe empty).
int slotescape(unsigned char kind, const unsigned char* s, int* used, std::string& text) {
  // Modifiers in their fixed order; each present one replaces the ones before it.
  char choice = 'r';
  int k = 0;
  for (const char* m = "rpbeaisxof"; *m; ++m) {
    if (s[k] == static_cast<unsigned char>(*m)) {
      choice = *m;
      ++k;
    }
  }
  int digits = 0;
  int d = escnumber(s + k, &digits);
  *used = k + digits;
  text.clear();
  if (d > 255) return 1;
  if (choice == 's' || choice == 'x' || choice == 'o') {
    // Relative to the output folder, the program folder or the script's text output. The
    // directory form names that folder only for a slot without a file: with one it is empty.
    const std::string& base = choice == 's'   ? g_runloop.OutDir
                              : choice == 'x' ? g_startup.ExeDir
                                              : g_runfacts.TextOutName;
    if (kind == 'p') {
      if (g_slots.SlotFileNameSet[d] == 0) pathgetdir(text, base);
    } else if (g_slots.SlotFileNameSet[d] != 0) {
      relativename(text, g_slots.SlotFileName[d], base);
    }
    return 1;
  }
  if (g_slots.SlotFileNameSet[d] == 0) return 1;
  std::string name = g_slots.SlotFileName[d];
  std::string dir;
  pathgetdir(dir, name);
  const char* script = scrgetpath();
  if (kind == 'p') {
    if (choice == 'p' || choice == 'a' || choice == 'i') {
      text = absolutedir(dir);
      if (choice == 'p') pathcutsep(text);
    } else {
      relativename(text, dir, script);
    }
    return 1;
  }
  std::string found;
  switch (choice) {
    case 'p': relativename(text, dir, script); break;
    case 'a':
    case 'i': text = name; break;
    case 'b':
      if (pathfindfile(found, name) == 0) pathcutext(text, found);
      break;
    case 'e':
      if (pathfindfile(found, name) == 0) pathgetext(text, found);
      break;
    case 'f':
      if (pathfindfile(found, name) == 0) text = found;
      break;
    default: relativename(text, name, script); break;
  }
  return 1;
}

}  // namespace

namespace {

// Emi / Emo after the letter: 'n' the device count (nothing above 99), digits d the name of
// device d, "( d )" or "($ d )" the device numbered by variable d. The names and counts are
// those the last listing filled; nothing is listed again here.
void midiescape(bool input, const unsigned char* s, int* used, std::string& text) {
  const std::vector<std::string>& names = input ? g_midiout.MidiInNames : g_midiout.MidiOutNames;
  const int count = input ? g_midiout.MidiInCount : g_midiout.MidiOutCount;
  int i = 0;
  int64_t device = -1;
  if (s[0] == 'n') {
    *used = 1;
    if (count <= 99) text = std::to_string(count);
    return;
  }
  if (s[0] == '(') {
    i = 1;
    if (s[i] == '$') ++i;
    int n = 0;
    const int d = escnumber(s + i, &n);
    i += n;
    if (s[i] == ')') ++i;  // a missing ')' is passed over
    if (d < kVarCount) device = truncsat(static_cast<double>(g_script.VarStore[d]) + 0.1);
  } else {
    const int d = escnumber(s, &i);
    if (!input) conprintf(" => %d \n", d);
    device = d;
  }
  *used = i;
  if (device >= 0 && device < count && static_cast<size_t>(device) < names.size())
    text = names[static_cast<size_t>(device)];
}

}  // namespace

int screxpandesc(int e, char* dst, int len, const char* src) {
  if (dst == nullptr || len <= 0) return -1;
  Output out{dst, len};
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  size_t i = 0;
  while (s[i] != '\0') {
    unsigned char c = s[i];
    if (sjisislead(c)) {
      // A double-byte character is copied whole: an E inside it is no escape.
      if (!out.put(static_cast<char>(c))) return -1;
      ++i;
      if (s[i] == '\0') break;
      if (!out.put(static_cast<char>(s[i]))) return -1;
      ++i;
      continue;
    }
    if (c != e) {
      if (!out.put(static_cast<char>(c))) return -1;
      ++i;
      continue;
    }
    unsigned char x = s[i + 1];
    const char* simple = nullptr;
    char one[2] = {0, 0};
    if (x == e || x == '+' || x == '-' || x == '.' || isdigitc(x)) {
      one[0] = static_cast<char>(x);
    } else if (x == 'q') {
      one[0] = '"';
    } else if (x == 'r') {
      one[0] = '\r';
    } else if (x == 'n') {
      one[0] = '\n';
    } else if (x == 't') {
      one[0] = '\t';
    } else if (x == 'z') {
      one[0] = 0x1A;
    }
    if (one[0] != 0) {
      simple = one;
      if (!out.puts(simple)) return -1;
      i += 2;
      continue;
    }
    if (x == 'f' || x == 'g' || x == 'd' || x == 'X') {
      char text[kEscapeTextMax + 1];
      int used = 0;
      if (numberescape(e, reinterpret_cast<const char*>(s + i + 1), &used, text,
                       static_cast<int>(sizeof text)) != 0) {
        out.dst[out.n] = '\0';
        return -1;
      }
      if (!out.puts(text)) return -1;
      i += 2 + static_cast<size_t>(used);
      continue;
    }
    if (x == '$') {
      unsigned char y = s[i + 2];
      char digits[5];
      if (y == 'c') {
        fourdigits(g_script.CCounter, digits);
        i += 3;
      } else if (isdigitc(y)) {
        int used = 0;
        dollarvariable(reinterpret_cast<const char*>(s + i + 2), &used, digits);
        i += 2 + static_cast<size_t>(used);
      } else if (y == 'k') {
        fourdigits(g_keys.LastKey.load(), digits);
        i += 3;
      } else {
        // Anything else gives four zeros; scanning goes on after the '$'.
        fourdigits(0, digits);
        i += 2;
      }
      if (!out.puts(digits)) return -1;
      continue;
    }
    if (x == 's' || x == 'p') {
      std::string text;
      int used = 0;
      if (slotescape(x, s + i + 2, &used, text) == 1) {
        // Names and folders are shown as Linux writes them, whatever separators they were
        // stored with.
        pathslashes(text);
        if (text.size() > static_cast<size_t>(kEscapeTextMax)) {
          conprintf("\nFile name too long in escape (>%d).", kEscapeTextMax);
          out.dst[out.n] = '\0';
          return -1;
        }
        if (!out.puts(text.c_str())) return -1;
        i += 2 + static_cast<size_t>(used);
        continue;
      }
    }
    if (x == 'l') {
      // The layer name of slot d; an 'n' after the 'l' is skipped.
      size_t j = i + 2;
      if (s[j] == 'n') ++j;
      int used = 0;
      int d = escnumber(s + j, &used);
      if (d <= 255 && !out.puts(g_slots.SlotLayerName[d])) return -1;
      i = j + static_cast<size_t>(used);
      continue;
    }
    if (x == 'm' && (s[i + 2] == 'i' || s[i + 2] == 'o')) {
      std::string text;
      int used = 0;
      midiescape(s[i + 2] == 'i', s + i + 3, &used, text);
      if (!out.puts(text.c_str())) return -1;
      i += 3 + static_cast<size_t>(used);
      continue;
    }
    // Any other character: E is an ordinary character.
    if (!out.put(static_cast<char>(c))) return -1;
    ++i;
  }
  dst[out.n] = '\0';
  return out.n + 1;
}

namespace {

int expandandshow(int e, char* dst, const char* src, int len) {
  int rc = screxpandesc(e, dst, len, src);
  if (rc >= 1 && std::strcmp(dst, src) != 0) conprintf(" (=> \"%s\") ", dst);
  return rc;
}

}  // namespace

int screxpandhash(char* dst, const char* src, int len) { return expandandshow('#', dst, src, len); }
int screxpandpct(char* dst, const char* src, int len) { return expandandshow('%', dst, src, len); }

int pathresolvedots(char* path) {
  constexpr int kWork = 260;
  constexpr int kStack = 256;
  size_t length = std::strlen(path);
  if (length > kWork - 1) return -1;
  char out[kWork];
  int stack[kStack];
  int depth = 0;
  int o = 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(path);
  size_t i = 0;
  // Pushes the output position; when a dot segment ending with one of `enders` follows, drops
  // it with one, two or three entries and goes back to the separator that began the removed
  // part. That separator is written again where it stood, so its entry stays: a later ".."
  // climbs from there, not one folder higher. Returns false when the stack cannot take the
  // entry or no entry would be left besides it.
  auto segment = [&](const char* enders) -> bool {
    if (depth >= kStack) return false;
    stack[depth++] = o;
    int dots = 0;
    while (dots < 3 && s[i + 1 + dots] == '.') ++dots;
    if (dots == 0 || s[i + 1 + dots] == '\0' || !std::strchr(enders, s[i + 1 + dots])) return true;
    if (depth - dots <= 0) return false;
    o = stack[depth - dots];
    depth -= dots - 1;
    i += static_cast<size_t>(dots) + 1;  // now at the separator that ended the segment
    return true;
  };
  while (s[i] != '\0') {
    unsigned char c = s[i];
    if (sjisislead(c) && s[i + 1] != '\0') {
      out[o++] = static_cast<char>(c);
      out[o++] = static_cast<char>(s[i + 1]);
      i += 2;
      continue;
    }
    if (c == '/' || c == ':' || c == '\\') {
      if ((c == '/' || c == ':') && !segment("/:")) return -1;
      if ((c == '\\' || c == ':') && !segment("\\")) return -1;
      out[o++] = static_cast<char>(c);
      ++i;
      continue;
    }
    out[o++] = static_cast<char>(c);
    ++i;
  }
  out[o] = '\0';
  std::memcpy(path, out, static_cast<size_t>(o) + 1);
  return 0;
}
