// Render loop: rows evaluated on a pool of threads, reduced to bytes and handed over in order.
//
// Evaluation is the expensive part and reads only the thread's own PixelContext and state that
// stays fixed while the picture renders; dithering carries error from pixel to pixel and row to
// row, so it runs on the calling thread in row order, as do the stop check and the sink. That
// keeps every byte the same as a render on one thread.
#include "engine/render_loops.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <immintrin.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/fill_copy.h"
#include "engine/image_fills.h"
#include "engine/image_planes.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/pixel_rows.h"
#include "engine/render_pixel.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/resample.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"
#include "platform/prog_exit.h"
#include "platform/state_reset.h"
#include "platform/task_pool.h"

RenderLoopState g_render;
LUMI_STATE_RESET("g_render", renderloopreset);

void renderloopreset() {
  g_render = RenderLoopState{};
}

void rendersetbatchmode(bool batch) { g_render.BatchMode = batch ? 255 : 0; }

void rendersetdropinput(bool on) { g_render.DropInput = on ? 1 : 0; }

bool rendertakeinputdropped() {
  const bool dropped = g_render.InputDropped != 0;
  g_render.InputDropped = 0;
  return dropped;
}

namespace {

// Pixels of one band: small enough that a stop ends the render soon and that every thread gets
// work, large enough that handing bands over costs nothing.
constexpr int64_t kBandPixels = 16384;
// Copied pixels cost next to nothing: larger bands spare the hand-overs, which then cost more
// than the pixels.
constexpr int64_t kCopyBandPixels = 65536;
constexpr int64_t kMaxBandRows = 64;
// Columns a thread dithers between two marks of its progress: each mark may wake the thread of
// the row after, so not too few; rows are cut into about kDitherStretches stretches, so that
// about kDitherStretches / 2 rows are dithered at once (a row starts once the row before it is
// two stretches ahead), of kMinStretch to kMaxStretch columns. Rows too narrow for that go one
// after the other whatever the thread count, and each of the two hand-overs a row then costs
// (a thread woken for the row, the caller woken for its bytes) waits on the scheduler: they are
// dithered on the calling thread instead, beside the threads that evaluate the bands.
constexpr int64_t kDitherStretches = 8;
constexpr int64_t kMinStretch = 48;
constexpr int64_t kMaxStretch = 256;
// How long a dithering thread spins for the row before it to pass a mark before it sleeps: a
// few stretches' time. The row before is usually about to pass it, and a sleep costs a wake-up
// on the scheduler, which comes late on a busy machine, for every stretch of every row after.
constexpr std::chrono::microseconds kDitherSpin{100};

// Where the rows and columns of a job lie.
struct Plan {
  int64_t rows = 0, cols = 0;
  int64_t top = 0, bottom = 0;  // rows run from bottom towards top (pixel rows)
  int32_t step = 1;
  int32_t s = 1, h = 0;  // block size and the sample's offset in its block
  bool blocks = false;
  int32_t left = 0, right = -1;
  bool window = false;
  const RowProgram* rowprog = nullptr;  // set when the op list runs a row at a time
  bool alpha = false;  // files and slots: the colour is divided by the alpha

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
  p.alpha = job.alpha;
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
    pixevaluatealpha(ctx, static_cast<float>(x), static_cast<float>(y), colour, p.alpha);
  }
}

// The bytes a copied sample reduces to, per channel value, for renders that reduce each pixel
// alone (no error diffusion) and copy every sample: a copied colour is whole levels, and those
// come out of the plain reduction as out of the ditherer's.
struct CopyBytes {
  uint8_t bytes[256] = {};
  uint8_t alpha = 0;

  explicit CopyBytes(const FillCopy& fill) {
    for (int v = 0; v < 256; ++v) {
      const float l = fill.level(v);
      const float colour[4] = {l, l, l, 255.5f};
      uint8_t out[4];
      renderoutbytesplain(colour, out);
      bytes[v] = out[0];
      alpha = out[3];
    }
  }
};

// The samples of a render that an image fill copies (null: none). The last sample of a render
// is always evaluated, so that the thread that ends it is left as the evaluator leaves it.
struct Copies {
  const FillCopy* fill = nullptr;
  int64_t lastrow = -1, lastcol = -1;
  const CopyBytes* bytes = nullptr;  // set when whole rows go straight to bytes

  bool take(int64_t i, int64_t j, float colour[4]) const {
    return fill != nullptr && (i != lastrow || j != lastcol) && fill->colour(i, j, colour);
  }
};

