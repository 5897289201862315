// One table of every way the program writes a user's file (each picture kind saved by BS and by
// MIS, the variable dump, the PSD layer and lossless JPEG rewrites, each movie edit, the text
// files) against what a user's machine brings: two programs at once, a kill at the calls that
// write, the user's own files beside, a non-root user in a shared group folder (and the other
// files such a user may write), a link, a full disk (also under overlayfs, and for the root of a
// user namespace), a system crash after the save. A new way of writing a file goes into the
// table and meets every condition; a new condition meets every way.
//
// A default run tries a sample of the kill points and of the moments two programs meet (the kill
// points drawn anew each run; LUMI_SAVE_SEED=N draws the same again); LUMI_SAVE_SWEEP=1 tries
// every one of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "movie/avi_load.h"
#include "movie/avi_scan.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/e2e/save_kinds.h"
#include "tests/e2e/song_signal.h"
#include "tests/movie/avi_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/wav_fixture.h"

namespace {

using namespace savekinds;
namespace fs = std::filesystem;

bool sweep() { return std::getenv("LUMI_SAVE_SWEEP") != nullptr; }

// How a file is compared once a save has ended or been killed.
enum class Whole {
  Bytes,     // one save's bytes, as a run alone writes them
  Movie,     // the frames, rate and sound our reader and ffmpeg decode
  Text,      // OTN: overwritten; a kill may leave the start of the new text, cut at a line end
  Appended,  // OTAN: the old text, then whole lines
};

// One way of writing a user's file. The setup leaves the file as it was before (target), what
// the save reads, and two scripts a.txt and b.txt that write different contents to the file.
struct Writer {
  std::string name;
  std::string target;
  Whole whole;
  int refused;  // the exit code when the save is refused
  bool reads;   // the edit reads the file before it writes it
  std::function<void(const ScratchDir&)> setup;
  std::vector<std::string> options = {};  // before the script
  // A file the user may not write: the exit code and what stderr says besides the file's name.
  int denied = refused;
  std::string deniedwhy = "Permission denied";
  // The exit code when the disk is full.
  int full = refused;
};

// gtest names a writer by its name, not its bytes.
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

// ---- the writers ----

// A picture saved over an earlier file by BS (the run's picture) or MIS (a slot).
Writer picturesave(const std::string& command, const std::string& ext) {
  const std::string out = "o." + ext;
  const bool bs = command == "BS";
  auto script = [&](const std::string& colour) {
    return bs ? "S 8,4\nBC " + colour + "\nOFN \"" + out + "\"\nBS\n"
              : "MCP 1 8,6 " + colour + " 255\nMIS 1 \"" + out + "\"\nVQ\n";
  };
  const std::string a = script(bs ? "200,$x*20,$y*40" : "40,60,200");
  const std::string b = script(bs ? "10,$y*50,90" : "250,10,20");
  return {command + "_" + ext, out, Whole::Bytes, bs ? 4 : 2, false, [=](const ScratchDir& d) {
            d.write(out, "an earlier picture");
            d.write("a.txt", a);
            d.write("b.txt", b);
          }};
}

// Frames of more than a page (a full disk keeps no room for one in a file's last page).
constexpr int kFrameW = 48, kFrameH = 32;
const TestPic& picture(int which) {
  static const TestPic pics[] = {
      {kFrameW, kFrameH, 1}, {kFrameW, kFrameH, 5}, {kFrameW, kFrameH, 9}};
  return pics[which];
}

void avi(const ScratchDir& d, const std::string& name, const TestPic& p, int frames) {
  buildsetkind(BuildKind::Lumivane);
  channelsreset();
  testing::internal::CaptureStdout();
  const int rc = avicreate(d.file(name).c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                           p.a.data(), frames, 4.0f, 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << name;
}

// A movie of frames of picture 0, edited by a.txt and b.txt: each saves frame 0 of its source
// movie (q0, qa, qb: pictures 0, 1 and 2; by default qa and qb) under the name given.
Writer movieedit(const std::string& name, int frames, const std::string& a, const std::string& b,
                 const std::string& froma = "qa.avi;FR0", const std::string& fromb = "qb.avi;FR0") {
  return {name, "m.avi", Whole::Movie, 2, true, [=](const ScratchDir& d) {
            avi(d, "m.avi", picture(0), frames);
            avi(d, "q0.avi", picture(0), 1);
            avi(d, "qa.avi", picture(1), 1);
            avi(d, "qb.avi", picture(2), 1);
            d.write("a.txt", "FA 1 \"" + froma + "\"\nMIS 1 \"" + a + "\"\nVQ\n");
            d.write("b.txt", "FA 1 \"" + fromb + "\"\nMIS 1 \"" + b + "\"\nVQ\n");
          }};
}

// A one-frame movie given a sound by a run that writes its frame again; for RMS it has a sound
// already.
Writer moviesound(const std::string& command) {
  return {command, "m.avi", Whole::Movie, 4, true, [command](const ScratchDir& d) {
            const std::string frame = "S 8,6\nBC 9,9,9\nFPS 10\nOFN \"m.avi\"\n";
            d.write("s0.wav", testwavbytes(200, 8000));
            d.write("sa.wav", testwavbytes(300, 8000));
            d.write("sb.wav", testwavbytes(400, 8000));
            d.write("a.txt", frame + (command == "RMS" ? "AMS \"s0.wav\"\n" : "") + "BS\n");
            ASSERT_EQ(lumivane(d, {"-F0", "-T0", "a.txt"}).exitcode, 0);
            d.write("a.txt", frame + command + " \"sa.wav\"\nBS\n");
            d.write("b.txt", frame + command + " \"sb.wav\"\nBS\n");
          }, {"-F0", "-T0"}};
}

// 128 lines of 32 bytes: a whole page, so that on a full disk no byte can be added.
std::string earlierlog() {
  std::string s;
  char line[40];
  for (int i = 0; i < 128; ++i) {
    std::snprintf(line, sizeof line, "an earlier line of the log #%03d\n", i);
    s += line;
  }
  return s;
}

// 300 lines of 37 to 39 bytes: more than the channel's buffer, so the text goes in two writes.
Writer text(const std::string& command, Whole whole) {
  const std::string open = command + (command == "OTN" ? " \"./log.txt\"\n" : " \"log.txt\"\n");
  // A read-only text file is met by the "Write Protected" box, which without a terminal is
  // answered Cancel: exit code 1.
  return {command, "log.txt", whole, 2, false, [open](const ScratchDir& d) {
            d.write("log.txt", earlierlog());
            // Lines of one length in both, each letter another: a line cut where the other's
            // lines end shows.
            for (const auto& [script, line] :
                 {std::pair{"a.txt", "A line #d of the run, padded to forty#n"},
                  std::pair{"b.txt", "B LINE #d OF THE RUN, PADDED TO FORTY#n"}})
              d.write(script, open + "$1=0\nRE 300 OT \"" + line + "\",$1 $1=$1+1 @\nVQ\n");
          }, {}, 1, "Unlock writing file access to"};
}

std::vector<Writer> writers() {
  std::vector<Writer> all;
  for (const char* command : {"BS", "MIS"})
    for (const char* ext : {"bmp", "png", "gif", "jpg", "psd"})
      all.push_back(picturesave(command, ext));
  all.push_back({"SUV", "d.txt", Whole::Bytes, 4, false, [](const ScratchDir& d) {
                   d.write("d.txt", "an earlier dump\r\n");
                   d.write("a.txt", "$5=3\nSUV 1,5 \"d.txt\"\n");
                   d.write("b.txt", "$2=7\n$5=4\nSUV 1,5 \"d.txt\"\n");
                 }, {}, 2});  // the dump's file is tried at SUV itself: a script error
  all.push_back({"RLI", "dst.psd", Whole::Bytes, 2, true, [](const ScratchDir& d) {
                   psds(d);
                   d.write("a.txt", "RLI dst.psd 1 in.psd 2\nVQ\n");
                   d.write("b.txt", "RLI dst.psd 2 in.psd 1\nVQ\n");
                 }});
  all.push_back({"JPGFIR", "out.jpg", Whole::Bytes, 2, false, [](const ScratchDir& d) {
                   jpegs(d);
                   d.write("a.txt", "JPGFIR cam.jpg -90 out.jpg\nVQ\n");
                   d.write("b.txt", "JPGFIR cam.jpg 180 out.jpg\nVQ\n");
                 }});
  all.push_back(movieedit("movie_append", 1, "m.avi;FR1", "m.avi;FR1"));
  all.push_back(movieedit("movie_replace", 2, "m.avi;FR0", "m.avi;FR0"));
  // The frame written again as it is (from a movie of its own, so that only the edit reads the
  // movie): only the rate changes.
  all.push_back(movieedit("movie_rate", 2, "m.avi;FR1;FP8", "m.avi;FR1;FP5", "q0.avi;FR0",
                          "q0.avi;FR0"));
  all.push_back(moviesound("AMS"));
  all.push_back(moviesound("RMS"));
  all.push_back(text("OTN", Whole::Text));
  all.push_back(text("OTAN", Whole::Appended));
  return all;
}

// ---- what a file holds ----

// A movie as the readers decode it: our reader's frame count, rate and frames, and where ffmpeg
// is installed, its checksum of every frame and sound packet it decodes (with the stream's time
// base, which carries the rate).
std::string moviecontent(const std::string& path) {
  // A movie is decoded once for each content its bytes have.
  static std::map<std::string, std::string> known;
  const std::string bytes = readbytes(path);
  if (const auto it = known.find(bytes); it != known.end()) return it->second;
  std::ostringstream s;
  buildsetkind(BuildKind::Lumivane);
  channelsreset();
  testing::internal::CaptureStdout();
  AviScanResult sc;
  const int rc = aviscan(path.c_str(), 0, sc);
  if (rc != 0) {
    s << "our reader: cannot scan (" << rc << ")\n";
  } else {
    s << sc.frames << " frames at " << sc.fps << " fps\n";
    for (int n = 0; n < sc.frames; ++n) {
      AviPlane r, g, b, a;
      uint8_t ready = 0;
      DecodedPicture info;
      if (aviframememload(path.c_str(), n, 2.7f, {&r, &g, &b, &a, &ready}, info) != 0) {
        s << "frame " << n << " unreadable\n";
        continue;
      }
      std::string rgb;
      for (int i = 0; i < info.Width * info.Height; ++i) {
        rgb.push_back(static_cast<char>(r[i]));
        rgb.push_back(static_cast<char>(g[i]));
        rgb.push_back(static_cast<char>(b[i]));
      }
      s << "frame " << n << " " << info.Width << "x" << info.Height << " "
        << std::hash<std::string_view>{}(rgb) << "\n";
    }
  }
  testing::internal::GetCapturedStdout();
  if (haveffmpeg()) {
    const RunResult f =
        e2erun("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "framemd5", "-"});
    s << "ffmpeg " << f.exitcode << "\n" << f.out;
  }
  return known[bytes] = s.str();
}

std::string contentof(const Writer& w, const std::string& path) {
  if (w.whole == Whole::Movie) return moviecontent(path);
  return readbytes(path);
}

// Every entry of a folder but the ones named: a file's bytes, a link's target, a folder's
// mark. Compared before and after, it shows the user's files untouched and no copy left.
std::map<std::string, std::string> others(const std::string& dir,
                                          const std::set<std::string>& except) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (except.count(n)) continue;
    if (e.is_symlink()) {
      m[n] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      m[n] = "folder";
    } else {
      // Short files as they are; a longer one by its size and a hash of its bytes, which a
      // failure prints.
      const std::string bytes = readbytes(e.path().string());
      m[n] = bytes.size() <= 64 ? bytes
                                : std::to_string(bytes.size()) + " bytes, hash " +
                                      std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return m;
}

// What a rewrite keeps of the file: owner, group, mode and links.
struct Kept {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  nlink_t links;
  explicit Kept(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    uid = st.st_uid;
    gid = st.st_gid;
    mode = st.st_mode & 07777;
    links = st.st_nlink;
  }
  bool operator==(const Kept&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Kept& k) {
  return o << k.uid << ":" << k.gid << " mode " << std::oct << k.mode << std::dec << ", "
           << k.links << " link(s)";
}

std::vector<std::string> linesof(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end == std::string_view::npos ? text.size() : end + 1));
    text.remove_prefix(lines.back().size());
  }
  return lines;
}

// True when both names lead to one file (device and inode).
bool samefile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool startswith(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}

// The start of text, cut at a line end (or empty).
bool linesfrom(const std::string& part, const std::string& text) {
  return startswith(text, part) && (part.empty() || part.back() == '\n');
}

// The file a save that was ended before its time left (killed, or by a signal): the old file or
// the whole new one; a text file: the old text or the start of the new, cut at a line end; an
// appended one: the old text, then whole new lines.
void expectwhole(Whole whole, const std::string& left, const std::string& old,
                 const std::string& after) {
  switch (whole) {
    case Whole::Bytes:
    case Whole::Movie:
      EXPECT_TRUE(left == old || left == after) << "the old file or the whole new one";
      break;
    case Whole::Text:
      EXPECT_TRUE(left == old || linesfrom(left, after)) << "the old text or whole new lines";
      break;
    case Whole::Appended:
      EXPECT_TRUE(startswith(left, old) &&
                  linesfrom(left.substr(std::min(left.size(), old.size())),
                            after.substr(std::min(after.size(), old.size()))))
          << "the old text, then whole new lines";
      break;
  }
}

// ---- the table ----

class SaveTable : public ::testing::TestWithParam<Writer> {
 protected:
  const Writer& w() const { return GetParam(); }

