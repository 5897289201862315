// Media playback: sound files, CD audio and movies for the display-list players.
#include "display/mci_play.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/sound_source.h"
#include "display/win_main.h"
#include "movie/movie_decode.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/msgbox.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"
#include "sound/cd_drive.h"
#include "sound/mix_out.h"

MciState g_mci;
LUMI_STATE_RESET("g_mci", mcireset);

namespace {

constexpr int32_t kEndKey = 32;
constexpr size_t kCdNameExamined = 65;  // characters of a CD range name that are looked at
constexpr size_t kErrorTextMax = 255;
constexpr const char* kCdCaption = "CD check";
constexpr const char* kCdAskEn = "Insert CD, then press [OK].";
// The same request in Japanese (Shift-JIS).
constexpr const char* kCdAskJa =
    "\x82\x62\x82\x63\x82\xF0\x91\x7D\x93\xFC\x82\xB5\x82\xC4\x20\x5B\x82\x6E\x82\x6A\x5D\x20\x82\xF0\x89\x9F"
    "\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2";

// A play or a status request that failed: the failed flag, the console line, the error text
// with its detail (none for code 0), and the caller's result.
int32_t refuse(int32_t result, const std::string& line, int32_t code = 0, const std::string& detail = {}) {
  mcisetfailed(0xFF);
  g_mci.ErrorDetail = detail;
  conprintf("%s", line.c_str());
  mciprinterror(code);
  return result;
}

// Stops every device; closing also gives the movie its end (the window stays).
void stopall(bool close) {
  MciState& m = g_mci;
  mixstopstream();
  cdstop();
  m.StreamPlaying = false;
  if (m.MoviePlaying || m.MovieOpen) moviedecclose();
  m.MoviePlaying = false;
  if (close) {
    cdclose();
    m.DeviceOpen = false;
    m.MovieOpen = false;
  }
}

void destroymoviewindow() {
  g_win.ChildShown = false;
  g_win.ChildBuf.clear();
  g_win.ScreenDirty = true;
  g_mci.MovieWindow = 0;
}

// The notification of an ended play: the flags, the end key and the line that reports it.
void notify(const char* from) {
  mcisetdone(0xFF);
  if (g_mci.MciEndKey != 0) keyput(kEndKey);
  conprintf("MM Notify (%s) detected.\n", from);
}

// The CD device: opened, the disc asked for until it is there or the user gives up.
int32_t opencd() {
  MciState& m = g_mci;
  const char* env = std::getenv("LUMIVANE_CD_DEVICE");
  const std::string device = env != nullptr ? env : "";
  if (cdopen(device.c_str()) != 0) {
    std::string detail = device.empty() ? "(default drive)" : device;
    // Without the CD library no drive can be read: the loader says why.
    if (*cderror() != '\0') detail += std::string(": ") + cderror();
    return refuse(-4, "Cannot open sound device.\n", kMciErrNoDrive, detail);
  }
  m.MciDeviceId = MciDevice::CdAudio;
  m.DeviceOpen = true;
  m.MciOpen = 0xFF;
  while (!cdmediapresent()) {
    const char* ask = hostlanguage() == kLangJapanese ? kCdAskJa : kCdAskEn;
    // A question nobody can answer (no display, no terminal) counts as Cancel, as does any
    // answer but OK: the play must never wait for ever.
    if (msgbox(ask, kCdCaption, MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST) != IDOK) {
      mcisetdone(0xFF);
      mcisetfailed(0xFF);
      conprintf("CD not found: CD play aborted.\n");
      return -5;
    }
  }
  conprintf("CD found: OK.\n");
  mciclearflags();
  return 0;
}

int32_t playcd(const std::string& file) {
  MciState& m = g_mci;
  std::string name;
  pathcutfileext(name, file);
  MciCdRange r = mcicdrange(name);
  const int32_t rc = opencd();
  if (rc != 0) return rc;
  if (r.track != 0) {
    int32_t pos = 0;
    bool started = false;
    if (cdtrackpos(r.track, &pos) != 0) {
      refuse(0, "", kMciErrNoTrack);
      conprintf("(pos)\n");
      r.start = 0;
      r.end = 0;
    } else {
      started = true;
      r.start = pos;
      if (cdtrackpos(r.track + 1, &pos) != 0) {
        // The last track: the lead-out is no track, so the play runs to the end of the disc.
        mcisetnoend(0xFF);
        r.end = 0;
      } else {
        r.end = pos;
      }
    }
    char from[32] = "0";
    if (started) std::snprintf(from, sizeof from, "%ld", static_cast<long>(r.start));
    char to[32] = "";
    if (r.end != 0) std::snprintf(to, sizeof to, " to %ld", static_cast<long>(r.end));
    conprintf("(CD pos: from %s%s)\n", from, to);
  }
  const int prc = cdplay(r.start, r.end);
  if (prc != 0) {
    return refuse(-6, "Cannot start playing.\n", prc == -2 ? kMciErrNoAudio : kMciErrStart, prc == -2 ? mixerror() : "");
  }
  mcisetdone(0);
  m.StreamPlaying = true;
  m.MciOpen = 0xFF;
  return 0;
}

int32_t playsound(const std::string& file, MciDevice kind) {
  MciState& m = g_mci;
  const int32_t openfail = kind == MciDevice::Midi ? -2 : -3;
  if (mixopen() != 0) return refuse(openfail, "Cannot open sound device.\n", kMciErrNoAudio, mixerror());
  if (mixplaystream(soundsource(file), false) != 0) {
    return refuse(openfail, "Cannot open sound device.\n", kMciErrCannotDecode, mixerror());
  }
  m.MciDeviceId = kind;
  m.DeviceOpen = true;
  m.MciOpen = 0xFF;
  mciclearflags();
  m.StreamPlaying = true;
  return 0;
}

// The movie's feed: its sound, pulled on the mixer's thread.
int32_t moviefeed(void*, int16_t* out, int32_t frames) { return moviedecpullsound(out, frames); }

int32_t playmovie(const std::string& file, int32_t flags) {
  MciState& m = g_mci;
  std::string os;
  ospath(os, file);
  int32_t w = 0, h = 0;
  const int rc = moviedecopen(os.c_str(), &w, &h);
  if (rc != 0) {
    // Without the decoder's libraries no codec is available: the loader says why.
    const std::string detail = *moviedecerror() != '\0' ? file + ": " + moviedecerror() : file;
    return refuse(-1, "Cannot open AVI device.\n", rc == -2 ? kMciErrNoCodec : kMciErrNoMovie, detail);
  }
  m.MovieDeviceId = MciDevice::Movie;
  m.MovieOpen = true;
  m.MciOpen = 0xFF;
  conprintf("size x=%d y=%d\n", static_cast<int>(w), static_cast<int>(h));
  if (w == 0 || h == 0) return refuse(-1, "Cannot play this type of AVI file.\n");
  if (m.MovieWindow == 0) {
    if (wingetstate() == 0) {
      return refuse(-2, "Failed opening window for movie. ErrC=" + std::to_string(kMciNoParentWindow) + ".\n");
    }
    // The child rectangle at the movie's place, as large as the movie, in the background colour
    // until the first picture comes.
    g_win.ChildX = m.MoviePos[0];
    g_win.ChildY = m.MoviePos[1];
    g_win.ChildW = w;
    g_win.ChildH = h;
    g_win.ChildBuf.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
    for (size_t i = 0; i < g_win.ChildBuf.size(); i += 3) {
      for (int c = 0; c < 3; ++c) g_win.ChildBuf[i + static_cast<size_t>(c)] = static_cast<uint8_t>(m.MovieBgColour[c]);
    }
    g_win.ChildShown = true;
    g_win.ScreenDirty = true;
    m.MovieWindow = -1;
  }
  mciclearflags();
  // The sound goes to the mixer when there is a device; without one the pictures still play.
  int32_t rate = 0;
  if (moviedechassound() && mixopen() == 0) rate = kMixRate;
  if (moviedecstart((flags & kMciRepeatFlag) != 0, rate) != 0) return refuse(-4, "Cannot start play.\n", kMciErrStart);
  if (rate != 0) mixplayfeed(moviefeed, nullptr);
  m.MoviePlaying = true;
  conprintf("movie started.\n");
  return 0;
}

bool isdigit8(char c) { return c >= '0' && c <= '9'; }
bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies a picture of the movie into the child rectangle: a reused window keeps its own size,
// so the picture is clipped to it.
void showpicture(const std::vector<uint8_t>& rgb, int32_t w, int32_t h) {
  const int32_t cw = std::min(w, g_win.ChildW), ch = std::min(h, g_win.ChildH);
  for (int32_t y = 0; y < ch; ++y) {
    std::memcpy(&g_win.ChildBuf[static_cast<size_t>(y) * static_cast<size_t>(g_win.ChildW) * 3],
                &rgb[static_cast<size_t>(y) * static_cast<size_t>(w) * 3], static_cast<size_t>(cw) * 3);
  }
  g_win.ScreenDirty = true;
}

}  // namespace

