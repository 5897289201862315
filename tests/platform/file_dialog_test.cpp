// Open and save dialogs: filter lists, preselection, rebuilt save paths, the terminal prompt
// and the failure without any way of asking.
#include "platform/file_dialog.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Collects only the display names of a filter list, in order, so a whole list can be checked with
// one vector comparison.
std::vector<std::string> names(const std::vector<DlgFilter>& l) {
  std::vector<std::string> n;
  for (const DlgFilter& f : l) n.push_back(f.name);
  return n;
}

// Open filter lists depend on the kind flags and the plug-in extensions. Kind 0 yields only the
// catch-all entry. In the combined image entry, the plug-in extensions come first and keep their
// given case, while the built-in patterns are upper-case.
TEST(FileDialogTest, OpenFilterLists) {
  const std::vector<std::string> none;
  EXPECT_EQ(names(dlgopenfilters(0, none)), std::vector<std::string>{"All Files  (*.*)"});
  const auto scripts = dlgopenfilters(kDlgScripts, none);
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0].name, "Script Files  (*.txt;*.ini;*.lum)");
  EXPECT_EQ(scripts[0].pattern, "*.TXT;*.INI;*.LUM");
  EXPECT_EQ(scripts[2].pattern, "*.INI");

  const std::vector<std::string> spi = {".pic", ".ppm"};
  const auto images = dlgopenfilters(kDlgImages, spi);
  ASSERT_EQ(images.size(), 10u);
  EXPECT_EQ(images[0].name, "Image Files  (*.pic;*.ppm;*.bmp;*.gif;*.avi;*.png;*.psd;*.jpg;*.jpe;*.jfi)");
  EXPECT_EQ(images[0].pattern, "*.pic;*.ppm;*.BMP;*.GIF;*.AVI;*.PNG;*.PSD;*.JPG;*.JPE;*.JFI");
  EXPECT_EQ(images[4].name, "JPEG Files  (*.jpg;*.jpe;*.jfi)");
  EXPECT_EQ(images[7].name, "pic Files (*.pic)");
  EXPECT_EQ(images[7].pattern, "*.pic");
  EXPECT_EQ(images[8].name, "ppm Files (*.ppm)");
  EXPECT_EQ(images[9].name, "All Files  (*.*)");
  // Kind 3 holds both lists: 10 image entries plus 4 script entries, sharing one All Files entry,
  // gives 10 + 4 - 1 = 13.
  EXPECT_EQ(dlgopenfilters(3, spi).size(), 13u);

  // However many plug-in extensions: the description stays within 192 characters and the list
  // stops growing at the platform's limit.
  std::vector<std::string> many;
  // Adds 3000 distinct extensions, ".10000" through ".12999", enough to overrun both the
  // description cap and the filter buffer.
  for (int i = 0; i < 3000; i++) many.push_back("." + std::to_string(10000 + i));
  const auto big = dlgopenfilters(kDlgImages, many);
  // The check allows 48 characters beyond the 192-character cap on the combined description.
  EXPECT_LE(big[0].name.size(), 192u + 48u);
  int used = 0;
  // Each entry is charged its name, its pattern and two more characters. Everything before the
  // last entry must fit under kDlgFilterChars, so at most the final entry crosses the limit.
  for (const DlgFilter& f : big) used += static_cast<int>(f.name.size() + f.pattern.size() + 2);
  EXPECT_LT(used - static_cast<int>(big.back().name.size() + big.back().pattern.size() + 2),
            kDlgFilterChars);
  // Having fewer entries than extensions shows the list was cut short, not one entry per
  // extension.
  EXPECT_LT(big.size(), many.size());
}

// Save lists hold one entry per writable type in a fixed order and end with All Files. That order
// fixes the 1-based indices used by the save preselection and dlgsaveext below. Kind 3 has 6 image
// entries, 3 script entries and one All Files, which makes 10.
TEST(FileDialogTest, SaveFilterLists) {
  EXPECT_EQ(names(dlgsavefilters(kDlgImages)),
            (std::vector<std::string>{"BMP File  (*.bmp)", "PNG File  (*.png)", "PSD File  (*.psd)",
                                      "JPEG File  (*.jpg)", "AVI File  (*.avi)", "GIF File  (*.gif)",
                                      "All Files  (*.*)"}));
  EXPECT_EQ(names(dlgsavefilters(kDlgScripts)),
            (std::vector<std::string>{"Text File  (*.txt)", "INI File  (*.ini)",
                                      "Lumivane Script  (*.lum)", "All Files  (*.*)"}));
  EXPECT_EQ(dlgsavefilters(3).size(), 10u);
}

