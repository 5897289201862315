// JPEG file command: JPGFIR turns a JPEG file losslessly together with its EXIF thumbnail.
#include "executor/cmd_jpeg.h"

#include <string>

#include "executor/cmd_support.h"
#include "formats/jpeg/jpeg_rotate.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/path_helpers.h"
#include "platform/text_helpers.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/source_reader.h"

namespace {

constexpr int kSrcTextMax = 256;   // a source name of up to 255 characters
constexpr int kDestTextMax = 259;  // a destination name of up to 258 characters
constexpr int kExpandedMax = 258;  // the '%' expansion's limit

[[noreturn]] void jpgfirfail(const char* message, const std::string& arg = "") {
  conprintf(message, arg.c_str());
  errcmd(1);
}

// Reads a file text of at most len - 1 characters: '%' escapes expanded, '/' turned into '\'.
std::string jpgfirtext(int len, const char* toolong) {
  return cmdreadfiletext(len, kExpandedMax, toolong);
}

// The source is looked up in the script's folder only; it must exist.
std::string jpgfirlookup(std::string t) {
  std::string n, second;
  if (strgetfield(second, t, 1) == 0) {
    strgetfield(n, t, 0);
  } else {
    n = t;
  }
  if (!pathisabs(n)) {
    const CmdPlace place = cmdlookup(n, g_srcreader.ScriptDir, "");
    if (!place.found) {
      conprintf("\nCannot find src JPEG file (1) : %s", pathshown(n).c_str());
      cmdsaywhy(place.path);
      errcmd(1);
    }
    n = place.path;
    t = place.dir + t;
  }
  if (!cmdhasfile(n)) jpgfirfail("\nCannot find src JPG file (2) : %s", pathshown(n).c_str());
  return t;
}

}  // namespace

int cmdjpgfir() {
  conprintf("PGFIR ");
  const std::string src = jpgfirtext(kSrcTextMax, "\nCannot get src JPG file name (len. over).");
  float value = 0.0f;
  if (scrreadnumpct(&value, 100.0f) != 0) jpgfirfail("\nNo rotate angle assigned.");
  const int32_t angle = jpgfirsnapangle(value);
  // The destination is written: its name must expand whole.
  const std::string dest =
      cmdreadsavename(kDestTextMax, kExpandedMax, "\nCannot get dest JPG file name (len. over).");
  const std::string s = jpgfirlookup(src);
  if (jpgfir(s.c_str(), angle, dest.c_str(), jpgfirconfirm) != 0) errcmd(1);
  conprintf(" ");
  return 0;
}
