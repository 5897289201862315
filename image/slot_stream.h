// Slot 0 read while it loads: the input picture's rows are decoded on a thread of their own
// while the script and the render run, and every reader of slot 0 waits for the row it needs.
//
// The loading thread publishes how many rows, from the top, are in the planes; a reader of a
// row not yet there waits for it (or for the end of the load). Everything that needs the whole
// slot calls slotwaitwhole, which hands over to the settle function the run registered with the
// program's ending (progsetsettle, platform/prog_exit): it waits for the end of the load, and
// either lets the run go on or ends it as a load that failed before the script ran would have.
// Once the stream is over, the readers pay one test of a flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct SlotStream {
  std::atomic<bool> Active{false};  // a stream was started and not yet settled
  std::atomic<int32_t> Rows{0};     // rows from the top that are in the planes
  // The fewest rows a waiting reader needs (INT32_MAX: nobody waits): the loading thread wakes
  // the readers only once it has them, so that they wake once per band, not once per row.
  std::atomic<int32_t> Wanted{INT32_MAX};
  std::atomic<int32_t> Height{0};  // the picture's rows, once the first are in
  std::mutex Lock;
  std::condition_variable Ready;
  bool Ended = false;  // the loading thread is done with the planes (under Lock)
};

extern SlotStream g_slotstream;

// The run's thread, before the loading thread starts: slot 0 streams from now on (the run
// registers its settle function with progsetsettle).
void slotstreamstart();
// The loading thread: the first rows rows of height are in the planes.
void slotstreamrows(int32_t rows, int32_t height);
// The loading thread: it will not touch the planes again (whatever rows it reached).
void slotstreamended();
// Waits until the first rows rows are in the planes or the load has ended; true when they are.
bool slotstreamwaitrows(int32_t rows);
// The settle function, once the loading thread has been joined: the stream is over.
void slotstreamstop();
// Whether a stream is running (started and not settled).
inline bool slotstreaming() { return g_slotstream.Active.load(std::memory_order_acquire); }

// Waits for row y of slot n to be readable; nothing to do for other slots or once the stream
// is over.
void slotwaitrowslow(int64_t y);
inline void slotwaitrow(int n, int64_t y) {
  if (n == 0 && slotstreaming() && g_slotstream.Rows.load(std::memory_order_acquire) <= y)
    slotwaitrowslow(y);
}
// Anything that needs slot 0 whole, or that may not run before the load is known to have
// worked: runs the settle function when a stream is running (another thread only waits for the
// end of the load).
void slotwaitwhole();
