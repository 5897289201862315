// The reset of every module's state.
#include "app/reset_all.h"

#include "app/arg_pool.h"
#include "app/key_loop.h"
#include "app/movie_step.h"
#include "display/mci_play.h"
#include "display/win_main.h"
#include "engine/file_watch.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "engine/render_loops.h"
#include "engine/run_state.h"
#include "executor/cmd_displist.h"
#include "executor/cmd_draw.h"
#include "executor/cmd_mask.h"
#include "executor/run_frame.h"
#include "formats/bmp_format.h"
#include "formats/img_probe.h"
#include "formats/jpeg_options.h"
#include "formats/out_write.h"
#include "formats/psd_read.h"
#include "formats/spi_host.h"
#include "image/dither.h"
#include "image/flood_fill.h"
#include "image/output_gamma.h"
#include "image/resample.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/save_file.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/lexer.h"
#include "script/random_gen.h"
#include "script/script_state.h"
#include "script/slot_builtins.h"
#include "script/source_reader.h"
#include "script/var_snapshot.h"
#include "sound/sound_flags.h"
#include "text/font.h"

void resetprogramstate() {
  // platform
  channelsreset();
  keyreset();
  savefailedreset();
  // codecs and fonts
  imginforeset();
  bmpoutreset();
  jpgoptionsreset();
  outplanesfree();
  psdkeptreset();
  spifreeall();
  fontreset();
  soundflagsreset();
  // image
  slottablereset();
  ditherreset();
  gammareset();
  resamplereset();
  fillreset();
  // engine
  runstatereset();
  levelsreset();
  pixevalreset();
  renderloopreset();
  oplistreset();
  watchreset();
  // display
  winreset();
  mcireset();
  // the language
  srcreaderreset();
  lexerreset();
  scriptstatereset();
  varsnapshotreset();
  randomreset();
  errreportreset();
  slotcursorreset();
  driverstatereset();
  runframereset();
  cmddispreset();
  cmdmaskreset();
  drawstatereset();
  // the driver
  argreset();
  runpassreset();
  runmoviereset();
}
