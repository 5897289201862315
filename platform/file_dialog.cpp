// Open and save dialogs: filter lists, preselection, the rebuilt save path, the failure report,
// and the three ways of asking (desktop chooser, terminal prompt, none).
#include "platform/file_dialog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/keys.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"

namespace {

// Holds the three hooks the dlgset* functions install. A nullptr hook means the default: ask falls
// back to dlgsystem, spiextlist gives an empty list, and pumptick does nothing.
struct DialogState {
  DlgBackend backend = nullptr;
  std::vector<std::string> (*spiexts)() = nullptr;
  void (*pump)() = nullptr;
};
DialogState g_dlg;
LUMI_STATE_KEPT("g_dlg", "hooks the driver installs at start-up");

// Characters a pair takes in the platform's list: both texts with their terminators.
int paircost(const DlgFilter& f) {
  // Example: "BMP Files  (*.bmp)" has 18 characters and "*.BMP" has 5, so the pair costs 18+1+5+1
  // = 25.
  return static_cast<int>(f.name.size() + 1 + f.pattern.size() + 1);
}

// Adds pairs while fewer than the limit's characters are in use.
class FilterList {
 public:
  void add(std::string name, std::string pattern) {
    // The limit is checked before the pair is counted, so the last pair accepted may carry used_
    // past kDlgFilterChars. Once the limit is reached, every later add is dropped, including the
    // closing "All Files" pair.
    if (used_ >= kDlgFilterChars) return;
    DlgFilter f{std::move(name), std::move(pattern)};
    used_ += paircost(f);
    list_.push_back(std::move(f));
  }
  // Moves the list out, so each builder gives its list once.
  std::vector<DlgFilter> take() { return std::move(list_); }

 private:
  std::vector<DlgFilter> list_;
  int used_ = 0;
};

// The open dialog's image extensions with their preselected pair (kind 1 numbering) and
// default extension, in test order.
struct ExtPick {
  const char* key;
  // The 1-based filter index in kind 1, where pair 1 is the combined "Image Files" entry.
  // dlgopenpreselect adds a shift of 3 for kind 3.
  int pair;
  const char* defext;
};
// Pairs 2 to 7 follow the order dlgopenfilters adds the single-format image pairs: BMP, PNG, PSD,
// JPEG, GIF, AVI. Plug-in pairs therefore start at 8.
constexpr ExtPick kOpenImages[] = {{".BMP", 2, "bmp"}, {".PNG", 3, "png"}, {".PSD", 4, "psd"},
                                   {".JPG", 5, "jpg"}, {".GIF", 6, "gif"}, {".AVI", 7, "avi"}};
// Pairs 2 and 3 are the Text and INI entries after the combined "Script Files" pair.
constexpr ExtPick kOpenScripts[] = {{".TXT", 2, "txt"}, {".INI", 3, "ini"}};
// Indexes 0 to 5 follow dlgsavefilters' image pairs and 6 to 8 its script pairs. The scripts-only
// kind reaches them with a base of 6.
constexpr const char* kSaveWords[] = {"bmp", "png", "psd", "jpg", "avi", "gif",
                                      "txt", "ini", "lum"};

// Unknown codes give nullptr, and failreport then prints no name line.
const char* codename(int32_t code) {
  switch (code) {
    case 0xFFFF: return "CDERR_DIALOGFAILURE";
    case 1: return "CDERR_STRUCTSIZE";
    case 2: return "CDERR_INITIALIZATION";
    case 3: return "CDERR_NOTEMPLATE";
    case 4: return "CDERR_NOHINSTANCE";
    case 5: return "CDERR_LOADSTRFAILURE";
    case 6: return "CDERR_FINDRESFAILURE";
    case 7: return "CDERR_LOADRESFAILURE";
    case 8: return "CDERR_LOCKRESFAILURE";
    case 9: return "CDERR_MEMALLOCFAILURE";
    case 10: return "CDERR_MEMLOCKFAILURE";
    case 11: return "CDERR_NOHOOK";
    case 0x3001: return "FNERR_SUBCLASSFAILURE";
    case 0x3002: return "FNERR_INVALIDFILENAME";
    case 0x3003: return "FNERR_BUFFERTOOSMALL";
    default: return nullptr;
  }
}

// A cancel (result 0, code 0) is reported the same way, with codes printed in hex.
void failreport(bool save, const DlgAnswer& a) {
  conprintf(save ? "\nFailed Opening File-Save Dialog Box: %04X " : "\nFailed Opening File-Open Dialog Box: %04X ",
            static_cast<unsigned>(a.result));
  conprintf("(stat=%04X).\n", static_cast<unsigned>(a.code));
  if (const char* n = codename(a.code)) conprintf("%s.\n", n);
}

// The parts of a path the dialogs start from.
struct PathParts {
  std::string dir, fname, body, ext;
};
// Each part comes from the path helpers. The directory loses its trailing separator, and body is
// the file name with its extension cut.
PathParts splitpath(const std::string& path) {
  PathParts p;
  pathgetdir(p.dir, path);
  pathcutsep(p.dir);
  pathgetname(p.fname, path);
  pathcutext(p.body, p.fname);
  pathgetfileext(p.ext, path);
  return p;
}

std::string upper(std::string s) {
  // Each byte is passed as unsigned char, so bytes above 127 reach strupperascii as non-negative
  // values.
  for (char& c : s) c = static_cast<char>(strupperascii(static_cast<unsigned char>(c)));
  return s;
}

DlgAnswer ask(const DlgRequest& req) {
  // An installed backend, such as one set by a test, takes every request, and the system dialogs
  // are then never shown.
  return g_dlg.backend ? g_dlg.backend(req) : dlgsystem(req);
}

std::vector<std::string> spiextlist() {
  // Asked at each call, so plug-ins registered later still show up.
  return g_dlg.spiexts ? g_dlg.spiexts() : std::vector<std::string>{};
}

}  // namespace

