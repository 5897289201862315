// Slot 0 read while it loads.
#include "image/slot_stream.h"

#include <algorithm>

#include "platform/prog_exit.h"
#include "platform/state_reset.h"

SlotStream g_slotstream;
LUMI_STATE_KEPT("g_slotstream", "a stream is settled by the run that started it before any other");

namespace {

// A reader that has to wait waits for this many rows more than it needs, so that the readers
// of the rows just below do not each wait again.
constexpr int32_t kWaitBand = 128;

// Waits, under the lock, until rows rows are in or the load has ended.
void waitfor(std::unique_lock<std::mutex>& hold, int32_t rows) {
  SlotStream& s = g_slotstream;
  while (!s.Ended && s.Rows.load() < rows) {
    if (rows < s.Wanted.load()) s.Wanted.store(rows);
    // Looked at again after saying what it wants (see slotstreamrows).
    if (s.Rows.load() >= rows) break;
    s.Ready.wait(hold);
  }
}

}  // namespace

void slotstreamstart() {
  SlotStream& s = g_slotstream;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Ended = false;
  }
  s.Rows.store(0);
  s.Height.store(0);
  s.Wanted.store(INT32_MAX);
  s.Active.store(true);
}

void slotstreamrows(int32_t rows, int32_t height) {
  SlotStream& s = g_slotstream;
  s.Height.store(height, std::memory_order_relaxed);
  s.Rows.store(rows);
  // Rows and Wanted are both sequentially consistent: either the waiter sees the rows, or this
  // thread sees what it wants and wakes it (under the lock, so not before it sleeps).
  if (rows < s.Wanted.load()) return;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Wanted.store(INT32_MAX);
  }
  s.Ready.notify_all();
}

void slotstreamended() {
  SlotStream& s = g_slotstream;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Ended = true;
  }
  s.Ready.notify_all();
}

bool slotstreamwaitrows(int32_t rows) {
  SlotStream& s = g_slotstream;
  std::unique_lock<std::mutex> hold(s.Lock);
  waitfor(hold, rows);
  return s.Rows.load() >= rows;
}

void slotstreamstop() {
  g_slotstream.Active.store(false, std::memory_order_release);
}

void slotwaitrowslow(int64_t y) {
  SlotStream& s = g_slotstream;
  std::unique_lock<std::mutex> hold(s.Lock);
  const int32_t height = s.Height.load(std::memory_order_relaxed);
  const int64_t band = std::min<int64_t>(y + 1 + kWaitBand, height > 0 ? height : y + 1);
  waitfor(hold, static_cast<int32_t>(std::max<int64_t>(band, y + 1)));
}

void slotwaitwhole() {
  if (!slotstreaming()) return;
  // On the run's thread the settle function ends the stream; elsewhere it does nothing, and the
  // end of the load is waited for.
  progsettle();
  if (!slotstreaming()) return;
  SlotStream& s = g_slotstream;
  std::unique_lock<std::mutex> hold(s.Lock);
  s.Ready.wait(hold, [&s] { return s.Ended; });  // woken by the end, whatever it wants
}
