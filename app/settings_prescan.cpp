// Settings pre-scan: the settings file read once at start-up for what must hold before the
// arguments are sorted.
//
// Every command of the settings file is recognised and its parameters consumed, so that a
// malformed file fails here with its line; only a handful of commands act. Nothing is echoed
// but what those commands print.
#include "app/settings_prescan.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "app/script_probe.h"
#include "executor/cmd_control.h"
#include "executor/cmd_output.h"
#include "executor/cmd_support.h"
#include "executor/cmd_support.h"
#include "executor/cmd_vars.h"
#include "executor/run_frame.h"
#include "formats/jpeg/jpeg_options.h"
#include "formats/spi/spi_host.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/text_helpers.h"
#include "platform/ticks.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/random_gen.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

constexpr int kNameLen = 256;

// How a command's parameters are read and dropped.
enum class Param {
  None,
  NumOpt,   // scrreadnumopt
  NumPct,   // scrreadnumpct
  Num,      // scrreadnum
  NumRel,   // scrreadnumrel
  Num2Pct,  // scrreadnum2pct
  Num2Opt,  // scrreadnum2opt
  Rect,     // two pairs of scrreadnum2pct
  Str8,     // a string of at most 8 characters
  File,     // a file text
  Dump,     // two numbers and a file text
  Colour,   // R, G, B as the colour commands read them
  // Commands that act:
  SB, SP, NE, KRE, JPGCC, IS, LI, RE, LO, IfNum, IfName, END,
};

struct Command {
  const char* letters;  // the whole command word
  Param param;
  const char* echo;     // printed after the letters are matched ("" none)
};

// Every command the settings file may hold, with how its parameters are read.
constexpr Command kCommands[] = {
    {"AA", Param::NumOpt, ""},    {"AC", Param::Colour, ""},      {"ACM", Param::NumOpt, ""},
    {"ADA", Param::None, ""},     {"AF", Param::None, ""},      {"AG", Param::Num, ""},
    {"AM", Param::NumOpt, ""},    {"AMX", Param::NumOpt, ""},   {"AMY", Param::NumOpt, ""},
    {"AO", Param::NumPct, ""},    {"AR", Param::Num, ""},       {"AWL", Param::Colour, ""},
    {"BMPF", Param::NumPct, "MPF "},
    {"CR", Param::None, ""},      {"CW", Param::Num, ""},
    {"DA", Param::NumOpt, ""},    {"DBG", Param::None, ""},     {"DPI", Param::NumPct, ""},
    {"DR", Param::None, ""},
    {"END", Param::END, ""},
    {"FG", Param::Num, ""},       {"FPS", Param::NumRel, ""},   {"FS", Param::NumRel, ""},
    {"FSX", Param::NumRel, ""},   {"FSY", Param::NumRel, ""},
    {"G", Param::Num, ""},
    {"IF", Param::IfNum, ""},     {"IFN", Param::IfNum, ""},    {"IN", Param::IfNum, ""},
    {"IFZ", Param::IfNum, ""},    {"IZ", Param::IfNum, ""},     {"IFE", Param::IfName, ""},
    {"IE", Param::IfName, ""},    {"IFF", Param::IfName, ""},   {"IM", Param::Num, ""},
    {"IS", Param::IS, "I"},     {"IW", Param::Num, ""},
    {"JPGCC", Param::JPGCC, "JPGCC "},
    {"JPGQ", Param::NumPct, ""},  {"JPGS", Param::Str8, ""},
    {"KRE", Param::KRE, "RE "},
    {"LI", Param::LI, ""},      {"LO", Param::LO, ""},
    {"M", Param::Num, ""},        {"MPR", Param::None, ""},     {"MSS", Param::NumPct, ""},
    {"NBP", Param::None, ""},     {"NBT", Param::None, ""},     {"NE", Param::NE, "E "},
    {"OFN", Param::File, "OFN "}, {"OFND", Param::File, "OFND "},
    {"OG", Param::Num, ""},       {"OM", Param::Num, ""},
    {"PG", Param::Num, ""},
    {"QD", Param::Num, ""},       {"QDR", Param::Num, ""},      {"QDG", Param::Num, ""},
    {"QDB", Param::Num, ""},      {"QFT", Param::NumPct, ""},   {"QL", Param::NumPct, ""},
    {"QLR", Param::NumPct, ""},   {"QLG", Param::NumPct, ""},   {"QLB", Param::NumPct, ""},
    {"QLT", Param::NumPct, ""},
    {"R", Param::NumPct, ""},     {"RE", Param::RE, ""},        {"REM", Param::None, ""},
    {"RR", Param::Rect, ""},      {"RS", Param::Num2Opt, ""},   {"RX", Param::None, ""},
    {"RY", Param::None, ""},
    {"S", Param::Num2Pct, ""},    {"SB", Param::SB, "SB (stream-BMP input) "},
    {"SC", Param::NumOpt, ""},    {"SCX", Param::NumOpt, ""},   {"SCY", Param::NumOpt, ""},
    {"SE", Param::None, ""},      {"SF", Param::Num2Pct, ""},   {"SFX", Param::NumPct, ""},
    {"SFY", Param::NumPct, ""},   {"SI", Param::Num2Pct, ""},   {"SIX", Param::NumPct, ""},
    {"SIY", Param::NumPct, ""},   {"SL", Param::Num2Pct, ""},   {"SLX", Param::NumPct, ""},
    {"SLY", Param::NumPct, ""},   {"SP", Param::SP, "SP "},     {"SRR", Param::None, ""},
    {"SRRC", Param::None, ""},    {"SS", Param::NumPct, ""},    {"SSB", Param::None, ""},
    {"SSBX", Param::None, ""},    {"SSBY", Param::None, ""},    {"SUV", Param::Dump, ""},
    {"SUVZ", Param::Dump, ""},
    {"V", Param::Num, ""},        {"VM", Param::Num, ""},
    {"WE", Param::None, ""},      {"WSS", Param::NumPct, ""},   {"WT", Param::None, ""},
};