// Script pairs come before image pairs, and "All Files" comes last. In kind 3 the script pairs
// take indexes 1 to 3, which shifts every image pair by 3; dlgopenpreselect relies on this order.
std::vector<DlgFilter> dlgopenfilters(int kind, const std::vector<std::string>& spiexts) {
  FilterList l;
  if (kind & kDlgScripts) {
    l.add("Script Files  (*.txt;*.ini;*.lum)", "*.TXT;*.INI;*.LUM");
    l.add("Text Files  (*.txt)", "*.TXT");
    l.add("INI Files  (*.ini)", "*.INI");
  }
  if (kind & kDlgImages) {
    std::string name = "Image Files  (", pattern;
    for (const std::string& e : spiexts) {
      // The combined description stops taking plug-in extensions once it would pass 192
      // characters, and the pattern takes exactly the same ones. Example: "Image Files  (" is 14
      // characters; with ".pic", 14+4+2 = 20, so it becomes "Image Files  (*.pic;".
      if (name.size() + e.size() + 2 > 192) break;
      name += "*" + e + ";";
      pattern += "*" + e + ";";
    }
    l.add(name + "*.bmp;*.gif;*.avi;*.png;*.psd;*.jpg;*.jpe;*.jfi)",
          pattern + "*.BMP;*.GIF;*.AVI;*.PNG;*.PSD;*.JPG;*.JPE;*.JFI");
    l.add("BMP Files  (*.bmp)", "*.BMP");
    l.add("PNG Files  (*.png)", "*.PNG");
    l.add("PSD Files  (*.psd)", "*.PSD");
    l.add("JPEG Files  (*.jpg;*.jpe;*.jfi)", "*.JPG;*.JPE;*.JFI");
    l.add("GIF Files  (*.gif)", "*.GIF");
    l.add("AVI Files  (*.avi)", "*.AVI");
    for (const std::string& e : spiexts) {
      // ".pic" gives "pic Files (*.pic)". An entry that is only "." or has no leading dot is used
      // whole.
      const std::string word = e.size() > 1 && e[0] == '.' ? e.substr(1) : e;
      l.add(word + " Files (*" + e + ")", "*" + e);
    }
  }
  l.add("All Files  (*.*)", "*.*");
  return l.take();
}

