// File sinks of the output stage: the BMP row writer with its alpha companion, and the keys
// that stop writing a file. The render of the picture and the input-image filter share them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/render_loops.h"
#include "formats/bmp/bmp_format.h"

// The keys that stop writing a file: ESC, Q, q and Ctrl-Q (true, key set). Other keys are taken
// and dropped.
bool outstopkey(int32_t& key);

// Rows into a BMP file (and the alpha companion), in the pixel order of the layout's header
// (oldform32: the older 32-bit form the layout was made in, bmpoldform32). A row is refused with -2 once the file or the companion has failed, so that neither is
// written on as if whole.
class BmpSink final : public RenderSink {
 public:
  BmpSink(const BmpLayout& layout, WrSink& main, SideFileWriter& side, bool companion,
          bool oldform32);
  int32_t putrow(const RenderRow& row) override;

 private:
  const BmpLayout& layout_;
  WrSink& main_;
  SideFileWriter& side_;
  bool companion_;
  int order_[4];  // the channel of each byte of a pixel
  int bytes_;     // bytes per pixel
  std::vector<uint8_t> row_, arow_;
};

class OutMonitor;
// Rows handed on to another sink and drawn into the monitor of the save (when it has one).
class MonitorSink final : public RenderSink {
 public:
  MonitorSink(RenderSink& inner, OutMonitor& monitor) : inner_(inner), monitor_(monitor) {}
  int32_t putrow(const RenderRow& row) override;

 private:
  RenderSink& inner_;
  OutMonitor& monitor_;
};