// Gives back slot 0's rows that a whole copy has passed (RenderLoopState::DropInput). The copy
// must read the image rows in the order the render hands its rows over, down or up the image.
// Every row handed over may go except the last: a band still being evaluated first runs the
// program on the last sample of the row before it. The drop is asked for every megabyte or so
// of rows passed, from the first row read each time, so that no block straddling two calls is
// left behind.
class RowDropper {
 public:
  RowDropper(const Copies& copies, int64_t rows) {
    if (g_render.DropInput == 0 || copies.bytes == nullptr || copies.fill->slot() != 0 ||
        rows < 2)
      return;
    const FillCopy& f = *copies.fill;
    dir_ = f.rowof(rows - 1) >= f.rowof(0) ? 1 : -1;
    for (int64_t i = 1; i < rows; ++i) {
      if ((f.rowof(i) - f.rowof(i - 1)) * dir_ < 0) {
        dir_ = 0;
        return;
      }
    }
    fill_ = &f;
    first_ = mark_ = f.rowof(0);
    every_ = std::max<int64_t>(1, (int64_t{1} << 20) / std::max(slotgetwidth(0), 1));
  }

  // Row i of the render was handed over.
  void passed(int64_t i) {
    if (dir_ == 0) return;
    const int32_t y = fill_->rowof(i);
    if ((y - mark_) * dir_ < every_) return;
    mark_ = y;
    if (dir_ > 0) slotdroprows(0, first_, y);
    else slotdroprows(0, y + 1, int64_t{first_} + 1);
    g_render.InputDropped = 1;
  }

 private:
  const FillCopy* fill_ = nullptr;
  int dir_ = 0;  // 1: the image rows are read downwards, -1 upwards, 0: nothing is given back
  int32_t first_ = 0, mark_ = 0;
  int64_t every_ = 1;
};

// A sample copied when it can be, else evaluated; counts the copies.
void sampleof(const Plan& p, const Copies& copies, PixelContext& ctx, int64_t i, int64_t j,
              float colour[4], int64_t& copied) {
  if (copies.take(i, j, colour)) {
    ++copied;
    return;
  }
  evalsample(p, ctx, i, j, colour);
}

// The samples of row i into colours (4 floats each): a row at a time where the op list allows it
// and no sample is copied, else sample by sample.
void evalrow(const Plan& p, const Copies& copies, PixelContext& ctx, int64_t i, float* colours,
             int64_t& copied) {
  if (p.rowprog != nullptr && copies.fill == nullptr) {
    const int32_t y = p.sampley(i);
    for (int64_t j = 0; j < p.cols; ++j) renderstartcolour(colours + j * 4, p.samplex(j), y);
    pixrowevaluate(*p.rowprog, ctx, p.samplex(0), p.s, y, p.cols, colours, p.window, p.alpha);
    return;
  }
  for (int64_t j = 0; j < p.cols; ++j) sampleof(p, copies, ctx, i, j, colours + j * 4, copied);
}

// The bytes of row i where whole rows are copied straight to bytes (Copies::bytes): the image's
// pixels through the table, the render's last sample evaluated and reduced alone (plainly: the
// whole-level reduction gives the same bytes, and falls back on it for any other colour). False
// (nothing done) when rows are not copied so.
bool copyrow(const Plan& p, const Copies& copies, PixelContext& ctx, int64_t i, uint8_t* out,
             int64_t& copied) {
  if (copies.bytes == nullptr) return false;
  const int64_t n = i == copies.lastrow ? copies.lastcol : p.cols;
  copies.fill->rowbytes(i, 0, n, copies.bytes->bytes, copies.bytes->alpha, out);
  copied += n;
  for (int64_t j = n; j < p.cols; ++j) {
    float colour[4];
    evalsample(p, ctx, i, j, colour);
    renderoutbytesplain(colour, out + j * 4);
  }
  return true;
}

// Everything a thread of evaluation carries from one pixel to the next. A pool thread starts
// each band from the state the calling thread had when the render began, and evaluates the
// pixel before its band once, so that it enters the band as a single thread would.
struct EvalSeed {
  PixelContext ctx;
  ResampleThreadState sampler;

  void capture(const PixelContext& from) {
    ctx = from;
    sampler = resamplethreadsave();
  }
  void install(PixelContext& to) const {
    to = ctx;
    resamplethreadload(sampler);
  }
};

// The bytes of a sample in a render whose every sample is a whole level (Reduce::Whole): what
// the ditherer gives it, since no error ever arises. Any other colour, which such a render does
// not make, is reduced without dithering, the same on every thread count.
void wholebytes(const float colour[4], uint8_t out[4]) {
  if (!renderoutbyteswhole(colour, out)) renderoutbytesplain(colour, out);
}

