// Built-in $ functions: the name matching shared by all of them and the general families.
#include "script/builtins.h"

#include "display/mci_play.h"
#include "formats/img_probe.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/proc_launch.h"
#include "platform/state_reset.h"
#include "platform/ticks.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/expr_eval.h"
#include "script/expr_math.h"
#include "script/lexer.h"
#include "script/random_gen.h"
#include "script/run_facts.h"
#include "script/script_state.h"
#include "script/slot_builtins.h"
#include "script/source_reader.h"
#include "script/win_builtins.h"
#include "sound/midi_out.h"
#include "sound/midi_seq.h"
#include "sound/sound_flags.h"
#include "text/text_decode.h"

namespace {

ArgCounts (*g_argcounts)() = nullptr;
LUMI_STATE_KEPT("g_argcounts", "a hook the driver installs at start-up");
ArgCounts argcounts() { return g_argcounts != nullptr ? g_argcounts() : ArgCounts{}; }

PictureSize (*g_picturesize)() = nullptr;
LUMI_STATE_KEPT("g_picturesize", "a hook the driver installs at start-up");

int unknownname() {
  conprintf("VARIABLE $ ref. syntax.");
  return -1;
}

bool takeany(const char* set) {
  int c = scrpeekc();
  for (const char* p = set; *p; ++p) {
    if (c == *p) {
      scrgetc();
      return true;
    }
  }
  return false;
}

// The channel letters of the image families; t and a both name alpha.
bool takechannel() { return takeany("rgbta"); }
// The same, giving the letter taken (0 when none).
int takechannelc() {
  int c = scrpeekc();
  return takechannel() ? c : 0;
}

int yield(float* out, float v) {
  *out = v;
  return 0;
}

// A prefix of longer names that completes none of them: the operand is 0, quietly.
int zero(float* out) { return yield(out, 0.0f); }

// A function argument: '(' expression ')' directly after the name, else $p1.
int funcarg(float* x, const char* message) {
  if (!scrtake('(')) {
    *x = g_script.ParamVars[1];
    return 0;
  }
  int rc = exprevaluate(x);
  if (rc != 0) return rc;
  if (!scrtake(')')) {
    conprintf("%s", message);
    return -1;
  }
  return 0;
}

int func(float* out, float (*f)(float), const char* message) {
  float x = 0.0f;
  int rc = funcarg(&x, message);
  if (rc != 0) return rc;
  return yield(out, f(x));
}

// The ')' messages: several functions have always printed another function's text.
constexpr const char* kMsgAcos = "Parenthesis does not match in acos().";
constexpr const char* kMsgAsin = "Parenthesis does not match in asin().";
constexpr const char* kMsgAtan = "Parenthesis does not match in atan().";
constexpr const char* kMsgAng = "Parenthesis does not match in ang().";
constexpr const char* kMsgCos = "Parenthesis does not match in cos().";
constexpr const char* kMsgExp = "Parenthesis does not match in exp().";

// $ang: '(' x, list separators, y ')'; without '(' x is $p1 and y $p2.
int builtinang(float* out) {
  float x = g_script.ParamVars[1];
  float y = g_script.ParamVars[2];
  if (scrtake('(')) {
    int rc = exprevaluate(&x);
    if (rc != 0) return rc;
    scrskiplistsep();
    rc = exprevaluate(&y);
    if (rc != 0) return rc;
    if (!scrtake(')')) {
      conprintf("%s", kMsgAng);
      return -1;
    }
  }
  return yield(out, exprang(x, y));
}

// The length in characters of a string read from the script: '$len(' and a quoted or bare
// string (the '(' consumed), then an optional ')'.
int builtinlen(float* out) {
  char text[1022];
  if (scrreadstr(text, static_cast<int>(sizeof text)) < 0) {
    conprintf("\nString too long or nonterminated (>1022).");
    errcmd(1);
  }
  scrtake(')');
  return yield(out, static_cast<float>(fontdecodetext(text)));
}

// '$lenx"' (the quote consumed): the string up to the next blank, line end, ';' or quote,
// counted after its '#' escapes are expanded.
int builtinlenx(float* out) {
  char text[254];
  if (scrreadstr(text, static_cast<int>(sizeof text)) < 0) {
    conprintf("\nString too long or nonterminated (>255).");
    errcmd(1);
  }
  char expanded[1021];
  // A failed expansion still counts what it left.
  if (screxpandhash(expanded, text, static_cast<int>(sizeof expanded)) < 0) {
    conprintf("(too long string or replacing error)");
  }
  scrtake(')');
  return yield(out, static_cast<float>(fontdecodetext(expanded)));
}

// The Windows version as scripts read it: major + minor / 10 + build / 1,000,000.
float builtinwinversion() {
  HostVersion v = hostwinversion();
  return static_cast<float>(v.major + (v.minor + v.build / 100000.0) / 10.0);
}

// ---- One function per first letter; each follows the names letter by letter. ----

int matcha(float* out) {
  if (scrtake('c')) {
    if (!scrtake('o')) return zero(out);
    if (!scrtake('s')) return zero(out);
    return func(out, expracos, kMsgAcos);
  }
  if (scrtake('n')) {
    if (!scrtake('g')) return zero(out);
    return builtinang(out);
  }
  if (scrtake('s')) {
    if (!scrtake('i')) return zero(out);
    if (!scrtake('n')) return zero(out);
    return func(out, exprasin, kMsgAsin);
  }
  if (scrtake('t')) {
    if (!scrtake('a')) return zero(out);
    if (!scrtake('n')) return zero(out);
    return func(out, expratan, kMsgAtan);
  }
  if (scrtake('v')) {
    if (!scrtake('r')) return zero(out);
    if (int c = takechannelc()) return slotfnavr(c, out);  // $avrr...: plane means
    return zero(out);
  }
  return unknownname();
}

int matchb(float* out) {
  if (int c = takechannelc()) return slotfnbackground(c, out);  // $br...: background colours
  return unknownname();
}

// $cdtr's track: digits right after the name, else '(' expression ')' or $p1, each taken as
// its value + 0.1 truncated.
int cdtrackarg(int32_t* track) {
  const int c = scrpeekc();
  if (c < 0) {
    conprintf("EOF in number read.");
    return -1;
  }
  if (c >= '0' && c <= '9') {
    int64_t v = 0;
    while (scrpeekc() >= '0' && scrpeekc() <= '9') {
      const int d = scrgetc() - '0';
      if (v < 100000000) v = v * 10 + d;
    }
    *track = static_cast<int32_t>(v);
    return 0;
  }
  float x = 0.0f;
  const int rc = funcarg(&x, "Parenthesis does not match in $cdtr().");
  if (rc != 0) return rc;
  *track = floattoint(static_cast<double>(x + 0.1f));
  return 0;
}

// The CD values read the media player's device.
int matchc(float* out) {
  if (scrtake('d')) {
    if (scrtake('e')) return yield(out, static_cast<float>(mcigetmedia()));  // $cde
    if (scrtake('p')) {
      if (scrtake('t')) return yield(out, static_cast<float>(mcigetpos()));  // $cdpt
      return unknownname();
    }
    if (scrtake('t')) {
      if (scrtake('n')) return yield(out, static_cast<float>(mcigettrack()));   // $cdtn
      if (scrtake('t')) return yield(out, static_cast<float>(mcigettracks()));  // $cdtt
      if (scrtake('r')) {                                                         // $cdtr
        int32_t track = 0;
        const int rc = cdtrackarg(&track);
        if (rc != 0) return rc;
        return yield(out, static_cast<float>(mcigettrackpos(track)));
      }
      return zero(out);
    }
    return unknownname();
  }
  if (scrtake('o')) {
    if (scrtake('s')) return func(out, exprcos, kMsgCos);
    return unknownname();
  }
  return yield(out, static_cast<float>(g_script.CCounter));
}

// The clock values come from the snapshot taken at the start of the run.
int matchd(float* out) {
  if (scrtake('y')) return yield(out, exprclockyear());
  if (scrtake('m')) return yield(out, exprclockmonth());
  if (scrtake('d')) return yield(out, exprclockday());
  if (scrtake('w')) return yield(out, exprclockwday());
  return yield(out, exprclockdate());
}

int matche(float* out) {
  if (scrtake('q')) return func(out, expreq, kMsgExp);
  if (scrtake('s')) {
    // $esf: 1 while a started sub-process has ended and is not yet reaped.
    if (scrtake('f')) return yield(out, procpoll() == -1 ? 1.0f : 0.0f);
    return zero(out);
  }
  if (scrtake('x')) {
    if (scrtake('p')) return func(out, exprexp, kMsgExp);
    return zero(out);
  }
  return unknownname();
}

int matchf(float* out) {
  // The numbers that end and begin the base name of the current argument's file.
  if (scrtake('a')) return yield(out, static_cast<float>(g_runloop.ArgTailNumber));
  if (scrtake('h')) return yield(out, static_cast<float>(g_runloop.ArgHeadNumber));
  if (scrtake('p')) {
    if (scrtake('s')) return yield(out, g_runfacts.AviFps);  // $fps: the movie frame rate
    return zero(out);
  }
  if (scrtake('d')) {  // dropped files
    if (scrtake('a')) {
      if (int c = scrpeekc(); takeany("xy")) return yield(out, winvaldrop(c, true));
      return unknownname();
    }
    if (int c = scrpeekc(); takeany("xy")) return yield(out, winvaldrop(c, false));
    return yield(out, winvaldropped());
  }
  return unknownname();
}

int matchh(float* out) {
  if (!scrtake('s')) return unknownname();
  if (!scrtake('t')) return zero(out);
  if (int c = takechannelc()) return slotfnhist(c, out);  // $hstr...: plane percentiles
  return zero(out);
}

// Everything under '$i' reads the image slots.
int matchi(float* out) {
  if (scrtake('b')) {
    if (scrtake('m')) return slotfnattr(SlotAttr::Bm, false, out);
    if (scrtake('l')) {
      if (scrtake('a')) return slotfnattr(SlotAttr::Bla, false, out);
      if (scrtake('d')) return slotfnattr(SlotAttr::Bld, false, out);
      if (scrtake('i')) return slotfnattr(SlotAttr::Bli, false, out);
      if (scrtake('r')) return slotfnattr(SlotAttr::Blr, false, out);
      return zero(out);
    }
    return slotfnimagepixel('b', out);  // $ib
  }
  if (int c = takechannelc()) return slotfnimagepixel(c, out);
  if (scrtake('e')) return slotfnimageinuse(out);
  if (takeany("in")) return slotfnimageslot(out);
  if (int c = scrpeekc(); takeany("xy")) return slotfnimagepos(c, out);
  if (scrtake('c')) {
    if (!scrtake('b')) return unknownname();
    if (int c = scrpeekc(); takeany("lrtb")) return slotfnborder(c, out);
    return zero(out);
  }
  if (scrtake('d')) {
    if (!scrtake('l')) return unknownname();
    if (scrtake('y')) return slotfnattr(SlotAttr::Dly, false, out);
    return zero(out);
  }
  if (scrtake('m')) {
    if (!scrtake('g')) return unknownname();
    // The image arguments; older scripts always saw 256.
    if (scrtake('s')) {
      if (static_cast<double>(g_script.ScriptVersion) < 2.5414) return yield(out, 256.0f);
      return yield(out, static_cast<float>(argcounts().Images));
    }
    return zero(out);
  }
  if (scrtake('o')) {
    if (scrtake('p')) return slotfnattr(SlotAttr::Op, false, out);
    return zero(out);
  }
  if (scrtake('p')) {
    if (!scrtake('s')) return unknownname();
    if (scrtake('x')) return slotfnattr(SlotAttr::Psx, false, out);
    if (scrtake('y')) return slotfnattr(SlotAttr::Psy, false, out);
    return zero(out);
  }
  if (scrtake('s')) {
    if (scrtake('x')) return slotfnattr(SlotAttr::Sx, false, out);
    if (scrtake('y')) return slotfnattr(SlotAttr::Sy, false, out);
    return unknownname();
  }
  if (scrtake('v')) {
    if (!scrtake('i')) return zero(out);
    if (scrtake('s')) return slotfnattr(SlotAttr::Vis, false, out);
    return zero(out);
  }
  return unknownname();
}

int matchl(float* out) {
  if (scrtake('e')) {
    if (scrtake('v')) return yield(out, static_cast<float>(scrgetnest()));
    if (scrtake('n')) {
      if (scrtake('(')) return builtinlen(out);
      if (scrtake('x')) {
        if (scrtake('"')) return builtinlenx(out);
        return zero(out);
      }
      return zero(out);
    }
    return zero(out);
  }
  if (scrtake('n')) {
    if (scrtake('l')) return slotfnlayernamelen(out);  // $lnl: a slot's layer name
    return func(out, exprln, kMsgAtan);
  }
  if (scrtake('o')) {
    if (scrtake('g')) return func(out, exprlog, kMsgAtan);
    return zero(out);
  }
  if (scrtake('y')) {
    if (!scrtake('r')) return zero(out);
    // What the image header readers found in the last file they read.
    if (scrtake('s')) return yield(out, static_cast<float>(g_imginfo.ImgLayerCount));
    if (scrtake('f')) return yield(out, static_cast<float>(g_imginfo.ImgLayerAlpha));
    return zero(out);
  }
  return unknownname();
}

// The mouse, the plane extremes, the playback flags and MIDI.
int matchm(float* out) {
  if (int c = scrpeekc(); takeany("xy")) return yield(out, winvalmouse(c));
  if (scrtake('a')) {
    if (scrtake('x')) {
      if (int c = takechannelc()) return slotfnmax(c, out);
      if (scrtake('i')) return slotfnmaxi(out);
      return yield(out, winvalmouseclient('x'));  // $max: the mouse
    }
    if (scrtake('y')) return yield(out, winvalmouseclient('y'));
    return zero(out);
  }
  // Click and drag: '$mca' or '$mda' with anything but x or y is the flag itself.
  if (int k = scrpeekc(); scrtake('c') || scrtake('d')) {
    bool click = k == 'c';
    bool client = scrtake('a');
    if (int c = scrpeekc(); takeany("xy")) return yield(out, click ? winvalclick(c, client) : winvaldrag(c, client));
    return yield(out, click ? winvalclicked() : winvaldragged());
  }
  if (scrtake('p')) {
    if (scrtake('d')) return yield(out, winvalleftclick());
    return yield(out, winvalpressed());
  }
  // The playback flags: $me (the MCI play ended), $mef (MCI failed), $mlst (a CD track end
  // was unreadable).
  if (scrtake('e')) {
    if (scrtake('f')) return yield(out, mcigetfailed() ? 1.0f : 0.0f);
    return yield(out, mcigetdone() ? 1.0f : 0.0f);
  }
  if (scrtake('l')) {
    if (!scrtake('s')) return zero(out);
    if (scrtake('t')) return yield(out, mcigetnoend() ? 1.0f : 0.0f);
    return zero(out);
  }
  if (scrtake('i')) {
    if (scrtake('n')) {
      if (int c = takechannelc()) return slotfnmin(c, out);
      return zero(out);
    }
    if (scrtake('d')) {
      // MIDI: the device counts (listed again at each use) and the song position.
      if (scrtake('i')) {
        scrtake('n');
        return yield(out, static_cast<float>(midilistindevs()));
      }
      if (scrtake('o')) {
        scrtake('n');
        return yield(out, static_cast<float>(midilistoutdevs()));
      }
      if (scrtake('p')) {
        if (scrtake('t')) return yield(out, static_cast<float>(midigettickinbeat()));
        if (scrtake('b')) return yield(out, static_cast<float>(midigetbeatinbar()));
        if (scrtake('m')) return yield(out, static_cast<float>(midigetbar()));
        return yield(out, midigetplaying() ? 1.0f : 0.0f);
      }
      if (scrtake('t')) {
        if (scrtake('t')) return yield(out, static_cast<float>(midigettick()));
        if (scrtake('b')) return yield(out, static_cast<float>(midigetbeats()));
        if (scrtake('m')) return yield(out, static_cast<float>(midigetsongms()));
        return yield(out, static_cast<float>(midigetelapsed()));
      }
      return unknownname();
    }
    return unknownname();
  }
  return unknownname();
}

int matchn(float* out) {
  if (!scrtake('e')) return unknownname();
  if (scrtake('q')) return func(out, exprneq, kMsgExp);
  if (scrtake('s')) {
    if (scrtake('t')) return yield(out, static_cast<float>(scrgetinclevel()));
    return zero(out);
  }
  return zero(out);
}

int matchp(float* out) {
  int c = scrpeekc();
  if (c >= '0' && c <= '9') {
    scrgetc();
    return yield(out, g_script.ParamVars[c - '0']);
  }
  if (scrtake('c') || scrtake('v')) return yield(out, 1.0f);
  return unknownname();
}

int matchr(float* out) {
  if (scrtake('n')) {
    if (scrtake('d')) {
      int c = scrpeekc();
      int n = kRandomPlain;
      if (c >= '0' && c <= '9') {
        scrgetc();
        n = c - '0';
      }
      return yield(out, rndnext(n, tickcount()));
    }
    return slotfnrefslot(false, out);  // $rn: the reference cursor's slot
  }
  if (int c = takechannelc()) return slotfnrefpixel(c, out);  // the reference cursor
  if (scrtake('e')) return slotfnrefinuse(out);
  if (scrtake('i')) return slotfnrefslot(true, out);
  if (int c = scrpeekc(); takeany("xy")) return slotfnrefpos(c, out);
  if (scrtake('d')) {
    if (!scrtake('l')) return unknownname();
    if (scrtake('y')) return slotfnattr(SlotAttr::Dly, true, out);
    return zero(out);
  }
  if (scrtake('p')) {
    if (!scrtake('s')) return unknownname();
    if (scrtake('x')) return slotfnattr(SlotAttr::Psx, true, out);
    if (scrtake('y')) return slotfnattr(SlotAttr::Psy, true, out);
    return zero(out);
  }
  if (scrtake('s')) {
    if (scrtake('x')) return slotfnattr(SlotAttr::Sx, true, out);
    if (scrtake('y')) return slotfnattr(SlotAttr::Sy, true, out);
    return unknownname();
  }
  return unknownname();
}

int matchs(float* out) {
  if (scrtake('i')) {
    if (scrtake('n')) return func(out, exprsin, kMsgAtan);
    return zero(out);
  }
  if (scrtake('q')) {
    if (!scrtake('r')) return zero(out);
    if (scrtake('t')) return func(out, exprsqrt, kMsgAtan);
    return zero(out);
  }
  if (int k = scrpeekc(); scrtake('a') || scrtake('d')) {
    // $sax, $say: the client size; $sdx, $sdy: the screen
    if (int c = scrpeekc(); takeany("xy")) return yield(out, k == 'a' ? winvalclientsize(c) : winvalscreen(c));
    return zero(out);
  }
  if (scrtake('c')) {
    if (int c = scrpeekc(); takeany("xy")) return yield(out, winvalcentre(c));
    if (scrtake('r')) {
      if (scrtake('s')) return yield(out, static_cast<float>(argcounts().Scripts));
      return zero(out);
    }
    return zero(out);
  }
  if (scrtake('u')) {
    if (int c = scrpeekc(); takeany("xy")) return yield(out, winvalusable(c));
    if (scrtake('m')) {
      if (int c = takechannelc()) return slotfnsum(c, out);  // $sumr...
      return zero(out);
    }
    return zero(out);
  }
  if (scrtake('r')) return yield(out, winvalsized());
  if (scrtake('s')) {  // scrolling; '$ss' with anything else is the output width
    if (int c = scrpeekc(); takeany("xy")) return yield(out, winvalscroll(c));
    if (scrtake('e')) {
      int c = scrpeekc();
      return yield(out, winvalscrollchanged(takeany("xy") ? c : 0));
    }
    return yield(out, winvaloutputwidth());
  }
  return unknownname();
}

int matcht(float* out) {
  if (scrtake('h')) return yield(out, exprclockhour());
  if (scrtake('m')) {
    if (scrtake('s')) return yield(out, exprclockms());
    return yield(out, exprclockmin());
  }
  if (scrtake('s')) return yield(out, exprclocksec());
  // The running tick count, read at each use; unsigned, like the count it stands for.
  if (scrtake('c')) return yield(out, static_cast<float>(tickcount()));
  return yield(out, exprclocktime());
}

int matchu(float* out) {
  if (scrtake('v')) return yield(out, 9999.0f);
  return zero(out);
}

int matchv(float* out) {
  // $vm: the title and renderer bits of VM, a little above the whole number.
  if (scrtake('m')) return yield(out, static_cast<float>(g_runfacts.TitleFormat + 0.001));
  return yield(out, g_script.ScriptVersion);
}

int matchw(float* out) {
  if (scrtake('c')) {
    // The bytes of the system menu colour, 0x00BBGGRR.
    uint32_t menu = hostsyscolor(kColorMenu);
    if (scrtake('r')) return yield(out, static_cast<float>(menu & 0xFFu));
    if (scrtake('g')) return yield(out, static_cast<float>((menu >> 8) & 0xFFu));
    if (scrtake('b')) return yield(out, static_cast<float>((menu >> 16) & 0xFFu));
    return zero(out);
  }
  if (scrtake('i')) {
    if (!scrtake('n')) return zero(out);
    if (scrtake('v')) return yield(out, builtinwinversion());
    return zero(out);
  }
  return zero(out);
}

}  // namespace

