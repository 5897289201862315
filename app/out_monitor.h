// Monitor window of the console monitor build: while the output stage writes a picture and no
// display window is open, a window of its own shows the rows as they are written, if the
// script asked for it (VM with bit 7).
#pragma once

#include <cstdint>
#include <vector>

// The view-mode bit (VM 128) that asks for the monitor.
constexpr int32_t kViewMonitor = 0x80;

// Where the rows of a picture land in the monitor.
enum class MonitorRows {
  Top,     // the top rows of the picture: image row y at window row y
  Bottom,  // the bottom rows: image row y at window row y - (height - ch)
};

// One save's monitor: opened by the constructor when due, destroyed with the object (on every
// return of the function that made it).
class OutMonitor {
 public:
  // title: "Lumivane monitor " or "Lumivane Monitor "; the name of the output file follows
  // when the file exists. w x h: the picture's size.
  OutMonitor(const char* title, const char* outpath, int32_t w, int32_t h, MonitorRows rows);
  ~OutMonitor();
  OutMonitor(const OutMonitor&) = delete;
  OutMonitor& operator=(const OutMonitor&) = delete;

  bool opened() const { return opened_; }
  int32_t width() const { return cw_; }
  int32_t height() const { return ch_; }
  // Before the row loop: the monitor leaves the topmost band.
  void start();
  // Image row y, R, G, B, A per pixel (the bytes written to the file), drawn when it is one of
  // the rows shown.
  void row(int32_t y, const uint8_t* rgba);
  // The same at window row wy, whatever the rule (rows stored top row first).
  void rowat(int32_t wy, const uint8_t* rgba);

 private:
  bool opened_ = false;
  int32_t h_ = 0, cw_ = 0, ch_ = 0;
  MonitorRows rows_ = MonitorRows::Top;
  std::vector<uint8_t> line_;
};

// True when a save made now would open a monitor: the console monitor build, no display
// window, and the script's view mode asking for it.
bool outmonitordue();
