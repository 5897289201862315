// File sinks of the output stage: the BMP row writer with its alpha companion, and the keys
// that stop writing a file. The render of the picture and the input-image filter share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/render_loops.h"
#include "formats/bmp_format.h"

// The keys that stop writing a file: ESC, Q, q and Ctrl-Q (true, key set). Other keys are taken
// and dropped.
bool outstopkey(int32_t& key);

// The alpha companion of a BMP: pic.bmp gives pic_a.bmp.
std::string outcompanionname(const char* path);

// Opens the alpha companion of the BMP path (a grey 8-bit BMP of w x h; h negative for rows
// stored top row first) and writes its header with the reserved words given: 0, -1 when it
// cannot be opened, or the header writer's code (1, 2, 5, 11).
int outcompanionopen(SideFileWriter& side, const char* path, int32_t w, int32_t h, int32_t res1,
                     int32_t res2);

// Rows into a BMP file (and the alpha companion), in the pixel order of the layout's header.
// A row is refused with -2 once the file or the companion has failed, so that neither is
// written on as if whole.
class BmpSink final : public RenderSink {
 public:
  BmpSink(const BmpLayout& layout, WrSink& main, SideFileWriter& side, bool companion);
  int32_t putrow(const RenderRow& row) override;

 private:
  const BmpLayout& layout_;
  WrSink& main_;
  SideFileWriter& side_;
  bool companion_, oldform_;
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
