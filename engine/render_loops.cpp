// Render loop: rows evaluated on a pool of threads, reduced to bytes and handed over in order.
//
// Evaluation is the expensive part and reads only the thread's own PixelContext and state that
// stays fixed while the picture renders; dithering carries error from pixel to pixel and row to
// row, so it runs on the calling thread in row order, as do the stop check and the sink. That
// keeps every byte the same as a render on one thread.
#include "engine/render_loops.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/image_fills.h"
#include "engine/image_planes.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_pixel.h"
#include "image/output_gamma.h"
#include "image/resample.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"
#include "platform/task_pool.h"

RenderLoopState g_render;

void renderloopreset() {
  g_render = RenderLoopState{};
}

namespace {

// Pixels of one band: small enough that a stop ends the render soon and that every thread gets
// work, large enough that handing bands over costs nothing.
constexpr int64_t kBandPixels = 16384;
constexpr int64_t kMaxBandRows = 64;

// Where the rows and columns of a job lie.
struct Plan {
  int64_t rows = 0, cols = 0;
  int64_t top = 0, bottom = 0;  // rows run from bottom towards top (pixel rows)
  int32_t step = 1;
  int32_t s = 1, h = 0;  // block size and the sample's offset in its block
  bool blocks = false;
  int32_t left = 0, right = -1;
  bool window = false;

  int32_t rowy(int64_t i) const {
    return static_cast<int32_t>(blocks ? top + i * s : bottom - i * step);
  }
  int32_t sampley(int64_t i) const { return rowy(i) + (blocks ? h : 0); }
  int32_t samplex(int64_t j) const { return static_cast<int32_t>(left + j * s + (blocks ? h : 0)); }
  // Dither coordinates: the pixel's own, or the block's column and row number.
  int32_t ditherx(int64_t j) const { return static_cast<int32_t>(blocks ? j : left + j); }
  int32_t dithery(int64_t i) const { return blocks ? static_cast<int32_t>(i) : rowy(i); }
};

Plan makeplan(const RenderJob& job) {
  Plan p;
  const RenderRect& r = job.rect;
  p.left = r.left;
  p.right = r.right;
  p.window = job.form == RenderForm::Window;
  if (job.block > 0) {
    p.blocks = true;
    p.s = job.block;
    p.h = (p.s - 1) / 2;
    p.top = r.top;
    p.rows = r.bottom >= r.top ? (int64_t{r.bottom} - r.top) / p.s + 1 : 0;
    p.cols = r.right >= r.left ? (int64_t{r.right} - r.left) / p.s + 1 : 0;
  } else {
    p.step = job.step;
    int64_t top = r.top, bottom = r.bottom;
    if (p.step < 0) std::swap(top, bottom);
    p.top = top;
    p.bottom = bottom;
    const int64_t span = (bottom - top) * p.step;
    p.rows = span >= 0 ? span + 1 : 0;
    p.cols = r.right >= r.left ? int64_t{r.right} - r.left + 1 : 0;
  }
  return p;
}

// Evaluates sample (j, i) into a colour with 0.5 to 255.5 per channel.
void evalsample(const Plan& p, PixelContext& ctx, int64_t i, int64_t j, float colour[4]) {
  const int32_t x = p.samplex(j), y = p.sampley(i);
  renderstartcolour(colour, x, y);
  if (p.window) {
    pixevaluatewin(ctx, static_cast<float>(x), static_cast<float>(y), colour);
  } else {
    pixevaluate(ctx, static_cast<float>(x), static_cast<float>(y), colour);
  }
}

// Everything a thread of evaluation carries from one pixel to the next. A pool thread starts
// each band from the state the calling thread had when the render began, and evaluates the
// pixel before its band once, so that it enters the band as a single thread would.
struct EvalSeed {
  PixelContext ctx;
  SlotReadState read;
  ResampleState resample;
  SlotStats stats;