MciCdRange mcicdrange(const std::string& nameWithoutExt) {
  std::string base;
  pathgetname(base, nameWithoutExt);
  MciCdRange r;
  const std::string& s = base;
  if (s.size() >= 2 && (s[0] == 'T' || s[0] == 't') && (s[1] == 'R' || s[1] == 'r')) {
    size_t i = 2;
    while (i < s.size() && (isletter(s[i]) || s[i] == '-' || s[i] == ' ')) ++i;
    int64_t track = 0;
    while (i < s.size() && isdigit8(s[i]) && track < 100000) track = track * 10 + (s[i++] - '0');
    r.track = static_cast<int32_t>(track);
    return r;
  }
  bool afterdash = false;
  int64_t start = 0, end = 0;
  const size_t n = std::min(s.size(), kCdNameExamined);
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '-' && !afterdash) {
      afterdash = true;
    } else if (isdigit8(c)) {
      int64_t& v = afterdash ? end : start;
      // Positions beyond any disc are kept from growing past 32 bits.
      if (v < 100000000) v = v * 10 + (c - '0');
    }
  }
  r.start = static_cast<int32_t>(start);
  r.end = static_cast<int32_t>(end);
  return r;
}

int32_t mciplay(const char* file, int32_t, int32_t flags) {
  MciState& m = g_mci;
  if (file == nullptr || file[0] == '\0') {
    stopall(false);
    return 0;
  }
  if (m.MciOpen != 0) {
    stopall(true);
    m.MciOpen = 0;
  }
  std::string ext;
  pathgetfileext(ext, file);
  // The extension is compared by its beginning, so ".MIDI" is MIDI and ".MPEG" a movie.
  MciDevice kind = MciDevice::None;
  if (strcmphead(ext, ".MID") == 0) kind = MciDevice::Midi;
  if (strcmphead(ext, ".WAV") == 0 || strcmphead(ext, ".MP3") == 0) kind = MciDevice::Wave;
  if (strcmphead(ext, ".CDA") == 0) kind = MciDevice::CdAudio;
  for (const char* e : {".AVI", ".WMV", ".MOV", ".MPE", ".MPG"}) {
    if (strcmphead(ext, e) == 0) kind = MciDevice::Movie;
  }
  switch (kind) {
    case MciDevice::Midi:
    case MciDevice::Wave: return playsound(file, kind);
    case MciDevice::CdAudio: return playcd(file);
    case MciDevice::Movie: return playmovie(file, flags);
    case MciDevice::None: break;
  }
  conprintf("Cannot play %s-type multimedai file.\n", ext.c_str());
  return -1;
}

