// File sinks of the output stage: the BMP row writer and the keys that stop writing a file.
#include "app/file_sinks.h"

#include "app/out_monitor.h"

#include "display/win_events.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/key_codes.h"
#include "platform/keys.h"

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

BmpSink::BmpSink(const BmpLayout& layout, WrSink& main, SideFileWriter& side, bool companion,
                 bool oldform32)
    : layout_(layout), main_(main), side_(side), companion_(companion),
      bytes_(bmppixelorder(layout.HeaderKind, layout.BitCount, oldform32, order_)),
      row_(static_cast<size_t>(layout.RowStride), 0),
      arow_(static_cast<size_t>((int64_t{layout.Width} + 3) & ~int64_t{3}), 0) {}

int32_t BmpSink::putrow(const RenderRow& row) {
  if (wfclosed() || (companion_ && side_.closed())) return -2;
  conprintf("\rLeft%5d lines  ", static_cast<int>(row.y));
  uint8_t* p = row_.data();
  for (int32_t x = 0; x < row.count; x++) {
    const uint8_t* px = row.rgba + static_cast<size_t>(x) * 4;
    for (int i = 0; i < bytes_; i++) *p++ = px[order_[i]];
    if (companion_) arow_[static_cast<size_t>(x)] = px[3];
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