  void capture(const PixelContext& from) {
    ctx = from;
    read = g_slotread;
    resample = g_resample;
    stats = g_slotstats;
  }
  void install(PixelContext& to) const {
    to = ctx;
    g_slotread = read;
    g_resample = resample;
    g_slotstats = stats;
  }
};

int32_t threadcount() { return cputhreads(); }

// The rows of one job in order on the calling thread.
int32_t renderserial(const Plan& p, RenderJob& job, RenderSink& sink, std::vector<uint8_t>& out) {
  PixelContext& ctx = pixcontext();
  for (int64_t i = 0; i < p.rows; ++i) {
    if (job.stop && job.stop(job.key)) {
      job.stopped = true;
      return job.key;
    }
    const int32_t dy = p.dithery(i);
    for (int64_t j = 0; j < p.cols; ++j) {
      float colour[4];
      evalsample(p, ctx, i, j, colour);
      renderoutbytes(colour, p.ditherx(j), dy, &out[static_cast<size_t>(j) * 4]);
    }
    RenderRow row{p.rowy(i), static_cast<int32_t>(i), p.left, static_cast<int32_t>(p.cols), p.s,
                  out.data()};
    if (const int32_t rc = sink.putrow(row)) return rc;
    renderditherendrow(dy, p.left, p.right);
  }
  return 0;
}

// Bands of rows evaluated by a pool of threads into a ring of buffers; the calling thread takes
// them in order.
class BandPool {
 public:
  BandPool(const Plan& p, int32_t threads, bool dither)
      : p_(p), dither_(dither) {
    bandrows_ = std::clamp<int64_t>(kBandPixels / std::max<int64_t>(p.cols, 1), 1, kMaxBandRows);
    bands_ = (p.rows + bandrows_ - 1) / bandrows_;
    threads_ = static_cast<int32_t>(std::min<int64_t>(threads, bands_));
    ring_ = threads_ * 2 + 2;
    const size_t floats = static_cast<size_t>(bandrows_ * p.cols * 4);
    buffers_.resize(static_cast<size_t>(ring_));
    for (auto& b : buffers_) {
      if (dither_) b.colours.resize(floats);
      else b.bytes.resize(floats);
    }
    seed_.capture(pixcontext());
  }
  ~BandPool() { finish(); }
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // Starts the threads; false when none could be had.
  bool start() {
    for (int32_t t = 0; t < threads_; ++t) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return !workers_.empty();
  }

  int32_t run(RenderJob& job, RenderSink& sink, std::vector<uint8_t>& out) {
    for (int64_t b = 0; b < bands_; ++b) {
      Buffer& buf = buffers_[static_cast<size_t>(b % ring_)];
      {
        std::unique_lock<std::mutex> lock(mu_);
        ready_.wait(lock, [&] { return buf.band == b; });
      }
      const int64_t first = b * bandrows_;
      const int64_t last = std::min(first + bandrows_, p_.rows);
      for (int64_t i = first; i < last; ++i) {
        if (job.stop && job.stop(job.key)) {
          job.stopped = true;
          return job.key;
        }
        const int32_t dy = p_.dithery(i);
        const size_t base = static_cast<size_t>((i - first) * p_.cols * 4);
        const uint8_t* row = nullptr;
        if (dither_) {
          const float* c = &buf.colours[base];
          for (int64_t j = 0; j < p_.cols; ++j)
            renderoutbytes(c + j * 4, p_.ditherx(j), dy, &out[static_cast<size_t>(j) * 4]);
          row = out.data();
        } else {
          row = &buf.bytes[base];
        }
        RenderRow r{p_.rowy(i), static_cast<int32_t>(i), p_.left, static_cast<int32_t>(p_.cols),
                    p_.s, row};
        if (const int32_t rc = sink.putrow(r)) return rc;
        renderditherendrow(dy, p_.left, p_.right);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        consumed_ = b + 1;
      }
      room_.notify_all();
    }
    // A complete render leaves the calling thread as a single thread would have left it.
    if (haslast_) tail_.install(pixcontext());
    return 0;
  }

