// Renders into files: the BMP writer and the work planes as sinks of the render loop.
#include "app/render_files.h"

#include "app/file_sinks.h"
#include "app/out_monitor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/pixel_eval.h"
#include "engine/render_loops.h"
#include "executor/run_frame.h"
#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/out_write.h"
#include "formats/png/png_io.h"
#include "image/slot_bmp_write.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/text_helpers.h"
#include "script/script_state.h"

namespace {

// The whole picture for a file.
RenderJob filejob(int32_t w, int32_t h, int32_t step, bool alpha) {
  RenderJob job;
  job.rect = {0, 0, w - 1, h - 1};
  job.step = step;
  job.form = RenderForm::File;
  job.stop = outstopkey;
  job.vars = g_script.VarStore;
  job.size = runpicturesize();
  job.alpha = alpha;
  return job;
}

// Rows top down into the four work planes.
class PlaneSink final : public RenderSink {
 public:
  explicit PlaneSink(int32_t h) : h_(h) {}
  int32_t putrow(const RenderRow& row) override {
    conprintf("\rbuffering left %5d lines  ", static_cast<int>(h_ - row.y));
    outplanesput(0, row.y, row.rgba, row.count);
    return 0;
  }

 private:
  int32_t h_;
};

// Rows top down straight into a JPEG file, without planes.
class JpegSink final : public RenderSink {
 public:
  JpegSink(const char* path, int32_t w, int32_t h, const SaveOptions& opt)
      : h_(h), out_(path, w, h, opt) {}
  int32_t putrow(const RenderRow& row) override {
    conprintf("\rbuffering left %5d lines  ", static_cast<int>(h_ - row.y));
    out_.row(row.rgba);  // a file that failed takes no rows: the picture renders on, as when
                         // it is saved whole
    return 0;
  }
  // After the last row: the saver's result, its messages in notes().
  int32_t finish() { return out_.finish(); }
  const std::string& notes() const { return out_.notes(); }

 private:
  int32_t h_;
  JpegStreamSaver out_;
};

// Rows top down into the PNG saver, which compresses them as they come once their type is
// certain.
class PngSink final : public RenderSink {
 public:
  PngSink(int32_t w, int32_t h, int8_t trans) : h_(h), out_(w, h, trans) {}
  int32_t putrow(const RenderRow& row) override {
    conprintf("\rbuffering left %5d lines  ", static_cast<int>(h_ - row.y));
    out_.row(row.rgba);
    return 0;
  }
  int32_t finish(const char* path) { return out_.finish(path); }

 private:
  int32_t h_;
  PngStreamSaver out_;
};

}  // namespace

namespace {

// A PNG takes its rows as they are rendered: planes are held only while its type is open.
SaveResult outwritepng(const char* path, int32_t w, int32_t h, OutMonitor& monitor, bool alpha) {
  RenderJob job = filejob(w, h, -1, alpha);
  PngSink file(w, h, alpha ? TRANS_AUTO : 0);
  MonitorSink sink(file, monitor);
  monitor.start();
  renderrows(job, sink);
  conprintf("\n");
  if (job.stopped) return SaveResult::stopped(job.key);
  const int32_t rc = file.finish(path);
  if (rc != RESULT_OK) return SaveResult::fromcodec(rc);
  conprintf(" done.\n");
  return {};
}

// A JPEG takes its rows as they are rendered: no planes are held.
SaveResult outwritejpeg(const char* path, int32_t w, int32_t h, OutMonitor& monitor, bool alpha) {
  RenderJob job = filejob(w, h, -1, alpha);
  JpegSink file(path, w, h, runsaveoptions());
  MonitorSink sink(file, monitor);
  monitor.start();
  renderrows(job, sink);
  conprintf("\n");
  if (job.stopped) return SaveResult::stopped(job.key);
  const int32_t rc = file.finish();
  conprintf("%s", file.notes().c_str());
  if (rc != RESULT_OK) return SaveResult::fromcodec(rc);
  conprintf(" done.\n");
  return {};
}

}  // namespace

