// Sound cue commands of the display list.
#include "executor/cmd_soundcue.h"

#include <cstdio>
#include <cstring>

#include "display/disp_list.h"
#include "executor/cmd_displist.h"
#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "formats/spi/spi_archive.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/float_convert.h"
#include "platform/path_helpers.h"
#include "platform/text_helpers.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/source_reader.h"

namespace {

constexpr int kNameRead = 255;      // the name as read: 254 bytes and its end
constexpr int kNameExpanded = 255;  // after the '%' escapes: 254 bytes
constexpr int32_t kVolumeMax = 127;

// The step number in the message tells which stage of the lookup missed; errcmd ends the script,
// so this never returns.
[[noreturn]] void notfound(int step, const std::string& name) {
  conprintf("\nCannot find sound file (%d) : %s", step, name.c_str());
  errcmd(1);
}

// Finds the cued file: the path the cue plays and its device code.
std::string findsound(const std::string& text, int* device) {
  // Only the text before the first ';' names a file on disk; the fields after it travel with the
  // spec to the archive resolve.
  const std::string first = cmdfirstfield(text);
  std::string ext;
  pathgetfileext(ext, first);
  // A CD track names a place on the disc, not a file: it is not searched.
  if (strcmphead(ext, ".CDA") == 0) {
    *device = cmdsounddevice(first);
    return first;
  }
  std::string path = first;
  std::string dirprefix;
  // A relative name is tried in the output directory, then the script's. With no script directory
  // a miss is not reported here: place then holds the output-directory path, which fails at step
  // 2.
  if (!cmdgivenabsolute(first)) {
    const CmdPlace place = cmdlookup(first, g_runloop.OutDir, g_srcreader.ScriptDir, cmdhasfile);
    if (!place.found && !g_srcreader.ScriptDir.empty()) notfound(1, first);
    dirprefix = place.dir;
    path = place.path;
  }
  if (!cmdhasfile(path)) notfound(2, path);
  // The directory that held the first field is prefixed to the whole text, so any archive fields
  // keep their place after it.
  const std::string spec = dirprefix + text;
  const std::string result = cmdsoundresolve(spec, spec);
  std::string found;
  // The device is judged from the file actually found on disk; when none is found, it is judged
  // from the resolved name.
  if (pathfindfile(found, result) != 0) found = result;
  *device = cmdsounddevice(found);
  return result;
}

// A play cue: the file found, the channel's device remembered, the entry appended. An empty
// name stops the channel instead.
int play(const char* echo, uint8_t playkind, uint8_t stopkind, int32_t* channel, bool repeat) {
  cmdmsg(echo);
  const std::string text = cmdreadfiletext(kNameRead, kNameExpanded);
  // An empty name adds a stop entry for the channel's remembered device and leaves that device
  // unchanged.
  if (text.empty()) {
    DisplayEntry& e = cmddispentry(stopkind);
    e.param = *channel;
    return 0;
  }
  int device = 0;
  const std::string path = findsound(text, &device);
  if (device == DISP_DEV_MIDI) g_runframe.MidiUsed = 255;
  *channel = device;
  DisplayEntry& e = cmddispentry(playkind);
  // snprintf cuts a path longer than the entry's text buffer.
  std::snprintf(e.text, sizeof e.text, "%s", path.c_str());
  // A repeating cue adds 1 to the device code, the same offset that the R stop cues pass as extra.
  e.param = device + (repeat ? 1 : 0);
  e.x1 = g_dispentry.DispPosX;
  e.y1 = g_dispentry.DispPosY;
  return 0;
}

// A cue without a file for the channel's last device.
int cue(const char* echo, uint8_t kind, int32_t device, int32_t extra = 0) {
  cmdmsg(echo);
  DisplayEntry& e = cmddispentry(kind);
  e.param = device + extra;
  return 0;
}

int volume(const char* echo, uint8_t kind, int32_t device) {
  cmdmsg(echo);
  // A '%' value is taken of 128, so 100% reads as 128 and is clamped to 127. Negative results
  // become 0.
  int32_t n = floattoint(static_cast<double>(cmdreadnumpct(128.0f)) + 0.5);
  if (n < 0) n = 0;
  if (n > kVolumeMax) n = kVolumeMax;
  DisplayEntry& e = cmddispentry(kind);
  e.size = n;
  e.param = device;
  return 0;
}

// These return references into the display-list state, so play writes the remembered device in
// place.
int32_t& maindev() { return g_displists.DispSoundDevice; }
int32_t& bgdev() { return g_displists.DispBgDevice; }

}  // namespace

// spiresolve code -1 prints step 3, and a success with an empty result prints step 4. Any other
// nonzero code ends the script without a message.
std::string cmdsoundresolve(const std::string& text, const std::string& shown) {
  std::string result;
  const int r = spiresolve(result, text.c_str(), 1, g_runloop.OutDir.c_str());
  if (r == -1) conprintf("\nCannot find sound file (3) : %s", pathshown(shown).c_str());
  else if (r == 0 && result.empty())
    conprintf("\nCannot find sound file (4) : %s", pathshown(shown).c_str());
  if (r != 0 || result.empty()) errcmd(1);
  return result;
}

int cmdsounddevice(const std::string& name) {
  std::string ext;
  pathgetfileext(ext, name);
  if (strcmphead(ext, ".MID") == 0) return DISP_DEV_MIDI;
  if (strcmphead(ext, ".CDA") == 0) return DISP_DEV_MCI;
  for (const char* e : {".AVI", ".MOV", ".MPE", ".MPG"}) {
    if (strcmphead(ext, e) == 0) return DISP_DEV_MOVIE;
  }
  return DISP_DEV_WAV;
}

// TPS and TPSR differ only in the repeat flag. The same holds for TPBS and TPBSR on the background
// channel.
int cmdtps() { return play("PS ", DISP_SOUNDPLAY, DISP_SOUNDSTOP, &maindev(), false); }
int cmdtpsr() { return play("PS ", DISP_SOUNDPLAY, DISP_SOUNDSTOP, &maindev(), true); }
int cmdtpss() { return cue("PSS", DISP_SOUNDSTOP, maindev()); }
int cmdtpssr() { return cue("PSS", DISP_SOUNDSTOP, maindev(), 1); }
int cmdtpsf() { return cue("PSF ", DISP_SOUNDFADE, maindev()); }
int cmdtpsv() { return volume("PSV ", DISP_SOUNDVOLUME, maindev()); }
// SFR and MFR both add an end-key entry for the main channel's device; TBSFR does the same for the
// background channel.
int cmdtsfr() { return cue("SFR ", DISP_ENDKEY, maindev()); }
int cmdtmfr() { return cue("MFR ", DISP_ENDKEY, maindev()); }
int cmdtpbs() { return play("PBS ", DISP_BGPLAY, DISP_BGSTOP, &bgdev(), false); }
int cmdtpbsr() { return play("PBS ", DISP_BGPLAY, DISP_BGSTOP, &bgdev(), true); }
int cmdtpbss() { return cue("PBSS ", DISP_BGSTOP, bgdev()); }
int cmdtpbssr() { return cue("PBSS ", DISP_BGSTOP, bgdev(), 1); }
int cmdtpbsf() { return cue("PBSF ", DISP_BGFADE, bgdev()); }
int cmdtpbsv() { return volume("PBSV ", DISP_BGVOLUME, bgdev()); }
int cmdtbsfr() { return cue("BSFR ", DISP_ENDKEY, bgdev()); }