  std::vector<std::string> argsof(const std::string& script) const {
    std::vector<std::string> args = w().options;
    args.push_back(script);
    return args;
  }
  RunResult run(const ScratchDir& dir, const std::string& script) const {
    return lumivane(dir, argsof(script));
  }
  // Runs a.txt in dir under strace, killed (SIGKILL) as it enters the nth call of that name.
  RunResult killedat(const ScratchDir& dir, const std::string& call, int n) const {
    RunOptions o;
    const std::string why = traced(dir, o);
    EXPECT_EQ(why, "");
    std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                     "inject=" + call + ":signal=KILL:when=" + std::to_string(n),
                                     e2eprogram("lumivane")};
    for (const std::string& a : argsof("a.txt")) args.push_back(a);
    return e2erun(kStrace, args, o);
  }
  // Runs script in dir through the shell with the redirections given ("exec" keeps the shell's
  // own descriptors out of the program's).
  RunResult runredirected(const ScratchDir& dir, const std::string& script,
                          const std::string& redirections) const {
    std::string command = "exec '" + e2eprogram("lumivane") + "'";
    for (const std::string& a : argsof(script)) command += " '" + a + "'";
    return e2erun("/bin/sh", {"-c", command + " " + redirections},
                  {.cwd = dir.path(), .env = {"LC_ALL=C"}});
  }
  std::string content(const ScratchDir& dir) const { return contentof(w(), dir.file(w().target)); }

  // The file after the scripts run one after the other, from the setup, each exiting with 0.
  std::string after(const std::vector<std::string>& scripts) const {
    ScratchDir dir;
    w().setup(dir);
    for (const std::string& s : scripts) {
      const RunResult r = run(dir, s);
      EXPECT_EQ(r.exitcode, 0) << s << " alone\n" << r.err;
    }
    return content(dir);
  }

  // What a.txt writes to a file of its own, made by the run.
  std::string alone() const {
    ScratchDir fresh;
    w().setup(fresh);
    fs::remove(fresh.file(w().target));
    EXPECT_EQ(run(fresh, "a.txt").exitcode, 0);
    return readbytes(fresh.file(w().target));
  }

  // The options of a traced run in dir; "" when strace cannot trace here, else why.
  std::string traced(const ScratchDir& dir, RunOptions& o) const {
    o.cwd = dir.path();
    o.env = {"LC_ALL=C"};
    return e2etraced(o);
  }

  // The calls of a run of a.txt that write a file of its folder, or put one in place.
  WriteCalls writes() const {
    ScratchDir dir;
    w().setup(dir);
    RunOptions o;
    if (!traced(dir, o).empty()) return {};
    static const std::vector<std::string> kCalls = {
        "write",     "pwrite64",  "writev",     "pwritev", "pwritev2", "ftruncate", "fallocate",
        "copy_file_range", "sendfile", "rename", "renameat", "renameat2", "link", "linkat"};
    // The folder as the program sees it, links resolved (strace shows a descriptor's real path).
    return writecalls(o, argsof("a.txt"), kCalls, fs::canonical(dir.path()).string());
  }

  // Runs a.txt as user 1000, in the groups given to setpriv.
  RunResult runas(const ScratchDir& dir, const std::vector<std::string>& groups) const {
    return e2erunas(groups, e2eprogram("lumivane"), argsof("a.txt"),
                    {.cwd = dir.path(), .env = {"LC_ALL=C"}});
  }

  // A user's own folder and file, or a shared one, as user 1000 finds it: the folder's owner,
  // group and mode, the file's, a second name (hard link) of the file, and the groups of the
  // run. allowed: the save is made (in place where no copy can keep what the file has), else it
  // is refused with the system's reason and the file stays as it was.
  struct Place {
    uid_t diruid;
    gid_t dirgid;
    mode_t dirmode;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool hardlink;
    std::vector<std::string> groups;
  };
  void asuser(const Place& p, bool allowed) const {
    if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
      GTEST_SKIP() << "needs root and setpriv to run as another user";
    const std::string after = allowed ? this->after({"a.txt"}) : "";
    ScratchDir dir;
    w().setup(dir);
    const UserFiles user(dir, w().target);
    // The files beside are the user's own (only the owner of a file may ask whether another
    // program has it open).
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("." + w().target, 0) == 0) {
        ASSERT_EQ(chown(e.path().c_str(), 1000, 1000), 0);
      }
    const std::string file = dir.file(w().target);
    const std::string second = "second name of " + w().target;
    if (p.hardlink) {
      ASSERT_EQ(link(file.c_str(), dir.file(second).c_str()), 0);
    }
    ASSERT_EQ(chown(file.c_str(), p.uid, p.gid), 0);
    ASSERT_EQ(chmod(file.c_str(), p.mode), 0);
    ASSERT_EQ(chown(dir.path().c_str(), p.diruid, p.dirgid), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), p.dirmode), 0);
    const std::string old = content(dir);
    const Kept kept(file);
    const auto beside = others(dir.path(), {w().target, second});
    const RunResult r = runas(dir, p.groups);
    if (allowed) {
      EXPECT_EQ(r.exitcode, 0) << r.err;
      EXPECT_TRUE(content(dir) == after) << "the new content";
    } else {
      EXPECT_EQ(r.exitcode, w().denied) << r.err;
      EXPECT_NE(r.err.find(w().target), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(w().deniedwhy), std::string::npos) << r.err;
      EXPECT_TRUE(content(dir) == old) << "the file as it was";
    }
    EXPECT_EQ(Kept(file), kept) << "owner, group, mode and links kept";
    if (p.hardlink) {
      EXPECT_TRUE(readbytes(dir.file(second)) == readbytes(file)) << "one file under both names";
    }
    EXPECT_EQ(others(dir.path(), {w().target, second}), beside) << "the files beside kept";
  }

  // A save refused for want of room with the exit code of the row's full disk, saying which file
  // and the system's reason why (a text file is a script's channel: "Cannot write", under the
  // script's name for it); the file now as it was, but an overwritten text file may be cut (the
  // system takes what fits of a write): the old text or the start of the new (after).
  void expectrefused(const RunResult& r, const std::string& why, const std::string& now,
                     const std::string& old, const std::string& after) const {
    EXPECT_EQ(r.exitcode, w().full) << r.err;
    const std::string file = w().whole == Whole::Text     ? "Cannot write ./" + w().target
                             : w().whole == Whole::Appended ? "Cannot write " + w().target
                                                            : "Cannot save " + w().target;
    EXPECT_NE(r.err.find(file + ": " + why), std::string::npos) << r.err;
    if (w().whole == Whole::Text) {
      EXPECT_TRUE(now == old || startswith(after, now)) << "the old text or the start of the new";
    } else {
      EXPECT_TRUE(now == old) << "the file as it was";
    }
  }

  // The file two programs leave, each saving it once: as after one of them and then the other
  // (orders gives those two files). Appended lines may come in any order, and an overwritten
  // text may hold lines of both (each overwrites from its start): every line stays whole.
  void expectoneorder(const ScratchDir& dir, const std::string& old,
                      const std::function<std::string(bool)>& orders) const {
    const std::string now = content(dir);
    if (w().whole == Whole::Bytes || w().whole == Whole::Movie) {
      EXPECT_TRUE(now == orders(true) || now == orders(false)) << "one whole save after the other";
      return;
    }
    if (w().whole == Whole::Text) {
      std::set<std::string> either;
      for (bool ab : {true, false})
        for (const std::string& line : linesof(orders(ab))) either.insert(line);
      std::vector<std::string> torn;
      for (const std::string& line : linesof(now))
        if (!either.count(line)) torn.push_back(line);
      EXPECT_FALSE(now.empty());
      EXPECT_TRUE(torn.empty()) << torn.size() << " lines torn, the first: "
                                << (torn.empty() ? "" : torn.front());
      return;
    }
    ASSERT_TRUE(startswith(now, old)) << "the old text kept";
    std::vector<std::string> got = linesof(std::string_view(now).substr(old.size()));
    const std::string ab = orders(true);
    std::vector<std::string> want = linesof(std::string_view(ab).substr(old.size()));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "every line of both whole";
  }
};