// Images come first here, the reverse of the open list. In kind 3 the script pairs are therefore 7
// to 9, which lines up with kSaveWords indexes 6 to 8.
std::vector<DlgFilter> dlgsavefilters(int kind) {
  FilterList l;
  if (kind & kDlgImages) {
    l.add("BMP File  (*.bmp)", "*.bmp");
    l.add("PNG File  (*.png)", "*.png");
    l.add("PSD File  (*.psd)", "*.psd");
    l.add("JPEG File  (*.jpg)", "*.jpg");
    l.add("AVI File  (*.avi)", "*.avi");
    l.add("GIF File  (*.gif)", "*.gif");
  }
  if (kind & kDlgScripts) {
    l.add("Text File  (*.txt)", "*.TXT");
    l.add("INI File  (*.ini)", "*.INI");
    l.add("Lumivane Script  (*.lum)", "*.LUM");
  }
  l.add("All Files  (*.*)", "*.*");
  return l.take();
}

int dlgopenpreselect(int kind, std::string_view ext, const std::vector<std::string>& spiexts,
                     std::string* defext) {
  int pick = 0;
  // Kind 3 starts with no default extension, kind 1 with "bmp", and kinds 2 and 0 with "txt".
  std::string def = kind == kDlgImages ? "bmp" : (kind == kDlgScripts || kind == 0) ? "txt" : "";
  // Later matches win: the tests run in this order.
  const bool images = kind == kDlgImages || kind == (kDlgImages | kDlgScripts);
  // Example: kind 3 with ".PNG" gives pair 3+3 = 6. That is Script, Text and INI at 1 to 3, then
  // Image Files at 4, BMP at 5 and PNG at 6.
  const int shift = kind == kDlgImages ? 0 : 3;  // the script pairs come first in kind 3
  if (images) {
    // Plug-in extensions are tested before the built-in ones, so a built-in match overrides a
    // plug-in with the same head. The j-th plug-in pair is 8+j in kind 1.
    for (size_t j = 0; j < spiexts.size(); j++) {
      if (!spiexts[j].empty() && strcmphead(ext, spiexts[j]) == 0) {
        pick = 8 + shift + static_cast<int>(j);
        // Drops the first character, the dot, of the matched plug-in extension.
        def = spiexts[j].substr(1);
      }
    }
    for (const ExtPick& e : kOpenImages) {
      if (strcmphead(ext, e.key) == 0) {
        pick = e.pair + shift;
        def = e.defext;
      }
    }
  }
  // Script tests run last and are not shifted, because script pairs lead the list. A script match
  // therefore overrides any image match.
  if (kind == kDlgScripts || kind == (kDlgImages | kDlgScripts)) {
    for (const ExtPick& e : kOpenScripts) {
      if (strcmphead(ext, e.key) == 0) {
        pick = e.pair;
        def = e.defext;
      }
    }
  }
  // Written even when nothing matched, carrying the kind's starting default.
  if (defext) *defext = def;
  return pick;
}

int dlgsavepreselect(int kind, std::string_view ext, std::string* word) {
  int pick = 0;
  // Kind 0's list holds only "All Files", which is pair 1.
  if (kind == 0) pick = 1;
  static constexpr const char* kImages[] = {".BMP", ".PNG", ".PSD", ".JPG", ".AVI", ".GIF"};
  static constexpr const char* kTexts[] = {".TXT", ".INI", ".LUM"};
  if (kind & kDlgImages) {
    for (int i = 0; i < 6; i++)
      if (strcmphead(ext, kImages[i]) == 0) pick = i + 1;
  }
  if (kind & kDlgScripts) {
    // In kind 3 the script pairs follow the six image pairs, so ".LUM" gives 6+2+1 = 9.
    const int base = (kind & kDlgImages) ? 6 : 0;
    for (int i = 0; i < 3; i++)
      if (strcmphead(ext, kTexts[i]) == 0) pick = base + i + 1;
  }
  if (word) {
    // For kind 2, pick counts from the first script pair, so 6 is added to reach its word.
    // Example: kind 2 with ".INI" gives pick 2, index 6+2-1 = 7, "ini". Kind 3 with ".LUM" gives
    // pick 9, index 8, "lum". With no match, the word is "bmp" when images are asked for,
    // otherwise "txt".
    const int base = kind == kDlgScripts ? 6 : 0;
    if (pick >= 1 && base + pick <= 9) *word = kSaveWords[base + pick - 1];
    else *word = (kind & kDlgImages) ? "bmp" : "txt";
  }
  return pick;
}

