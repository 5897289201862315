// CD audio through libcdio (opened with the first drive), played through the mixer's feed.
#include "sound/cd_drive.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dyn_lib.h"
#include "platform/state_reset.h"
#include "sound/mix_out.h"

namespace {

// libcdio's functions, with the types its headers declare, resolved when the first drive is
// opened: a run that plays no CD never loads libcdio.
struct CdioFns {
  decltype(::cdio_log_set_handler)* cdio_log_set_handler = nullptr;
  decltype(::cdio_open)* cdio_open = nullptr;
  decltype(::cdio_open_cue)* cdio_open_cue = nullptr;
  decltype(::cdio_destroy)* cdio_destroy = nullptr;
  decltype(::cdio_get_first_track_num)* cdio_get_first_track_num = nullptr;
  decltype(::cdio_get_num_tracks)* cdio_get_num_tracks = nullptr;
  decltype(::cdio_get_track_lsn)* cdio_get_track_lsn = nullptr;
  decltype(::cdio_get_disc_last_lsn)* cdio_get_disc_last_lsn = nullptr;
  decltype(::cdio_read_audio_sectors)* cdio_read_audio_sectors = nullptr;
};
CdioFns cd;

// libcdio's soname changes with its interface, which its headers do not say: the build takes it
// from the library it finds (LUMI_CDIO_SONAME).
DynGroup g_cdiolib{{
    {LUMI_CDIO_SONAME,
     {DYNFN(cd, cdio_log_set_handler), DYNFN(cd, cdio_open), DYNFN(cd, cdio_open_cue), DYNFN(cd, cdio_destroy),
      DYNFN(cd, cdio_get_first_track_num), DYNFN(cd, cdio_get_num_tracks), DYNFN(cd, cdio_get_track_lsn),
      DYNFN(cd, cdio_get_disc_last_lsn), DYNFN(cd, cdio_read_audio_sectors)}},
}};

constexpr int32_t kSectorsPerSecond = 75;
constexpr int32_t kLeadInSectors = 150;          // the two seconds before track 1
constexpr int32_t kFramesPerSector = 588;        // 2,352 bytes of 16-bit stereo samples
constexpr int32_t kReadSectors = 16;             // sectors read at once by the feed

struct CdState {
  CdIo_t* cdio = nullptr;
  std::vector<int32_t> tracks;  // start sector of each track, from the first track number on
  int32_t first = 1;
  int32_t leadout = 0;          // first sector after the disc's last track
  std::atomic<int32_t> sector{0};  // the feed's next sector
  int32_t end = 0;                  // sector where the play ends
  std::vector<int16_t> buffer;      // samples read ahead of the feed
  size_t bufferpos = 0;             // samples of buffer already given
  bool playing = false;
  bool empty = false;  // the drive is open but gave no disc
  std::string named;   // its name, to look again
};
CdState g_cd;
LUMI_STATE_KEPT("g_cd g_cdiolib cd",
                "the open drive and its feed on the mixer's thread; cdclose ends them");

// libcdio's own messages would land in the program's console output.
void quietlog(cdio_log_level_t, const char*) {}

void readtoc() {
  CdState& c = g_cd;
  c.tracks.clear();
  c.leadout = 0;
  const track_t first = cd.cdio_get_first_track_num(c.cdio);
  const track_t count = cd.cdio_get_num_tracks(c.cdio);
  if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) return;
  c.first = first;
  for (track_t t = first; t < first + count; ++t) {
    const lsn_t lsn = cd.cdio_get_track_lsn(c.cdio, t);
    if (lsn == CDIO_INVALID_LSN) break;
    c.tracks.push_back(lsn);
  }
  const lsn_t last = cd.cdio_get_disc_last_lsn(c.cdio);
  c.leadout = last == CDIO_INVALID_LSN ? (c.tracks.empty() ? 0 : c.tracks.back()) : last;
}

// The mixer's thread: sectors as samples until the end of the play or a sector that cannot be
// read.
int32_t cdfeed(void*, int16_t* out, int32_t frames) {
  CdState& c = g_cd;
  int32_t given = 0;
  while (given < frames) {
    if (c.bufferpos >= c.buffer.size()) {
      const int32_t at = c.sector.load();
      const int32_t n = std::min(kReadSectors, c.end - at);
      if (n <= 0) break;
      c.buffer.assign(static_cast<size_t>(n) * kFramesPerSector * 2, 0);
      if (cd.cdio_read_audio_sectors(c.cdio, c.buffer.data(), at, static_cast<uint32_t>(n)) != DRIVER_OP_SUCCESS) {
        c.buffer.clear();
        break;
      }
      c.bufferpos = 0;
      c.sector = at + n;
    }
    const size_t want = static_cast<size_t>(frames - given) * 2;
    const size_t take = std::min(want, c.buffer.size() - c.bufferpos);
    std::memcpy(out + static_cast<size_t>(given) * 2, c.buffer.data() + c.bufferpos, take * sizeof(int16_t));
    c.bufferpos += take;
    given += static_cast<int32_t>(take / 2);
  }
  return given;
}