std::string nameof(const testing::TestParamInfo<Writer>& info) { return info.param.name; }

// The user's own files beside the file (names like those of our copies, one held open, one
// locked) stay as they are, the file gets the new content and keeps its owner, group and mode.
TEST_P(SaveTable, BesideTheUsersOwnFiles) {
  const std::string after = this->after({"a.txt"});
  ScratchDir dir;
  w().setup(dir);
  const UserFiles user(dir, w().target);
  const std::string file = dir.file(w().target);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(file.c_str(), 1000, 1001), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  }
  const Kept kept(file);
  const auto beside = others(dir.path(), {w().target});
  const RunResult r = run(dir, "a.txt");
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_TRUE(content(dir) == after) << "the new content";
  EXPECT_EQ(Kept(file), kept);
  EXPECT_EQ(others(dir.path(), {w().target}), beside) << "the user's files kept, no copy left";
}

// Two programs saving the file at once both succeed, and the file is as after one of them and
// then the other: started together, and with one held (strace delays it) at one of its calls
// that write while the other runs (at its last in a default run, the moment between a
// finished copy and its rename; at every one with LUMI_SAVE_SWEEP).
TEST_P(SaveTable, TwoProgramsAtOnce) {
  // Each order's file, made when first asked for.
  std::map<bool, std::string> made;
  auto orders = [&](bool ab) {
    if (!made.count(ab)) made[ab] = after(ab ? std::vector<std::string>{"a.txt", "b.txt"}
                                             : std::vector<std::string>{"b.txt", "a.txt"});
    return made[ab];
  };
  // a (run by runa) and b at once from the setup, b started once ready() returns: both succeed,
  // the file is as after one and then the other, the user's files stay and no copy is left.
  auto together = [&](const std::function<RunResult(const ScratchDir&)>& runa,
                      const std::function<void()>& ready) {
    ScratchDir dir;
    w().setup(dir);
    const UserFiles user(dir, w().target);
    const std::string old = content(dir);
    const auto beside = others(dir.path(), {w().target});
    RunResult ra, rb;
    std::thread first([&] { ra = runa(dir); });
    ready();
    rb = run(dir, "b.txt");
    first.join();
    EXPECT_EQ(ra.exitcode, 0) << ra.err;
    EXPECT_EQ(rb.exitcode, 0) << rb.err;
    expectoneorder(dir, old, orders);
    EXPECT_EQ(others(dir.path(), {w().target}), beside) << "the user's files kept, no copy left";
  };
  const int trials = sweep() ? 10 : 1;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("started together, trial " + std::to_string(trial));
    together([this](const ScratchDir& dir) { return run(dir, "a.txt"); }, [] {});
  }

  const WriteCalls calls = writes();
  if (calls.empty()) GTEST_SKIP() << "strace cannot trace here";
  WriteCalls held = {calls.back()};
  if (sweep()) held = calls;
  for (const auto& [call, n] : held) {
    SCOPED_TRACE("a held entering " + call + " #" + std::to_string(n));
    ScratchDir logdir;
    const std::string log = logdir.file("trace.log");
    auto runa = [&](const ScratchDir& dir) {
      RunOptions o;
      traced(dir, o);
      std::vector<std::string> args = {"-f", "-qq", "-o", log, "-e", "trace=" + call, "-e",
                                       "inject=" + call + ":delay_enter=1500000:when=" +
                                           std::to_string(n),
                                       e2eprogram("lumivane")};
      for (const std::string& a : argsof("a.txt")) args.push_back(a);
      return e2erun(kStrace, args, o);
    };
    // strace writes the call's name as it enters it, before the delay.
    auto entered = [&] {
      int seen = 0;
      std::istringstream lines(readbytes(log));
      for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(call + "(");
        if (at != std::string::npos && (at == 0 || line[at - 1] == ' ')) ++seen;
      }
      return seen >= n;
    };
    together(runa, [&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!entered() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
}

// Killed (SIGKILL, strace's fault injection) as it enters a call that writes a file of its
// folder or puts one in place, the save leaves the old file or the whole new one (a text file:
// whole lines); the next run finishes the save and leaves nothing beside the file but the user's
// own files. A default run kills at the first, the last and one more call drawn at random;
// LUMI_SAVE_SWEEP kills at every one.
TEST_P(SaveTable, KilledAtACallThatWrites) {
  const WriteCalls calls = writes();
  if (calls.empty()) GTEST_SKIP() << "strace cannot trace here";
  const std::string after = this->after({"a.txt"});
  std::string twice;  // after a second run of a.txt, when a kill came after the save
  WriteCalls points = calls;
  const char* given = std::getenv("LUMI_SAVE_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::atol(given)) : std::random_device{}();
  SCOPED_TRACE("kill points drawn with LUMI_SAVE_SEED=" + std::to_string(seed));
  if (!sweep() && calls.size() > 3) {
    std::mt19937 draw(seed);
    const size_t middle = 1 + draw() % (calls.size() - 2);
    points = {calls.front(), calls[middle], calls.back()};
  }
  for (const auto& [call, n] : points) {
    SCOPED_TRACE("killed entering " + call + " #" + std::to_string(n) + " of " +
                 std::to_string(calls.size()) + " calls");
    ScratchDir dir;
    w().setup(dir);
    const UserFiles user(dir, w().target);
    const std::string old = content(dir);
    const auto beside = others(dir.path(), {w().target});
    RunResult r = killedat(dir, call, n);
    EXPECT_EQ(r.exitcode, 128 + SIGKILL) << r.err;
    const std::string left = content(dir);
    const std::string added = after.substr(std::min(after.size(), old.size()));
    expectwhole(w().whole, left, old, after);
    r = run(dir, "a.txt");
    EXPECT_EQ(r.exitcode, 0) << r.err;
    const std::string now = content(dir);
    if (w().whole == Whole::Appended) {
      EXPECT_TRUE(now == left + added) << "the next run's lines appended";
    } else if ((w().whole == Whole::Bytes || w().whole == Whole::Movie) && left == after &&
               left != old) {
      if (twice.empty()) twice = this->after({"a.txt", "a.txt"});
      EXPECT_TRUE(now == twice) << "the next run saved over the finished save";
    } else {
      EXPECT_TRUE(now == after) << "the next run finished the save";
    }
    EXPECT_EQ(others(dir.path(), {w().target}), beside) << "the user's files kept, no copy left";
  }
}

// SIGPIPE, as a reader of the console that goes away sends it (`lumivane a.txt | head -1`), comes
// to the thread that enters the middle one of the calls that write the file (strace's fault
// injection): the program ends by it, as programs do when their reader leaves, once the file is
// whole (the old one or the new; a text file: whole lines) and nothing is left beside it.
TEST_P(SaveTable, AReaderThatGoesAway) {
  const WriteCalls calls = writes();
  if (calls.empty()) GTEST_SKIP() << "strace cannot trace here";
  const std::string after = this->after({"a.txt"});
  const auto& [call, n] = calls[calls.size() / 2];
  SCOPED_TRACE("SIGPIPE entering " + call + " #" + std::to_string(n) + " of " +
               std::to_string(calls.size()) + " calls");
  ScratchDir dir;
  w().setup(dir);
  const std::string old = content(dir);
  const auto beside = others(dir.path(), {w().target});
  RunOptions o;
  ASSERT_EQ(traced(dir, o), "");
  o.pipesignal = true;
  std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                   "inject=" + call + ":signal=PIPE:when=" + std::to_string(n),
                                   e2eprogram("lumivane")};
  for (const std::string& a : argsof("a.txt")) args.push_back(a);
  const RunResult r = e2erun(kStrace, args, o);
  EXPECT_EQ(r.exitcode, 128 + SIGPIPE) << r.err;
  expectwhole(w().whole, content(dir), old, after);
  EXPECT_EQ(others(dir.path(), {w().target}), beside) << "no copy left";
}

// A colleague's file (1002:1001, 0664, with a second name) in a shared folder of group 1001 with
// the setgid bit, saved by user 1000 of that group: made, and the file is the colleague's still.
TEST_P(SaveTable, SharedGroupFolder) {
  asuser({0, 1001, 02775, 1002, 1001, 0664, true, {"--groups=1001"}}, true);
}

// The user's own file whose group is not theirs (what `sudo chown alice f` leaves): made, the
// group kept.
TEST_P(SaveTable, OwnFileOfAForeignGroup) {
  asuser({1000, 1000, 0755, 1000, 0, 0644, false, {"--clear-groups"}}, true);
}

// The user's own writable file in a folder the user cannot write: made in the file.
TEST_P(SaveTable, WritableFileInAReadOnlyFolder) {
  asuser({0, 0, 0755, 1000, 1000, 0644, true, {"--clear-groups"}}, true);
}

// The user's own file the user may write but not read (0200): a save that only writes it is made;
// an edit that must read it first is refused with the reason, never taken for a missing file.
TEST_P(SaveTable, WriteOnlyFile) {
  asuser({1000, 1000, 0755, 1000, 1000, 0200, false, {"--clear-groups"}}, !w().reads);
}

// The user's own read-only file (0444) in the user's own folder: refused, as `cp` refuses it.
TEST_P(SaveTable, ReadOnlyFile) {
  asuser({1000, 1000, 0755, 1000, 1000, 0444, false, {"--clear-groups"}}, false);
}

// The file in a folder that is append-only (chattr +a: names may be added, never renamed or
// removed), which the shell and the text channels write in: written in place by one run and then
// another, with nothing left beside it (no copy that no later save could remove). A writer that
// makes a new file makes it there, with what a run alone writes.
TEST_P(SaveTable, InAnAppendOnlyFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "a new name" : "over the file there");
    if (fresh && w().reads) continue;  // an edit of a file that is not there is no save
    const std::string after = fresh ? alone() : this->after({"a.txt"});
    const std::string twice = this->after({"a.txt", "b.txt"});
    ScratchDir dir;
    w().setup(dir);
    const std::string file = dir.file(w().target);
    if (fresh) fs::remove(file);
    const ino_t was = statof(file).st_ino;
    const auto beside = others(dir.path(), {w().target});
    const AppendOnly keeps(dir.path());
    if (!keeps.on) GTEST_SKIP() << "the file system here has no append-only folders";
    const RunResult r = run(dir, "a.txt");
    EXPECT_EQ(r.exitcode, 0) << r.err;
    EXPECT_TRUE((fresh ? readbytes(file) : content(dir)) == after) << "the new content";
    if (!fresh) {
      EXPECT_EQ(statof(file).st_ino, was) << "written in place";
    }
    EXPECT_EQ(others(dir.path(), {w().target}), beside) << "nothing left beside";
    if (fresh) continue;
    const RunResult again = run(dir, "b.txt");
    EXPECT_EQ(again.exitcode, 0) << again.err;
    EXPECT_TRUE(content(dir) == twice) << "the second run's content";
    EXPECT_EQ(others(dir.path(), {w().target}), beside) << "nothing left beside";
  }
}

