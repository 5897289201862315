// Media playback for the display-list players: sound files, CD audio and movies, one device
// open at a time, with a notification when a play ends.
//
// mciplay picks the device by the file's extension: sound files (WAV, MP3 and what else the
// mixer decodes) play on the mixer's stream, CD tracks come from the drive or disc image named
// by LUMIVANE_CD_DEVICE, and movies play in a child rectangle of the display window with their
// sound on the stream. The end of a play is noticed by mcipump, which the window's event pump
// calls on the main thread: it sets the done flag, puts key 32 when the end key is asked for,
// and prints the notification line. Scripts read the flags ($me, $mef, $mlst) and the CD's
// state ($cde, $cdpt, $cdtn, $cdtt, $cdtr) through the getters here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound/sound_flags.h"  // the done, failed and no-end flags ($me, $mef, $mlst) and their getters

// Devices an MCI play opens.
enum class MciDevice : uint8_t { None, Midi, Wave, CdAudio, Movie };

// Status items of mcigetstatus (the values scripts were written against).
constexpr int32_t kMciStatusLength = 1;
constexpr int32_t kMciStatusPosition = 2;
constexpr int32_t kMciStatusTracks = 3;
constexpr int32_t kMciStatusMediaPresent = 5;
constexpr int32_t kMciStatusCurrentTrack = 8;
constexpr int32_t kMciTrackFlag = 0x10;  // flags: the track argument names the track asked about
constexpr int32_t kMciRepeatFlag = 8;    // mciplay flags: play again at the end (movies only)
constexpr int32_t kMciNotOpen = -101;    // status queries without an open device

// Error codes of the devices (mciprinterror turns them into text).
enum : int32_t {
  kMciErrNone = 0,
  kMciErrNoAudio = 1,       // no sound output device
  kMciErrCannotDecode = 2,  // the file is not a sound this program can decode
  kMciErrNoDrive = 3,       // no CD drive or disc image at the given name
  kMciErrNoTrack = 4,       // the disc has no such track
  kMciErrNotOpen = 5,       // the device of the query is closed
  kMciErrNoMedia = 6,       // no disc in the drive
  kMciErrUnsupported = 7,   // the device does not report that item
  kMciErrNoMovie = 8,       // the movie cannot be opened
  kMciErrNoCodec = 9,       // the movie's picture codec is not available
  kMciErrNoWindow = 10,     // no display window to show the movie in
  kMciErrStart = 11,        // the play could not start
};
// The system's code for a window that cannot be made for want of a parent window.
constexpr int32_t kMciNoParentWindow = 1400;

// The done, failed and no-end flags are the shared playback flags (g_soundflags), which the
// script reads and writes too.
struct MciState {
  uint8_t MciOpen = 0;     // 0xFF while a device opened here is (or may be) open
  MciDevice MciDeviceId = MciDevice::None;    // device of the last sound or CD play
  MciDevice MovieDeviceId = MciDevice::None;  // device of the last movie
  bool DeviceOpen = false;   // the device of MciDeviceId is open
  bool MovieOpen = false;    // the movie device is open
  uint8_t MciEndKey = 0;     // 0xFF: a notification puts key 32
  int8_t MovieWindow = 0;    // -1 while the movie window exists
  int32_t MoviePos[2] = {};
  int32_t MovieBgColour[3] = {};
  bool StreamPlaying = false;  // a sound or CD play waits for its end
  bool MoviePlaying = false;   // a movie plays and waits for its end
  std::string ErrorDetail;     // what the platform said about the last failure
};
extern MciState g_mci;

int32_t mciplay(const char* file, int32_t unused, int32_t flags);
int32_t mcistopall();
// Stops every play and puts the player's record back as the program starts with it.
void mcireset();
int32_t mcisetmoviepos(int32_t x, int32_t y);
int32_t mcisetmoviebg(int32_t r, int32_t g, int32_t b);
int32_t mcisetendkey();
int32_t mciclearendkey();
int32_t mcigetstatus(int32_t item, int32_t flags, int32_t track);
int32_t mcigettracks();
int32_t mcigettrackpos(int32_t track);
int32_t mcigetpos();
int32_t mcigettrack();
int32_t mcigetmedia();
int32_t mciprinterror(int32_t code);

// Delivers what the devices did since the last call: the next movie picture into the movie
// window, and the notification of a play that ended. The window's event pump calls it.
void mcipump();

// Where a CD cue points on the disc, from its file name (extension cut off): a track number
// ("track05", "TR-3"), else a range of milliseconds ("30000-60000"). Only the base name is
// read, so a directory's digits never count.
struct MciCdRange {
  int32_t track = 0;  // 0: no track, the range applies
  int32_t start = 0;
  int32_t end = 0;    // 0: to the end of the disc
};
MciCdRange mcicdrange(const std::string& nameWithoutExt);
