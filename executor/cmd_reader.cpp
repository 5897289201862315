// Command reader: the letter tree of the script and of the settings file, built from one list of
// spellings.
#include "executor/cmd_reader.h"

#include <cstring>
#include <vector>

#include "engine/op_list.h"
#include "executor/cmd_colour_model.h"
#include "executor/cmd_control.h"
#include "executor/cmd_displist.h"
#include "executor/cmd_draw.h"
#include "executor/cmd_font.h"
#include "executor/cmd_image_fill.h"
#include "executor/cmd_jpeg.h"
#include "executor/cmd_psd.h"
#include "executor/cmd_mask.h"
#include "executor/cmd_output.h"
#include "executor/cmd_paste.h"
#include "executor/cmd_quant.h"
#include "executor/cmd_resize.h"
#include "executor/cmd_slots.h"
#include "executor/cmd_soundcue.h"
#include "executor/run_frame.h"
#include "executor/settings_mode.h"
#include "image/slot_stream.h"
#include "platform/console.h"
#include "script/error_report.h"
#include "script/lexer.h"
#include "script/source_reader.h"

namespace {

// The colour-model handlers act and end with the statement; they never end the run.
template <void (*F)()>
int runvoid() {
  F();
  return 0;
}

// Where a spelling is accepted.
enum : uint8_t {
  kScript = 1,    // in scripts
  kSettings = 2,  // in the settings file
  kBoth = 3,
};

struct Spelling {
  const char* word;
  CmdHandler handler;  // nullptr: the command is not part of the program yet
  uint8_t where;
};

// Every spelling of the language. A command whose handler is missing still takes its place in
// the tree: its letters are matched (so that a shorter command never swallows its beginning)
// and it is then refused as an unknown command.
const Spelling kSpellings[] = {
    // Levels, loops, conditions, includes, restarts, versions and run flags
    {"RE", cmdre, kBoth},
    {"REM", cmdrem, kBoth},
    {"LI", cmdli, kBoth},
    {"LO", cmdlo, kBoth},
    {"LE", cmdle, kScript},
    {"IF", cmdif, kBoth},
    {"IFN", cmdifn, kBoth},
    {"IN", cmdifn, kBoth},
    {"IFZ", cmdifz, kBoth},
    {"IZ", cmdifz, kBoth},
    {"IFE", cmdife, kBoth},
    {"IE", cmdie, kBoth},
    {"IFF", cmdiff, kBoth},
    {"IS", cmdis, kScript},
    {"IS", settingsis, kSettings},
    {"END", cmdend, kBoth},
    {"ES", cmdes, kScript},
    {"ESP", cmdesp, kScript},
    {"ESFR", cmdesfr, kScript},
    {"G", cmdg, kBoth},
    {"AG", cmdag, kBoth},
    {"V", cmdv, kBoth},
    {"VM", cmdvm, kBoth},
    {"VQ", cmdvq, kScript},
    {"IW", cmdiw, kBoth},
    {"KF", cmdkf, kScript},
    {"KRE", cmdkre, kBoth},
    // Output, file and settings commands
    {"OFN", cmdofn, kBoth},
    {"OFND", cmdofnd, kBoth},
    {"OTN", cmdotn, kScript},
    {"OTAN", cmdotan, kScript},
    {"OTND", cmdotnd, kScript},
    {"OTAND", cmdotand, kScript},
    {"OT", cmdot, kScript},
    {"SUV", cmdsuv, kBoth},
    {"SUVZ", cmdsuvz, kBoth},
    {"BMPF", cmdbmpf, kBoth},
    {"DPI", cmddpi, kBoth},
    {"JPGQ", cmdjpgq, kBoth},
    {"JPGS", cmdjpgs, kBoth},
    {"JPGCC", cmdjpgcc, kBoth},
    {"SP", cmdsp, kScript},
    {"SP", settingssp, kSettings},
    {"BS", cmdbs, kScript},
    {"SSS", cmdsss, kScript},
    {"RR", cmdrr, kBoth},
    {"CR", cmdcr, kBoth},
    {"MPR", cmdmpr, kBoth},
    {"CAF", cmdcaf, kScript},
    {"SB", cmdsb, kBoth},
    {"DBG", cmddbg, kBoth},
    {"NE", cmdne, kBoth},
    {"NR", cmdnr, kScript},
    {"NS", cmdns, kScript},
    {"ND", cmdnd, kScript},
    {"NF", cmdnf, kScript},
    {"NBP", cmdnbp, kBoth},
    {"NBT", cmdnbt, kBoth},
    // Quantisation, dither and display settings
    {"QL", cmdql, kBoth},
    {"QLR", cmdqlr, kBoth},
    {"QLG", cmdqlg, kBoth},
    {"QLB", cmdqlb, kBoth},
    {"QLT", cmdqlt, kBoth},
    {"QD", cmdqd, kBoth},
    {"QDR", cmdqdr, kBoth},
    {"QDG", cmdqdg, kBoth},
    {"QDB", cmdqdb, kBoth},
    {"QFT", cmdqft, kBoth},
    {"OM", cmdom, kBoth},
    {"AO", cmdao, kBoth},
    {"BD", cmdbd, kScript},
    {"FD", cmdfd, kScript},
    {"CW", cmdcw, kBoth},
    {"DR", cmddr, kBoth},
    {"FPS", cmdfps, kBoth},
    {"RI", cmdri, kScript},
    // Window and drawing
    {"GB", cmdgb, kScript},
    {"GBF", cmdgbf, kScript},
    {"GCF", cmdgcf, kScript},
    {"GL", cmdgl, kScript},
    {"GO", cmdgo, kScript},
    {"GOF", cmdgof, kScript},
    {"GTF", cmdgtf, kScript},
    {"GT", cmdgt, kScript},
    {"GI", cmdgi, kScript},
    {"GU", cmdgu, kScript},
    {"GP", cmdgp, kScript},
    {"GS", cmdgs, kScript},
    {"GFS", cmdgfs, kScript},
    {"GA", cmdga, kScript},
    {"GFA", cmdgfa, kScript},
    {"GFR", cmdgfr, kScript},
    {"GF", cmdgf, kScript},
    {"GIA", cmdgia, kScript},
    {"GIR", cmdgir, kScript},
    {"GIW", cmdgiw, kScript},
    {"GFF", cmdgff, kScript},
    {"GFFD", cmdgffd, kScript},
    {"GFC", cmdgfc, kScript},
    {"GFLPD", cmdgflpd, kScript},
    {"GFPD", cmdgfpd, kScript},
    {"GFSCP", cmdgfscp, kScript},
    {"GFI", cmdgfi, kScript},
    {"GFIA", cmdgfia, kScript},
    {"GFIV", cmdgfiv, kScript},
    {"GFIVA", cmdgfiva, kScript},
    {"CCF", cmdccf, kScript},
    {"CCFB", cmdccfb, kScript},
    {"MSS", cmdmss, kBoth},
    {"WSS", cmdwss, kBoth},
    {"SSB", cmdssb, kBoth},
    {"SSBX", cmdssbx, kBoth},
    {"SSBY", cmdssby, kBoth},
    {"SSP", cmdssp, kScript},
    {"SSPX", cmdsspx, kScript},
    {"SSPY", cmdsspy, kScript},
    {"SSX", cmdssx, kScript},
    {"SSY", cmdssy, kScript},
    {"SRR", cmdsrr, kBoth},
    {"SRRC", cmdsrrc, kBoth},
    {"WE", cmdwe, kBoth},
    {"WT", cmdwt, kBoth},
    {"CS", cmdcs, kScript},
    {"CT", cmdct, kScript},
    {"SE", cmdse, kScript},
    {"SE", settingsse, kSettings},
    // Display list and sound (M stands for S in the sound commands)
    {"TP", cmdtp, kScript},
    {"TS", cmdts, kScript},
    {"TFS", cmdtfs, kScript},
    {"TA", cmdta, kScript},
    {"TFA", cmdtfa, kScript},
    {"TFR", cmdtfr, kScript},
    {"TF", cmdtf, kScript},
    {"TC", cmdtc, kScript},
    {"TIA", cmdtia, kScript},
    {"TIR", cmdtir, kScript},
    {"TIW", cmdtiw, kScript},
    {"TTS", cmdtts, kScript},
    {"TTSM", cmdttsm, kScript},
    {"TTP", cmdttp, kScript},
    {"TTPM", cmdttpm, kScript},
    {"TT", cmdtt, kScript},
    {"TN", cmdtn, kScript},
    {"TB", cmdtb, kScript},
    {"TBF", cmdtbf, kScript},
    {"TL", cmdtl, kScript},
    {"TCF", cmdtcf, kScript},
    {"TO", cmdto, kScript},
    {"TOF", cmdtof, kScript},
    {"TTF", cmdttf, kScript},
    {"TI", cmdti, kScript},
    {"TU", cmdtu, kScript},
    {"TW", cmdtw, kScript},
    {"TD", cmdtd, kScript},
    {"PU", cmdpu, kScript},
    {"TPS", cmdtps, kScript},
    {"TPSR", cmdtpsr, kScript},
    {"TPSS", cmdtpss, kScript},
    {"TPSSR", cmdtpssr, kScript},
    {"TPSRS", cmdtpssr, kScript},
    {"TPSF", cmdtpsf, kScript},
    {"TPSV", cmdtpsv, kScript},
    {"TSFR", cmdtsfr, kScript},
    {"TPBS", cmdtpbs, kScript},
    {"TPBSR", cmdtpbsr, kScript},
    {"TPBSS", cmdtpbss, kScript},
    {"TPBSSR", cmdtpbssr, kScript},
    {"TPBSRS", cmdtpbssr, kScript},
    {"TPBSF", cmdtpbsf, kScript},
    {"TPBSV", cmdtpbsv, kScript},
    {"TBSFR", cmdtbsfr, kScript},
    {"TPM", cmdtps, kScript},
    {"TPMR", cmdtpsr, kScript},
    {"TPMS", cmdtpss, kScript},
    {"TPMSR", cmdtpssr, kScript},
    {"TPMRS", cmdtpssr, kScript},
    {"TPMF", cmdtpsf, kScript},
    {"TPMV", cmdtpsv, kScript},
    {"TMFR", cmdtmfr, kScript},
    {"TPBM", cmdtpbs, kScript},
    {"TPBMR", cmdtpbsr, kScript},
    {"TPBMS", cmdtpbss, kScript},
    {"TPBMSR", cmdtpbssr, kScript},
    {"TPBMRS", cmdtpbssr, kScript},
    {"TPBMF", cmdtpbsf, kScript},
    {"TPBMV", cmdtpbsv, kScript},
    {"TBMFR", cmdtbsfr, kScript},
    {"AMS", cmdams, kScript},
    {"RMS", cmdrms, kScript},
    // Picture geometry, lights and distributions
    {"S", runvoid<cmds>, kBoth},
    {"SF", runvoid<cmdsf>, kScript},
    {"SF", settingssf, kSettings},
    {"SFX", runvoid<cmdsfx>, kScript},
    {"SFX", settingssfx, kSettings},
    {"SFY", runvoid<cmdsfy>, kBoth},
    {"SI", runvoid<cmdsi>, kBoth},
    {"SIX", runvoid<cmdsix>, kBoth},
    {"SIY", runvoid<cmdsiy>, kBoth},
    {"SL", runvoid<cmdsl>, kScript},
    {"SL", settingssl, kSettings},
    {"SLX", runvoid<cmdslx>, kScript},
    {"SLX", settingsslx, kSettings},
    {"SLY", runvoid<cmdsly>, kBoth},
    {"SC", runvoid<cmdsc>, kScript},
    {"SC", settingssc, kSettings},
    {"SCX", runvoid<cmdscx>, kScript},
    {"SCX", settingsscx, kSettings},
    {"SCY", runvoid<cmdscy>, kBoth},
    {"RS", runvoid<cmdrs>, kScript},
    {"RS", settingsrs, kSettings},
    {"SS", runvoid<cmdss>, kBoth},
    {"M", runvoid<cmdm>, kScript},
    {"M", settingsm, kSettings},
    {"AM", runvoid<cmdam>, kBoth},
    {"AMX", runvoid<cmdamx>, kBoth},
    {"AMY", runvoid<cmdamy>, kBoth},
    {"ACM", runvoid<cmdacm>, kBoth},
    {"AA", runvoid<cmdaa>, kBoth},
    {"AR", runvoid<cmdar>, kBoth},
    {"IA", runvoid<cmdia>, kScript},
    {"C", runvoid<cmdc>, kScript},
    {"R", runvoid<cmdr>, kScript},
    {"R", settingsr, kSettings},
    {"AS", runvoid<cmdas>, kScript},
    {"BC", runvoid<cmdbc>, kScript},
    {"BL", runvoid<cmdbl>, kScript},
    {"LC", runvoid<cmdlc>, kScript},
    {"LP", runvoid<cmdlp>, kScript},
    {"D", runvoid<cmdd>, kScript},
    {"ID", runvoid<cmdid>, kScript},
    {"OD", runvoid<cmdod>, kScript},
    {"PD", runvoid<cmdpd>, kScript},
    {"OG", runvoid<cmdog>, kBoth},
    {"PG", runvoid<cmdpg>, kBoth},
    // Image planes and textures
    {"FI", cmdfi, kScript},
    {"FB", cmdfb, kScript},
    {"FL", cmdfl, kScript},
    {"FWL", cmdfwl, kScript},
    {"FIS", cmdfis, kScript},
    {"FIP", cmdfip, kScript},
    {"FIPS", cmdfips, kScript},
    {"FIPST", cmdfipst, kScript},
    {"FIPSC", cmdfipsc, kScript},
    {"FIPSVX", cmdfipsvx, kScript},
    {"FIPSVY", cmdfipsvy, kScript},
    {"FIPSVZ", cmdfipsvz, kScript},
    {"FIPSM", cmdfipsm, kScript},
    {"FIPSMX", cmdfipsmx, kScript},
    {"FIPSMY", cmdfipsmy, kScript},
    {"FIPSR", cmdfipsr, kScript},
    {"FS", cmdfs, kBoth},
    {"FSX", cmdfsx, kBoth},
    {"FSY", cmdfsy, kBoth},
    {"FW", cmdfw, kScript},
    {"FG", cmdfg, kBoth},
    {"IM", cmdim, kBoth},
    {"MR", cmdmr, kScript},
    {"DA", cmdda, kBoth},
    {"ADA", cmdada, kBoth},
    {"MWI", cmdmwi, kScript},
    // Colour arithmetic, masks, limits and coordinate wraps
    {"AD", runvoid<cmdad>, kScript},
    {"BU", runvoid<cmdbu>, kScript},
    {"CC", runvoid<cmdcc>, kScript},
    {"EX", runvoid<cmdex>, kScript},
    {"LB", runvoid<cmdlb>, kScript},
    {"LL", runvoid<cmdll>, kScript},
    {"TH", runvoid<cmdth>, kScript},
    {"UC", runvoid<cmduc>, kScript},
    {"WL", runvoid<cmdwl>, kScript},
    {"AWL", runvoid<cmdawl>, kBoth},
    {"AC", runvoid<cmdac>, kBoth},
    {"ED", runvoid<cmded>, kScript},
    {"IED", runvoid<cmdied>, kScript},
    {"RD", runvoid<cmdrd>, kScript},
    {"AT", runvoid<cmdat>, kScript},
    {"MM", runvoid<cmdmm>, kScript},
    {"NI", runvoid<cmdni>, kScript},
    {"NM", runvoid<cmdnm>, kScript},
    {"RM", runvoid<cmdrm>, kScript},
    {"OW", runvoid<cmdow>, kScript},
    {"PM", runvoid<cmdpm>, kScript},
    {"PQ", runvoid<cmdpq>, kScript},
    {"RT", runvoid<cmdrt>, kScript},
    {"RX", runvoid<cmdrx>, kBoth},
    {"RY", runvoid<cmdry>, kBoth},
    {"WLM", runvoid<cmdwlm>, kScript},
    {"CD", runvoid<cmdcd>, kScript},
    {"DM", runvoid<cmddm>, kScript},
    {"CFX", runvoid<cmdcfx>, kScript},
    {"CFY", runvoid<cmdcfy>, kScript},
    {"CF", runvoid<cmdcf>, kScript},
    {"PP", runvoid<cmdpp>, kScript},
    {"TE", runvoid<cmdte>, kScript},
    // Image-slot paste and other slot commands
    {"CI", cmdci, kScript},
    {"CIT", cmdcit, kScript},
    {"CITC", cmdcitc, kScript},
    {"CICT", cmdcict, kScript},
    {"CTI", cmdcti, kScript},
    {"CPGI", cmdcpgi, kScript},
    {"CQFI", cmdcqfi, kScript},
    {"CQFIR", cmdcqfir, kScript},
    {"CQFIG", cmdcqfig, kScript},
    {"CQFIB", cmdcqfib, kScript},
    {"CQFIT", cmdcqfit, kScript},
    {"CQFIA", cmdcqfia, kScript},
    {"CSTI", cmdcsti, kScript},
    {"CSTIR", cmdcstir, kScript},
    {"CSTIG", cmdcstig, kScript},
    {"CSTIB", cmdcstib, kScript},
    {"CSTIT", cmdcstit, kScript},
    {"CSTIA", cmdcstia, kScript},
    {"CRMI", cmdcrmi, kScript},
    {"AI", cmdai, kScript},
    {"MI", cmdmi, kScript},
    {"PRA", cmdpra, kScript},
    {"AIT", cmdait, kScript},
    {"SIT", cmdsit, kScript},
    {"MIT", cmdmit, kScript},
    {"MITC", cmdmitc, kScript},
    {"MMI", cmdmmi, kScript},
    {"DMI", cmddmi, kScript},
    {"MMICP", cmdmmicp, kScript},
    {"MOCP", cmdmocp, kScript},
    {"FA", cmdfa, kScript},
    {"FAD", cmdfad, kScript},
    {"MIS", cmdmis, kScript},
    {"MISD", cmdmisd, kScript},
    {"MBI", cmdmbi, kScript},
    {"MCP", cmdmcp, kScript},
    {"GM", cmdgm, kScript},
    {"GC", cmdgc, kScript},
    {"IC", cmdic, kScript},
    {"ITC", cmditc, kScript},
    {"ISC", cmdisc, kScript},
    {"ISCF", cmdiscf, kScript},
    {"MPF", cmdmpf, kScript},
    {"MPFR", cmdmpfr, kScript},
    {"MPFG", cmdmpfg, kScript},
    {"MPFB", cmdmpfb, kScript},
    {"MPFA", cmdmpfa, kScript},
    {"MPFT", cmdmpft, kScript},
    {"NMI", cmdnmi, kScript},
    {"FC", cmdfc, kScript},
    {"FE", cmdfe, kScript},
    {"FIT", cmdfit, kScript},
    {"FITC", cmdfitc, kScript},
    {"FITCR", cmdfitcr, kScript},
    {"MO", cmdmo, kScript},
    // Masks and flood fill
    {"PA", cmdpa, kScript},
    {"PAR", cmdpar, kScript},
    {"PL", cmdpl, kScript},
    {"PR", cmdpr, kScript},
    {"BP", cmdbp, kScript},
    {"OS", cmdos, kScript},
    {"AL", cmdal, kScript},
    {"ML", cmdml, kScript},
    {"AF", cmdaf, kScript},
    {"AF", cmdafsettings, kSettings},
    // JPEG turning and PSD layer replacement
    {"JPGFIR", cmdjpgfir, kScript},
    {"RLI", cmdrli, kScript},
};

// The commands that may run while the input picture is still loading (image/slot_stream): they
// only set what the render, the save or the ending of an error reads later and never touch a
// slot's planes (a load that fails puts back the ending NE chose). Every other command waits for
// the end of the load first.
constexpr const char* kWhileLoading[] = {"G",  "QL", "FI", "JPGQ", "JPGS", "OFN", "BS",
                                         "SF", "AS", "S",  "NE",   "NR",   "DBG"};

bool whileloading(const char* word) {
  for (const char* w : kWhileLoading)
    if (std::strcmp(w, word) == 0) return true;
  return false;
}

// One node of a tree: the letters that may follow, and the command that ends here.
struct Continuation {
  int letter;
  int node;
};
struct Node {
  std::vector<Continuation> next;
  CmdHandler handler = nullptr;
  bool command = false;  // a spelling ends here (handler may still be missing)
  bool whileloading = false;  // the command may run while the input picture loads
};

// Second letters that are tested in both cases before the lower-case skip (END, EX, IF, OS,
// TH). The letter after EN is tested the same way, and neither is followed by a skip.
struct EarlyLetter {
  int group;
  int letter;
};
constexpr EarlyLetter kEarly[] = {{'E', 'N'}, {'E', 'X'}, {'I', 'F'}, {'O', 'S'}, {'T', 'H'}};

struct Tree {
  std::vector<Node> nodes;
  int root[26] = {};  // node of each capital, 0 when no command begins with it