SaveResult outwriteplanes(const char* path, bool alpha) {
  const int32_t w = g_imginfo.ImgWidth;
  const int32_t h = g_imginfo.ImgHeight;
  const std::string ext = outextension(path);
  OutMonitor monitor("Lumivane Monitor ", path, w, h, MonitorRows::Top);
  if (formatwrittenkind(ext) == ImgKind::Jpeg) return outwritejpeg(path, w, h, monitor, alpha);
  // A PNG may hold its whole picture (while its type is open): the planes' limits apply.
  const bool png = formatwrittenkind(ext) == ImgKind::Png;
  // The planes are saved only once the render wrote every row of them whole, and freed when it
  // stops: what they held before is never read.
  const int held = png ? outplanesfit(w, h) : outplanesalloc(w, h);
  if (held != 0) {
    // A size refused was reported with its reason: only memory that could not be had is said so.
    if (held != kPlanesRefused) conprintf("Memory allocation failed.\n");
    return SaveResult::failed(RESULT_NO_MEMORY);
  }
  if (png) {
    outplanesfree();  // planes left by an earlier use are not kept through the render
    return outwritepng(path, w, h, monitor, alpha);
  }
  RenderJob job = filejob(w, h, -1, alpha);
  PlaneSink planes(h);
  MonitorSink sink(planes, monitor);
  monitor.start();
  renderrows(job, sink);
  conprintf("\n");
  if (job.stopped) {
    outplanesfree();
    return SaveResult::stopped(job.key);
  }
  const int8_t trans = alpha ? TRANS_AUTO : 0;
  int rc = outsaveplanes(path, w, h, g_outplanes.R.get(), g_outplanes.G.get(), g_outplanes.B.get(),
                         g_outplanes.A.get(), trans, runsaveoptions());
  outplanesfree();
  if (rc != RESULT_OK) return SaveResult::fromcodec(rc);
  conprintf(" done.\n");
  return {};
}

SaveResult outwrite(const char* path, bool alpha) {
  if (outplaneext(outextension(path))) return outwriteplanes(path, alpha);
  BmpLayout layout;
  bmpoutlayout(layout);
  const int32_t w = layout.Width;
  const int32_t h = layout.Height;
  const int32_t bits = layout.BitCount;
  // A picture without pixels is not saved: an empty file would pass for a picture.
  if (w <= 0 || h <= 0) {
    conerror("Cannot save %s: the picture is %d x %d pixels\n", pathshown(path).c_str(), static_cast<int>(w),
             static_cast<int>(h));
    return SaveResult::failed(RESULT_CANNOT_OPEN);
  }
  // Only direct colour is ever rendered into a file; the header was set up for it.
  if (bits != 24 && bits != 32) return SaveResult::failed(RESULT_CANNOT_OPEN);
  // The header states the file's size in 32 bits: a larger file would be a broken BMP.
  if (layout.DataOffset + layout.RowStride * h > int64_t{0xFFFFFFFF}) {
    conerror("Cannot save %s: a BMP of %d x %d pixels is larger than the 4 GB its header can "
             "describe\n", path, static_cast<int>(w), static_cast<int>(h));
    return SaveResult::failed(RESULT_CANNOT_OPEN);
  }
  // The header keeps the row length in 32 bits: a width whose rows do not fit there (the field
  // wrapped) cannot be written, and its rows must never be filled into the short buffer.
  const int64_t rowbytes = bits == 32 ? int64_t{4} * w : (int64_t{3} * w + 3) & ~int64_t{3};
  if (rowbytes != layout.RowStride) return SaveResult::failed(RESULT_CANNOT_OPEN);
  const bool companion = alpha && g_bmpout.BmpAlphaMode == 2 && bits == 24;
  OutMonitor monitor("Lumivane monitor ", path, w, h, MonitorRows::Bottom);

  WfSaveGuard file;
  if (file.open(path) != 0) return SaveResult::failed(RESULT_CANNOT_OPEN);
  WrSink main;
  int rc = bmpwriteheader(layout, nullptr, main);
  if (rc != RESULT_OK) return SaveResult::failed(rc);
  if (wfgetpos() != layout.DataOffset) conprintf("Assert fail : bmpstart!=fptr \n");

  SideFileWriter side;
  if (companion) {
    rc = bmpcompanionopen(side, path, w, h, g_imginfo.BmpReserved1, g_imginfo.BmpReserved2);
    if (rc != RESULT_OK) return SaveResult::failed(rc);
  }

  RenderJob job = filejob(w, h, 1, alpha);
  BmpSink rows(layout, main, side, companion, bmpoldform32(g_script.ScriptVersion));
  MonitorSink sink(rows, monitor);
  monitor.start();
  const int32_t result = renderrows(job, sink);
  if (!job.stopped && result != 0) return SaveResult::failed(result);  // failed while rows were written
  conprintf("\n");
  // A save stopped by a key is given up: no part of a picture appears under its name.
  if (job.stopped) return SaveResult::stopped(job.key);
  if (layout.HeaderKind == 56) {
    main.put(0);
    main.put(0);
  }
  // A file that failed anywhere, the last flush included, is not reported as written, and
  // the picture is not put in place without its companion.
  if (side.commit() != 0) return SaveResult::failed(RESULT_WRITE_FAILED);
  return file.commit() != 0 ? SaveResult::failed(RESULT_WRITE_FAILED) : SaveResult{};
}
