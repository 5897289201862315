// File sinks of the output stage: the BMP row writer and the keys that stop writing a file.
#include "app/file_sinks.h"

#include "app/out_monitor.h"

#include "display/win_events.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"

// The keys that stop writing a file: ESC, Q, q and Ctrl-Q. Other keys are taken and dropped.
bool outstopkey(int32_t& key) {
  int32_t k = keypoll() != 0 ? keytake() : KEY_NONE;
  // The console monitor build also takes a key typed into its window (the monitor, or a
  // display window open at the time), which replaces the console's.
  if (buildkind() == BuildKind::CLumView && wingetkey() != 0) k = wintakekey();
  if (k == KEY_ESC || k == 'Q' || k == 'q' || k == KEY_CTRLQ) {
    key = k;
    return true;
  }
  return false;
}

// The alpha companion of a BMP: pic.bmp gives pic_a.bmp.
std::string outcompanionname(const char* path) {
  std::string base, ext;
  pathcutext(base, path);
  pathgetext(ext, path);
  return base + "_a" + ext;
}

int outcompanionopen(SideFileWriter& side, const char* path, int32_t w, int32_t h, int32_t res1,
                     int32_t res2) {
  if (side.open(outcompanionname(path).c_str()) != 0) return -1;
  BmpLayout alayout;
  bmplayout(alayout, 40, 8, w, h < 0 ? -h : h, 256, 0, false);
  alayout.Height = h;
  alayout.Reserved1 = res1;
  alayout.Reserved2 = res2;
  uint8_t grey[256][4];
  for (int i = 0; i < 256; i++) {
    grey[i][0] = grey[i][1] = grey[i][2] = static_cast<uint8_t>(i);
    grey[i][3] = 0;
  }
  const int rc = bmpwriteheader(alayout, grey, side);
  return rc == 16 ? 11 : rc;
}

BmpSink::BmpSink(const BmpLayout& layout, WrSink& main, SideFileWriter& side, bool companion)
    : layout_(layout), main_(main), side_(side), companion_(companion),
      oldform_(bmpoldform32()), row_(static_cast<size_t>(layout.RowStride), 0),
      arow_(static_cast<size_t>((int64_t{layout.Width} + 3) & ~int64_t{3}), 0) {}

int32_t BmpSink::putrow(const RenderRow& row) {
  if (wfclosed() || (companion_ && side_.closed())) return -2;
  conprintf("\rLeft%5d lines  ", static_cast<int>(row.y));
  uint8_t* p = row_.data();
  const int32_t bits = layout_.BitCount;
  for (int32_t x = 0; x < row.count; x++) {
    const uint8_t* px = row.rgba + static_cast<size_t>(x) * 4;
    if (bits == 24) {
      *p++ = px[2];
      *p++ = px[1];
      *p++ = px[0];
      if (companion_) arow_[static_cast<size_t>(x)] = px[3];
    } else if (layout_.HeaderKind == 56) {
      *p++ = px[3];
      *p++ = px[2];
      *p++ = px[1];
      *p++ = px[0];
    } else if (oldform_ && layout_.HeaderKind == 108) {
      // The older 108-byte header's masks describe R, G, B, A.
      *p++ = px[0];
      *p++ = px[1];
      *p++ = px[2];
      *p++ = px[3];
    } else {
      // The 40-byte header has no masks: every reader takes its 32 bits as B, G, R, A, so
      // that order is written for every script version.
      *p++ = px[2];
      *p++ = px[1];
      *p++ = px[0];
      *p++ = px[3];
    }
  }
  main_.write(row_.data(), static_cast<int>(row_.size()));
  if (companion_) side_.write(arow_.data(), static_cast<int>(arow_.size()));
  return 0;
}

int32_t MonitorSink::putrow(const RenderRow& row) {
  const int32_t rc = inner_.putrow(row);
  if (rc == 0) monitor_.row(row.y, row.rgba);
  return rc;
}