  explicit Tree(uint8_t where) {
    nodes.emplace_back();  // node 0: nothing
    for (const Spelling& s : kSpellings) {
      if ((s.where & where) == 0) continue;
      int cap = s.word[0] - 'A';
      if (root[cap] == 0) {
        root[cap] = static_cast<int>(nodes.size());
        nodes.emplace_back();
      }
      int n = root[cap];
      for (const char* p = s.word + 1; *p != '\0'; ++p) {
        int found = 0;
        for (const Continuation& c : nodes[n].next)
          if (c.letter == *p) found = c.node;
        if (found == 0) {
          found = static_cast<int>(nodes.size());
          nodes[n].next.push_back({*p, found});
          nodes.emplace_back();
        }
        n = found;
      }
      nodes[n].command = true;
      nodes[n].handler = s.handler;
      nodes[n].whileloading = whileloading(s.word);
    }
  }
};

const Tree& scripttree() {
  static const Tree tree(kScript);
  return tree;
}
const Tree& settingstree() {
  static const Tree tree(kSettings);
  return tree;
}

int child(const Tree& t, int node, int c) {
  for (const Continuation& k : t.nodes[node].next)
    if (k.letter == c) return k.node;
  return 0;
}

bool isearly(int group, int letter) {
  for (const EarlyLetter& e : kEarly)
    if (e.group == group && e.letter == letter) return true;
  return false;
}

// Records a peeked letter in the statement registers (c2 at depth 1 ... c6 at depth 5).
void record(int depth, int c) {
  if (depth >= 1 && depth <= 5) errsetletter(depth, c);
}

// "\nNo action command is available in VUDODO.INI."
[[noreturn]] void noaction() { cmdfail("\nNo action command is available in VUDODO.INI."); }

bool iscapital(int c) { return c >= 'A' && c <= 'Z'; }

// Walks the tree from the group of c1; returns the node whose command applies (0 = none).
int match(const Tree& t, int c1, bool settings) {
  const int root = t.root[c1 - 'A'];
  int node = root;
  int depth = 1;
  // The groups E, I, O and T first try their second letter in both cases, unskipped.
  if (c1 == 'E' || c1 == 'I' || c1 == 'O' || c1 == 'T') {
    int c = scrpeekc();
    int up = (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (isearly(c1, up) && child(t, root, up) != 0) {
      record(depth++, c);
      scrgetc();
      node = child(t, root, up);
      if (c1 == 'E' && up == 'N') {
        // END: the D follows at once, in either case; no lower-case skip.
        int d = scrpeekc();
        record(depth++, d);
        if (d != 'D' && d != 'd') return 0;
        scrgetc();
        return child(t, node, 'D');
      }
      scrskiplower();
      if (c1 == 'E' && up == 'X' && iscapital(scrpeekc())) {
        // EX directly followed by a capital is not EX: the E group goes on with that capital.
        node = root;
      }
    } else {
      scrskiplower();
    }
  } else {
    scrskiplower();
  }
  for (;;) {
    int c = scrpeekc();
    int next = (c >= 0) ? child(t, node, c) : 0;
    if (next == 0) {
      record(depth, c);
      // In the settings file a capital that continues no accepted command is refused, also
      // where a single-letter command exists: G and M as no action, the others as unknown.
      if (settings && node == root && iscapital(c)) {
        if (c1 == 'G' || c1 == 'M') noaction();
        return 0;
      }
      return t.nodes[node].command ? node : 0;
    }
    // DPI: the I must follow the P directly.
    const bool dp = (c1 == 'D' && node == root && c == 'P');
    record(depth++, c);
    scrgetc();
    node = next;
    if (!dp) scrskiplower();
  }
}

int runnode(const Tree& t, int node) {
  if (node == 0 || t.nodes[node].handler == nullptr) errunknowncmd();
  if (!t.nodes[node].whileloading) slotwaitwhole();
  return t.nodes[node].handler();
}

}  // namespace

void cmdclearletters(int c1) {
  errsetfirstletter(c1);
}

int cmddispatch(int c1) {
  const Tree& t = scripttree();
  if (!iscapital(c1) || t.root[c1 - 'A'] == 0) errunknowncmd();
  return runnode(t, match(t, c1, false));
}

int cmddispatchsettings(int c1) {
  const Tree& t = settingstree();
  // Groups that hold nothing a settings file may do.
  if (c1 == 'H' || c1 == 'T' || c1 == 'U' || c1 == 'X' || c1 == 'Y' || t.root[c1 - 'A'] == 0)
    noaction();
  return runnode(t, match(t, c1, true));
}
