// The movie step after a run: the output movie's frame rate is rewritten and its sound added,
// replaced or removed.
#include "app/movie_step.h"

#include <string>

#include "app/run_loop.h"
#include "executor/run_frame.h"
#include "formats/format_table.h"
#include "movie/avi_file.h"
#include "movie/avi_sound.h"
#include "movie/avi_write.h"
#include "platform/console.h"
#include "platform/path_helpers.h"
#include "platform/save_file.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"
#include "script/error_report.h"

namespace {

bool g_moviedone = false;
LUMI_STATE_RESET("g_moviedone", runmoviereset);

// The picture is already in the movie: a rate or sound that cannot be changed is said on the
// console, and the next step and the run go on; the movie is not what the script asked for, so
// the program ends as after a save that failed.
void moviefailed(const char* line) {
  conprintf("%s", line);
  savemarkfailed();
}

}  // namespace

void runmoviereset() { g_moviedone = false; }

void runmoviestep() {
  const RunFrame& f = g_runframe;
  if (!f.AviSoundReq || g_moviedone) return;
  g_moviedone = true;
  // With an output extension the movie is the output; without one, a movie input's sound is
  // changed while the rate goes to the output.
  std::string ratefile, soundfile;
  if (f.OutExtSet) {
    if (!formatismovie(f.OutExt)) return;
    ratefile = soundfile = f.OutName;
  } else {
    if (!formatismoviename(g_runloop.InputImagePath)) return;
    ratefile = f.OutName;
    soundfile = g_runloop.InputImagePath;
  }
  const int kept = g_errreport.RuntimeErrorKind;
  errsetphase(kErrKindAfterOutput);
  // Without an output extension the rate goes to the output name, which is then no movie: its
  // refusal ("Not AVI extension") is said, but no movie was asked to change there.
  if (avioutputfps(ratefile.c_str(), runsaveoptions()) != RESULT_OK) {
    if (formatismoviename(ratefile)) {
      moviefailed("Failed in renewing FPS in AVI.\n");
    } else {
      conprintf("Failed in renewing FPS in AVI.\n");
    }
  }
  std::string sound;
  if (strgetfield(sound, soundfile, 0) != 0) sound = soundfile;
  if (f.AviSoundFile.empty()) {
    conprintf("Deleting sound stream from AVI ...\n");
    if (avidelwav(sound.c_str()) != RESULT_OK) moviefailed("Failed in deleting sound stream from AVI.\n");
  } else {
    conprintf("Mixing sound to AVI ...\n");
    if (aviaddwav(sound.c_str(), f.AviSoundFile.c_str(), f.AviSoundReplace ? 1 : 0) != RESULT_OK)
      moviefailed("Failed in appending sound stream to AVI.\n");
  }
  errsetphase(kept);
}
