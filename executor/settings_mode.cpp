// Settings-file mode: the reduced statement loop that reads the settings file before every run.
#include "executor/settings_mode.h"

#include "engine/op_list.h"
#include "engine/render_levels.h"
#include "executor/cmd_colour_model.h"
#include "executor/cmd_control.h"
#include "executor/cmd_draw.h"
#include "executor/cmd_reader.h"
#include "executor/cmd_support.h"
#include "executor/cmd_vars.h"
#include "executor/run_frame.h"
#include "formats/spi/spi_host.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/lexer.h"
#include "script/source_reader.h"

namespace {

// Runs a size command; the image base follows the width when `always` or the width changed.
int sizecommand(void (*command)(), bool always) {
  const float before = g_run.OutputSizeX;
  command();
  if (cmdversion(2.5813) && (always || g_run.OutputSizeX != before))
    runlevel().ImageBase = g_run.OutputSizeX;
  return 0;
}

// SC and SCX: the image base follows the width only when a slot's size was taken.
int slotsize(void (*command)()) {
  const uint8_t given = g_run.SizeFromImage;
  g_run.SizeFromImage = 0;
  command();
  const bool fromslot = g_run.SizeFromImage != 0;
  g_run.SizeFromImage = static_cast<uint8_t>(given | g_run.SizeFromImage);
  if (fromslot && cmdversion(2.5813)) runlevel().ImageBase = g_run.OutputSizeX;
  return 0;
}

}  // namespace

int settingssc() { return slotsize(cmdsc); }
int settingsscx() { return slotsize(cmdscx); }

int settingsm() {
  cmdmsg(" ");
  cmdm();
  return 0;
}

int settingsr() {
  cmdr();
  // The settings file always turns the old way, and its angle may be followed by line ends.
  oplistsetlast(oprotateold);
  scrskipspace();
  return 0;
}

int settingssp() {
  cmdmsg("P ");
  const std::string name = cmdreadfiletext(256, 255);
  // A plug-in that does not load is no error here: the settings file is read before every
  // run, and a missing plug-in must not stop them all.
  spiload(name.c_str());
  errsetphase(0);
  cmdmsg(" ");
  return 0;
}

int settingsis() { return cmdisin(g_startup.ExeDir.c_str()); }

int settingsrs() { return sizecommand(cmdrs, true); }
int settingsse() { return sizecommand([] { cmdse(); }, true); }
int settingssf() { return sizecommand(cmdsf, true); }
int settingssfx() { return sizecommand(cmdsfx, true); }
int settingssl() { return sizecommand(cmdsl, false); }
int settingsslx() { return sizecommand(cmdslx, false); }

int settingsrun() {
  for (;;) {
    const int c1 = runstmtstart();
    if (c1 == -1) return 0;
    // Separators are not echoed here, unlike in the script.
    if (runisseparator(c1)) continue;
    keypoll();
    if (c1 == '/' && runskipslashcomment()) continue;
    conprintf("%c", c1);
    int rc = 0;
    if (c1 == '{' || c1 == '}') {
      cmdfail("\nNo level nesting available in VUDODO.INI.");
    } else if (c1 == '!') {
      cmdfail("\nAnimator file should be converted using LumAnim.exe.");
    } else if (c1 == '@' || c1 == 'Z') {
      rc = cmdrepeatend();
    } else if (c1 == '$') {
      rc = cmdassign();
    } else if (c1 >= 'A' && c1 <= 'Z') {
      rc = cmddispatchsettings(c1);
    } else if (c1 == '+' || c1 == '-' || c1 == '.' || (c1 >= '0' && c1 <= '9')) {
      cmdfail("\nUnexpected number description.");
    } else {
      errunknowncmd();
    }
    if (rc == kStmtEnd) return 0;
    if (rc != 0) return rc;
  }
}