// Only the format-specific pairs give an extension. "All Files", which comes after them, gives "",
// so the typed extension stays. Example: kind 3 with filter 8 gives kSaveWords[7], ".ini", while
// filter 10 gives "".
std::string dlgsaveext(int kind, int filter) {
  if (kind == 0) return filter == 1 ? ".bmp" : "";
  const int base = kind == kDlgScripts ? 6 : 0;
  const int count = kind == kDlgImages ? 6 : kind == kDlgScripts ? 3 : 9;
  if (filter < 1 || filter > count) return "";
  return std::string(".") + kSaveWords[base + filter - 1];
}

// Each setter replaces its hook. A nullptr hook makes the dialog code use its default again.
void dlgsetbackend(DlgBackend backend) { g_dlg.backend = backend; }
void dlgsetspiexts(std::vector<std::string> (*list)()) { g_dlg.spiexts = list; }
void dlgsetpump(void (*pump)()) { g_dlg.pump = pump; }

int dlgopenfile(std::string* result, int kind, const std::string& initial) {
  const PathParts p = splitpath(initial);
  conprintf("Initext: %s \n", p.ext.c_str());
  const std::vector<std::string> spi = spiextlist();
  DlgRequest req;
  req.filters = dlgopenfilters(kind, spi);
  req.dir = p.dir;
  // Only the first 260 characters start the file-name field.
  req.fname = p.fname.substr(0, 260);
  req.title = kind == 3 ? "Open Source File" : kind == 1 ? "Open Image File" : kind == 2 ? "Open Script File" : "Open File";
  req.preselect = dlgopenpreselect(kind, p.ext, spi, &req.defext);
  const DlgAnswer a = ask(req);
  // Cancel and failure both end here. The report tells them apart only by code, which is 0 for a
  // cancel.
  if (a.result == 0) {
    failreport(false, a);
    return -1;
  }
  if (result) *result = a.path;
  return 0;
}

int dlgsavefile(std::string* result, int kind, const std::string& initial) {
  const PathParts p = splitpath(initial);
  conprintf("Initpath: %s \n", initial.c_str());
  conprintf("Initdir: %s \n", p.dir.c_str());
  conprintf("Initfname: %s \n", p.fname.c_str());
  conprintf("Initbody: %s \n", p.body.c_str());
  conprintf("Initext: %s \n", p.ext.c_str());
  DlgRequest req;
  req.save = true;
  req.filters = dlgsavefilters(kind);
  // The filter list is printed as the platform's double-NUL list would hold it: each text is
  // followed by "x00", and bytes outside 32 to 123 are shown as "x" plus two hex digits. Example:
  // "*.*" gives "*.*x00".
  std::string confirm;
  for (const DlgFilter& f : req.filters) {
    for (const std::string* s : {&f.name, &f.pattern}) {
      for (char c : *s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 32 && u <= 123) {
          confirm += c;
        } else {
          // Room for "x", two hex digits and the terminator.
          char hex[4];
          std::snprintf(hex, sizeof hex, "x%02X", u);
          confirm += hex;
        }
      }
      confirm += "x00";
    }
  }
  conprintf("Confirm: %s\n", confirm.c_str());
  req.dir = p.dir;
  // The save field starts with the body alone. The extension is put back from the filter left
  // selected once the dialog returns.
  req.fname = p.body.substr(0, 260);
  req.title = kind == 1 ? "Save Image File" : kind == 2 ? "Save Text File" : "Save File";
  std::string word;
  req.preselect = dlgsavepreselect(kind, p.ext, &word);
  conprintf("Initial Filter: %d (%s).\n", req.preselect, word.c_str());
  const DlgAnswer a = ask(req);
  if (a.result == 0) {
    failreport(true, a);
    return -1;
  }
  conprintf("Ret Path  : %s \n", a.path.c_str());
  conprintf("Ret Filter: %d \n", a.filter);
  const PathParts q = splitpath(a.path);
  conprintf("Initdir: %s \n", q.dir.c_str());
  conprintf("Initfname: %s \n", q.fname.c_str());
  conprintf("Initbody: %s \n", q.body.c_str());
  conprintf("Initext: %s \n", q.ext.c_str());
  // Example: in kind 1, with "BMP File" left selected, the typed name gets ".bmp" whatever
  // extension it had. With "All Files", dlgsaveext gives "" and the answer's own extension stays.
  std::string ext = dlgsaveext(kind, a.filter);
  if (ext.empty()) ext = q.ext;
  conprintf("Assigned Ext   : %s \n", ext.c_str());
  // The directory part as the answer wrote it, separator included.
  const std::string rebuilt = a.path.substr(0, a.path.size() - q.fname.size()) + q.body + ext;
  conprintf("Reconstructed FName : %s \n", rebuilt.c_str());
  if (result) *result = rebuilt;
  return 0;
}