// Preselection turns an extension into the 1-based index of its open filter, matching without
// regard to case. A result of 0 means nothing is picked, but a default extension still comes back:
// "bmp" for an unknown image extension, "txt" for kind 0 or an empty extension.
TEST(FileDialogTest, OpenPreselection) {
  const std::vector<std::string> spi = {".pic", ".png2"};
  struct Case {
    int kind;
    const char* ext;
    int pick;
    const char* defext;
  } cases[] = {
      {2, "", 0, "txt"},       {2, ".txt", 2, "txt"},  {2, ".INI", 3, "ini"},
      {1, ".png", 3, "png"},   {1, ".bmp", 2, "bmp"},  {1, ".jpg", 5, "jpg"},
      {1, ".gif", 6, "gif"},   {1, ".avi", 7, "avi"},  {1, ".pic", 8, "pic"},
      {1, ".xyz", 0, "bmp"},   {3, ".png", 6, "png"},  {3, ".ini", 3, "ini"},
      {3, ".pic", 11, "pic"},  {0, ".png", 0, "txt"},
      // ".png2" begins with the built-in ".PNG" too: the later test wins.
      {1, ".png2", 3, "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.ext);
    std::string def;
    // For example, {1, ".jpg"} gives 5 because images[4] is the JPEG entry, counted from one.
    EXPECT_EQ(dlgopenpreselect(c.kind, c.ext, spi, &def), c.pick);
    EXPECT_EQ(def, c.defext);
  }
}

// Save preselection indexes the save list from one and ignores case, as ".PNG" giving 2 shows. An
// unknown extension gives 0 with the first type's word. Kind 0 gives entry 1 and "bmp" even for
// ".png".
TEST(FileDialogTest, SavePreselectionAndAssignedExtension) {
  struct Case {
    int kind;
    const char* ext;
    int pick;
    const char* word;
  } cases[] = {
      {1, ".bmp", 1, "bmp"}, {1, ".PNG", 2, "png"}, {1, ".avi", 5, "avi"}, {1, ".gif", 6, "gif"},
      {1, ".tif", 0, "bmp"}, {2, ".txt", 1, "txt"}, {2, ".lum", 3, "lum"}, {2, ".x", 0, "txt"},
      {3, ".ini", 8, "ini"}, {3, ".jpg", 4, "jpg"}, {0, ".png", 1, "bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.ext);
    std::string word;
    EXPECT_EQ(dlgsavepreselect(c.kind, c.ext, &word), c.pick);
    EXPECT_EQ(word, c.word);
  }
  // dlgsaveext maps a kind and a 1-based save index back to the extension that filter forces.
  // Index 0 and the All Files index give an empty string. Kind 3, index 7 is ".txt", the first
  // script entry after the six image types.
  EXPECT_EQ(dlgsaveext(1, 2), ".png");
  EXPECT_EQ(dlgsaveext(1, 7), "");  // All Files: the typed extension stays
  EXPECT_EQ(dlgsaveext(2, 3), ".lum");
  EXPECT_EQ(dlgsaveext(3, 7), ".txt");
  EXPECT_EQ(dlgsaveext(0, 1), ".bmp");
  EXPECT_EQ(dlgsaveext(1, 0), "");
}

// The user's answer in the tests below.
DlgRequest g_asked;
// The scripted backend returns this answer unchanged, and g_asked keeps the last request so each
// test can inspect what the dialog asked for.
DlgAnswer g_answer;
// Installed with dlgsetbackend in place of a real dialog: it records the request and answers at
// once, with no user interface.
DlgAnswer scripted(const DlgRequest& req) {
  g_asked = req;
  return g_answer;
}

// The initial name "c:\out\pic-s0003.bmp" is split into folder and stem, and its ".bmp" preselects
// save filter 1. On return, the chosen filter's extension replaces or adds to the typed one. For
// example, x.bmp with filter 4 becomes x.jpg.
TEST(FileDialogTest, SavePathIsRebuiltFromTheFilterLeftSelected) {
  dlgsetbackend(scripted);
  struct Case {
    const char* typed;
    int filter;
    const char* result;
  } cases[] = {
      {"c:\\out\\x", 2, "c:\\out\\x.png"},
      {"c:\\out\\x.bmp", 4, "c:\\out\\x.jpg"},  // the filter wins over the typed extension
      {"c:\\out\\x.tga", 7, "c:\\out\\x.tga"},  // All Files keeps it
      {"x.gif", 0, "x.gif"},                    // the terminal's answer: no filter
      {"c:\\v1.2\\x", 0, "c:\\v1.2\\x"},          // a '.' in a folder is no extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A successful answer carrying the typed path and the index of the filter left selected.
    g_answer = DlgAnswer{1, 0, c.typed, c.filter};
    std::string result;
    // Stdout is captured because the dialog logs the initial filter, the filter buffer with its
    // separators written as "x00", and the rebuilt name.
    testing::internal::CaptureStdout();
    const int rc = dlgsavefile(&result, kDlgImages, "c:\\out\\pic-s0003.bmp");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g_asked.dir, "c:\\out");
    EXPECT_EQ(g_asked.fname, "pic-s0003");
    EXPECT_EQ(g_asked.preselect, 1);
    EXPECT_TRUE(g_asked.save);
    EXPECT_EQ(g_asked.title, "Save Image File");
    EXPECT_NE(out.find("Initial Filter: 1 (bmp).\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Confirm: BMP File  (*.bmp)x00*.bmpx00PNG File"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Reconstructed FName : ") + c.result + " \n"), std::string::npos);
  }
  // Resetting the backend keeps later tests away from the scripted answer.
  dlgsetbackend(nullptr);
}

TEST(FileDialogTest, OpenDialogStartsInTheInitialDirectory) {
  dlgsetbackend(scripted);
  g_answer = DlgAnswer{1, 0, "/data/s.txt", 1};
  std::string result;
  testing::internal::CaptureStdout();
  // The trailing separator of "/opt/lumivane/" is dropped for the folder, and no file name is
  // proposed.
  ASSERT_EQ(dlgopenfile(&result, kDlgScripts, "/opt/lumivane/"), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, "/data/s.txt");
  EXPECT_EQ(g_asked.dir, "/opt/lumivane");
  EXPECT_EQ(g_asked.fname, "");
  EXPECT_EQ(g_asked.title, "Open Script File");
  EXPECT_EQ(g_asked.filters.front().name, "Script Files  (*.txt;*.ini;*.lum)");
  EXPECT_FALSE(g_asked.save);

  // A cancel is reported with code 0 and no name line.
  g_answer = DlgAnswer{};
  testing::internal::CaptureStdout();
  // Even though this dialog is cancelled, "a.png" had already preselected 3, the PNG entry of the
  // open image list.
  EXPECT_EQ(dlgopenfile(&result, kDlgImages, "a.png"), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nFailed Opening File-Open Dialog Box: 0000 (stat=0000).\n"), std::string::npos);
  EXPECT_EQ(out.find("CDERR"), std::string::npos);
  EXPECT_EQ(g_asked.preselect, 3);
  dlgsetbackend(nullptr);
}

// With DISPLAY and WAYLAND_DISPLAY removed and no terminal on stdin and stdout, the save cannot
// ask at all. It returns -1, leaves result untouched, and logs the failure with stat FFFF plus a
// CDERR line.
TEST(FileDialogTest, WithoutDisplayOrTerminalTheDialogFails) {
  const char* display = std::getenv("DISPLAY");
  const std::string kept = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string result = "unchanged";
  testing::internal::CaptureStdout();
  int rc = 0;
  // On a terminal the prompt would be used instead, so the failure path cannot be reached there.
  if (isatty(0) && isatty(1)) {
    GTEST_SKIP() << "runs on a terminal";
  } else {
    rc = dlgsavefile(&result, kDlgImages, "pic.bmp");
  }
  const std::string out = testing::internal::GetCapturedStdout();
  if (!kept.empty()) setenv("DISPLAY", kept.c_str(), 1);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(result, "unchanged");
  EXPECT_NE(out.find("\nFailed Opening File-Save Dialog Box: 0000 (stat=FFFF).\nCDERR_DIALOGFAILURE.\n"),
            std::string::npos)
      << out;
}

// dlgprompt reads one line as the path: an empty line cancels with result 0. Bytes typed on the
// terminal come back converted, as the third case shows.
TEST(FileDialogTest, TerminalPromptTakesTheNameAsTyped) {
  struct Case {
    const char* typed;
    int result;
    const char* path;
  } cases[] = {
      {"out/pic one.png\n", 1, "out/pic one.png"},
      {"\n", 0, ""},  // empty: cancelled
      {"\xE3\x81\x82.bmp\n", 1, "\x82\xA0.bmp"},  // UTF-8 from the terminal, Shift-JIS inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    int master = -1, slave = -1;
    // The slave end serves as the prompt's input and output, while the master end plays the user.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The user types once the prompt is shown.
    std::string shown;
    // The user thread reads until the full prompt text has been collected, since reads may deliver
    // it in pieces, and only then writes the typed line.
    std::thread user([&] {
      char buf[256];
      while (shown.find("File name (empty to cancel): ") == std::string::npos) {
        const ssize_t n = read(master, buf, sizeof buf);
        // A read error or end of input stops the user thread without typing anything.
        if (n <= 0) return;
        shown.append(buf, static_cast<size_t>(n));
      }
      const std::string t = c.typed;
      ASSERT_EQ(write(master, t.data(), t.size()), static_cast<ssize_t>(t.size()));
    });
    const DlgAnswer a = dlgprompt(slave, slave);
    // Joining before the checks ensures the thread's writes and its use of shown are finished.
    user.join();
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.path, c.path);
    EXPECT_EQ(a.code, 0);
    close(master);
    close(slave);
  }
}

}  // namespace