// The rows of one job in order on the calling thread.
int32_t renderserial(const Plan& p, const Copies& copies, bool whole, RenderJob& job,
                     RenderSink& sink, std::vector<uint8_t>& out, RowDropper& drop) {
  PixelContext& ctx = pixcontext();
  std::vector<float> colours(static_cast<size_t>(p.cols) * 4);
  for (int64_t i = 0; i < p.rows; ++i) {
    if (job.stop && job.stop(job.key)) {
      job.stopped = true;
      return job.key;
    }
    const int32_t dy = p.dithery(i);
    if (!copyrow(p, copies, ctx, i, out.data(), g_render.FillCopied)) {
      evalrow(p, copies, ctx, i, colours.data(), g_render.FillCopied);
      if (whole) {
        for (int64_t j = 0; j < p.cols; ++j)
          wholebytes(&colours[static_cast<size_t>(j) * 4], &out[static_cast<size_t>(j) * 4]);
      } else {
        renderoutrow(colours.data(), p.cols, p.ditherx(0), dy, out.data());
      }
    }
    RenderRow row{p.rowy(i), static_cast<int32_t>(i), p.left, static_cast<int32_t>(p.cols), p.s,
                  out.data()};
    if (const int32_t rc = sink.putrow(row)) return rc;
    drop.passed(i);
    renderditherendrow(dy, p.left, p.right);
  }
  return 0;
}

// How the rows of a render are reduced to bytes.
enum class Reduce : uint8_t {
  Plain,     // no dithering: the threads reduce each pixel alone
  Serial,    // error diffusion on the calling thread, in the shared error rows
  Parallel,  // error diffusion on the threads, each row in error lines of its own
  Whole,     // dithering where every sample is a whole level: no error arises, the threads
             // reduce each pixel alone
};

// Error diffusion spread over the threads. In the serial ditherer's ring of four error rows, the
// errors that row k (in the order rows are handed over) reads come from its own earlier columns
// and from rows k - 1 (first kernel row) and k - 2 (second) when rows go down the picture, or
// from rows k - 3 and k - 2 when they go up it (the ring then carries them so). Here every row
// k gets lines of its own that those rows spread into, and row k takes column x only once row
// k - 1 has passed x + 2 (and so, in turn, rows k - 2 and k - 3 further). The errors are whole
// numbers: their sums, and so the bytes, are those of the serial ditherer whatever order they
// arrive in.
struct DitherPlan {
  int32_t lo = 0, hi = 0;  // the columns the lines hold: [lo, hi)
  int32_t ahead = 1;       // rows on from a row that its first kernel row feeds: 1 or 3
  int32_t ring = 0;        // lines in the ring (rows dithered at once plus the three ahead)
  int64_t rows = 1;        // rows dithered at once: as many as the wavefront lets move together
  int64_t stretch = kMaxStretch;  // columns dithered between two marks of progress
};

// True when the lines can reproduce the shared rows: pixel rows whose every error lands in the
// columns the render clears at its start (the shared rows keep leftovers from other renders
// outside them, which lines of our own would not have).
bool ditherplan(const Plan& p, int32_t threads, DitherPlan& d) {
  if (p.blocks || p.cols < kDitherStretches * kMinStretch) return false;
  d.stretch = std::min(p.cols / kDitherStretches, kMaxStretch);
  // A row starts once the row before it is two stretches ahead: more rows than half the
  // stretches of a row would only wait, holding threads the evaluation needs.
  d.rows = ((p.cols + d.stretch - 1) / d.stretch + 1) / 2;
  // The columns renderditherbegin clears (ditherclearrow's bounds).
  const int64_t count = std::min<int64_t>(int64_t{p.right} + 3 - p.left, 32765);
  const int64_t cstart = std::max<int64_t>(p.left, 0);
  const int64_t cend = std::min<int64_t>(int64_t{p.left} + count, kDitherRowLength);
  const int64_t lastread = std::min<int64_t>(p.right, kDitherRowLength - 3);
  if (lastread >= 0 && lastread + 2 >= cend) return false;
  d.lo = static_cast<int32_t>(cstart);
  d.hi = static_cast<int32_t>(std::max(cend, cstart));
  d.ahead = p.step < 0 ? 1 : 3;  // step -1 runs down the picture (y grows)
  d.ring = static_cast<int32_t>(std::min<int64_t>({threads, 24, d.rows})) + 8;
  return true;
}

// Whether the cores are there for the threads to dither rows together. Every row waits on the
// one before it a stretch at a time: on a machine busy with other work, a thread that loses its
// core holds up every row after it, and each of the thousands of hand-overs of a render then waits
// for the scheduler (a wide movie frame took 25 times as long as on one thread). The calling
// thread dithers alone then, beside the threads that evaluate.
bool coresfordither(int32_t threads) {
  if (g_render.IgnoreLoad != 0) return true;
  return cpufree() >= std::max(2, threads / 2);
}

// Threads that take part in renders, kept from one render to the next: a movie renders frame
// after frame, and starting a pool of threads for each cost every frame their creation, the
// kernel's first touch of their stacks and the return of those stacks at their end. Between
// renders they sleep; a render hands each of as many as it wants its task once.
class RenderCrew {
 public:
  RenderCrew() = default;
  ~RenderCrew() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  RenderCrew(const RenderCrew&) = delete;
  RenderCrew& operator=(const RenderCrew&) = delete;