// A new name in a folder that keeps every name it is given (append-only) is made only once the
// file under it is whole: killed (SIGKILL) as it enters any call that writes, the save leaves
// no name at all, or the whole new file, and nothing beside it; a later run makes the file. A
// name made at the start of the write would stay, cut short, for good. (Text outputs write
// their lines straight into the file, and an edit needs a file there; a frame added to no
// movie makes a new one.)
TEST_P(SaveTable, KilledMakingANewNameInAnAppendOnlyFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
  if ((w().reads && w().name != "movie_append") || w().whole == Whole::Text ||
      w().whole == Whole::Appended)
    GTEST_SKIP() << "no new name made through a save";
  const std::string after = alone();
  // The calls that write, as the save into a new name there makes them.
  WriteCalls calls;
  {
    ScratchDir probe;
    w().setup(probe);
    fs::remove(probe.file(w().target));
    const AppendOnly keeps(probe.path());
    if (!keeps.on) GTEST_SKIP() << "the file system here has no append-only folders";
    RunOptions o;
    if (!traced(probe, o).empty()) GTEST_SKIP() << "strace cannot trace here";
    calls = writecalls(o, argsof("a.txt"),
                       {"write", "pwrite64", "ftruncate", "fallocate", "copy_file_range",
                        "link", "linkat"},
                       fs::canonical(probe.path()).string());
  }
  ASSERT_FALSE(calls.empty());
  // The first, the middle and the last; LUMI_SAVE_SWEEP: every one.
  WriteCalls points = calls;
  if (!sweep() && calls.size() > 3) points = {calls.front(), calls[calls.size() / 2], calls.back()};
  for (const auto& [call, n] : points) {
    SCOPED_TRACE("killed entering " + call + " #" + std::to_string(n) + " of " +
                 std::to_string(calls.size()) + " calls");
    ScratchDir dir;
    w().setup(dir);
    const std::string file = dir.file(w().target);
    fs::remove(file);
    const auto beside = others(dir.path(), {w().target});
    const AppendOnly keeps(dir.path());
    const RunResult r = killedat(dir, call, n);
    EXPECT_EQ(r.exitcode, 128 + SIGKILL) << r.err;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) {
      EXPECT_TRUE(readbytes(file) == after) << "a name made holds the whole file";
    }
    EXPECT_EQ(others(dir.path(), {w().target}), beside) << "nothing left beside";
    const RunResult again = run(dir, "a.txt");
    EXPECT_EQ(again.exitcode, 0) << again.err;
    EXPECT_TRUE(readbytes(file) == after) << "the next run made the file";
  }
}

// The file is a symbolic link to a file in another folder: the file it names gets the new
// content and keeps owner, group and mode, the link stays, nothing is left in either folder.
TEST_P(SaveTable, ThroughALink) {
  const std::string after = this->after({"a.txt"});
  ScratchDir dir;
  w().setup(dir);
  const UserFiles user(dir, w().target);
  fs::create_directory(dir.file("sub"));
  const std::string to = "sub/" + w().target;
  ASSERT_EQ(rename(dir.file(w().target).c_str(), dir.file(to).c_str()), 0);
  ASSERT_EQ(symlink(to.c_str(), dir.file(w().target).c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.file(to).c_str(), 1000, 1001), 0);
    ASSERT_EQ(chmod(dir.file(to).c_str(), 0640), 0);
  }
  const Kept kept(dir.file(to));
  const auto beside = others(dir.path(), {});
  const auto insub = others(dir.file("sub"), {w().target});
  const RunResult r = run(dir, "a.txt");
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_TRUE(contentof(w(), dir.file(to)) == after) << "the file the link names is new";
  EXPECT_EQ(Kept(dir.file(to)), kept);
  EXPECT_EQ(others(dir.path(), {}), beside) << "the link kept, no copy left";
  EXPECT_EQ(others(dir.file("sub"), {w().target}), insub) << "no copy left beside the file";
}

// A name is the file whose entry it is, link or not: beside the user's file under the name in
// other case (its twin), the name as written a link to a file not yet there, a link to itself, or
// under a folder link that leads nowhere (its twin a folder holding the file). The twin keeps
// every byte; the link stays as it was. A link to a file not yet there is written through, as the
// system does: its file is made with what a run writes to a new file. The other two cannot be
// written: the run fails.
TEST_P(SaveTable, TheNameAsWrittenBesideACaseTwin) {
  const std::string target = w().target;
  std::string twin = target;
  for (char& c : twin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  enum Kind { Dangling, ItSelf, FolderToNothing };
  for (const Kind kind : {Dangling, ItSelf, FolderToNothing}) {
    SCOPED_TRACE(kind == Dangling ? "a link to a file not yet there"
                 : kind == ItSelf ? "a link to itself"
                                  : "under a folder link to nothing");
    ScratchDir dir;
    w().setup(dir);
    const std::string old = readbytes(dir.file(target));
    std::string twinpath = dir.file(twin), link = dir.file(target), to = "made-" + target;
    if (kind == FolderToNothing) {
      // The scripts name the file inside the folder "sub", a link to nothing; "SUB" holds it.
      fs::create_directory(dir.file("SUB"));
      twinpath = dir.file("SUB/" + target);
      link = dir.file("sub");
      to = "nowhere";
      std::string text = dir.read("a.txt");
      const std::string inside = "sub/" + target;
      for (size_t at = 0; (at = text.find(target, at)) != std::string::npos; at += inside.size())
        text.replace(at, target.size(), inside);
      dir.write("a.txt", text);
    } else if (kind == ItSelf) {
      to = target;
    }
    ASSERT_EQ(rename(dir.file(target).c_str(), twinpath.c_str()), 0);
    ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
    const RunResult r = run(dir, "a.txt");
    EXPECT_EQ(readbytes(twinpath), old) << "the twin keeps its bytes\n" << r.out << r.err;
    EXPECT_EQ(fs::read_symlink(link).string(), to) << "the link as it was";
    if (kind == Dangling && !w().reads) {
      EXPECT_EQ(r.exitcode, 0) << r.err;
      // Written as a new file: an append has nothing before its lines.
      std::string want = this->after({"a.txt"});
      if (w().whole == Whole::Appended) want.erase(0, std::min(want.size(), old.size()));
      EXPECT_TRUE(contentof(w(), dir.file(to)) == want) << "the link's file made, new content";
    } else if (kind == Dangling) {
      // An edit that finds nothing to read either refuses or makes a new file (a movie edit
      // starts a movie): that file is the link's.
      if (r.exitcode == 0) {
        EXPECT_TRUE(fs::is_regular_file(dir.file(to))) << r.out;
      }
    } else {
      EXPECT_NE(r.exitcode, 0) << r.out << r.err;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("nowhere"))));
    }
  }
}

// On a full disk (a small file system of its own, filled) the save fails with the exit code of the
// row's full disk, says which file and the system's reason, and leaves the file and its folder as
// they were (a text file is a script's channel: "Cannot write", under the script's name for it).
// A text file that is overwritten may be cut (the system takes what fits of a write).
TEST_P(SaveTable, OnAFullDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts a small file system";
  const std::string after = w().whole == Whole::Text ? this->after({"a.txt"}) : "";
  ScratchDir dir;
  const SmallDisk disk(dir.path(), 512);
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a small file system here";
  w().setup(dir);
  const UserFiles user(dir, w().target);
  const std::string old = content(dir);
  const Kept kept(dir.file(w().target));
  disk.fill();
  const auto beside = others(dir.path(), {w().target});
  const RunResult r = run(dir, "a.txt");
  expectrefused(r, "No space left on device", content(dir), old, after);
  EXPECT_EQ(Kept(dir.file(w().target)), kept);
  EXPECT_EQ(others(dir.path(), {w().target}), beside) << "the user's files kept, no copy left";
}

// Under a file-size limit (prlimit --fsize) smaller than the new file, a save is refused with the
// exit code of a full disk, says which file and the system's reason, and leaves the file and its
// folder as they were (an overwritten text file: the old text or the start of the new); one that
// writes only what fits (a movie's new rate, in its header) is made. The limit's signal, which
// by default ends a program unseen with its copy left behind, ends nothing. The limit is at most
// the old file's size, which an edit in place may always write back to.
TEST_P(SaveTable, UnderAFileSizeLimit) {
  constexpr const char* kPrlimit = "/usr/bin/prlimit";
  if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "needs prlimit";
  ScratchDir alone;
  w().setup(alone);
  ASSERT_EQ(run(alone, "a.txt").exitcode, 0);
  const std::string after = content(alone);
  const uintmax_t newsize = fs::file_size(alone.file(w().target));
  ScratchDir dir;
  w().setup(dir);
  const std::string old = content(dir);
  const uintmax_t limit = std::min(fs::file_size(dir.file(w().target)), newsize - 1);
  const Kept kept(dir.file(w().target));
  const auto beside = others(dir.path(), {w().target});
  std::vector<std::string> args = {"--fsize=" + std::to_string(limit), e2eprogram("lumivane")};
  for (const std::string& a : argsof("a.txt")) args.push_back(a);
  const RunResult r = e2erun(kPrlimit, args, {.cwd = dir.path(), .env = {"LC_ALL=C"}});
  const std::string now = content(dir);
  if (r.exitcode == 0) {
    EXPECT_TRUE(now == after) << "the new content";
  } else {
    expectrefused(r, "File too large", now, old, after);
  }
  EXPECT_EQ(Kept(dir.file(w().target)), kept);
  EXPECT_EQ(others(dir.path(), {w().target}), beside) << "the user's files kept, no copy left";
}

