// File-change watch: the script watch polled while rendering and waiting, and the input check.
#include "engine/file_watch.h"

#include "formats/format_table.h"
#include "image/slot_table.h"
#include "movie/avi_scan.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"
#include "platform/ticks.h"

WatchState g_watch;
LUMI_STATE_RESET("g_watch", watchreset);

namespace {

constexpr uint32_t kPollIntervalMs = 300;  // keeps the per-row polls to a few look-ups a second

// A path of ';'-separated fields is looked up by its first field.
std::string watchfield0(const std::string& path) {
  std::string field0;
  if (strgetfield(field0, path, 0) != 0) return path;
  return field0;
}

// The stamp of the path, and its version where asked, reporting a missing file or a directory.
int32_t watchstamp(const std::string& path, FileVersion* version = nullptr) {
  int32_t s = pathgetstamp(watchfield0(path), version);
  if (s == -1) conprintf("Not found.\n");
  if (s == -2) conprintf("Directory.\n");
  return s;
}

// The stamp of the watched script. One that is not a plain file (a pipe, /dev/stdin) was read
// once and runs from that text, so what is written to it later is never read: its stamp stays
// still, or every write into the pipe would start the same text again, and a pipe still being
// written would rerun it on every poll.
int32_t scriptstamp(const std::string& path, FileVersion& version) {
  version = {};
  if (!osnotfile(watchfield0(path).c_str()).empty()) return 0;
  return watchstamp(path, &version);
}

}  // namespace

void watchreset() { g_watch = WatchState{}; }

int watchsetname(const char* path) {
  g_watch.Name = path;
  if (g_watch.Name.empty()) return 0;
  if (g_watch.Name == g_watch.PrevName) return 0;
  g_watch.PrevName = g_watch.Name;
  g_watch.ChangeCode |= 7;
  return g_watch.ChangeCode;
}

int watchstart() {
  g_watch.LastPoll = tickcount();
  g_watch.PrevName = g_watch.Name;
  g_watch.Stamp = g_watch.PrevStamp = scriptstamp(g_watch.Name, g_watch.Version);
  g_watch.ChangeCode = 0;
  return (g_watch.Stamp == -1 || g_watch.Stamp == -2) ? -1 : 0;
}

int watchpoll() {
  if (g_watch.ChangeCode != 0) return g_watch.ChangeCode;
  if (g_watch.Name.empty()) return 0;
  const uint32_t now = tickcount();
  // Unsigned difference: a tick counter that wrapped still measures the interval.
  if (now - g_watch.LastPoll < kPollIntervalMs) return 0;
  g_watch.LastPoll = now;
  g_watch.PrevStamp = g_watch.Stamp;
  const FileVersion was = g_watch.Version;
  g_watch.Stamp = scriptstamp(g_watch.Name, g_watch.Version);
  const bool changed = g_watch.Stamp != g_watch.PrevStamp || g_watch.Version != was;
  const int result = changed ? 2 : 0;
  g_watch.PrevName = g_watch.Name;
  g_watch.ChangeCode |= result;
  return g_watch.ChangeCode;
}

int watchchkinput(const char* path, int32_t counter) {
  const std::string p = path;
  if (p.empty()) return 0;
  int c = 0;
  if (p != g_watch.PrevInputPath) c = 5;
  const std::string field0 = watchfield0(p);
  // A movie input without fields names its frame by the counter: a new counter value below the
  // frame count of the movie scanned last is another frame to load.
  std::string ext;
  pathgetfileext(ext, p);
  const int32_t frames = g_aviscan.info.dwTotalFrames;
  if (formatismovie(ext) && p.find(';') == std::string::npos &&
      counter != g_watch.PrevInputCounter && frames != 0 && counter < frames)
    c = 6;
  int32_t stamp = g_watch.PrevInputStamp;
  FileVersion version = g_watch.PrevInputVersion;
  const int32_t size = pathgetsize(field0);
  if (size == 0) return 0;
  if (size == -1 || size == -2) {
    conprintf(size == -1 ? "Not found.\n" : "Directory.\n");
    c = size;
  } else {
    stamp = watchstamp(p, &version);
    if (stamp == -1 || stamp == -2) c = stamp;
  }
  const bool written = slottakezerodirty();
  if (c == 0) {
    if (stamp != g_watch.PrevInputStamp || version != g_watch.PrevInputVersion) {
      c = 2;
    } else if (written) {
      c = 1;
    }
  }
  g_watch.PrevInputPath = p;
  g_watch.PrevInputStamp = stamp;
  g_watch.PrevInputVersion = version;
  g_watch.PrevInputCounter = counter;
  return c;
}