  // Runs task once on each of n threads (fewer when no more could be had); returns how many
  // took it. wait() must follow before the next start.
  int32_t start(const std::function<void()>* task, int32_t n) {
    grow(n);
    std::lock_guard<std::mutex> lock(mu_);
    wanted_ = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(n, 0)),
                                                    threads_.size()));
    if (wanted_ == 0) return 0;
    task_ = task;
    left_ = 0;
    ++round_;
    wake_.notify_all();
    return wanted_;
  }

  // Returns once every thread given the task has finished it.
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return left_ == wanted_; });
    wanted_ = 0;
    task_ = nullptr;
  }

 private:
  // Threads up to n. They hold every signal sent to the process back for their whole life: such
  // a signal goes to the thread that owns the work, which may hold it back itself while a file
  // is half edited (a crew thread that took it would end the program in the middle of the edit).
  // The signals of a fault are the faulting thread's own and stay open.
  void grow(int32_t n) {
    if (threads_.size() >= static_cast<size_t>(std::max(n, 0))) return;
    sigset_t all, old;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, sig);
    const bool masked = pthread_sigmask(SIG_BLOCK, &all, &old) == 0;
    while (threads_.size() < static_cast<size_t>(n)) {
      try {
        const int32_t index = static_cast<int32_t>(threads_.size());
        threads_.emplace_back([this, index] { loop(index); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (masked) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void loop(int32_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || (round_ != seen && index < wanted_); });
      if (stop_) return;
      seen = round_;
      const std::function<void()>* task = task_;
      lock.unlock();
      (*task)();
      lock.lock();
      if (++left_ == wanted_) done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;  // changed only by the render that holds the crew
  const std::function<void()>* task_ = nullptr;
  uint64_t round_ = 0;   // renders started: a thread takes each round's task once
  int32_t wanted_ = 0;   // threads 0 to wanted_ - 1 take this round's task
  int32_t left_ = 0;     // of those, the ones that finished it
  bool stop_ = false;
};

// The crew every render uses while no other render holds it. Never destroyed: its threads sleep
// through the program's end, when nothing may be joined from an exit handler.
struct KeptCrew {
  std::mutex mu;
  RenderCrew* crew = nullptr;
  pid_t process = 0;  // the process whose threads the crew holds
  bool held = false;
};
KeptCrew g_keptcrew;
LUMI_STATE_KEPT("g_keptcrew", "threads that wait for renders for the life of the process");

// The kept crew for one render, or null while another render holds it.
RenderCrew* keptcrewtake() {
  std::lock_guard<std::mutex> lock(g_keptcrew.mu);
  const pid_t self = getpid();
  if (g_keptcrew.process != self) {
    // A child made by fork has none of its parent's threads: the crew it copied is left alone
    // (it would wait for threads that never come, and could not join them), and so is a hold
    // that only a thread of the parent could give back.
    g_keptcrew.crew = nullptr;
    g_keptcrew.held = false;
    g_keptcrew.process = self;
  }
  if (g_keptcrew.held) return nullptr;
  if (g_keptcrew.crew == nullptr) g_keptcrew.crew = new RenderCrew;
  g_keptcrew.held = true;
  return g_keptcrew.crew;
}

void keptcrewgive() {
  std::lock_guard<std::mutex> lock(g_keptcrew.mu);
  g_keptcrew.held = false;
}

// One buffer of a band pool's ring.
struct BandBuffer {
  int64_t band = -1;  // the band it holds, -1 while empty or being filled
  std::unique_ptr<float[]> colours;  // dithered renders: the evaluated colours
  std::unique_ptr<uint8_t[]> bytes;  // the finished bytes (of a render not dithered serially)
  size_t colourcount = 0, bytecount = 0;  // what they hold room for
};

// The ring of the last render, kept for the next one. A movie renders frame after frame at one
// size: a ring of fresh buffers cost each frame the kernel's first touch of every page, on every
// thread at once, and their return to the kernel after it.
struct BandStore {
  std::mutex mu;
  std::vector<BandBuffer> ring;
};
BandStore g_bandstore;
LUMI_STATE_RESET("g_bandstore", [] {
  std::lock_guard<std::mutex> lock(g_bandstore.mu);
  g_bandstore.ring.clear();
});

// A ring of n buffers with room for the colours and bytes given (0: none needed), from the kept
// one where it has the room, else new. A render that runs while another holds the kept ring
// gets a ring of its own.
std::vector<BandBuffer> bandstoretake(size_t n, size_t colours, size_t bytes) {
  std::vector<BandBuffer> ring;
  {
    std::lock_guard<std::mutex> lock(g_bandstore.mu);
    ring.swap(g_bandstore.ring);
  }
  ring.resize(n);
  for (BandBuffer& b : ring) {
    b.band = -1;
    if (b.colourcount < colours) {
      b.colours.reset();  // the old room goes back before the larger is taken
      b.colours.reset(new float[colours]);
      b.colourcount = colours;
    }
    if (b.bytecount < bytes) {
      b.bytes.reset();
      b.bytes.reset(new uint8_t[bytes]);
      b.bytecount = bytes;
    }
  }
  return ring;
}

// Most memory a ring kept between renders may hold: the ring of a few threads over rows of any
// width stays; the rings of hundreds of threads go back when their render ends.
constexpr size_t kKeptRingBytes = size_t{64} << 20;

// Keeps a finished render's ring for the next one.
void bandstoregive(std::vector<BandBuffer>&& ring) {
  size_t bytes = 0;
  for (const BandBuffer& b : ring) bytes += b.colourcount * sizeof(float) + b.bytecount;
  if (bytes > kKeptRingBytes) return;
  std::lock_guard<std::mutex> lock(g_bandstore.mu);
  if (g_bandstore.ring.empty()) g_bandstore.ring = std::move(ring);
}

// Bands of rows evaluated by a pool of threads into a ring of buffers; the calling thread takes
// them in order.
class BandPool {
 public:
  BandPool(const Plan& p, const Copies& copies, int32_t threads, Reduce reduce,
           const DitherPlan& dp)
      : p_(p), copies_(copies), reduce_(reduce), dp_(dp) {
    const int64_t bandpixels = reduce_ == Reduce::Whole ? kCopyBandPixels : kBandPixels;
    bandrows_ = std::clamp<int64_t>(bandpixels / std::max<int64_t>(p.cols, 1), 1, kMaxBandRows);
    bands_ = (p.rows + bandrows_ - 1) / bandrows_;
    threads_ = static_cast<int32_t>(std::min<int64_t>(threads, bands_));
    if (reduce_ == Reduce::Parallel) threads_ = threads;  // rows, not bands, are shared then
    // Copied bands are large and quick: a band in hand per thread and two on the way suffice.
    ring_ = reduce_ == Reduce::Whole ? threads_ + 2 : threads_ * 2 + 2;
    const size_t floats = static_cast<size_t>(bandrows_ * p.cols * 4);
    // Left uncleared: a band is read only once its rows are written whole, and clearing a ring
    // of them on the calling thread, before any worker starts, held up every render. Whatever an
    // earlier render left in them is never read either.
    buffers_ = bandstoretake(static_cast<size_t>(ring_),
                             reduce_ != Reduce::Plain && reduce_ != Reduce::Whole ? floats : 0,
                             reduce_ != Reduce::Serial ? floats : 0);
    if (reduce_ == Reduce::Parallel) {
      const size_t n = static_cast<size_t>(dp_.ring);
      lines_.assign(n * 3 * static_cast<size_t>(dp_.hi), 0);
      progress_ = std::make_unique<std::atomic<int64_t>[]>(n);
      donemark_.assign(n, -1);
      tables_ = &ditherrowtables();
    }
    seed_.capture(pixcontext());
  }
  ~BandPool() {
    finish();
    bandstoregive(std::move(buffers_));
  }
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // Starts the threads; false when none could be had.
  bool start() {
    crew_ = keptcrewtake();
    if (crew_ == nullptr) {
      owncrew_ = std::make_unique<RenderCrew>();
      crew_ = owncrew_.get();
    }
    started_ = crew_->start(&task_, threads_) > 0;
    return started_;
  }

  int32_t run(RenderJob& job, RenderSink& sink, std::vector<uint8_t>& out, RowDropper& drop) {
    for (int64_t b = 0; b < bands_; ++b) {
      BandBuffer& buf = buffers_[static_cast<size_t>(b % ring_)];
      {
        std::unique_lock<std::mutex> lock(mu_);
        ready_.wait(lock, [&] { return abort_ || buf.band == b; });
        if (abort_) return 0;  // a thread met a fatal error: the caller ends the program
      }
      const int64_t first = b * bandrows_;
      const int64_t last = std::min(first + bandrows_, p_.rows);
      for (int64_t i = first; i < last; ++i) {
        if (reduce_ == Reduce::Parallel) {
          std::unique_lock<std::mutex> lock(mu_);
          ready_.wait(lock, [&] { return abort_ || ditherdone_ > i; });
          if (abort_) return 0;
        }
        if (job.stop && job.stop(job.key)) {
          job.stopped = true;
          return job.key;
        }
        const int32_t dy = p_.dithery(i);
        const size_t base = static_cast<size_t>((i - first) * p_.cols * 4);
        const uint8_t* row = nullptr;
        if (reduce_ == Reduce::Serial) {
          renderoutrow(&buf.colours[base], p_.cols, p_.ditherx(0), dy, out.data());
          row = out.data();
        } else {
          row = &buf.bytes[base];
        }
        RenderRow r{p_.rowy(i), static_cast<int32_t>(i), p_.left, static_cast<int32_t>(p_.cols),
                    p_.s, row};
        if (const int32_t rc = sink.putrow(r)) return rc;
        drop.passed(i);
        if (reduce_ == Reduce::Serial) renderditherendrow(dy, p_.left, p_.right);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        consumed_ = b + 1;
      }
      // One more band fits in the ring: one thread can take it (rows to dither may wake more).
      if (reduce_ == Reduce::Parallel) room_.notify_all();
      else room_.notify_one();
    }
    // A complete render leaves the calling thread as a single thread would have left it.
    if (haslast_) tail_.install(pixcontext());
    if (reduce_ == Reduce::Parallel) leaveshared();
    g_render.DitherRowsAtOnce = rowsatonce_;
    return 0;
  }

  void finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      abort_ = true;
    }
    room_.notify_all();
    if (started_) crew_->wait();
    started_ = false;
    if (crew_ != nullptr && owncrew_ == nullptr) keptcrewgive();
    crew_ = nullptr;
  }

 private:
  // A thread met a fatal error: every other one stops, and so does the caller's wait.
  void fail() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      abort_ = true;
    }
    room_.notify_all();
    ready_.notify_all();
  }

  // Columns of one error line.
  int32_t* line(int64_t row, int channel) {
    const size_t at = static_cast<size_t>(row % dp_.ring) * 3 + static_cast<size_t>(channel);
    return &lines_[at * static_cast<size_t>(dp_.hi)];
  }
  RenderDitherLines linesof(int64_t k) {
    RenderDitherLines l{};
    DitherLines* ch[3] = {&l.r, &l.g, &l.b};
    for (int c = 0; c < 3; ++c) *ch[c] = {{line(k, c), line(k + dp_.ahead, c), line(k + 2, c)}};
    return l;
  }
  // Progress of row k is k * (cols + 1) + columns done: larger for every later row that takes
  // the same entry, so a waiter never mistakes a reused entry for an unfinished row.
  int64_t progressmark(int64_t k, int64_t done) const { return k * (p_.cols + 1) + done; }
  void waitfor(int64_t k, int64_t done) {
    std::atomic<int64_t>& a = progress_[static_cast<size_t>(k % dp_.ring)];
    const int64_t want = progressmark(k, done);
    if (a.load(std::memory_order_acquire) >= want) return;
    const auto until = std::chrono::steady_clock::now() + kDitherSpin;
    do {
      for (int spin = 0; spin < 32; ++spin) {
        if (a.load(std::memory_order_acquire) >= want) return;
        _mm_pause();
      }
    } while (std::chrono::steady_clock::now() < until);
    for (int64_t v = a.load(std::memory_order_acquire); v < want;
         v = a.load(std::memory_order_acquire))
      a.wait(v, std::memory_order_acquire);
  }

  // The next task for a thread, taken under the lock: a row to dither (first, so that finished
  // rows flow on), else a band to evaluate.
  bool candither() const {
    if (reduce_ != Reduce::Parallel || nextrow_ >= p_.rows) return false;
    const int64_t b = nextrow_ / bandrows_;
    if (buffers_[static_cast<size_t>(b % ring_)].band != b) return false;
    if (nextrow_ - ditherdone_ >= dp_.rows) return false;  // the wavefront is full
    return ditherdone_ >= nextrow_ + 4 - dp_.ring;  // the lines it spreads into are free
  }
  bool caneval() const { return next_ < bands_ && next_ < consumed_ + ring_; }
  bool alldone() const {
    return next_ >= bands_ && (reduce_ != Reduce::Parallel || nextrow_ >= p_.rows);
  }

  void work() {
    PixelContext ctx;
    for (;;) {
      int64_t b = -1, k = -1;
      {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return abort_ || alldone() || candither() || caneval(); });
        if (abort_ || alldone()) return;
        if (candither()) {
          k = nextrow_++;
          rowsatonce_ = std::max(rowsatonce_, nextrow_ - ditherdone_);
          progress_[static_cast<size_t>(k % dp_.ring)].store(progressmark(k, 0),
                                                            std::memory_order_relaxed);
        } else {
          b = next_++;
        }
      }
      if (k >= 0) dither(k);
      else evaluate(ctx, b);
    }
  }

  void evaluate(PixelContext& ctx, int64_t b) {
    BandBuffer& buf = buffers_[static_cast<size_t>(b % ring_)];
    const int64_t first = b * bandrows_;
    const int64_t last = std::min(first + bandrows_, p_.rows);
    seed_.install(ctx);
    if (first > 0 && p_.cols > 0) {
      float warm[4];
      evalsample(p_, ctx, first - 1, p_.cols - 1, warm);
    }
    int64_t copied = 0;
    std::vector<float>& colours = rowcolours();
    colours.resize(static_cast<size_t>(p_.cols) * 4);
    for (int64_t i = first; i < last; ++i) {
      const size_t base = static_cast<size_t>((i - first) * p_.cols * 4);
      if (reduce_ != Reduce::Plain && reduce_ != Reduce::Whole) {
        // Dithered later: the colours go straight into the band.
        evalrow(p_, copies_, ctx, i, &buf.colours[base], copied);
        continue;
      }
      if (copyrow(p_, copies_, ctx, i, &buf.bytes[base], copied)) continue;
      evalrow(p_, copies_, ctx, i, colours.data(), copied);
      for (int64_t j = 0; j < p_.cols; ++j) {
        const float* colour = &colours[static_cast<size_t>(j) * 4];
        if (reduce_ == Reduce::Whole) {
          wholebytes(colour, &buf.bytes[base + static_cast<size_t>(j) * 4]);
        } else {
          renderoutbytes(colour, 0, 0, &buf.bytes[base + static_cast<size_t>(j) * 4]);
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      g_render.FillCopied += copied;
      if (last == p_.rows) {
        tail_.capture(ctx);
        haslast_ = true;
      }
      buf.band = b;
    }
    ready_.notify_all();
    // A finished band opens rows to dither; otherwise no other thread waits for it.
    if (reduce_ == Reduce::Parallel) room_.notify_all();
  }

  // The calling worker's row of evaluated colours.
  static std::vector<float>& rowcolours() {
    thread_local std::vector<float> colours;
    return colours;
  }

  // Dithers row k into its band's bytes, a stretch of columns at a time behind row k - 1.
  void dither(int64_t k) {
    const int64_t b = k / bandrows_;
    BandBuffer& buf = buffers_[static_cast<size_t>(b % ring_)];
    const size_t base = static_cast<size_t>((k - b * bandrows_) * p_.cols * 4);
    const float* c = &buf.colours[base];
    uint8_t* out = &buf.bytes[base];
    const RenderDitherLines lines = linesof(k);
    std::atomic<int64_t>& mine = progress_[static_cast<size_t>(k % dp_.ring)];
    for (int64_t j0 = 0; j0 < p_.cols; j0 += dp_.stretch) {
      const int64_t j1 = std::min(p_.cols, j0 + dp_.stretch);
      // Every row marks its progress only at the ends of the same stretches, so the row before
      // is then a whole stretch on, well past the columns it still spreads into next to j1 and
      // j1 + 1, where this stretch leaves the shares it carries. A mark two columns past the
      // end would not do: the two rows would add to those columns at once.
      if (k > 0) waitfor(k - 1, std::min(p_.cols, j1 + 2));
      renderoutrowdither(c + j0 * 4, j1 - j0, p_.ditherx(j0), lines, *tables_, out + j0 * 4);
      mine.store(progressmark(k, j1), std::memory_order_release);
      mine.notify_all();
    }
    // Every row that spreads into this one has finished (row k - 1 did before the last stretch),
    // and the ditherer zeroed each column of its own line as it took it: only the columns past
    // the row's last, which the rows before spread into, are left to clear for the row that
    // takes the lines next.
    const int32_t from = std::max(p_.right + 1, dp_.lo);
    for (int c3 = 0; c3 < 3; ++c3)
      if (from < dp_.hi) std::fill(line(k, c3) + from, line(k, c3) + dp_.hi, 0);
    {
      std::lock_guard<std::mutex> lock(mu_);
      donemark_[static_cast<size_t>(k % dp_.ring)] = k;
      while (donemark_[static_cast<size_t>(ditherdone_ % dp_.ring)] == ditherdone_) ++ditherdone_;
    }
    ready_.notify_all();
    room_.notify_all();
  }

  // After a complete render, the shared error rows as the serial ditherer leaves them: the rows
  // after the last hold what the last rows spread into them (the others were cleared at the
  // start and this render left them alone, as the serial one leaves them clear).
  void leaveshared() {
    const int64_t last = p_.rows - 1;
    for (int64_t m = 1; m <= 3; ++m) {
      const int32_t row = p_.dithery(last + m);
      for (int c = 0; c < 3; ++c) dithersetrow(c, row, dp_.lo, dp_.hi, line(last + m, c));
    }
  }

  const Plan& p_;
  const Copies copies_;
  const Reduce reduce_;
  const DitherPlan dp_;
  int64_t bandrows_ = 1, bands_ = 0;
  int32_t threads_ = 1;
  int64_t ring_ = 4;
  std::vector<BandBuffer> buffers_;
  std::vector<int32_t> lines_;  // dp_.ring rows x 3 channels x dp_.hi columns
  std::unique_ptr<std::atomic<int64_t>[]> progress_;
  std::vector<int64_t> donemark_;  // the row that last finished in each entry
  const DitherRowTables* tables_ = nullptr;  // the row ditherer's, taken on the calling thread
  EvalSeed seed_, tail_;
  bool haslast_ = false;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  int64_t next_ = 0, consumed_ = 0;
  int64_t nextrow_ = 0, ditherdone_ = 0;  // rows handed to threads, rows dithered (in order)
  int64_t rowsatonce_ = 0;  // the most rows handed to threads and not yet dithered
  bool abort_ = false;
  // What every thread of the crew runs for this render.
  const std::function<void()> task_{[this] {
    if (!progworker([this] { work(); })) fail();
  }};
  RenderCrew* crew_ = nullptr;  // the kept crew, or owncrew_ when another render holds it
  std::unique_ptr<RenderCrew> owncrew_;
  bool started_ = false;
  // Stopped from a fatal error of the caller's own thread (last: it registers once all exist).
  ProgStopGuard stopguard_{[this] { finish(); }};
};

// The slots' alpha modes that TE sets while the picture renders are the render's own: every
// thread of it starts from the table's and carries them from pixel to pixel as a single thread
// would (they travel with the rest of a thread's state, EvalSeed). A complete render leaves the
// table as its last pixel leaves it, written once all threads are done; a stopped one leaves it
// as it was, on any thread count.
class HeldAlphaModes {
 public:
  HeldAlphaModes() { slotholdalphamodes(); }
  ~HeldAlphaModes() { slotreleasealphamodes(complete_); }
  HeldAlphaModes(const HeldAlphaModes&) = delete;
  HeldAlphaModes& operator=(const HeldAlphaModes&) = delete;
  int32_t end(const RenderJob& job, int32_t rc) {
    complete_ = rc == 0 && !job.stopped;
    return rc;
  }

 private:
  bool complete_ = false;
};

}  // namespace