bool endswithcue(const char* name) {
  const size_t n = std::strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".cue") == 0;
}

}  // namespace

int32_t cdmstosector(int32_t ms) {
  return static_cast<int32_t>(int64_t{ms} * kSectorsPerSecond / 1000) - kLeadInSectors;
}
int32_t cdsectortoms(int32_t sector) {
  return static_cast<int32_t>((int64_t{sector} + kLeadInSectors) * 1000 / kSectorsPerSecond);
}

int cdopen(const char* ospath) {
  cdclose();
  // Without libcdio no drive or disc image can be read: no drive, never an empty one.
  if (!dynopen(g_cdiolib)) return -1;
  cd.cdio_log_set_handler(quietlog);
  const bool named = ospath != nullptr && ospath[0] != '\0';
  if (named && endswithcue(ospath)) {
    g_cd.cdio = cd.cdio_open_cue(ospath);
  } else {
    g_cd.cdio = cd.cdio_open(named ? ospath : nullptr, DRIVER_DEVICE);
  }
  if (g_cd.cdio != nullptr) {
    readtoc();
    return 0;
  }
  // A drive that is there but gives no disc (an empty tray, an image sheet that describes
  // none) is open without a medium; only a name that does not exist is no drive.
  if (named && access(ospath, F_OK) == 0) {
    g_cd.named = ospath;
    g_cd.empty = true;
    return 0;
  }
  return -1;
}

void cdclose() {
  cdstop();
  if (g_cd.cdio != nullptr) cd.cdio_destroy(g_cd.cdio);
  g_cd.cdio = nullptr;
  g_cd.tracks.clear();
  g_cd.empty = false;
}

bool cdisopen() { return g_cd.cdio != nullptr || g_cd.empty; }

bool cdmediapresent() {
  if (g_cd.cdio == nullptr && g_cd.empty) {
    // The disc may have been put in since: look again.
    const std::string name = g_cd.named;
    cdopen(name.c_str());
  }
  if (g_cd.cdio == nullptr) return false;
  // A disc may have come or gone since the last look; while the feed reads the drive on the
  // mixer's thread the table stands (the drive's handle is not shared between threads).
  if (!g_cd.playing) readtoc();
  return !g_cd.tracks.empty();
}

int32_t cdtracks() { return static_cast<int32_t>(g_cd.tracks.size()); }

int cdtrackpos(int32_t track, int32_t* ms) {
  const int64_t i = int64_t{track} - g_cd.first;
  if (i < 0 || i >= static_cast<int64_t>(g_cd.tracks.size())) return -1;
  *ms = cdsectortoms(g_cd.tracks[static_cast<size_t>(i)]);
  return 0;
}

int32_t cdposition() { return cdsectortoms(g_cd.sector.load()); }

int32_t cdcurrenttrack() {
  const int32_t at = g_cd.sector.load();
  int32_t current = 0;
  for (size_t i = 0; i < g_cd.tracks.size(); ++i) {
    if (at >= g_cd.tracks[i] && at < g_cd.leadout) current = g_cd.first + static_cast<int32_t>(i);
  }
  return current;
}

int cdplay(int32_t from, int32_t to) {
  CdState& c = g_cd;
  if (c.cdio == nullptr || c.tracks.empty()) return -1;
  cdstop();
  int32_t start = cdmstosector(from);
  if (start < c.tracks.front()) start = c.tracks.front();
  int32_t end = to > 0 ? cdmstosector(to) : c.leadout;
  if (end > c.leadout) end = c.leadout;
  if (start >= c.leadout) return -1;
  c.sector = start;
  c.end = end;
  c.buffer.clear();
  c.bufferpos = 0;
  if (mixplayfeed(cdfeed, nullptr) != 0) return -2;
  c.playing = true;
  return 0;
}

void cdstop() {
  if (!g_cd.playing) return;
  mixstopstream();
  g_cd.playing = false;
}

const char* cderror() { return g_cdiolib.error.c_str(); }

void cdsetlib(const std::string& soname) { dynsetnames(g_cdiolib, {soname}); }