void builtinsetargcounts(ArgCounts (*counts)()) { g_argcounts = counts; }

void builtinsetpicturesize(PictureSize (*size)()) { g_picturesize = size; }

PictureSize builtinpicturesize() { return g_picturesize != nullptr ? g_picturesize() : PictureSize{}; }

int exprbuiltin(float* value) {
  float v = 0.0f;
  int rc;
  switch (scrpeekc()) {
    case 'a': scrgetc(); rc = matcha(&v); break;
    case 'b': scrgetc(); rc = matchb(&v); break;
    case 'c': scrgetc(); rc = matchc(&v); break;
    case 'd': scrgetc(); rc = matchd(&v); break;
    case 'e': scrgetc(); rc = matche(&v); break;
    case 'f': scrgetc(); rc = matchf(&v); break;
    case 'h': scrgetc(); rc = matchh(&v); break;
    case 'i': scrgetc(); rc = matchi(&v); break;
    case 'k': scrgetc(); rc = yield(&v, static_cast<float>(g_keys.LastKey.load())); break;
    case 'l': scrgetc(); rc = matchl(&v); break;
    case 'm': scrgetc(); rc = matchm(&v); break;
    case 'n': scrgetc(); rc = matchn(&v); break;
    case 'p': scrgetc(); rc = matchp(&v); break;
    case 'r': scrgetc(); rc = matchr(&v); break;
    case 's': scrgetc(); rc = matchs(&v); break;
    case 't': scrgetc(); rc = matcht(&v); break;
    case 'u': scrgetc(); rc = matchu(&v); break;
    case 'v': scrgetc(); rc = matchv(&v); break;
    case 'w': scrgetc(); rc = matchw(&v); break;
    case 'x':
    case 'y': rc = slotfnsize(scrgetc(), &v); break;  // output or slot sizes
    default: rc = unknownname(); break;
  }
  if (rc == 0) *value = v;
  return rc;
}