// The second letter that groups E, I, O and T test in both cases before lower-case letters
// are skipped (END, the IF family, OS, TH); 0 for the other groups.
int prescancaseletter(int c1) {
  switch (c1) {
    case 'E': return 'N';
    case 'I': return 'F';
    case 'O': return 'S';
    case 'T': return 'H';
    default: return 0;
  }
}

bool isupper(int c) { return c >= 'A' && c <= 'Z'; }

[[noreturn]] void prescannoaction(int c1) {
  conprintf("%c", c1);
  cmdfail("\nNo action command is available.");
}

// Finds the command word that begins with c1 (already read): the longest spelling the text
// continues with. Lower-case letters after each matched capital are skipped.
const Command* prescanmatch(int c1) {
  std::vector<const Command*> cands;
  for (const Command& c : kCommands) {
    if (c.letters[0] == c1) cands.push_back(&c);
  }
  if (cands.empty()) prescannoaction(c1);
  auto continuing = [&](size_t pos, int want) {
    std::vector<const Command*> out;
    for (const Command* c : cands) {
      if (std::char_traits<char>::length(c->letters) > pos && c->letters[pos] == want) {
        out.push_back(c);
      }
    }
    return out;
  };
  size_t pos = 1;
  for (;;) {
    int next = 0;
    std::vector<const Command*> longer;
    const int special = pos == 1 ? prescancaseletter(c1) : 0;
    if (special && strupperascii(scrpeekc()) == special) {
      next = special;
      longer = continuing(pos, special);
    } else if (c1 == 'E' && pos == 2 && strupperascii(scrpeekc()) == 'D') {
      // END's D matches in either case, and nothing is skipped after it.
      next = 'D';
      longer = continuing(pos, 'D');
    } else {
      if (!(c1 == 'E' && pos == 3)) scrskiplower();
      next = scrpeekc();
      longer = continuing(pos, next);
    }
    if (!longer.empty()) {
      scrgetc();
      errsetletter(pos, next);
      cands = longer;
      ++pos;
      continue;
    }
    for (const Command* c : cands) {
      if (std::char_traits<char>::length(c->letters) == pos) {
        // G and M followed by a capital that continues nothing are not commands here.
        if (pos == 1 && (c1 == 'G' || c1 == 'M') && isupper(next)) prescannoaction(c1);
        return c;
      }
    }
    if (pos == 1 && (c1 == 'G' || c1 == 'M')) prescannoaction(c1);
    errunknowncmd();
  }
}

// A file text as commands read it: the string, its '%' escapes, backslash separators.
std::string prescanfilename() { return cmdreadfiletext(kNameLen - 1, kNameLen - 2); }

