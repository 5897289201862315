// JPEG writer and reader: four image planes to a JPEG file and back through libjpeg.
#include "formats/jpeg_io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "formats/bmp_format.h"
#include "formats/exif.h"
#include "formats/jpeg_error.h"
#include "formats/jpeg_options.h"
#include "formats/out_write.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/os_path.h"
#include "platform/save_file.h"
#include "platform/path_helpers.h"

namespace {

// Adobe CMYK files store the inks inverted (255 = no ink); others store them as they are.
void cmyktorgb(const uint8_t* px, bool inverted, uint8_t* rgb) {
  // Ink c and black k become the share of light they leave, and the two shares are multiplied and
  // rounded to nearest. For example, a plain file with C = 0 and K = 0 gives (255 * 255 + 127) /
  // 255 = 255 for that channel, and an Adobe file with C = 128 and K = 255 gives (128 * 255 + 127)
  // / 255 = 128.
  const int k = inverted ? px[3] : 255 - px[3];
  for (int i = 0; i < 3; i++) {
    const int c = inverted ? px[i] : 255 - px[i];
    rgb[i] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

}  // namespace

// The library's output goes through this buffer into the save's temporary file. A write that
// fails (a full disk) is recorded on the save and the rest of the output is dropped, so the
// compression runs to its end and the save then reports the failure with its reason; the
// library's own file destination would end the whole program instead.
struct JpegFileDest {
  // Must stay the first member: the callbacks cast cinfo->dest, which points at pub, back to the
  // whole JpegFileDest.
  jpeg_destination_mgr pub{};
  // The save of the JpegRowWriter that owns this destination, set in begin; its fp is the target
  // and its error field stops further writes.
  SaveFile* save = nullptr;
  // The library fills this buffer; each flush writes whole from its start.
  JOCTET buffer[16384];
};

namespace {

// Once a write has failed, or when there is no file, count bytes are dropped silently, so later
// flushes cannot overwrite the recorded errno.
void jpgdestwrite(JpegFileDest& d, size_t count) {
  if (count == 0 || d.save->error != 0 || !d.save->fp) return;
  if (std::fwrite(d.buffer, 1, count, d.save->fp) != count) savefail(*d.save, errno);
}

// Called by jpeg_start_compress: the whole empty buffer is offered to the library.
void jpgdestinit(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegFileDest*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
}

// The library calls this only when the buffer is full, so all 16384 bytes go out; TRUE tells it
// the destination never suspends.
boolean jpgdestempty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegFileDest*>(cinfo->dest);
  jpgdestwrite(*d, sizeof d->buffer);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
  return TRUE;
}

// Called by jpeg_finish_compress: only the filled part is written, e.g. 1000 bytes still free
// gives 15384 bytes.
void jpgdestterm(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegFileDest*>(cinfo->dest);
  jpgdestwrite(*d, sizeof d->buffer - d->pub.free_in_buffer);
}

}  // namespace

// One byte (0..255) of the marker, refilling the source when it is empty; a source that cannot
// deliver goes through ERREXIT, which the error manager turns into the program's end.
int32_t jpgmarkergetc(jpeg_decompress_struct* cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0) {
    if (!(*src->fill_input_buffer)(cinfo)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
  }
  src->bytes_in_buffer--;
  return GETJOCTET(*src->next_input_byte++);
}

int jpgsavemarker(jpeg_decompress_struct* cinfo) {
  // The two length bytes are big-endian and count themselves: 0x01 0x04 gives 260, so 258 data
  // bytes follow.
  int32_t length = jpgmarkergetc(cinfo) << 8;
  length += jpgmarkergetc(cinfo);
  // A length below 2 cannot even cover itself: corrupt input, skipped and never stored.
  if (length < 2) return TRUE;
  const int32_t size = length - 2;
  uint8_t* data = nullptr;
  // Storing happens only with marker flags set and a slot granted; otherwise the bytes are still
  // read below and thrown away.
  if (g_jpgopts.MarkerFlags != 0) {
    const int32_t index = jpgmarkeralloc(size, cinfo->unread_marker);
    if (index >= 0) data = jpgmarkerdata(index);
  }
  // Every data byte is consumed whether stored or not, so the library resumes right after the
  // marker.
  for (int32_t i = 0; i < size; i++) {
    const int32_t c = jpgmarkergetc(cinfo);
    if (data) data[i] = static_cast<uint8_t>(c);
  }
  // The stored copy is ended with a zero after its size bytes.
  if (data) data[size] = 0;
  return TRUE;
}

// defer true collects every message in notes for the caller to print; false prints each one at
// once.
JpegRowWriter::JpegRowWriter(bool defer) : defer_(defer) {}

// Runs on every destruction; a writer left before finish drops its compressor and aborts its save
// here.
JpegRowWriter::~JpegRowWriter() { abandon(); }

// Each message is cut to 511 characters by vsnprintf.
void JpegRowWriter::say(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (defer_) notes += text;
  else conprintf("%s", text);
}

// The compressor is destroyed before the error manager and destination it points to are released,
// and the save is aborted last.
void JpegRowWriter::abandon() {
  if (cinfo_) {
    jpeg_destroy_compress(cinfo_.get());
    cinfo_.reset();
  }
  jerr_.reset();
  dest_.reset();
  saveabort(save_);
}

// Returns 0 with compression started and any stored markers written, 1 for a size that is refused,
// or -1 when the output cannot be opened. Rows then go through row, and the file is completed by
// finish.
int32_t JpegRowWriter::begin(const char* path, int32_t width, int32_t height, bool grey) {
  say("Checking APP1 type ... ");
  const int32_t exif = exifeditall(width, height);
  if (exif != 0) say("(EXIF) ");
  say("\n");
  say("Checking JPEG type ... ");
  say("(%ld,%ld) ", static_cast<long>(width), static_cast<long>(height));
  say(grey ? "Monochrome JPEG.\n" : "Color RGB JPEG.\n");
  // The library ends the program on a size it cannot write; such a picture is refused here.
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    say("Cannot write a JPEG of %ld x %ld pixels.\n", static_cast<long>(width),
        static_cast<long>(height));
    return 1;
  }
  // Reported only; the line buffer itself is allocated by the caller.
  const int64_t linebytes = static_cast<int64_t>(width) * 3;
  say("Allocating line buffer: %ld bytes. \n", static_cast<long>(linebytes));
  // Kept on the heap in members because row and finish go on using them after begin returns.
  cinfo_ = std::make_unique<jpeg_compress_struct>();
  jerr_ = std::make_unique<jpeg_error_mgr>();
  jpeg_compress_struct& cinfo = *cinfo_;
  // The error manager has to be set before jpeg_create_compress, which can already report errors
  // through it.
  cinfo.err = jpgstderror(jerr_.get());
  jpeg_create_compress(&cinfo);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  // A grey picture is written with one component, so row then takes width bytes instead of width *
  // 3.
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space is set first and the DPI and
  // quality changes below override the defaults.
  jpeg_set_defaults(&cinfo);
  // density_unit 1 means dots per inch. Only the low 16 bits of the DPI are kept: 70000 becomes
  // 4464.
  if (g_bmpout.OutputDpiSet) {
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(g_bmpout.OutputDpi & 0xFFFF);
    cinfo.Y_density = static_cast<UINT16>(g_bmpout.OutputDpi & 0xFFFF);
  }
  // The picture is written beside its name and put in place when complete: a stopped or failed
  // save leaves a file of that name as it was.
  if (!saveopen(save_, path)) {
    say("Cannot open (WR): %s\n", pathshown(path).c_str());
    savereport(path, save_.error);
    abandon();
    return -1;
  }
  // Attached only after the file is open; dest_->save points into this object, so the writer must
  // stay where it is until finish or abandon.
  dest_ = std::make_unique<JpegFileDest>();
  dest_->save = &save_;
  dest_->pub.init_destination = jpgdestinit;
  dest_->pub.empty_output_buffer = jpgdestempty;
  dest_->pub.term_destination = jpgdestterm;
  cinfo.dest = &dest_->pub;
  // Huffman tables fitted to this picture instead of the standard ones.
  cinfo.optimize_coding = TRUE;
  // With EXIF edited, TRUE (force_baseline) keeps every quantisation value within 8 bits.
  jpeg_set_quality(&cinfo, g_jpgopts.Quality, exif != 0 ? TRUE : FALSE);
  // Only factors 1, 2 or 4 in both directions are applied, e.g. 2 and 1 become "2x1"; any other
  // pair leaves the defaults.
  const int32_t h = g_jpgopts.SamplingH, v = g_jpgopts.SamplingV;
  const auto valid = [](int32_t f) { return f == 1 || f == 2 || f == 4; };
  if (valid(h) && valid(v)) {
    char text[8];
    std::snprintf(text, sizeof text, "%dx%d", h, v);
    jpgsetsamplefactors(&cinfo, text);
  }
  say(". \n");
  // Markers may only be written after jpeg_start_compress and before the first scanline, hence
  // this order.
  jpeg_start_compress(&cinfo, TRUE);
  // Stored markers are re-emitted in their stored order, each reported with its type and size.
  if (g_jpgopts.MarkerFlags != 0) {
    for (int32_t i = 0; i < jpgmarkercount(); i++) {
      jpeg_write_marker(&cinfo, jpgmarkertype(i), jpgmarkerdata(i),
                        static_cast<unsigned>(jpgmarkersize(i)));
      say("(type %02X saved (%ld bytes)) ", jpgmarkertype(i), static_cast<long>(jpgmarkersize(i)));
    }
  }
  return 0;
}