// ---- The terminal prompt ----

DlgAnswer dlgprompt(int infd, int outfd) {
  // A default answer (result 0, code 0) stands for a cancel, a failed write of the prompt, or end
  // of input with nothing typed.
  DlgAnswer a;
  static const char kPrompt[] = "File name (empty to cancel): ";
  if (write(outfd, kPrompt, sizeof kPrompt - 1) < 0) return a;
  // The line is read as the terminal's own line editing delivers it, blocking.
  const int flags = fcntl(infd, F_GETFL);
  if (flags >= 0) fcntl(infd, F_SETFL, flags & ~O_NONBLOCK);
  std::string line;
  for (;;) {
    char c;
    // One byte per read, so nothing past the newline is taken from the descriptor.
    const ssize_t n = read(infd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error ends the line, and whatever was read so far is used.
    if (n <= 0 || c == '\n') break;
    // Carriage returns are dropped, so a line ending in CR LF gives the bare name.
    if (c != '\r') line += c;
    // Reading stops after 4097 characters, and the rest of the line stays unread.
    if (line.size() > 4096) break;
  }
  // Restores the descriptor's original flags, including O_NONBLOCK if it was set.
  if (flags >= 0) fcntl(infd, F_SETFL, flags);
  if (line.empty()) return a;  // cancelled
  std::string sjis;
  // The typed name is converted to the internal form. On failure the code 0x3002 is set, which
  // failreport names FNERR_INVALIDFILENAME.
  if (osnametosjis(sjis, line) != 0) {
    osnameerror(line);
    a.code = 0x3002;  // an invalid file name
    return a;
  }
  a.result = 1;
  a.path = sjis;
  return a;
}

// ---- The desktop chooser (GTK 3, loaded only when a dialog is shown) ----

namespace {

// The few calls of the toolkit's C interface that the chooser needs; the library is opened at
// the first dialog, so runs that show none never load it.
struct Gtk {
  // The library is tried only once. Later calls return the cached outcome, even a failure.
  bool tried = false, ok = false;
  int (*init_check)(int*, char***) = nullptr;
  void* (*dialog_new)(const char*, void*, int, const char*, ...) = nullptr;
  void* (*filter_new)() = nullptr;
  void (*filter_set_name)(void*, const char*) = nullptr;
  void (*filter_add_pattern)(void*, const char*) = nullptr;
  void (*add_filter)(void*, void*) = nullptr;
  void (*set_filter)(void*, void*) = nullptr;
  void* (*get_filter)(void*) = nullptr;
  int (*set_current_folder)(void*, const char*) = nullptr;
  void (*set_current_name)(void*, const char*) = nullptr;
  int (*set_filename)(void*, const char*) = nullptr;
  char* (*get_filename)(void*) = nullptr;
  void (*set_overwrite)(void*, int) = nullptr;
  int (*dialog_run)(void*) = nullptr;
  void (*widget_destroy)(void*) = nullptr;
  int (*events_pending)() = nullptr;
  int (*main_iteration)() = nullptr;
  unsigned (*timeout_add)(unsigned, int (*)(void*), void*) = nullptr;
  int (*source_remove)(unsigned) = nullptr;
  void (*gfree)(void*) = nullptr;
  void* (*object_ref)(void*) = nullptr;
  void (*object_unref)(void*) = nullptr;
  void (*window_present)(void*) = nullptr;
};
Gtk g_gtk;
LUMI_STATE_KEPT("g_gtk", "the dialog library stays loaded once found");

constexpr int kActionOpen = 0, kActionSave = 1;
constexpr int kResponseAccept = -3, kResponseCancel = -6;

template <typename F>
bool sym(void* lib, F& f, const char* name) {
  // Casts dlsym's result to the member's pointer type; a missing symbol leaves the member null and
  // gives false.
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

bool gtkload() {
  if (g_gtk.tried) return g_gtk.ok;
  g_gtk.tried = true;
  // The handle is never closed, so the library stays loaded once found.
  void* lib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  Gtk& g = g_gtk;
  // The && chain stops at the first missing symbol, and init_check then runs only when all symbols
  // were found.
  bool ok = sym(lib, g.init_check, "gtk_init_check") &&
            sym(lib, g.dialog_new, "gtk_file_chooser_dialog_new") &&
            sym(lib, g.filter_new, "gtk_file_filter_new") &&
            sym(lib, g.filter_set_name, "gtk_file_filter_set_name") &&
            sym(lib, g.filter_add_pattern, "gtk_file_filter_add_pattern") &&
            sym(lib, g.add_filter, "gtk_file_chooser_add_filter") &&
            sym(lib, g.set_filter, "gtk_file_chooser_set_filter") &&
            sym(lib, g.get_filter, "gtk_file_chooser_get_filter") &&
            sym(lib, g.set_current_folder, "gtk_file_chooser_set_current_folder") &&
            sym(lib, g.set_current_name, "gtk_file_chooser_set_current_name") &&
            sym(lib, g.set_filename, "gtk_file_chooser_set_filename") &&
            sym(lib, g.get_filename, "gtk_file_chooser_get_filename") &&
            sym(lib, g.set_overwrite, "gtk_file_chooser_set_do_overwrite_confirmation") &&
            sym(lib, g.dialog_run, "gtk_dialog_run") &&
            sym(lib, g.widget_destroy, "gtk_widget_destroy") &&
            sym(lib, g.events_pending, "gtk_events_pending") &&
            sym(lib, g.main_iteration, "gtk_main_iteration") &&
            sym(lib, g.timeout_add, "g_timeout_add") &&
            sym(lib, g.source_remove, "g_source_remove") && sym(lib, g.gfree, "g_free") &&
            sym(lib, g.object_ref, "g_object_ref") && sym(lib, g.object_unref, "g_object_unref") &&
            sym(lib, g.window_present, "gtk_window_present");
  // The toolkit starts only where a display answers. Settings stay in memory and no
  // accessibility bus is looked for: without a session bus either would only print warnings.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  // Overwrite flag 0 keeps any value already set in the environment.
  setenv("NO_AT_BRIDGE", "1", 0);
  ok = ok && g.init_check(nullptr, nullptr) != 0;
  g_gtk.ok = ok;
  return ok;
}

int pumptick(void*) {
  // Returning 1 keeps the timeout firing. gtkdialog removes it once dialog_run returns.
  if (g_dlg.pump) g_dlg.pump();
  return 1;  // keep the timeout
}

// Every pattern in both cases: the chooser compares names exactly.
void addpatterns(void* filter, const std::string& patterns) {
  // Example: "*.TXT;*.INI" adds "*.txt", "*.TXT", "*.ini" and "*.INI", while "*.*" is added once
  // because both cases are equal. The appended ';' flushes the last pattern, and empty segments
  // such as ";;" are skipped.
  std::string pat;
  std::string list = patterns + ";";
  for (char c : list) {
    if (c != ';') {
      pat += c;
      continue;
    }
    if (pat.empty()) continue;
    std::string lower = pat, up = upper(pat);
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    g_gtk.filter_add_pattern(filter, lower.c_str());
    if (up != lower) g_gtk.filter_add_pattern(filter, up.c_str());
    pat.clear();
  }
}

DlgAnswer gtkdialog(const DlgRequest& req) {
  DlgAnswer a;
  Gtk& g = g_gtk;
  std::string title;
  ospathconvert(title, req.title);
  // The trailing null pointer ends the variadic list of buttons and responses.
  void* dlg = g.dialog_new(title.c_str(), nullptr, req.save ? kActionSave : kActionOpen,
                           "_Cancel", kResponseCancel, req.save ? "_Save" : "_Open",
                           kResponseAccept, static_cast<void*>(nullptr));
  if (!dlg) {
    // Reported as 0xFFFF, which failreport names CDERR_DIALOGFAILURE.
    a.code = 0xFFFF;
    return a;
  }
  std::vector<void*> filters;
  for (const DlgFilter& f : req.filters) {
    void* gf = g.filter_new();
    g.filter_set_name(gf, f.name.c_str());
    addpatterns(gf, f.pattern);
    // Each extra reference is released only after the dialog is destroyed, so get_filter can still
    // be compared against these pointers.
    g.object_ref(gf);  // kept to compare with the one left selected
    g.add_filter(dlg, gf);
    filters.push_back(gf);
  }
  // A preselect of 0 means the first filter. An index past the list leaves the toolkit's own
  // choice.
  const int pre = req.preselect >= 1 ? req.preselect : 1;
  if (pre <= static_cast<int>(filters.size())) g.set_filter(dlg, filters[static_cast<size_t>(pre - 1)]);
  std::string osdir;
  // osdir stays empty when there is no directory or its conversion fails, which also keeps the
  // open dialog from calling set_filename.
  if (!req.dir.empty() && ospath(osdir, req.dir) == 0) g.set_current_folder(dlg, osdir.c_str());
  std::string osname;
  ospathconvert(osname, req.fname);
  // Save asks for confirmation before overwriting and puts the name in the typed field. Open
  // selects an existing file by full path, and only when both the folder and the name are known.
  if (req.save) {
    g.set_overwrite(dlg, 1);
    g.set_current_name(dlg, osname.c_str());
  } else if (!osname.empty() && !osdir.empty()) {
    g.set_filename(dlg, (osdir + "/" + osname).c_str());
  }
  g.window_present(dlg);
  const unsigned tick = g.timeout_add(50, pumptick, nullptr);
  // Runs modally while the 50 ms timer keeps calling the pump.
  const int response = g.dialog_run(dlg);
  g.source_remove(tick);
  if (response == kResponseAccept) {
    // A null name leaves result 0 and code 0, which reads as a cancel.
    if (char* name = g.get_filename(dlg)) {
      std::string sjis;
      if (osnametosjis(sjis, name) == 0) {
        a.result = 1;
        a.path = sjis;
      } else {
        osnameerror(name);
        a.code = 0x3002;
      }
      g.gfree(name);
    }
    // The filter is 1-based and stays 0 when the chosen filter is none of these.
    void* chosen = g.get_filter(dlg);
    for (size_t i = 0; i < filters.size(); i++)
      if (filters[i] == chosen) a.filter = static_cast<int>(i) + 1;
  }
  g.widget_destroy(dlg);
  for (void* f : filters) g.object_unref(f);
  while (g.events_pending()) g.main_iteration();
  return a;
}

bool displayexists() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as absent.
  return (x && *x) || (w && *w);
}

}  // namespace

DlgAnswer dlgsystem(const DlgRequest& req) {
  // Order of preference: the chooser when a display exists and the toolkit loads, then a prompt
  // when both stdin and stdout are terminals, else failure.
  if (displayexists() && gtkload()) return gtkdialog(req);
  if (isatty(0) && isatty(1)) {
    // The console keys are read raw; the name is typed with the terminal's own editing.
    keyrestoreconsole();
    DlgAnswer a = dlgprompt(0, 1);
    keysetconsole(kKeyConsoleStdin);
    if (a.result == 1) {
      // The typed name has no filter: its own extension stays.
      a.filter = 0;
    }
    return a;
  }
  DlgAnswer a;
  // With neither a display nor a terminal, the answer is a failure with code 0xFFFF.
  a.code = 0xFFFF;
  return a;
}