// The IF family: the condition is read but not evaluated, so the statement or block after it
// is always read.
void prescanif(bool name) {
  if (name) {
    scrskipspace();
    if (scrpeekc() == '(') scrgetc();
    prescanfilename();
    if (scrpeekc() == ')') scrgetc();
  } else {
    float v = 0.0f;
    cmdneed(scrreadnum(&v));
  }
  scrskipspace();
  int c = scrpeekc();
  if (c != ':' && c != '{') cmdfail("\nSyntax in IF sentence.");
  if (c == ':') scrgetc();
}

// KRE: a quoted key (its first byte) or a key number, appended to the key list.
void prescankey() {
  scrskipblank();
  int32_t key = 0;
  if (scrpeekc() == '"') {
    scrskipstrsep();
    char text[16] = {};
    if (scrreadstr(text, 8) < 0) cmdfail("\nCannot get key character (>8).");
    key = static_cast<signed char>(text[0]);
    conprintf("(%d) ", static_cast<int>(key));
  } else {
    float v = 0.0f;
    cmdneed(scrreadnumpct(&v, 1.0f));
    key = floattoint(static_cast<double>(v) + 0.4);
    conprintf("%d ", static_cast<int>(key));
  }
  if (!runaddkey(key)) {
    conprintf("\nCannot assign more than %d keys. ", kKeyListMax);
    errcmd(1);
  }
}

// Reads and drops, or applies, the parameters of a matched command. Returns non-zero to end
// the pre-scan with that result; 1 ends it normally (END in the settings file itself).
int prescancommand(const Command& cmd) {
  if (*cmd.echo) conprintf("%s", cmd.echo);
  float v = 0.0f;
  float pair[2] = {};
  switch (cmd.param) {
    case Param::None:
      return 0;
    case Param::NumOpt:
      scrreadnumopt(&v);
      return 0;
    case Param::NumPct:
      cmdneed(scrreadnumpct(&v, g_run.LevelSettings[0].Scale));
      return 0;
    case Param::Num:
      cmdneed(scrreadnum(&v));
      return 0;
    case Param::NumRel:
      cmdneed(scrreadnumrel(&v, g_run.LevelSettings[0].ImageBase));
      return 0;
    case Param::Num2Pct:
      cmdneed(scrreadnum2pct(pair, g_run.LevelSettings[0].Scale));
      return 0;
    case Param::Num2Opt:
      cmdneed(scrreadnum2opt(pair));
      return 0;
    case Param::Rect:
      cmdneed(scrreadnum2pct(pair, g_run.LevelSettings[0].Scale));
      cmdneed(scrreadnum2pct(pair, g_run.LevelSettings[0].Scale));
      return 0;
    case Param::Str8:
      cmdreadsampletext();
      return 0;
    case Param::File:
      prescanfilename();
      return 0;
    case Param::Colour: {
      float colour[3] = {};
      cmdneed(scrreadcolor(colour, 1.0f));
      return 0;
    }
    case Param::Dump:
      cmdneed(scrreadnumpct(&v, 1.0f));
      cmdneed(scrreadnumpct(&v, 1.0f));
      prescanfilename();
      return 0;
    case Param::SB:
      drvsetstreambmp(true);
      return 0;
    case Param::SP:
      // A plug-in that fails to load is ignored here: its message is all the user gets.
      spiload(prescanfilename().c_str());
      errsetphase(kErrKindScript);
      conprintf(" ");
      return 0;
    case Param::NE:
      errsetnobox();
      return 0;
    case Param::KRE:
      prescankey();
      return 0;
    case Param::JPGCC:
      cmdneed(scrreadnumpct(&v, 1.0f));
      jpgsetmarkerflags(floatroundhalf(v));
      conprintf("%d ", static_cast<int>(floatroundhalf(v)));
      return 0;
    // Includes and repeat blocks work as in the script.
    case Param::IS:
      return cmdis();
    case Param::LI:
      return cmdli();
    case Param::RE:
      return cmdre();
    case Param::LO:
      return cmdlo();
    case Param::IfNum:
      prescanif(false);
      return 0;
    case Param::IfName:
      prescanif(true);
      return 0;
    case Param::END:
      // In an include file END ends that file; in the settings file itself, the pre-scan.
      if (scrgetinclevel() >= 1) {
        scrpopfile();
        return 0;
      }
      return 1;
  }
  return 0;
}

// The value of an assignment, evaluated; blanks and line ends before it are skipped, as in the
// script.
float prescanvalue() {
  scrskipspace();
  float w = 0.0f;
  int r = exprevaluate(&w);
  if (r < 0) errcmd(-r);
  return w;
}

// Requires "=" after a named form; blanks before it are skipped, as in the script.
void prescanequals() {
  scrskipspace();
  if (scrpeekc() != '=') cmdfail("\nIllegal VARIABLE definition.");
  scrgetc();
}