// One scanline of width or width * 3 bytes; the library takes a non-const row but only reads it.
void JpegRowWriter::row(const uint8_t* samples) {
  JSAMPROW r = const_cast<JSAMPROW>(samples);
  jpeg_write_scanlines(cinfo_.get(), &r, 1);
}

// Returns 0 when the file is committed, -1 when the commit fails. Exactly height rows must have
// gone through row before this call.
int32_t JpegRowWriter::finish() {
  jpeg_finish_compress(cinfo_.get());
  // The warning count is read before the compressor is destroyed.
  const long warnings = jerr_->num_warnings;
  jpeg_destroy_compress(cinfo_.get());
  cinfo_.reset();
  dest_.reset();
  // A write failure recorded by jpgdestwrite surfaces here through the save.
  if (savecommit(save_) != 0) {
    // A file that did not reach the disk completely is never reported as written.
    say("File writing error.(or Disk full)\n");
    savereport(save_.path.c_str(), save_.error);
    abandon();
    return -1;
  }
  say("done.");
  if (warnings) say(" %d warning(s) in compressing JPEG.\n", static_cast<int>(warnings));
  say("\n");
  return 0;
}

// The alpha plane and trans are ignored. Returns begin's result, -2 without a line buffer, 27 when
// Escape stops it, or finish's result.
int32_t jpgsave(const char* path, int32_t width, int32_t height, const uint8_t* r,
                const uint8_t* g, const uint8_t* b, const uint8_t*, int8_t) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  // The picture counts as grey only when R = G = B at every pixel; the scan stops at the first
  // pixel that differs.
  bool grey = true;
  for (int64_t i = 0; i < pixels; i++) {
    if (r[i] != g[i] || r[i] != b[i]) {
      grey = false;
      break;
    }
  }
  // Not deferred: every message goes straight to the console.
  JpegRowWriter out(false);
  const int32_t rc = out.begin(path, width, height, grey);
  if (rc != 0) return rc;
  // Sized for colour; a grey picture uses only the first width bytes.
  std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[static_cast<size_t>(width) * 3]);
  if (!line) {
    conprintf("Cannot allocate memory for linebuffer in JPEG compression.\n");
    return -2;
  }
  for (int32_t y = 0; y < height; y++) {
    // A stopped save leaves no file behind.
    if (keyescpressed()) return 27;
    const int64_t base = static_cast<int64_t>(y) * width;
    if (grey) {
      // A grey row is the R plane alone, since G and B are equal to it.
      std::memcpy(line.get(), r + base, static_cast<size_t>(width));
    } else {
      // The planes are interleaved into R, G, B triples per pixel.
      for (int32_t x = 0; x < width; x++) {
        line[3 * x] = r[base + x];
        line[3 * x + 1] = g[base + x];
        line[3 * x + 2] = b[base + x];
      }
    }
    out.row(line.get());
  }
  return out.finish();
}