  void finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      abort_ = true;
    }
    room_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
  }

 private:
  struct Buffer {
    int64_t band = -1;  // the band it holds, -1 while empty or being filled
    std::vector<float> colours;  // dithered renders: the evaluated colours
    std::vector<uint8_t> bytes;  // otherwise the finished bytes
  };

  void work() {
    PixelContext ctx;
    for (;;) {
      int64_t b;
      {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return abort_ || next_ >= bands_ || next_ < consumed_ + ring_; });
        if (abort_ || next_ >= bands_) return;
        b = next_++;
      }
      Buffer& buf = buffers_[static_cast<size_t>(b % ring_)];
      const int64_t first = b * bandrows_;
      const int64_t last = std::min(first + bandrows_, p_.rows);
      seed_.install(ctx);
      if (first > 0 && p_.cols > 0) {
        float warm[4];
        evalsample(p_, ctx, first - 1, p_.cols - 1, warm);
      }
      for (int64_t i = first; i < last; ++i) {
        const size_t base = static_cast<size_t>((i - first) * p_.cols * 4);
        for (int64_t j = 0; j < p_.cols; ++j) {
          float colour[4];
          evalsample(p_, ctx, i, j, colour);
          if (dither_) {
            std::copy(colour, colour + 4, &buf.colours[base + static_cast<size_t>(j) * 4]);
          } else {
            renderoutbytes(colour, 0, 0, &buf.bytes[base + static_cast<size_t>(j) * 4]);
          }
        }
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (last == p_.rows) {
          tail_.capture(ctx);
          haslast_ = true;
        }
        buf.band = b;
      }
      ready_.notify_all();
    }
  }

  const Plan& p_;
  const bool dither_;
  int64_t bandrows_ = 1, bands_ = 0;
  int32_t threads_ = 1;
  int64_t ring_ = 4;
  std::vector<Buffer> buffers_;
  EvalSeed seed_, tail_;
  bool haslast_ = false;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  int64_t next_ = 0, consumed_ = 0;
  bool abort_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

int32_t renderthreads() { return threadcount(); }

int32_t renderrows(RenderJob& job, RenderSink& sink) {
  job.stopped = false;
  gammabuildtbl();
  const Plan p = makeplan(job);
  renderditherbegin(p.left, p.right);
  std::vector<uint8_t> out(static_cast<size_t>(p.cols) * 4 + 16);
  const int32_t threads = job.serial ? 1 : threadcount();
  if (threads > 1 && p.rows > 1 && p.cols > 0) {
    // The pool is large (a context per band in flight): on the heap.
    auto pool = std::make_unique<BandPool>(p, threads, renderdithering());
    if (pool->start()) return pool->run(job, sink, out);
  }
  return renderserial(p, job, sink, out);
}

bool renderreadsslot(int32_t slot) {
  if (slot == 0) return true;
  static constexpr OpFunc kSamplers[] = {opfillimg, opfillimgfb, opfillimgfl, opfillimgwl,
                                         opfillimgfis, opfillimgplane, opfillimgfip,
                                         opfillimgfipold};
  for (int i = 0; i < OP_LIST_MAX && g_oplist.entry[i].function != nullptr; ++i) {
    const RenderOp& op = g_oplist.entry[i];
    if (std::find(std::begin(kSamplers), std::end(kSamplers), op.function) == std::end(kSamplers))
      continue;
    if (imgslotof(op.values[0]) == slot) return true;
  }
  return false;
}

int32_t renderchordhalf(int32_t dy, int32_t r) {
  const int64_t ar = std::llabs(r), ady = std::llabs(dy);
  if (ar <= ady) return 0;
  return static_cast<int32_t>(std::sqrt(static_cast<double>(ar * ar - ady * ady)));
}