int32_t mcistopall() {
  MciState& m = g_mci;
  if (m.MciOpen != 0) {
    stopall(true);
    if (m.MovieWindow != 0) destroymoviewindow();
  }
  m.MciOpen = 0;
  return 0;
}

void mcireset() {
  mcistopall();
  g_mci = MciState{};
}

int32_t mcisetmoviepos(int32_t x, int32_t y) {
  g_mci.MoviePos[0] = x;
  g_mci.MoviePos[1] = y;
  return 0;
}

int32_t mcisetmoviebg(int32_t r, int32_t g, int32_t b) {
  g_mci.MovieBgColour[0] = r;
  g_mci.MovieBgColour[1] = g;
  g_mci.MovieBgColour[2] = b;
  return 0;
}

int32_t mcisetendkey() {
  g_mci.MciEndKey = 0xFF;
  return 0;
}
int32_t mciclearendkey() {
  g_mci.MciEndKey = 0;
  return 0;
}


int32_t mcigetstatus(int32_t item, int32_t flags, int32_t track) {
  MciState& m = g_mci;
  if (m.MciOpen == 0) return kMciNotOpen;
  auto bad = [](int32_t code) { return refuse(-2, "Cannot get sound status.\n", code); };
  if (!m.DeviceOpen) return bad(kMciErrNotOpen);
  const bool cd = m.MciDeviceId == MciDevice::CdAudio;
  switch (item) {
    case kMciStatusMediaPresent: return cd ? (cdmediapresent() ? 1 : 0) : 1;
    case kMciStatusTracks: return cd ? cdtracks() : 1;
    case kMciStatusCurrentTrack: return cd ? cdcurrenttrack() : 1;
    case kMciStatusPosition:
      if (!cd) return bad(kMciErrUnsupported);
      if ((flags & kMciTrackFlag) != 0) {
        int32_t ms = 0;
        if (cdtrackpos(track, &ms) != 0) return bad(kMciErrNoTrack);
        return ms;
      }
      return cdposition();
    default: return bad(kMciErrUnsupported);
  }
}

