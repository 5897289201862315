// The main road: a script renders, saves itself headless, shows in a real window under a
// virtual X server, and answers keys from a pseudo-terminal and changes of its file.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

#include "formats/png/png_io.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/e2e.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The picture of a 24-bit BMP: width, height and the pixel bytes after the header.
struct BmpPicture {
  uint32_t w = 0, h = 0, bits = 0;
  std::string pixels;
};

BmpPicture bmppicture(const std::string& f) {
  BmpPicture p;
  if (f.size() < 54 || f.compare(0, 2, "BM") != 0) return p;
  p.w = bmpget32(f, 18);
  p.h = bmpget32(f, 22);
  p.bits = bmpget16(f, 28);
  p.pixels = f.substr(bmpget32(f, 10));
  return p;
}

// The B, G, R bytes of pixel (x, y) of a 24-bit bottom-up picture.
std::string bmppixel(const BmpPicture& p, uint32_t x, uint32_t y) {
  const size_t stride = (p.w * 3 + 3) & ~size_t{3};
  return p.pixels.substr((p.h - 1 - y) * stride + x * 3, 3);
}

TEST(RenderE2E, ScriptWithLightsSavesItselfWithoutADisplay) {
  ScratchDir dir;
  dir.write("s.txt",
            "S 64,40\nBC 16,24,48\nLP 0,0\nLC 255,220,160\nD G2 20\nBS\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"},
                       {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 30});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  const BmpPicture p = bmppicture(dir.read("s-hs0000.bmp"));
  ASSERT_EQ(p.w, 64u) << r.out;
  ASSERT_EQ(p.h, 40u);
  ASSERT_EQ(p.bits, 24u);
  // The light at the centre outshines the corner.
  const std::string centre = bmppixel(p, 32, 20), corner = bmppixel(p, 0, 0);
  EXPECT_GT(uint8_t(centre[2]), uint8_t(corner[2]) + 100);
  EXPECT_NE(r.out.find("Press [ESC] to quit"), std::string::npos);
}

// The decoded pixels of a PNG, R, G, B, A after one another ("" when it cannot be read).
std::string pngpixels(const std::string& path) {
  int32_t w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  if (loadinto(loadpng, path.c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha) != 0) return "";
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::string px;
  for (const PlaneBuf* p : {&r, &g, &b, &a}) px.append(reinterpret_cast<const char*>(p->get()), n);
  return px;
}

// TE in the colour program sets a slot's alpha mode at every pixel; the image reads after it
// see the pixel's own setting, so the picture is the one of a single thread on any number of
// threads, run after run.
TEST(RenderE2E, TransparencyProgramGivesTheOneThreadPictureOnAnyThreadCount) {
  ScratchDir dir;
  constexpr int32_t w = 400, h = 300;
  std::vector<uint8_t> r(w * h), g(w * h), b(w * h), a(w * h);
  for (int32_t i = 0; i < w * h; ++i) {
    const int32_t x = i % w, y = i / w;
    r[i] = static_cast<uint8_t>(x * 7 + y);
    g[i] = static_cast<uint8_t>(y * 3);
    b[i] = static_cast<uint8_t>(x ^ y);
    a[i] = static_cast<uint8_t>(x + 2 * y);
  }
  ASSERT_EQ(pngsave(dir.file("rgba.png").c_str(), w, h, r.data(), g.data(), b.data(), a.data(),
                    1, SaveOptions{}),
            0);
  dir.write("s.txt", "FA 1 \"rgba.png\"\nS 400,300\nTE 1,1\nFI 1\nTE 1,0\nFI 1\n"
                     "OFN \"p.png\"\nBS\n");
  auto picture = [&](const char* threads) {
    std::remove(dir.file("p.png").c_str());
    RunResult run = e2erun(e2eprogram("lumivane"), {"s.txt"},
                           {.cwd = dir.path(),
                            .env = {"SDL_VIDEODRIVER=offscreen",
                                    std::string("LUMIVANE_THREADS=") + threads},
                            .timeoutseconds = 30});
    EXPECT_FALSE(run.timedout);
    EXPECT_EQ(run.exitcode, 0) << run.out << run.err;
    return pngpixels(dir.file("p.png"));
  };
  const std::string one = picture("1");
  ASSERT_EQ(one.size(), size_t{w} * h * 4);
  for (const char* threads : {"2", "6", "8"}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(threads) + " threads, run " + std::to_string(run));
      EXPECT_TRUE(picture(threads) == one);
    }
  }
}

