// Render loop: evaluates the picture row by row, on every core, and hands the finished rows in
// order to a sink (the window, an image slot, a file writer). The loop knows no sink.
#pragma once

#include <cstdint>
#include <span>

#include "engine/pixel_eval.h"

struct RenderLoopState {
  // Set while the program runs without a display (no window could be made): nothing can stop
  // a render by going away then, and a render into a slot runs to its end.
  uint8_t BatchMode = 0;
  // Set by tests: every sample goes through the pixel evaluator, none is copied from an image.
  uint8_t NoFillCopy = 0;
  // Set by tests: every sample goes through the per-pixel evaluator, none through the row one.
  uint8_t NoRowEval = 0;
  // Set by tests: wide rows are dithered on the threads however busy the machine is.
  uint8_t IgnoreLoad = 0;
  // Set by the driver around a render after which nothing reads slot 0 before it is loaded
  // again: a render that copies slot 0's rows whole, in the order it hands its rows over, gives
  // back the memory of the image rows it has passed (they read as zero after). InputDropped is
  // then set, for the driver to free slot 0 (rendertakeinputdropped).
  uint8_t DropInput = 0;
  uint8_t InputDropped = 0;
  // Samples of the last render that were copied from an image rather than evaluated.
  int64_t FillCopied = 0;
  // Set when every sample of the last render was a copied whole level, reduced without the
  // ditherer (the bytes are the ditherer's: no error can arise).
  uint8_t WholeCopy = 0;
  // Set when the threads dithered the rows of the last render, each a few columns behind the row
  // before it (rows wide enough for several at once); else the calling thread dithered them.
  uint8_t ThreadDither = 0;
  // The most rows the threads held for dithering at one time in the last render.
  int64_t DitherRowsAtOnce = 0;
};

extern RenderLoopState g_render;
// Puts the state back as the program starts with it (tests start from here).
void renderloopreset();
// Whether the program runs without a display: the driver says so once it tried to make the
// window.
void rendersetbatchmode(bool batch);
// The driver around a render after which nothing reads slot 0 before it is loaded again
// (RenderLoopState::DropInput).
void rendersetdropinput(bool on);
// Whether a render gave back rows of slot 0 since the last call; clears the mark.
bool rendertakeinputdropped();

// Inclusive bounds in output pixels. Columns and rows outside the output are evaluated too
// (their source colour is the background colour).
struct RenderRect {
  int32_t left = 0, top = 0, right = -1, bottom = -1;
};

// One finished row as a sink receives it: count samples of 4 bytes R, G, B, A (gamma-mapped and
// dithered). Pixel rows have block 1; a coarse pass hands one sample per block of block x block
// pixels whose top-left corner is (left + i * block, y).
struct RenderRow {
  int32_t y = 0;      // the picture row, or the top row of the block row
  int32_t index = 0;  // rows handed before this one in the same call (the block-row counter)
  int32_t left = 0;
  int32_t count = 0;
  int32_t block = 1;
  const uint8_t* rgba = nullptr;
};

// Where rows go. putrow is called once per row, in order, on the thread that called renderrows;
// a non-zero result ends the render and becomes its result (a write that failed, say).
class RenderSink {
 public:
  virtual int32_t putrow(const RenderRow& row) = 0;

 protected:
  ~RenderSink() = default;
};

// The check before every row: true ends the render. key is the job's key, carried from row to
// row; the check may set it to the key it took.
using RenderStopFn = bool (*)(int32_t& key);

enum class RenderForm : uint8_t {
  File,    // image slots and files: the alpha division of alpha output applies
  Window,  // the display window: no alpha division
};

struct RenderJob {
  RenderRect rect;
  // Pixel rows: +1 from the bottom row up, -1 from the top row down. Each row is dithered at its
  // own coordinates.
  int32_t step = 1;
  // 0 for pixel rows. s >= 1: one coarse pass, rows of s x s blocks from the top down, each
  // block evaluated at its centre (offset (s - 1) / 2) and dithered at its block coordinates.
  int32_t block = 0;
  RenderForm form = RenderForm::File;
  RenderStopFn stop = nullptr;  // null: nothing stops the render but the sink
  int32_t key = 0;              // in and out: the key the stop check holds
  // Evaluate every row on the calling thread just before it is handed over: for sinks whose
  // rows the picture reads back while it renders (a slot the op list samples).
  bool serial = false;
  // The script's numeric variables as PD samples them: every context of the render gets them.
  std::span<const float> vars;
  // The picture's size, the unit of the coordinates: every context of the render gets it.
  PictureSize size;
  // Files and slots: the colour is divided by the alpha (the alpha output). The script's
  // setting unless the caller renders otherwise (a window picture saved opaque).
  bool alpha = g_pixeval.AlphaOutput != 0;
  bool stopped = false;  // out: the stop check ended the render
};

// Renders the job's rows into the sink. Builds the output gamma table and clears the dither rows
// first. Returns 0 when every row was handed over, job.key when the stop check ended it (which
// may be 0), or the sink's non-zero result. The bytes are the same whatever the thread count.
int32_t renderrows(RenderJob& job, RenderSink& sink);

// Threads that evaluate rows: LUMIVANE_THREADS when it holds a count from 1 to 256, else one
// per core.
int32_t renderthreads();

// Half the chord of a circle of radius r at vertical offset dy: 0 when |r| <= |dy|.
int32_t renderchordhalf(int32_t dy, int32_t r);

// True when rendering into slot n would read the pixels being written: slot 0 gives every
// pixel its start colour, and the image fills and planes sample the slot their first value
// names. Such a render must run its rows in order on one thread.
bool renderreadsslot(int32_t slot);