int32_t mcigettracks() { return mcigetstatus(kMciStatusTracks, 0, 0); }
int32_t mcigettrackpos(int32_t track) { return mcigetstatus(kMciStatusPosition, kMciTrackFlag, track); }
int32_t mcigetpos() { return mcigetstatus(kMciStatusPosition, 0, 0); }
int32_t mcigettrack() { return mcigetstatus(kMciStatusCurrentTrack, 0, 0); }

int32_t mcigetmedia() {
  const int32_t v = mcigetstatus(kMciStatusMediaPresent, 0, 0);
  if (v == kMciNotOpen) return -1;
  return v == 1 ? 1 : 0;
}

int32_t mciprinterror(int32_t code) {
  if (code == 0) return 0;
  const std::string& d = g_mci.ErrorDetail;
  std::string text;
  switch (code) {
    case kMciErrNoAudio: text = "No sound output device can be used"; break;
    case kMciErrCannotDecode: text = "The file cannot be decoded as sound"; break;
    case kMciErrNoDrive: text = "No CD drive or disc image can be opened"; break;
    case kMciErrNoTrack: text = "The disc has no such track"; break;
    case kMciErrNotOpen: text = "The device is not open"; break;
    case kMciErrNoMedia: text = "No disc is in the drive"; break;
    case kMciErrUnsupported: text = "The device does not report this item"; break;
    case kMciErrNoMovie: text = "The movie file cannot be opened"; break;
    case kMciErrNoCodec: text = "The movie's codec is not available"; break;
    case kMciErrNoWindow: text = "There is no window to show the movie in"; break;
    case kMciErrStart: text = "The play cannot start"; break;
    default: text = "Unknown media error " + std::to_string(code); break;
  }
  if (!d.empty()) text += " (" + d + ")";
  text += ".";
  if (text.size() > kErrorTextMax) text.resize(kErrorTextMax);
  conprintf("\nMCI Error: %s\n", text.c_str());
  return 0;
}

void mcipump() {
  MciState& m = g_mci;
  if (m.StreamPlaying && mixtakeended()) {
    m.StreamPlaying = false;
    notify("sound");
  }
  if (!m.MoviePlaying) return;
  static std::vector<uint8_t> picture;
  // Pictures are taken even with nothing to show them in, so that the movie keeps its time.
  if (moviedectakeframe(picture) && m.MovieWindow != 0 && wingetstate() != 0) {
    int32_t w = 0, h = 0;
    moviedecsize(&w, &h);
    if (picture.size() == static_cast<size_t>(w) * static_cast<size_t>(h) * 3) showpicture(picture, w, h);
  }
  if (moviedecended()) {
    m.MoviePlaying = false;
    mixstopstream();
    notify("movie");
  }
}
