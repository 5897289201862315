// Window image save: the shown page into a BMP file or into the work planes for another saver.
#include "display/win_save.h"

#include <string>
#include <vector>

#include "display/win_draw.h"
#include "display/win_main.h"
#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/out_write.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/text_helpers.h"

namespace {

constexpr size_t kTitleKeep = 1024;

// Only ESC stops a window save; every other key pressed meanwhile is taken and dropped.
bool escpolled() {
  if (keypoll() == 0) return false;
  return keytake() == KEY_ESC;
}

// Keeps the window title and shows a status behind it; puts the kept title back when it ends.
class TitleStatus {
 public:
  explicit TitleStatus(const std::string& suffix) {
    char buf[kTitleKeep];
    wingettitle(buf, sizeof buf);
    kept_ = buf;
    winsettitle((kept_ + suffix).c_str());
  }
  ~TitleStatus() { winsettitle(kept_.c_str()); }
  TitleStatus(const TitleStatus&) = delete;
  TitleStatus& operator=(const TitleStatus&) = delete;

 private:
  std::string kept_;
};

}  // namespace

SaveResult outwinsaveplanes(const char* path, const SaveOptions& opt) {
  const std::string ext = outextension(path);
  if (!outplaneext(ext)) {
    conprintf("Unrecognized file type: %s.\n", ext.c_str());
    return SaveResult::failed(RESULT_UNKNOWN_TYPE);
  }
  const int32_t w = wingetwidth(), h = wingetheight();
  std::string shown = ext.size() > 1 ? ext.substr(1) : ext;
  TitleStatus status(" (saving to " + shown + "...)");
  if (const int rc = outplanesalloc(w, h); rc != 0) {
    if (rc != kPlanesRefused) conprintf("Memory allocation failed.\n");
    return SaveResult::failed(RESULT_NO_MEMORY);
  }
  bool stopped = false;
  for (int32_t y = 0; y < h; y++) {
    if (escpolled()) {
      stopped = true;
      break;
    }
    conprintf("\rbuffering left %5d lines  ", static_cast<int>(h - y));
    for (int32_t x = 0; x < w; x++) {
      uint8_t px[4] = {0, 0, 0, 255};  // a window pixel is opaque
      winreadpixel(px, x, y);
      outplanesput(x, y, px, 1);
    }
  }
  conprintf("\n");
  if (stopped) {
    outplanesfree();
    return SaveResult::stopped(KEY_ESC);
  }
  int rc = outsaveplanes(path, w, h, g_outplanes.R.get(), g_outplanes.G.get(), g_outplanes.B.get(),
                         g_outplanes.A.get(), 0, opt);
  outplanesfree();
  if (rc != RESULT_OK) return SaveResult::fromcodec(rc);
  conprintf("done.\n");
  return {};
}

SaveResult outwinsave(const char* path, const SaveOptions& opt) {
  const std::string ext = outextension(path);
  if (outplaneext(ext)) return outwinsaveplanes(path, opt);
  if (formatkindofext(ext) != ImgKind::Bmp) {
    conprintf("Unrecognized file type: %s.\n", ext.c_str());
    return SaveResult::failed(RESULT_UNKNOWN_TYPE);
  }
  const int32_t w = wingetwidth(), h = wingetheight();
  BmpLayout layout;
  bmplayout(layout, 40, 24, w, h, 0, 0, false);
  TitleStatus status(" (saving to BMP...)");
  WfSaveGuard file;
  if (file.open(path) != 0) return SaveResult::failed(RESULT_CANNOT_OPEN);
  WrSink out;
  int rc = bmpwriteheader(layout, nullptr, out);
  if (rc != RESULT_OK) return SaveResult::failed(rc == BMP_FILE_HEADER ? BMP_INFO_HEADER : rc);
  if (wfgetpos() != 54) conprintf("Assert fail : bmpstart!=fptr \n");
  std::vector<uint8_t> row(static_cast<size_t>(layout.RowStride), 0);
  bool stopped = false;
  for (int32_t y = h - 1; y >= 0; y--) {
    if (escpolled()) {
      conprintf("\nAborted.\n");
      stopped = true;
      break;
    }
    if (wfclosed()) return SaveResult::failed(RESULT_WRITE_FAILED);
    conprintf("\rLeft%5d lines  ", static_cast<int>(y));
    uint8_t* p = row.data();
    for (int32_t x = 0; x < w; x++) {
      uint8_t rgb[3];
      winreadpixel(rgb, x, y);
      *p++ = rgb[2];
      *p++ = rgb[1];
      *p++ = rgb[0];
    }
    out.write(row.data(), static_cast<int>(row.size()));
  }
  // A save stopped by ESC is given up; a file that failed anywhere, the last flush included,
  // is not reported as written.
  if (stopped) {
    conprintf("done.\n");
    return SaveResult::stopped(KEY_ESC);
  }
  const int closerc = file.commit();
  conprintf("done.\n");
  return closerc != 0 ? SaveResult::failed(RESULT_WRITE_FAILED) : SaveResult{};
}