// Returns 0 with four planes filled and *inuse 255; -1 or 1 when the file cannot be opened, 2 when
// no 0xFF 0xD8 start is found, -3 for memory or a refused size, 27 on Escape.
int32_t loadjpg(const char* path, int32_t* width, int32_t* height, PlaneBuf* r, PlaneBuf* g,
                PlaneBuf* b, PlaneBuf* a, uint8_t* inuse, uint8_t* alpha) {
  if (rfopen(path) != 0) return -1;
  long macbin = 0;
  int c = rfgetc();
  // A first byte other than 0xFF makes the first 128 bytes a header (the byte just read plus 127
  // skipped), and the start is checked after them.
  if (c != 0xFF) {
    rfkipbytes(127);
    c = rfgetc();
    macbin = 128;
  }
  if (c != 0xFF || rfgetc() != 0xD8) {
    rfclose();
    return 2;
  }
  // The probe handle is closed; the library reads through its own stdio file below.
  rfclose();
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  // Library errors while reading also end the program through jpgstderror.
  cinfo.err = jpgstderror(&jerr);
  jpeg_create_decompress(&cinfo);
  // COM (0xFE), APP1 (0xE1) and APP12 (0xEC) markers go to jpgsavemarker instead of being skipped.
  if (g_jpgopts.MarkerFlags != 0) {
    jpgmarkersatexit();
    jpeg_set_marker_processor(&cinfo, 0xFE, jpgsavemarker);
    jpeg_set_marker_processor(&cinfo, 0xE1, jpgsavemarker);
    jpeg_set_marker_processor(&cinfo, 0xEC, jpgsavemarker);
    conprintf("(COM/APP1/APP12 check supported) ");
  }
  OsFile file{osfopen(path, "rb")};
  if (!file.fp) {
    conprintf("Can't open %s\n", path);
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  // Markers stored by an earlier file are released only once this file is open.
  jpgmarkersfree();
  // Skips the same 128-byte header found by the probe above.
  if (macbin) std::fseek(file.fp, macbin, SEEK_SET);
  jpeg_stdio_src(&cinfo, file.fp);
  conprintf(" reading header ... \n");
  jpeg_read_header(&cinfo, TRUE);
  // The header gives the size before any pixel memory is taken; planebytes is negative past the
  // plane limits.
  if (planebytes(cinfo.image_width, cinfo.image_height) < 0) {
    // No slot can hold it: refused before the library allocates its buffers for it.
    conprintf("Memory Allocation FAILED.\n");
    for (PlaneBuf* p : {r, g, b, a}) p->reset();
    *inuse = 0;
    jpeg_destroy_decompress(&cinfo);
    return -3;
  }
  conprintf(" decompressing ...");
  // output_width, output_height and output_components are known only after jpeg_start_decompress.
  jpeg_start_decompress(&cinfo);
  const int32_t w = static_cast<int32_t>(cinfo.output_width);
  const int32_t h = static_cast<int32_t>(cinfo.output_height);
  const int comps = cinfo.output_components;
  *width = w;
  *height = h;
  outplanesatexit();  // the planes may be the output stage's
  for (PlaneBuf* p : {r, g, b, a}) p->reset();
  *inuse = 0;
  // w * h plus the plane padding; a non-positive result leaves all four planes empty, and the
  // check below reports that as a memory failure.
  const int64_t bytes = planebytes(w, h);
  if (bytes > 0) {
    for (PlaneBuf* p : {r, g, b, a}) *p = planealloc(bytes);
  }
  // All four or none: on any failure every plane is released again and *inuse stays 0.
  if (!*r || !*g || !*b || !*a) {
    conprintf("Memory Allocation FAILED.\n");
    for (PlaneBuf* p : {r, g, b, a}) p->reset();
    jpeg_destroy_decompress(&cinfo);
    return -3;
  }
  *inuse = 255;
  // CMYK output (also what the library makes of YCCK) is converted here; Adobe files keep
  // their inks inverted.
  const bool cmyk = cinfo.out_color_space == JCS_CMYK && comps == 4;
  // The Adobe marker decides whether the inks are taken as stored inverted.
  const bool inverted = cinfo.saw_Adobe_marker;
  // Up to 8 rows are requested per call, which may return fewer.
  constexpr int kBand = 8;
  const int64_t rowbytes = static_cast<int64_t>(w) * comps;
  // -3 is also returned when this band buffer cannot be had.
  std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[rowbytes * kBand]());
  if (!band) {
    jpeg_destroy_decompress(&cinfo);
    return -3;
  }
  JSAMPROW rows[kBand];
  for (int i = 0; i < kBand; i++) rows[i] = band.get() + rowbytes * i;
  // Escape ends the read with 27.
  while (cinfo.output_scanline < cinfo.output_height) {
    if (keyescpressed()) {
      jpeg_destroy_decompress(&cinfo);
      *alpha = 0;
      return 27;
    }
    // The band's first row, taken before the read moves output_scanline on.
    const int64_t y0 = cinfo.output_scanline;
    const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, kBand);
    for (JDIMENSION i = 0; i < got; i++) {
      const uint8_t* src = rows[i];
      // Pixel index of row y0 + i, column 0.
      const int64_t base = (y0 + i) * w;
      for (int32_t x = 0; x < w; x++) {
        uint8_t rgb[3];
        if (cmyk) {
          cmyktorgb(src + 4 * x, inverted, rgb);
        } else if (comps == 3) {
          std::memcpy(rgb, src + 3 * x, 3);
        } else {
          // Grey and any other layout take each pixel's first component into all three channels.
          rgb[0] = rgb[1] = rgb[2] = src[static_cast<int64_t>(x) * comps];
        }
        (*r)[base + x] = rgb[0];
        (*g)[base + x] = rgb[1];
        (*b)[base + x] = rgb[2];
        (*a)[base + x] = 255;
      }
    }
    // A read that returns no rows ends the loop instead of spinning.
    if (got == 0) break;
  }
  conprintf("OK. ");
  // The warning count is read after the last step that can add warnings.
  jpeg_finish_decompress(&cinfo);
  const long warnings = jerr.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  *alpha = 0;
  conprintf("done.");
  if (warnings) conprintf(" %d warning(s) in decompressing JPEG.\n", static_cast<int>(warnings));
  conprintf("\n");
  return 0;
}