TEST(RenderE2E, OutputNameChoosesTheFormatAndNoSaveWritesNothing) {
  ScratchDir dir;
  dir.write("p.txt", "S 20,10\nBC 255,0,0\nOFN \"pic.png\"\nBS\n");
  dir.write("n.txt", "S 20,10\nBC 255,0,0\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"p.txt", "n.txt"},
                       {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 30});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("pic.png").substr(1, 3), "PNG") << r.out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(e.path().filename() == "pic.png" || e.path().extension() == ".txt") << e.path();
  }
}

TEST(RenderE2E, BatchRunsMakeTheScriptsOwnSavesAndEndWhateverTheyWaitFor) {
  const struct {
    const char* script;
    const char* files;  // the saves written, in name order
  } cases[] = {
      {"S 8,4\nBS\n", "b-hs0000.bmp"},
      {"S 8,4\nCW 0.1\nBS\n", "b-hs0000.bmp"},
      {"S 8,4\nKF\nBS\n", "b-hs0000.bmp"},
      {"S 8,4\nKF\nSSS\nBS\n", "b-hs0000.bmp b-s0000.bmp"},
      {"S 8,4\nSSS\n", "b-s0000.bmp"},
      {"S 8,4\nKF\nCW 0.1\n", ""},
      // Animations and old scripts redraw after each save in a window; a batch run saves once.
      {"S 8,4\nAF\nSSS\n", "b-s0000.bmp"},
      {"V 2.5\nS 8,4\nBS\n", "b-hs0000.bmp"},
      // A listed key 0 is no key: it must not restart the run for ever.
      {"S 8,4\nKRE 0\nBS\n", "b-hs0000.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    dir.write("b.txt", c.script);
    RunResult r = e2erun(e2eprogram("lumivane"), {"b.txt"},
                         {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 20});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().extension() == ".bmp") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string files;
    for (const auto& n : names) files += (files.empty() ? "" : " ") + n;
    EXPECT_EQ(files, c.files);
  }
}