// The writer's name in a.txt replaced by spelling (quoted): false when a.txt does not name it.
bool renamedtarget(const ScratchDir& dir, const std::string& target, const std::string& spelling) {
  std::string script = readbytes(dir.file("a.txt"));
  size_t named = 0;
  for (const std::string& name : {"\"./" + target + "\"", "\"" + target + "\"", " " + target + "\n"})
    for (size_t at = script.find(name); at != std::string::npos; at = script.find(name)) {
      const bool bare = name.front() == ' ';
      script.replace(at, name.size(), (bare ? " \"" : "\"") + spelling + (bare ? "\"\n" : "\""));
      ++named;
    }
  dir.write("a.txt", script);
  return named > 0;
}

// The file named as the program's own output with stdout sent to a file (out) by ">>", by any
// name that leads to it (a path with "." or "..", the thread's own link, a link of the user's,
// the name in other case, a hard link), with its folder or bare (but OTN, which gives a bare name
// that exists a numbered one: see TextOutputE2E.ABareNameOfTheOwnOutputGetsANumberedName), and by
// ">" once: the save goes through that output,
// where the console's lines go, so the file keeps what it held and the console's lines, and gets
// what a run writes to a file of its own; the run ends well, the file under the writer's own
// name is untouched and nothing else is made. A writer whose file's name also gives its kind (a
// picture's extension other than BS's own, which OFN's name without one keeps) or that reads the
// file it edits skips.
TEST_P(SaveTable, ToTheProgramsOwnOutput) {
  const bool picture = w().name == "BS_bmp" || w().name == "JPGFIR";
  if (w().name != "SUV" && !picture && w().whole != Whole::Text && w().whole != Whole::Appended)
    GTEST_SKIP() << "the file's name gives its kind, or the edit reads the file";
  const std::string written = alone();
  ASSERT_FALSE(written.empty());
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"/dev/stdout", ">>"}, {"/dev/./stdout", ">>"},          {"//dev/stdout", ">>"},
      {"/dev/../dev/stdout", ">>"}, {"/proc/thread-self/fd/1", ">>"}, {"/DEV/STDOUT", ">>"},
      {"./mine", ">>"},      {"mine", ">>"},                   {"out", ">>"},
      {"OUT", ">>"},         {"hard", ">>"},                   {"out", ">"}};
  for (const auto& [spelling, how] : spellings) {
    if (w().name == "OTN" && spelling.find('/') == std::string::npos) continue;
    SCOPED_TRACE(spelling + " with stdout sent by " + how);
    ScratchDir dir;
    w().setup(dir);
    ASSERT_EQ(symlink("/dev/stdout", dir.file("mine").c_str()), 0);
    ASSERT_TRUE(renamedtarget(dir, w().target, spelling));
    dir.write("out", "earlier\n");
    ASSERT_EQ(link(dir.file("out").c_str(), dir.file("hard").c_str()), 0);
    const std::string old = content(dir);
    const auto beside = others(dir.path(), {"out", "hard"});
    const RunResult r = runredirected(dir, "a.txt", how + " out");
    EXPECT_EQ(r.exitcode, 0) << r.err;
    const std::string out = readbytes(dir.file("out"));
    const bool appended = how == ">>";
    EXPECT_EQ(startswith(out, "earlier\n"), appended) << "what the file held stays";
    const size_t from = appended ? 8 : 0;
    // A picture goes in one piece, after what the file held.
    if (picture) {
      EXPECT_NE(out.find(written, from), std::string::npos) << "the whole picture";
    }
    // The save's lines in their order, each whole; the console's lines may come between its
    // writes, and its echo of a text (after "(=> \"") is no write of it.
    const std::vector<std::string> want = picture ? std::vector<std::string>{} : linesof(written);
    size_t found = 0;
    for (size_t at0 = from; found < want.size(); ++found) {
      size_t at = out.find(want[found], at0);
      while (at != std::string::npos && at >= 5 && out.compare(at - 5, 5, "(=> \"") == 0)
        at = out.find(want[found], at + 1);
      if (at == std::string::npos) break;
      at0 = at + want[found].size();
    }
    EXPECT_EQ(found, want.size()) << "the save's lines, whole and in order, after it";
    // The run's closing line, printed after every save of its.
    EXPECT_NE(out.find("layer(s)"), std::string::npos) << "the console's lines stay";
    EXPECT_TRUE(content(dir) == old) << "the file under its own name untouched";
    EXPECT_EQ(others(dir.path(), {"out", "hard"}), beside) << "no numbered name, no copy left";
    EXPECT_TRUE(samefile(dir.file("out"), dir.file("hard"))) << "the file the shell opened stays";
  }
}

// Names that spell the program's own output but that the system resolves to no file (a number
// with a leading zero, a "/" or "/." after the descriptor's link) are no output of the
// program's: each writer refuses them as the system does, with its reason after the name, and
// nothing reaches the output.
TEST_P(SaveTable, NamesTheSystemResolvesToNoFileAreRefused) {
  if (w().reads) GTEST_SKIP() << "the edit reads the file first, and says it is not there";
  const std::string written = alone();
  ASSERT_FALSE(written.empty());
  const std::string missing = std::strerror(ENOENT);
  const std::string notdir = std::strerror(ENOTDIR);
  const std::string isdir = std::strerror(EISDIR);
  const struct {
    const char* name;
    std::vector<std::string> reasons;  // the system's, for the calls a writer makes
  } cases[] = {{"/dev/fd/01", {missing}},
               {"/proc/self/fd/001", {missing}},
               {"/dev/fd/1/", {notdir, isdir}},
               {"/dev/stdout/.", {notdir, isdir}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    w().setup(dir);
    ASSERT_TRUE(renamedtarget(dir, w().target, c.name));
    const std::string old = content(dir);
    const auto beside = others(dir.path(), {w().target});
    const RunResult r = run(dir, "a.txt");
    // A script error, or the failed save of the run's picture after the run (the dump's file
    // is tried at SUV itself).
    EXPECT_EQ(r.exitcode, w().name.rfind("BS_", 0) == 0 ? 4 : 2) << r.err;
    bool said = false;
    for (const std::string& why : c.reasons)
      said = said || (r.err.find(std::string(c.name)) != std::string::npos &&
                      r.err.find(why) != std::string::npos);
    EXPECT_TRUE(said) << "the name and the system's reason\n" << r.err;
    const std::string head = written.substr(0, std::min<size_t>(written.size(), 16));
    EXPECT_EQ(r.out.find(head), std::string::npos) << "nothing written to the output";
    EXPECT_TRUE(content(dir) == old) << "the file under its own name untouched";
    EXPECT_EQ(others(dir.path(), {w().target}), beside) << "nothing made beside";
  }
}

// With stdin, stdout and stderr closed at start (a job started with them closed), the files the
// run opens never take their numbers: the file holds what the same run with its outputs open
// leaves (the save alone), also when a script error follows and its report is written, and
// nothing else in the folder changes.
TEST_P(SaveTable, WithTheOutputsClosedAtStart) {
  for (const bool error : {false, true}) {
    SCOPED_TRACE(error ? "a script error after the save" : "the script alone");
    auto prepare = [&](const ScratchDir& dir) {
      w().setup(dir);
      std::string script = readbytes(dir.file("a.txt"));
      if (!error) return;
      if (script.size() >= 3 && script.compare(script.size() - 3, 3, "VQ\n") == 0)
        script.resize(script.size() - 3);
      dir.write("a.txt", script + "NOSUCHCOMMAND\n");
    };
    std::string want;
    {
      ScratchDir open;
      prepare(open);
      EXPECT_EQ(run(open, "a.txt").exitcode, error ? 2 : 0);
      want = content(open);
    }
    ScratchDir dir;
    prepare(dir);
    const auto beside = others(dir.path(), {w().target});
    const RunResult r = runredirected(dir, "a.txt", "<&- >&- 2>&-");
    EXPECT_EQ(r.exitcode, error ? 2 : 0);
    EXPECT_TRUE(content(dir) == want) << "the file as a run with its outputs open leaves it";
    EXPECT_EQ(others(dir.path(), {w().target}), beside) << "the files beside kept";
  }
}

// ---- saves written in place: a full disk, and the temporary folder ----

// Gives the writer's file to user 1000 in a folder only root may write, so that the save of
// runinplace is written in place (as in WritableFileInAReadOnlyFolder).
void makeinplace(const ScratchDir& dir, const std::string& target) {
  ASSERT_EQ(chown(dir.file(target).c_str(), 1000, 1000), 0);
  ASSERT_EQ(chmod(dir.file(target).c_str(), 0644), 0);
  ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
}

inline constexpr const char* kUnshare = "/usr/bin/unshare";
// What makes user 1000 root of a user namespace of its own, as a rootless container does.
const std::vector<std::string> kNamespaceRoot = {kUnshare, "--user", "--map-root-user"};

// Runs the writer's a.txt in dir as user 1000 with the temporary folder tmpdir; under strace
// when trace is given (its arguments before the program); as the root of a user namespace of
// its own when nsroot is set.
RunResult runinplace(const Writer& w, const ScratchDir& dir, const std::string& tmpdir,
                     const std::vector<std::string>& trace = {}, bool nsroot = false) {
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C"};
  if (!trace.empty()) e2etraced(o);
  o.env.push_back("TMPDIR=" + tmpdir);
  std::vector<std::string> args = trace;
  if (!trace.empty()) args.push_back(kSetpriv);
  for (const char* a : {"--reuid=1000", "--regid=1000", "--clear-groups"}) args.push_back(a);
  if (nsroot) args.insert(args.end(), kNamespaceRoot.begin(), kNamespaceRoot.end());
  args.push_back(e2eprogram("lumivane"));
  args.insert(args.end(), w.options.begin(), w.options.end());
  args.push_back("a.txt");
  return e2erun(trace.empty() ? kSetpriv : kStrace, args, o);
}

bool canrunas() { return geteuid() == 0 && access(kSetpriv, X_OK) == 0; }

// Makes the file sparse: a few written pages with holes before them. A file the edit reads keeps
// its content first (then a hole); any other is holes from its start, so that the first byte of
// whatever new content needs room the file has not got.
void sparsen(const std::string& path, bool keep) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  if (!keep) {
    ASSERT_EQ(ftruncate(fd, 0), 0);
  }
  const std::string page(4096, keep ? '\0' : 'x');
  for (const off_t at : {off_t{128} << 10, off_t{192} << 10}) {
    ASSERT_EQ(pwrite(fd, page.data(), page.size(), at), static_cast<ssize_t>(page.size()));
  }
  close(fd);
  struct stat st {};
  stat(path.c_str(), &st);
  ASSERT_LT(st.st_blocks * 512, st.st_size) << "the file has holes";
}


