// Layered-image file command: RLI replaces one layer of a PSD file with a layer of another.
#include "executor/cmd_psd.h"

#include <string>

#include "executor/cmd_support.h"
#include "formats/psd/psd_layers.h"
#include "platform/console.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/text_helpers.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/source_reader.h"

namespace {

constexpr int kDestTextMax = 256;  // a destination name of up to 255 characters
constexpr int kSrcTextMax = 259;   // a source name of up to 258 characters
constexpr int kExpandedMax = 258;  // the '%' expansion's limit

[[noreturn]] void rlifail(const char* message, const std::string& arg) {
  conprintf(message, arg.c_str());
  errcmd(1);
}

// A relative name is looked for beside the script, then in the output folder; the file must
// exist. Returns the path it was found under, which the replacement then opens.
std::string rlilookup(const std::string& name) {
  std::string n = name;
  if (!pathisabs(n)) {
    const std::string& outdir = g_runloop.OutDir;
    const CmdPlace place = cmdlookup(n, g_srcreader.ScriptDir, outdir);
    if (!place.found && !outdir.empty()) {
      conprintf("\nCannot find PSD file (1) : %s", pathshown(n).c_str());
      cmdsaywhy(place.path);
      errcmd(1);
    }
    n = place.path;
  }
  if (!cmdhasfile(n)) rlifail("\nCannot find PSD file (2) : %s", pathshown(n).c_str());
  return n;
}

// A replacement that failed on what it read in a file says so on stderr, naming the file: the
// module's own lines go to the console only. (A file that could not be written has told why
// already.)
void rlireport(const std::string& dest, int destlayer, const std::string& src, int srclayer) {
  const PsdLayerWhy& why = psdlayerwhy();
  if (why.Text.empty()) return;
  conerroronly("Cannot replace layer " + std::to_string(destlayer) + " of " + pathshown(dest) +
               " with layer " + std::to_string(srclayer) + " of " + pathshown(src) + ": " +
               pathshown(why.Path) + ": " + why.Text + "\n");
}

}  // namespace

int cmdrli() {
  conprintf("LI ");
  std::string dest = cmdreadsavename(kDestTextMax, kExpandedMax);  // rewritten in place
  const int32_t destlayer = cmdreadint("\nNo layer number assigned.");
  std::string src =
      cmdreadfiletext(kSrcTextMax, kExpandedMax, "\nCannot get source PSD file name (len. over).");
  const int32_t srclayer = cmdreadint("\nNo layer number assigned.");
  auto report = [&](int step) {
    conprintf("%d:dest PSD (%d): %s \n", step, destlayer, dest.c_str());
    conprintf("%d:src  PSD (%d): %s \n", step, srclayer, src.c_str());
  };
  report(1);
  dest = rlilookup(dest);
  report(2);
  src = rlilookup(src);
  report(3);
  report(4);
  // The destination is read as it is and replaced only by a complete new file.
  const int rc =
      psdlayerreplace(dest.c_str(), dest.c_str(), destlayer, src.c_str(), srclayer, 0, 0);
  if (rc != 0) rlireport(dest, destlayer, src, srclayer);
  if (rc == RESULT_CANNOT_OPEN) rlifail("\nCannot find PSD file (3) : %s", pathshown(dest).c_str());
  if (rc != 0) errcmd(1);
  conprintf(" ");
  return 0;
}
