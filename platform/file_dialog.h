// Open and save dialogs: the filter lists for image and script files, the filter preselected
// by the initial name's extension, the save path rebuilt from the filter the user left
// selected, and the failure report. The dialog itself is the desktop's file chooser when a
// display exists, a prompt on the terminal when only that exists, else a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Kinds of files asked for: bits of the kind argument.
constexpr int kDlgImages = 1;
constexpr int kDlgScripts = 2;

// A description and its ';'-separated patterns.
struct DlgFilter {
  std::string name;
  std::string pattern;
};

// The list grows while fewer characters than this are in use (descriptions and patterns, each
// with its terminator, as the platform's double-NUL list counts them).
constexpr int kDlgFilterChars = 16256;

// The open dialog's filters for kind; spiexts are the plug-in extensions (".pic").
std::vector<DlgFilter> dlgopenfilters(int kind, const std::vector<std::string>& spiexts);
// The save dialog's filters for kind.
std::vector<DlgFilter> dlgsavefilters(int kind);

// The open dialog's preselected filter for an initial extension (1-based; 0: the first), and
// the default extension that goes with it ("" for none).
int dlgopenpreselect(int kind, std::string_view ext, const std::vector<std::string>& spiexts,
                     std::string* defext);
// The save dialog's preselected filter (1-based; 0 when none matches) and the word printed for
// it ("bmp", "png", ...).
int dlgsavepreselect(int kind, std::string_view ext, std::string* word);
// The extension a chosen save filter gives (".png"), or "" when the typed one stays.
std::string dlgsaveext(int kind, int filter);

// What the platform's dialog is asked and what it answers.
struct DlgRequest {
  bool save = false;
  std::string title;
  std::string dir;    // internal form; "" for the default directory
  std::string fname;  // the file-name field's start
  std::vector<DlgFilter> filters;
  int preselect = 0;  // 1-based; 0 the first
  std::string defext;
};
struct DlgAnswer {
  int result = 0;      // 1 a name was chosen, 0 cancelled or failed
  int32_t code = 0;    // the extended error code: 0 for a cancel, 0xFFFF no dialog possible
  std::string path;    // internal form
  int filter = 0;      // 1-based filter left selected
};
// The dialog that answers requests: by default the desktop chooser, the terminal prompt or
// the failure (see above). Tests put their own; nullptr restores the default.
using DlgBackend = DlgAnswer (*)(const DlgRequest&);
void dlgsetbackend(DlgBackend backend);

// The plug-in extensions for the open dialog's image filters, asked at each call (the upper
// layer that knows the plug-ins registers it).
void dlgsetspiexts(std::vector<std::string> (*list)());
// Called about every 50 ms while the desktop chooser is up, so the program's own window keeps
// being painted.
void dlgsetpump(void (*pump)());

// Asks for an existing file: 0 with the chosen path in *result (when given), or -1 after the
// failure report (a cancel is reported with code 0).
int dlgopenfile(std::string* result, int kind, const std::string& initial);
// Asks for a name to write: 0 with the name rebuilt from the filter left selected, or -1.
int dlgsavefile(std::string* result, int kind, const std::string& initial);

// The default dialog: the chooser, the terminal prompt "File name (empty to cancel): " (the
// name as typed; filter 0), or the failure with code 0xFFFF.
DlgAnswer dlgsystem(const DlgRequest& req);
// The terminal prompt on the given descriptors (tests drive it through a pseudo-terminal).
DlgAnswer dlgprompt(int infd, int outfd);