// A file system of the kind type made on a sparse image and mounted from a loop device on an
// existing folder, unmounted by the destructor; why() says why not where it cannot be made here.
// ext2 cannot reserve room ahead (fallocate answers EOPNOTSUPP), and keeps reservepct per cent of
// its blocks for root; on btrfs every write over a file takes new room (copy on write), and it is
// made no smaller than about 110 MB; XFS no smaller than 300 MB.
class LoopDisk {
 public:
  LoopDisk(const std::string& type, const std::string& path, const std::string& image, int kb,
           int reservepct = 0)
      : type_(type), path_(path), image_(image) {
    std::string mkfs = "/usr/sbin/mkfs." + type;
    if (access(mkfs.c_str(), X_OK) != 0) mkfs = "/sbin/mkfs." + type;
    if (access(mkfs.c_str(), X_OK) != 0 || access("/usr/bin/mount", X_OK) != 0) {
      why_ = "mkfs." + type + " (" +
             (type == "btrfs" ? "btrfs-progs" : type == "xfs" ? "xfsprogs" : "e2fsprogs") +
             ") or mount is not installed";
      return;
    }
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, off_t{kb} << 10) != 0) {
      if (fd >= 0) close(fd);
      why_ = "cannot make the image";
      return;
    }
    close(fd);
    std::vector<std::string> args =
        type == "btrfs" || type == "xfs"
            ? std::vector<std::string>{"-q", "-f"}
            : std::vector<std::string>{"-q", "-F", "-m", std::to_string(reservepct), "-b", "4096"};
    args.push_back(image);
    const RunResult m = e2erun(mkfs, args);
    if (m.exitcode != 0) {
      why_ = "mkfs." + type + " failed: " + m.err;
      return;
    }
    mount();
  }
  ~LoopDisk() {
    if (why_.empty()) e2erun("/usr/bin/umount", {path_});
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;
  const std::string& why() const { return why_; }

  // A system crash, as XFS can stage one: the file system shut down without writing out its
  // log (what the log already holds survives, nothing after it), unmounted and mounted again.
  // "" when done, else why not.
  std::string crash() {
    const RunResult down = e2erun("/usr/sbin/xfs_io", {"-x", "-c", "shutdown", path_});
    if (down.exitcode != 0) return "xfs_io cannot shut the file system down: " + down.err;
    const RunResult off = e2erun("/usr/bin/umount", {path_});
    if (off.exitcode != 0) {
      why_ = "cannot unmount";
      return "cannot unmount the file system shut down: " + off.err;
    }
    mount();
    return why_;
  }

 private:
  void mount() {
    const RunResult r = e2erun("/usr/bin/mount", {"-t", type_, "-o", "loop", image_, path_});
    if (r.exitcode != 0)
      why_ = "cannot mount a " + type_ + " image on a loop device here: " + r.err;
  }

  std::string type_;
  std::string path_;
  std::string image_;
  std::string why_;
};