TEST(RenderE2E, FailedSaveIsReportedAndNotTakenForAKey) {
  ScratchDir dir;
  dir.write("f.txt", "S 8,4\nBC 255,0,0\nOFN \"nowhere/f.bmp\"\nBS\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"f.txt"},
                       {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 30});
  ASSERT_FALSE(r.timedout);
  // Without a window the failure shows in the exit code too.
  EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("Save failed (-1)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("inLoop"), std::string::npos) << r.out;
}

// A program on a pseudo-terminal: what it prints is collected, keys are typed into it.
class PtyProgram {
 public:
  PtyProgram(const std::string& cwd, const std::string& display, const std::string& script) {
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("SDL_VIDEODRIVER");
      const std::string prog = e2eprogram("lumivane");
      execl(prog.c_str(), "lumivane", script.c_str(), nullptr);
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // Reads until text has been printed since the last mark; false after the time limit.
  bool waitfor(const std::string& text, double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out_.find(text, mark_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd_, &set);
      timeval tv{0, 100000};
      if (select(fd_ + 1, &set, nullptr, nullptr, &tv) > 0) {
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        out_.append(buf, static_cast<size_t>(n));
      }
    }
    mark_ = out_.find(text, mark_) + text.size();
    return true;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(fd_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // The exit code, or -1 when the program has not ended within the time.
  int wait(double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  const std::string& out() const { return out_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
  size_t mark_ = 0;
};

// Counts the pixels of the colour 0xRRGGBB on the whole screen of an X display, read back from
// the server (Xlib is loaded at run time, so that the tests need no link to it); -1 when the
// screen cannot be read.
int64_t screenpixels(const std::string& display, uint32_t rgb) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return -1;
  auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
  auto root = reinterpret_cast<Window (*)(Display*)>(dlsym(lib, "XDefaultRootWindow"));
  auto getimage = reinterpret_cast<XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned,
                                               unsigned long, int)>(dlsym(lib, "XGetImage"));
  auto getattrs = reinterpret_cast<Status (*)(Display*, Window, XWindowAttributes*)>(
      dlsym(lib, "XGetWindowAttributes"));
  auto close = reinterpret_cast<int (*)(Display*)>(dlsym(lib, "XCloseDisplay"));
  int64_t count = -1;
  Display* d = (open && root && getimage && getattrs && close) ? open(display.c_str()) : nullptr;
  if (d) {
    XWindowAttributes attrs{};
    getattrs(d, root(d), &attrs);
    XImage* img = getimage(d, root(d), 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (img) {
      count = 0;
      for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) count += (XGetPixel(img, x, y) & 0xFFFFFF) == rgb;
      XDestroyImage(img);
    }
    close(d);
  }
  dlclose(lib);
  return count;
}

TEST(RenderE2E, WindowUnderAVirtualDisplayAnswersKeysAndScriptChanges) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no virtual X server";
  ScratchDir dir;
  // A flat colour that every level of the ditherer represents exactly; DBG keeps the console,
  // so that keys come from the terminal while the window is open.
  const std::string script = dir.write("k.txt", "S 40,20\nBC 96,128,200\nDBG\n");
  PtyProgram prog(dir.path(), display.name(), "k.txt");
  ASSERT_TRUE(prog.waitfor("redraw. (v:0 d:0 c:0)")) << prog.out();
  // A screenshot of the virtual screen shows the whole picture (it is presented while the
  // program waits for keys).
  int64_t onscreen = 0;
  for (int i = 0; i < 60 && onscreen < 40 * 20; ++i) {
    onscreen = screenpixels(display.name(), 0x6080C8);
    if (onscreen < 40 * 20) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (onscreen >= 0) {
    EXPECT_GE(onscreen, 40 * 20);
  }
  // The letter keys ask for the file: the chooser proposes the name, Enter takes it.
  if (!xdotoolinstalled()) GTEST_SKIP() << "xdotool not installed";
  prog.type("s");
  ASSERT_TRUE(prog.waitfor("Initial Filter: 1 (bmp).")) << prog.out();
  ASSERT_TRUE(xdotoolanswer(display.name(), "Save Image File", {"Return"})) << prog.out();
  ASSERT_TRUE(prog.waitfor("done.")) << prog.out();
  prog.type("b");
  ASSERT_TRUE(prog.waitfor("Initpath: k-hs0000.bmp")) << prog.out();
  ASSERT_TRUE(xdotoolanswer(display.name(), "Save Image File", {"Return"})) << prog.out();
  ASSERT_TRUE(prog.waitfor("Left    0 lines")) << prog.out();
  // Saving the script again redraws with the next counter value.
  fs::last_write_time(script, fs::last_write_time(script) + std::chrono::seconds(5));
  ASSERT_TRUE(prog.waitfor("redraw. (v:0 d:0 c:1)")) << prog.out();
  prog.type(" ");
  ASSERT_TRUE(prog.waitfor("redraw. (v:0 d:0 c:2)")) << prog.out();
  prog.type("p");
  ASSERT_TRUE(prog.waitfor("redraw. (v:0 d:0 c:1)")) << prog.out();
  prog.type("q");
  EXPECT_EQ(prog.wait(), 0) << prog.out();
  // The window image and the picture rendered into the file are the same pixels.
  const BmpPicture shown = bmppicture(dir.read("k-s0000.bmp"));
  const BmpPicture file = bmppicture(dir.read("k-hs0000.bmp"));
  ASSERT_EQ(shown.w, 40u);
  ASSERT_EQ(shown.h, 20u);
  EXPECT_EQ(file.w, shown.w);
  EXPECT_EQ(file.h, shown.h);
  EXPECT_TRUE(file.pixels == shown.pixels);
  EXPECT_EQ(bmppixel(shown, 39, 0), std::string("\xC8\x80\x60", 3));
}

TEST(RenderE2E, FrameTimerRedrawsWithoutKeys) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no virtual X server";
  ScratchDir dir;
  dir.write("t.txt", "S 16,8\nBC 255,0,0\nDBG\nCW 0.2\n");
  PtyProgram prog(dir.path(), display.name(), "t.txt");
  ASSERT_TRUE(prog.waitfor("redraw. (v:0 d:0 c:0)")) << prog.out();
  ASSERT_TRUE(prog.waitfor("redraw. (v:0 d:0 c:2)")) << prog.out();
  prog.type("q");
  EXPECT_EQ(prog.wait(), 0) << prog.out();
}

}  // namespace