int32_t renderthreads() { return cputhreads(); }

int32_t renderrows(RenderJob& job, RenderSink& sink) {
  job.stopped = false;
  gammabuildtbl();
  Plan p = makeplan(job);
  renderditherbegin(p.left, p.right);
  std::vector<uint8_t> out(static_cast<size_t>(p.cols) * 4 + 16);
  g_render.FillCopied = 0;
  HeldAlphaModes modes;
  // The calling thread's context is the seed of every other one (and the fill copy's).
  pixcontext().Vars = job.vars;
  pixcontext().OutputSize = job.size;
  FillCopy fill;
  Copies copies;
  if (p.rows > 0 && p.cols > 0) {
    std::vector<int32_t> xs(static_cast<size_t>(p.cols)), ys(static_cast<size_t>(p.rows));
    for (int64_t j = 0; j < p.cols; ++j) xs[static_cast<size_t>(j)] = p.samplex(j);
    for (int64_t i = 0; i < p.rows; ++i) ys[static_cast<size_t>(i)] = p.sampley(i);
    if (fill.build(xs, ys, job.vars, job.size)) copies = {&fill, p.rows - 1, p.cols - 1};
  }
  // A copied image of whole levels under quantisers that keep them leaves the error rows as
  // renderditherbegin left them: its pixels need no ditherer.
  const bool whole = renderdithering() && ditherkeepswhole() && copies.fill != nullptr &&
                     fill.wholeeverywhere();
  g_render.WholeCopy = whole ? 1 : 0;
  // Renders that reduce each pixel alone take copied rows straight to bytes.
  std::unique_ptr<CopyBytes> copybytes;
  if (copies.fill != nullptr && fill.wholeeverywhere() && (whole || !renderdithering())) {
    copybytes = std::make_unique<CopyBytes>(fill);
    copies.bytes = copybytes.get();
  }
  g_render.ThreadDither = 0;
  g_render.DitherRowsAtOnce = 0;
  RowDropper drop(copies, p.rows);
  const RowProgram rows = g_render.NoRowEval != 0 ? RowProgram{} : pixrowcompile(job.size);
  if (rows.usable) p.rowprog = &rows;
  const int32_t threads = job.serial ? 1 : cputhreads();
  if (threads > 1 && p.rows > 1 && p.cols > 0) {
    Reduce reduce = Reduce::Plain;
    DitherPlan dp;
    if (whole) reduce = Reduce::Whole;
    else if (renderdithering())
      reduce = ditherplan(p, threads, dp) && coresfordither(threads) ? Reduce::Parallel
                                                                      : Reduce::Serial;
    // The pool is large (a context per band in flight): on the heap.
    auto pool = std::make_unique<BandPool>(p, copies, threads, reduce, dp);
    if (pool->start()) {
      g_render.ThreadDither = reduce == Reduce::Parallel ? 1 : 0;
      const int32_t rc = pool->run(job, sink, out, drop);
      pool.reset();
      // A fatal error met on one of the threads ends the program now that they all stopped.
      progexitpending();
      return modes.end(job, rc);
    }
  }
  return modes.end(job, renderserial(p, copies, whole, job, sink, out, drop));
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