// An overlay file system mounted on an existing folder, its upper layer (and its work folder)
// in the folder below, unmounted by the destructor; why() says why not where it cannot be.
class Overlay {
 public:
  Overlay(const std::string& path, const std::string& below) : path_(path) {
    for (const char* d : {"/lower", "/upper", "/work"}) fs::create_directory(below + d);
    const RunResult r =
        e2erun("/usr/bin/mount", {"-t", "overlay", "overlay", "-o",
                                  "lowerdir=" + below + "/lower,upperdir=" + below +
                                      "/upper,workdir=" + below + "/work",
                                  path});
    if (r.exitcode != 0) why_ = "cannot mount an overlay file system here: " + r.err;
  }
  ~Overlay() {
    if (why_.empty()) e2erun("/usr/bin/umount", {path_});
  }
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

// A save written in place over a sparse file on a full disk (dir, filled after the setup by
// fill): refused with the reason before the file changes, the file byte for byte as it was. An
// edit that reads the file keeps its content before the holes, and may then need no new room
// (its content no longer than before) and be made whole. The text channels write the file
// directly, as on OnAFullDisk.
void fullinplace(const Writer& w, const ScratchDir& dir, const std::function<void()>& fill) {
  const bool text = w.whole == Whole::Text || w.whole == Whole::Appended;
  std::string after;
  if (w.reads || text) {
    ScratchDir elsewhere;
    w.setup(elsewhere);
    if (w.reads) sparsen(elsewhere.file(w.target), true);
    EXPECT_EQ(lumivane(elsewhere, [&] {
                std::vector<std::string> a = w.options;
                a.push_back("a.txt");
                return a;
              }()).exitcode, 0);
    after = contentof(w, elsewhere.file(w.target));
  }
  ScratchDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  w.setup(dir);
  const std::string file = dir.file(w.target);
  sparsen(file, w.reads);
  makeinplace(dir, w.target);
  const std::string old = readbytes(file);
  const std::string oldcontent = contentof(w, file);
  const Kept kept(file);
  fill();
  const auto beside = others(dir.path(), {w.target});
  const RunResult r = runinplace(w, dir, tmp.path());
  const std::string now = readbytes(file);
  const std::string shown = w.whole == Whole::Text     ? "Cannot write ./" + w.target
                            : w.whole == Whole::Appended ? "Cannot write " + w.target
                                                         : "Cannot save " + w.target;
  // Refused with the row's exit code for a full disk, or, where the copy was made whole and only
  // the file has no room, for a refused save.
  const bool refused = (r.exitcode == w.full || r.exitcode == w.refused) &&
                       r.err.find(shown + ": No space left on device") != std::string::npos;
  if (w.whole == Whole::Text) {
    EXPECT_TRUE(r.exitcode == 0 || refused) << r.err;
    EXPECT_TRUE(now == old || startswith(after, now)) << "the old text or the start of the new";
  } else if (w.whole == Whole::Appended) {
    const std::string added = after.substr(std::min(after.size(), earlierlog().size()));
    EXPECT_TRUE(r.exitcode == 0 || refused) << r.err;
    EXPECT_TRUE(startswith(now, old) &&
                linesfrom(now.substr(std::min(now.size(), old.size())), added))
        << "the old text, then whole new lines";
  } else if (w.reads && r.exitcode == 0) {
    EXPECT_TRUE(contentof(w, file) == after) << "the whole new content";
  } else if (w.whole == Whole::Movie) {
    // A movie edit of several steps (a frame, then the sound) may have made one before the disk
    // refused the next: the movie is whole, as a step left it.
    EXPECT_TRUE(refused) << r.exitcode << "\n" << r.err;
    const std::string movie = contentof(w, file);
    EXPECT_TRUE(movie == oldcontent ||
                (movie.find("cannot scan") == std::string::npos &&
                 movie.find("unreadable") == std::string::npos &&
                 (movie.find("ffmpeg ") == std::string::npos ||
                  movie.find("ffmpeg 0\n") != std::string::npos)))
        << "a whole movie\n" << movie;
  } else {
    EXPECT_TRUE(refused) << r.exitcode << "\n" << r.err;
    EXPECT_TRUE(now == old) << "the file byte for byte as it was\n" << r.err;
  }
  EXPECT_EQ(Kept(file), kept);
  EXPECT_EQ(others(dir.path(), {w.target}), beside) << "nothing left beside the file";
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing left in the temporary folder";
}

// A save written in place over a sparse file (a few written pages, holes between) on a full disk
// that reserves room (a small tmpfs): refused with the reason, the file as it was, though the
// new content is no longer than the file.
TEST_P(SaveTable, InPlaceOverASparseFileOnAFullDisk) {
  if (!canrunas()) GTEST_SKIP() << "needs root (to mount a small file system) and setpriv";
  ScratchDir dir;
  const SmallDisk disk(dir.path(), 1024);
  if (!disk.ok()) GTEST_SKIP() << "cannot mount a small file system here";
  fullinplace(w(), dir, [&] { disk.fill(); });
}

// fullinplace on a full file system of the kind type (kb KB) of a loop device.
void onfullloopdisk(const Writer& w, const std::string& type, int kb) {
  if (!canrunas()) GTEST_SKIP() << "needs root (to mount a file system) and setpriv";
  ScratchDir dir, images;
  const LoopDisk disk(type, dir.path(), images.file(type + ".img"), kb);
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  fullinplace(w, dir, [&] { fillsmalldisk(dir.path()); });
}

// The same on a full file system that cannot reserve room (ext2): the free space is checked
// before the file changes.
TEST_P(SaveTable, InPlaceOnAFullDiskThatCannotReserveRoom) { onfullloopdisk(w(), "ext2", 2048); }

// The same on a full copy-on-write file system (btrfs), where a write over a file's own blocks
// takes new room: the free space must hold the whole new content, however long the file was.
TEST_P(SaveTable, InPlaceOnAFullCopyOnWriteDisk) { onfullloopdisk(w(), "btrfs", 120 << 10); }

// Takes all but about kb KB of the free room of the file system that dir is on, in one file: in
// pieces, each no more than what is still to take, as the room left is counted anew (btrfs gives
// less than it counts free in one piece).
void leavefree(const std::string& dir, int64_t kb) {
  ASSERT_TRUE(smalldisk(dir));
  const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  auto freeroom = [&] {
    syncfs(fd);  // btrfs counts the room taken once it is written out
    struct statvfs fs {};
    statvfs(dir.c_str(), &fs);
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  };
  const std::string block(size_t{1} << 20, 'x');
  for (int64_t at = 0, piece = int64_t{1} << 20; piece >= 4096;) {
    const int64_t n = std::min(piece, (freeroom() - (kb << 10)) / 4096 * 4096);
    if (n <= 0) break;
    // A file system that reserves nothing ahead (ext2): the filler is written.
    ssize_t put = fallocate(fd, 0, at, n) == 0 ? n : pwrite(fd, block.data(), n, at);
    if (put < 0) put = 0;
    at += put;
    if (put < n) piece /= 2;
  }
  close(fd);
  const int64_t left = freeroom();
  ASSERT_TRUE(left > (kb << 9) && left <= (kb << 10) + (64 << 10)) << left << " bytes free";
}

// A save on a nearly full disk that cannot hold its new content, though that is no longer than
// the file: on btrfs, where every write over the file takes new room, and on btrfs under
// overlayfs (which shows a magic number of its own); on ext2, over a file whose blocks lie past
// the new length (freed only by the cut at the end), and there by the root of a user namespace,
// to whom the blocks ext2 keeps for root are not granted; on ext4, whose reservation is refused
// where only those blocks have the room.
struct NearlyFull {
  std::string name;
  std::string type;     // the file system ("overlay": overlayfs, its upper layer on btrfs)
  std::string target;
  std::string before;   // the script that makes the file first (as root); "" for the sparse file
  std::string script;   // the save
  std::vector<std::string> options;
  int refused;          // its exit code
  int64_t freekb;       // the room left free
  bool inplace = true;  // a save through a copy, written in place (user 1000 in a folder of
                        // root's); else an edit that writes the file itself
  bool nsroot = false;  // user 1000 as the root of a user namespace of its own
  int reservepct = 0;   // the blocks ext2 keeps for root, per cent
  // What the refusal says: where only the blocks kept for root have the room, they are named.
  std::string why = "No space left on device";
};

// The reason of a save refused where only the blocks the file system keeps for root have room.
const char kReserved[] = "the room it needs is only in the blocks the file system reserves for root";

// Refused before the file changes ("No space left on device", or the blocks kept for root named),
// the file byte for byte as it was and nothing left beside it or in the temporary folder; with
// room, the same save is made.
TEST(SaveOnANearlyFullDisk, RefusedWithTheFileWhole) {
  if (!canrunas()) GTEST_SKIP() << "needs root (to mount a file system) and setpriv";
  const std::string bmp = "OFN \"o.bmp\"\nBS\n";
  const std::string frame = "S 320,240\nBC 10,$x,$y\nOFN \"m.avi\"\nBS\n";
  const NearlyFull cases[] = {
      {"BS of the same size", "btrfs", "o.bmp", "S 400,300\nBC 10,$x,$y\n" + bmp,
       "S 400,300\nBC 200,$y,$x\n" + bmp, {}, 4, 100},
      // A slot of one colour is saved in one bit a pixel.
      {"MIS shorter", "btrfs", "o.bmp", "MCP 1 2000,1600 40,60,200 255\nMIS 1 \"o.bmp\"\nVQ\n",
       "MCP 1 2000,1500 250,10,20 255\nMIS 1 \"o.bmp\"\nVQ\n", {}, 2, 100},
      {"SUVZ of the same size", "btrfs", "d.txt", "$5=3\nSUVZ 0,9999 \"d.txt\"\n",
       "$5=4\nSUVZ 0,9999 \"d.txt\"\n", {}, 4, 40},
      {"a movie's frame appended", "btrfs", "m.avi", frame,
       "MCP 1 320,240 40,60,200 255\nMIS 1 \"m.avi;FR1\"\nVQ\n", {"-F0", "-T0"}, 2, 100, false},
      {"BS over a hole, its data past the new length", "ext2", "o.bmp", "",
       "S 400,300\nBC 200,$y,$x\n" + bmp, {}, 4, 100},
      {"BS of the same size", "overlay", "o.bmp", "S 400,300\nBC 10,$x,$y\n" + bmp,
       "S 400,300\nBC 200,$y,$x\n" + bmp, {}, 4, 100},
      // Room enough with the blocks kept for root, which the kernel keeps from this root, and
      // from user 1000.
      {"BS over a hole by the root of a user namespace", "ext2", "o.bmp", "",
       "S 400,300\nBC 200,$y,$x\n" + bmp, {}, 4, 100, true, true, 10, kReserved},
      {"BS over a hole, room only in root's reserve", "ext2", "o.bmp", "",
       "S 400,300\nBC 200,$y,$x\n" + bmp, {}, 4, 100, true, false, 10, kReserved},
      // ext4 reserves the room, and its refusal names the reserve as the check of ext2 does.
      {"BS over a hole, room only in root's reserve", "ext4", "o.bmp", "",
       "S 400,300\nBC 200,$y,$x\n" + bmp, {}, 4, 100, true, false, 10, kReserved},
  };
  // A row whose file system cannot be made here is left out; the others still run.
  std::string skipped;
  for (const NearlyFull& c : cases) {
    SCOPED_TRACE(c.name + " on " + c.type);
    ScratchDir dir, images, tmp, below;
    const bool overlay = c.type == "overlay";
    const std::string type = overlay ? "btrfs" : c.type;
    const LoopDisk disk(type, overlay ? below.path() : dir.path(), images.file("disk.img"),
                        type == "btrfs" ? 120 << 10 : 4096, c.reservepct);
    std::optional<Overlay> over;
    if (disk.why().empty() && overlay) over.emplace(dir.path(), below.path());
    const std::string why = !disk.why().empty() ? disk.why() : over ? over->why() : "";
    if (!why.empty()) {
      skipped += c.name + " on " + c.type + ": " + why + "\n";
      continue;
    }
    if (c.nsroot) {
      RunOptions o;
      o.cwd = dir.path();
      std::vector<std::string> args = {"--reuid=1000", "--regid=1000", "--clear-groups"};
      args.insert(args.end(), kNamespaceRoot.begin(), kNamespaceRoot.end());
      args.push_back("/usr/bin/true");
      if (e2erun(kSetpriv, args, o).exitcode != 0) {
        skipped += c.name + ": a user cannot make a user namespace here (unshare)\n";
        continue;
      }
    }
    ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
    const std::string file = dir.file(c.target);
    std::vector<std::string> args = c.options;
    args.push_back("a.txt");
    if (c.before.empty()) {
      // 512 KB of data past the first megabyte, a hole before it.
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const std::string data(size_t{512} << 10, 'd');
      ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t{1} << 20),
                static_cast<ssize_t>(data.size()));
      close(fd);
    } else {
      dir.write("a.txt", c.before);
      ASSERT_EQ(lumivane(dir, args).exitcode, 0) << "the file made";
    }
    dir.write("a.txt", c.script);
    if (c.inplace) makeinplace(dir, c.target);
    leavefree(dir.path(), c.freekb);
    const std::string old = readbytes(file);
    const auto beside = others(dir.path(), {c.target, "filler"});
    const Writer w{c.name, c.target, Whole::Bytes, c.refused, false, {}, c.options};
    RunResult r = c.inplace ? runinplace(w, dir, tmp.path(), {}, c.nsroot) : lumivane(dir, args);
    EXPECT_EQ(r.exitcode, c.refused) << r.err;
    EXPECT_NE(r.err.find("Cannot save " + c.target + ": " + c.why), std::string::npos) << r.err;
    EXPECT_TRUE(readbytes(file) == old) << "the file byte for byte as it was";
    EXPECT_EQ(others(dir.path(), {c.target, "filler"}), beside) << "nothing left beside the file";
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing left in the temporary folder";
    ASSERT_TRUE(fs::remove(dir.file("filler")));
    r = c.inplace ? runinplace(w, dir, tmp.path(), {}, c.nsroot) : lumivane(dir, args);
    EXPECT_EQ(r.exitcode, 0) << "with room\n" << r.err;
    EXPECT_FALSE(readbytes(file) == old) << "with room, the file is new";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A system crash soon after saves that replaced files, on XFS, which writes a file's data out
// well after a rename that put it in place: each writer's save over its file, then another
// program's fsync (which writes the log out, the renames in it), then the crash. Every file holds
// its old content or the new one, never an empty or partial file. The writers that edit a movie
// or append to a text write into the file itself, with nothing to rename, and are left out.
TEST(SaveThroughASystemCrash, EveryReplacedFileIsOldOrNew) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts a file system and shuts it down";
  if (access("/usr/sbin/xfs_io", X_OK) != 0 || access("/usr/bin/dd", X_OK) != 0)
    GTEST_SKIP() << "xfs_io (xfsprogs) or dd (coreutils) is not installed";
  ScratchDir dir, images;
  LoopDisk disk("xfs", dir.path(), images.file("xfs.img"), 320 << 10);
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  struct Saved {
    Writer w;
    std::string folder, old, now;
  };
  std::vector<Saved> saved;
  for (const Writer& w : writers()) {
    if (w.whole == Whole::Movie || w.whole == Whole::Appended) continue;
    // Each writer in a folder of its own on the disk, as its setup leaves it.
    ScratchDir setup;
    w.setup(setup);
    const std::string folder = dir.file(w.name);
    fs::copy(setup.path(), folder, fs::copy_options::recursive);
    saved.push_back({w, folder, readbytes(folder + "/" + w.target), ""});
  }
  sync();
  for (Saved& s : saved) {
    RunOptions o;
    o.cwd = s.folder;
    o.env = {"LC_ALL=C"};
    std::vector<std::string> args = s.w.options;
    args.push_back("a.txt");
    const RunResult r = e2erun(e2eprogram("lumivane"), args, o);
    EXPECT_EQ(r.exitcode, 0) << s.w.name << "\n" << r.err;
    s.now = readbytes(s.folder + "/" + s.w.target);
    EXPECT_NE(s.now, s.old) << s.w.name << ": the save made";
  }
  const RunResult other = e2erun(
      "/usr/bin/dd", {"if=/dev/zero", "of=" + dir.file("other"), "bs=4096", "count=1", "conv=fsync"});
  ASSERT_EQ(other.exitcode, 0) << other.err;
  const std::string why = disk.crash();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Saved& s : saved) {
    const std::string after = readbytes(s.folder + "/" + s.w.target);
    EXPECT_TRUE(after == s.now || after == s.old)
        << s.w.name << ": " << after.size() << " bytes after the crash, neither the "
        << s.old.size() << " of the old content nor the " << s.now.size() << " of the new";
  }
}