// $ assignments of the pre-scan: $k, $p, $rnd and the sound flags act; numbered variables are
// evaluated without being changed; $c is refused.
void prescanassign() {
  int c = scrpeekc();
  if ((c >= '0' && c <= '9') || c == '(' || c == '$') {
    if (c >= '0' && c <= '9') {
      int32_t n = 0;
      int r = scrreadint(&n);
      if (r < 0) errcmd(-r);
    } else if (c == '(') {
      scrgetc();
      prescanvalue();
      if (scrpeekc() != ')') cmdfail("Parenthesis '(' does not match in VARIABLE ref.");
      scrgetc();
    } else {
      prescanvalue();
    }
    scrskipspace();
    int op = scrgetc();
    if (op != '=') {
      if (std::string_view("+-*/%_&^").find(static_cast<char>(op)) == std::string_view::npos ||
          op < 0 || scrgetc() != '=') {
        cmdfail("\nIllegal operator.");
      }
    }
    prescanvalue();
    return;
  }
  if (c == 'c') cmdfail("\nDefinition not allowed in VUDODO.ini.");
  if (c == 'k') {
    scrgetc();
    prescanequals();
    int32_t k = floattocount(prescanvalue());
    keysetlast(k);
    conprintf("$k=%d ", static_cast<int>(k));
    return;
  }
  if (c == 'p') {
    scrgetc();
    int d = scrpeekc();
    if (d >= '0' && d <= '9') {
      scrgetc();
      prescanequals();
      float w = prescanvalue();
      scrsetparam(d - '0', w);
      conprintf("$p%c=%g ", d, static_cast<double>(w));
      return;
    }
  } else if (c == 'r') {
    scrgetc();
    if (scrgetc() == 'n' && scrgetc() == 'd') {
      int d = scrpeekc();
      if (d >= '0' && d <= '9') {
        scrgetc();
        prescanequals();
        float w = prescanvalue();
        // Rounded as the script rounds it: half up, then toward zero.
        const long v = static_cast<long>(floatroundhalf(w));
        rndsetstate(d - '0', static_cast<uint32_t>(v));
        conprintf("$rnd%c=%ld ", d, v);
        return;
      }
    }
  }
  if (c == 'm') {
    scrgetc();
    if (const char* name = takesoundflag()) {
      prescanequals();
      const float w = prescanvalue();
      conprintf("$%s=%ld ", name, setsoundflag(name, w));
      return;
    }
  }
  cmdfail("\nIllegal VARIABLE definition.");
}

// The statement loop: 0 at the end of the file, else the skipper's failure.
int prescanloop() {
  for (;;) {
    const int c1 = runstmtstart();
    if (c1 == -1) return 0;
    if (runisseparator(c1)) continue;
    keypoll();
    if (c1 == '/') {
      if (runskipslashcomment()) continue;
      errunknowncmd();
    }
    if (c1 == '{' || c1 == '}') {
      // A warning only: the statements of the block are read as if it were not there.
      conprintf("%c", c1);
      conprintf("\nNo layer available. <line %d : VUDODO.INI>\n",
                static_cast<int>(scrgetline()));
      continue;
    }
    if (c1 == '!') cmdfail("\nAnimator file should be converted using LumAnim.exe.");
    if (c1 == '@' || c1 == 'Z') {
      int r = cmdrepeatend();
      if (r != 0) return r;
      continue;
    }
    if (c1 == '$') {
      prescanassign();
      continue;
    }
    if (isupper(c1)) {
      int r = prescancommand(*prescanmatch(c1));
      if (r == 1) return 0;
      if (r != 0) return r;
      continue;
    }
    if (c1 == '+' || c1 == '-' || c1 == '.' || (c1 >= '0' && c1 <= '9')) {
      cmdfail("\nUnexpected number description.");
    }
    errunknowncmd();
  }
}

}  // namespace

int iniprescan() {
  rndseed(static_cast<int32_t>(tickcount()));
  const std::string path = g_startup.ExeDir + "vudodo.ini";
  if (probeopen(path.c_str()) != 0) return 0;
  // Relative includes are found beside the settings file.
  scrsetdir(g_startup.ExeDir);
  conprintf("Reading VUDODO.INI ... \n");
  int r = prescanloop();
  if (r != 0) return r;
  scrcloseall();
  conprintf("\nVUDODO.INI OK.\n");
  scrresetpath();
  return 0;
}