// Another user's 32 files under the names the copies of this file once had in the temporary
// folder (two of them links to a file of the user's): every save written in place is still made,
// and their files and the file the links name stay as they were.
TEST_P(SaveTable, InPlaceWithAnotherUsersFilesInTheTemporaryFolder) {
  if (!canrunas()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::string after = this->after({"a.txt"});
  ScratchDir dir, tmp, home;
  w().setup(dir);
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  const std::string mine = home.write("mine.txt", "the user's own");
  ASSERT_EQ(chown(mine.c_str(), 1000, 1000), 0);
  for (int n = 0; n < 32; ++n) {
    char name[300];
    std::snprintf(name, sizeof name, ".%s.lumsave-%02d", w().target.c_str(), n);
    if (n == 3 || n == 17) {
      ASSERT_EQ(symlink(mine.c_str(), tmp.file(name).c_str()), 0);
      ASSERT_EQ(lchown(tmp.file(name).c_str(), 1002, 1002), 0);
    } else {
      ASSERT_EQ(chown(tmp.write(name, "another user's").c_str(), 1002, 1002), 0);
    }
  }
  makeinplace(dir, w().target);
  const auto planted = others(tmp.path(), {});
  const RunResult r = runinplace(w(), dir, tmp.path());
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_TRUE(content(dir) == after) << "the new content";
  EXPECT_EQ(others(tmp.path(), {}), planted) << "the other user's files kept";
  EXPECT_EQ(readbytes(mine), "the user's own");
  EXPECT_EQ(statof(mine).st_uid, 1000u);
}

// A temporary folder that cannot be used (missing; read-only for the user; full, a small tmpfs):
// a save written in place is refused with a reason that names the folder, and the file stays as
// it was. A save made beside its file does not need the folder. The text channels write their
// file directly.
TEST_P(SaveTable, InPlaceWithABrokenTemporaryFolder) {
  if (!canrunas()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::string after = this->after({"a.txt"});
  const bool direct = w().whole == Whole::Text || w().whole == Whole::Appended;
  enum Broken { Missing, ReadOnly, Full };
  const std::pair<Broken, std::string> cases[] = {{Missing, "No such file or directory"},
                                                  {ReadOnly, "Permission denied"},
                                                  {Full, "No space left on device"}};
  for (const auto& [broken, reason] : cases) {
    SCOPED_TRACE(reason);
    const bool full = broken == Full;
    ScratchDir dir, tmp;
    w().setup(dir);
    const std::string tmpdir = broken == Missing ? tmp.file("gone") : tmp.path();
    // Read-only for the user (root's own folder).
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    std::unique_ptr<SmallDisk> disk;
    if (full) {
      disk = std::make_unique<SmallDisk>(tmp.path(), 64);
      if (!disk->ok()) continue;
      ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
      disk->fill();
    }
    makeinplace(dir, w().target);
    const std::string old = readbytes(dir.file(w().target));
    const auto beside = others(dir.path(), {w().target});
    const RunResult r = runinplace(w(), dir, tmpdir);
    if (direct || (w().whole == Whole::Movie && r.exitcode == 0)) {
      // Written directly (a movie edit may append in place): no copy needed.
      EXPECT_EQ(r.exitcode, 0) << r.err;
      EXPECT_TRUE(content(dir) == after) << "the new content";
    } else {
      EXPECT_EQ(r.exitcode, full ? w().full : w().refused) << r.err;
      const std::string why = "Cannot save " + w().target + ": the temporary folder " + tmpdir +
                              " cannot hold its copy (" + reason + ")";
      EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
      EXPECT_TRUE(readbytes(dir.file(w().target)) == old) << "the file as it was";
    }
    EXPECT_EQ(others(dir.path(), {w().target}), beside) << "nothing left beside the file";
  }
  ScratchDir dir;
  w().setup(dir);
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C", "TMPDIR=" + dir.file("gone")};
  std::vector<std::string> args = argsof("a.txt");
  const RunResult r = e2erun(e2eprogram("lumivane"), args, o);
  EXPECT_EQ(r.exitcode, 0) << "a save beside its file\n" << r.err;
  EXPECT_TRUE(content(dir) == after) << "a save beside its file";
}

// Killed (SIGKILL, strace's fault injection) as it enters each kind of call that writes the file
// in place, a save written in place leaves nothing in the temporary folder: its copy there has
// no name.
TEST_P(SaveTable, AKilledSaveInPlaceLeavesNothingInTheTemporaryFolder) {
  if (!canrunas()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  RunOptions probe;
  if (const std::string why = e2etraced(probe); !why.empty()) GTEST_SKIP() << why;
  int killed = 0;
  for (const char* call : {"fallocate", "pwrite64", "ftruncate"}) {
    SCOPED_TRACE(std::string("killed entering ") + call);
    ScratchDir dir, tmp;
    w().setup(dir);
    ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
    makeinplace(dir, w().target);
    const RunResult r = runinplace(
        w(), dir, tmp.path(),
        {"-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
         std::string("inject=") + call + ":signal=KILL:when=1"});
    if (r.exitcode == 128 + SIGKILL) ++killed;
    EXPECT_TRUE(r.exitcode == 0 || r.exitcode == 128 + SIGKILL) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing left in the temporary folder";
  }
  if (w().whole == Whole::Bytes) {
    EXPECT_GT(killed, 0) << "the save was killed as it wrote the file";
  }
}

// The calls that write a file, and those that put its data on the disk, as strace names them.
const char kWriteOrSync[] =
    "trace=write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,copy_file_range,sendfile,"
    "fdatasync,fsync";

// Why a traced save in place of this writer cannot run here ("" when it can): a text has no copy
// to put in place, and the run as another user under strace needs root, setpriv and strace.
std::string inplacetraceskip(const Writer& w) {
  if (w.whole == Whole::Text || w.whole == Whole::Appended) return "a text is written directly";
  if (!canrunas()) return "needs root and setpriv to run as another user";
  RunOptions probe;
  return e2etraced(probe);
}

// A save written in place counts as done only once the new data is on the disk: after the last
// call that writes the file (strace shows a descriptor's path with -y) comes a sync of it, before
// the program ends. A text is written straight into its file, as a shell's redirection writes
// it, with no copy to put in place.
TEST_P(SaveTable, InPlaceOnTheDiskBeforeTheEnd) {
  if (const std::string why = inplacetraceskip(w()); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir, tmp, logs;
  w().setup(dir);
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  makeinplace(dir, w().target);
  const std::string log = logs.file("trace.log");
  const RunResult r =
      runinplace(w(), dir, tmp.path(), {"-f", "-qq", "-y", "-o", log, "-e", kWriteOrSync});
  ASSERT_EQ(r.exitcode, 0) << r.err;
  const std::string file = "<" + fs::canonical(dir.file(w().target)).string() + ">";
  std::ifstream in(log);
  int n = 0, lastwrite = -1, lastsync = -1;
  std::string lastcall;
  for (std::string line; std::getline(in, line); ++n) {
    // "PID call(fd<path>, ..." (a call another thread cut in two resumes without the path).
    const size_t paren = line.find('(');
    const size_t blank = paren == std::string::npos ? paren : line.rfind(' ', paren);
    if (blank == std::string::npos || line.find(file) == std::string::npos) continue;
    const std::string call = line.substr(blank + 1, paren - blank - 1);
    if (call == "fdatasync" || call == "fsync") {
      lastsync = n;
    } else {
      lastwrite = n;
      lastcall = call;
    }
  }
  ASSERT_GE(lastwrite, 0) << "the file was written";
  EXPECT_GT(lastsync, lastwrite) << "no sync of the file after its last " << lastcall;
}

// A sync of the file written in place that fails (strace's fault injection: EIO) fails the save,
// with the reason, as a failed write does.
TEST_P(SaveTable, InPlaceAFailedSyncIsAFailedSave) {
  if (const std::string why = inplacetraceskip(w()); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir, tmp;
  w().setup(dir);
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  makeinplace(dir, w().target);
  const RunResult r =
      runinplace(w(), dir, tmp.path(),
                 {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync,fsync", "-e",
                  "inject=fdatasync,fsync:error=EIO"});
  EXPECT_TRUE(r.exitcode == w().refused || r.exitcode == w().full) << r.exitcode << "\n" << r.err;
  EXPECT_NE(r.err.find("Cannot save " + w().target + ": Input/output error"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing left in the temporary folder";
}

// A song playing (its threads are where the kernel hands a signal the saving thread holds back),
// the save is made by user 1000 in a folder that user may not write (so that a picture is written
// over the file in place), and SIGTERM comes while strace holds the middle one of the calls that
// write the file (in its last edit, where a run makes more than one): the program ends by the
// signal, the file is whole (the old one or the new; a text file: whole lines) and nothing is left
// beside it or in the temporary folder.
TEST_P(SaveTable, ASongPlayingDuringATerminatingSignal) {
  using namespace songsignal;
  if (const std::string why = cannotrun(); !why.empty()) GTEST_SKIP() << why;
  std::vector<std::string> args = w().options;
  args.insert(args.end(), {"song.txt", "a.txt"});
  auto prepare = [&](const ScratchDir& dir) {
    writesong(dir);
    w().setup(dir);
  };
  std::string after;
  {
    ScratchDir dir;
    const Elsewhere e;
    prepare(dir);
    const RunResult r = e2erun(e2eprogram("lumivane"), args, songrun(dir, e));
    ASSERT_EQ(r.exitcode, 0) << r.err;
    after = content(dir);
  }
  std::vector<Call> calls;
  {
    ScratchDir dir;
    const Elsewhere e;
    prepare(dir);
    readonlyfolder(dir, w().target);
    calls = writesof(songrun(dir, e), userprefix(e), args, dir.file(w().target));
  }
  ASSERT_FALSE(calls.empty()) << "no call writes the file";
  calls = lastedit(calls);
  const Call at = calls[calls.size() / 2];
  SCOPED_TRACE("held entering " + at.name + " #" + std::to_string(at.n) + " of " +
               std::to_string(calls.size()) + " calls");
  ScratchDir dir;
  const Elsewhere e;
  prepare(dir);
  readonlyfolder(dir, w().target);
  const std::string old = content(dir);
  const auto beside = others(dir.path(), {w().target});
  const Held h = runheld(songrun(dir, e), userprefix(e), args, dir.file(w().target), at, SIGTERM);
  EXPECT_TRUE(h.sent) << "the call was never reached";
  EXPECT_EQ(h.r.exitcode, 128 + SIGTERM) << h.r.err;
  expectwhole(w().whole, content(dir), old, after);
  EXPECT_EQ(others(dir.path(), {w().target}), beside) << "nothing left beside the file";
  EXPECT_TRUE(names(e.tmp).empty()) << "nothing left in the temporary folder";
  EXPECT_TRUE(e.songplayed()) << "the song played";
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, SaveTable, testing::ValuesIn(writers()), nameof);

}  // namespace
