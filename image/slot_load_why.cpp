// Why a slot load failed: the loaders' result codes, which each format numbers its own way,
// told in words for the file they were met in.
#include "image/slot_load_why.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/format_table.h"
#include "formats/gif/gif_read.h"
#include "formats/img_probe.h"
#include "formats/bmp/bmp_format.h"
#include "formats/png/png_io.h"
#include "formats/psd/psd_read.h"
#include "image/slot_load.h"
#include "movie/avi_load.h"
#include "movie/avi_scan.h"
#include "platform/console.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/size_limits.h"
#include "platform/text_helpers.h"

namespace {

// Enough of a file for its kind, its picture's size and a movie's stream format.
constexpr size_t kHeadBytes = 4096;

// The file of a load specification: its first ';' field.
std::string loadfile(const char* spec) {
  std::string file;
  if (strgetfield(file, spec, 0) != 0) file = spec;
  return file;
}

// The first bytes of a file and what they say.
struct Head {
  bool opened = false;
  int err = 0;            // why it could not be opened
  std::string bytes;
  size_t at = 0;          // where the image begins (128 behind a MacBinary header)
  ImgKind kind = ImgKind::None;
};

Head readhead(const std::string& file) {
  Head h;
  errno = 0;
  OsFile f{osfopen(file.c_str(), "rb")};
  if (!f.fp) {
    h.err = errno;
    return h;
  }
  h.bytes.resize(kHeadBytes);
  h.bytes.resize(std::fread(h.bytes.data(), 1, kHeadBytes, f.fp));
  // A folder opens, but reading it fails.
  if (std::ferror(f.fp)) {
    h.err = errno;
    return h;
  }
  h.opened = true;
  int32_t macbin = 0;
  const int lead = imgleadof(h.bytes, macbin);
  if (lead >= 0) {
    h.kind = formatbylead(lead)->Kind;
    h.at = static_cast<size_t>(macbin);
  }
  return h;
}

// True when the head holds the bytes of tag at `at` (a short file holds nothing there).
bool tagat(const Head& h, size_t at, std::string_view tag) {
  return h.bytes.size() >= at + tag.size() && h.bytes.compare(at, tag.size(), tag) == 0;
}

int64_t le(const Head& h, size_t at, int bytes) {
  if (h.bytes.size() < at + bytes) return -1;
  int64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(h.bytes[at + i]);
  return v;
}

int64_t be(const Head& h, size_t at, int bytes) {
  if (h.bytes.size() < at + bytes) return -1;
  int64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(h.bytes[at + i]);
  return v;
}

// The picture's size as the header gives it, where it stands at a fixed place; false when
// the kind keeps it elsewhere or the file is too short to tell.
bool headsize(const Head& h, int64_t& w, int64_t& ht) {
  const size_t a = h.at;
  switch (h.kind) {
    case ImgKind::Png:
      if (!tagat(h, a + 12, "IHDR")) return false;
      w = be(h, a + 16, 4);
      ht = be(h, a + 20, 4);
      break;
    case ImgKind::Gif:
      w = le(h, a + 6, 2);
      ht = le(h, a + 8, 2);
      break;
    case ImgKind::Psd:
      ht = be(h, a + 14, 4);
      w = be(h, a + 18, 4);
      break;
    case ImgKind::Bmp:
      if (le(h, a + 14, 4) == 12) {
        w = le(h, a + 18, 2);
        ht = le(h, a + 20, 2);
      } else {
        w = static_cast<int32_t>(le(h, a + 18, 4));
        ht = static_cast<int32_t>(le(h, a + 22, 4));
        if (ht < 0) ht = -ht;  // rows stored top-down
      }
      break;
    default:
      return false;
  }
  return w >= 0 && ht >= 0;
}

// A compression named by four letters ("MJPG") when they are letters, else as a number.
std::string compressionname(int64_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((v >> (8 * i)) & 0xFF);
    if (c < 0x20 || c > 0x7E) return std::to_string(v);
    s += c;
  }
  return s;
}

// The compression a movie's video stream names in its format chunk, if the head holds it.
std::string moviecompression(const Head& h) {
  for (size_t p = h.bytes.find("vids"); p != std::string::npos; p = h.bytes.find("vids", p + 1)) {
    const size_t strf = h.bytes.find("strf", p);
    if (strf == std::string::npos) break;
    const int64_t v = le(h, strf + 8 + 16, 4);
    if (v >= 0) return compressionname(v);
  }
  return "";
}

// The reasons of each format's own codes. Codes the table does not hold fall to the general
// words at the end of slotloadwhy.
struct CodeReason {
  ImgKind kind;
  int code;
  const char* why;
};

constexpr CodeReason kReasons[] = {
    {ImgKind::Bmp, BMP_FILE_HEADER, "the file is damaged: its header is cut short"},
    {ImgKind::Bmp, BMP_INFO_HEADER, "the file is damaged: its header is cut short"},
    {ImgKind::Bmp, BMP_CORE_HEADER, "the file is damaged: its header is cut short"},
    {ImgKind::Bmp, BMP_UNKNOWN_KIND, "its kind of header is not supported"},
    {ImgKind::Bmp, BMP_BAD_COMPRESSION, "its compression is not supported"},
    {ImgKind::Bmp, BMP_BAD_BIT_COUNT, "its number of bits a pixel is not supported"},
    {ImgKind::Bmp, RESULT_FILE_ENDED, "the file is damaged: it ends before its pixels do"},
    {ImgKind::Gif, GIF_NOT_GIF,
     "the file is damaged: its header is cut short, or names a picture larger than its data can fill"},
    {ImgKind::Gif, GIF_BAD_BLOCK, "the file is damaged: a block of it is cut short or broken"},
    {ImgKind::Gif, GIF_TOO_FEW_IMAGES, "it holds fewer images than the one asked for"},
    {ImgKind::Png, PNG_NO_IHDR, "the file is damaged: its header chunk is missing or cut short"},
    {ImgKind::Png, PNG_READ_FAILED,
     "the file is damaged, or of a form of PNG this program does not read"},
    {ImgKind::Psd, PSD_NOT_PSD, "the file is damaged: its header is not one of a layered image"},
    {ImgKind::Psd, PSD_BAD_SECTION,
     "its compression is not supported, or a section of it is damaged"},
    {ImgKind::Psd, PSD_COLOUR_TABLE_ENDED, "the file is damaged: it is cut short"},
    {ImgKind::Psd, PSD_BAD_LAYER_RECORD, "the file is damaged: a layer record is broken"},
    {ImgKind::Psd, PSD_TOO_MANY_LAYERS, "it holds more layers than the 255 a file may have"},
    {ImgKind::Psd, PSD_NO_LAYER,
     "the layer asked for is not in it, or the file ends inside its pixels"},
    {ImgKind::Avi, AVI_NO_RIFF, "the file is damaged: it is no RIFF file"},
    {ImgKind::Avi, AVI_HEADER_UNREACHABLE, "the file is damaged: its frame header cannot be reached"},
    {ImgKind::Avi, AVI_HEADER_KIND, "the kind of its frames' header is not supported"},
    {ImgKind::Avi, AVI_HEADER_ENDED, "the file is damaged: its frame header is cut short"},
    {ImgKind::Avi, AVI_CORE_HEADER_ENDED, "the file is damaged: its frame header is cut short"},
    {ImgKind::Avi, AVI_PLANES, "the file is damaged: its frames name a plane count other than 1"},
    {ImgKind::Avi, AVI_BIT_COUNT, "the number of bits a pixel of its frames is not supported"},
    {ImgKind::Avi, RESULT_FILE_ENDED,
     "the frame asked for is not in it, or the file ends inside the frame"},
    // A file of no kind of the program's own went to the image plug-ins.
    {ImgKind::None, RESULT_CANNOT_OPEN, "no image plug-in reads it, or the plug-in failed on it"},
    {ImgKind::None, -2, "the archive member cannot be extracted"},
    {ImgKind::None, BMP_UNKNOWN_KIND, "the plug-in's picture has a kind of header not supported"},
    {ImgKind::None, BMP_BAD_COMPRESSION, "the plug-in's picture has a compression not supported"},
    {ImgKind::None, BMP_BAD_BIT_COUNT,
     "the plug-in's picture has a number of bits a pixel not supported"},
};

// The reason of rc for spec; read: the kind the loader read the file as, when known (else the
// kind its first bytes give now).
std::string loadwhy(const char* spec, int rc, const ImgKind* read) {
  const std::string file = loadfile(spec);
  if (rc == RESULT_ESC_STOPPED) return "its loading was stopped by ESC";
  Head h = readhead(file);
  // The file may have changed since the loader read it: the loader's code is read against
  // the kind it met, and a size is taken from the head only when it is of that kind still.
  const bool samekind = !read || *read == h.kind;
  if (read) h.kind = *read;
  if (!h.opened) {
    if (h.err == ENOENT) return "it does not exist";
    // A pipe or a device is said as what it is, not as the errno its refusal carries.
    const std::string notfile = osnotfile(file.c_str());
    if (!notfile.empty()) return "it is " + notfile;
    return std::string("it cannot be opened (") + std::strerror(h.err) + ")";
  }
  int64_t w = 0, ht = 0;
  if (samekind && headsize(h, w, ht) && !sizefits(w, ht, true)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "its picture of %lld x %lld pixels is too large (a slot holds %lld pixels a "
                  "side and %lld in all)",
                  static_cast<long long>(w), static_cast<long long>(ht),
                  static_cast<long long>(kPictureMaxSide), static_cast<long long>(kPictureMaxPixels));
    return text;
  }
  if (rc == RESULT_NO_MEMORY) return "it is too large: the memory for its pixels cannot be had";
  if (h.kind == ImgKind::None && rc == RESULT_NOT_READABLE)
    return "it is no image of a kind this program reads";
  if (h.kind != ImgKind::None && rc == RESULT_CANNOT_OPEN) return "it cannot be opened";
  // A movie's 3 is either the scanner's (a RIFF file of another form) or the frame loader's
  // (compressed frames); 10 a compression outside 0..3 in the stream's format.
  if (h.kind == ImgKind::Avi && rc == AVI_NO_AVI_FORM && !tagat(h, h.at + 8, "AVI "))
    return "it is a RIFF file of another kind than a movie";
  if (h.kind == ImgKind::Avi && (rc == AVI_COMPRESSED || rc == AVI_COMPRESSION)) {
    const std::string c = moviecompression(h);
    return "the compression of its frames" + (c.empty() ? "" : " (" + c + ")") +
           " is not supported";
  }
  for (const CodeReason& r : kReasons) {
    if (r.kind == h.kind && r.code == rc) return r.why;
  }
  return "the file is damaged or of a form not supported (" + std::to_string(rc) + ")";
}

}  // namespace

std::string slotloadwhy(const char* spec, int rc) { return loadwhy(spec, rc, nullptr); }

std::string slotloadwhy(const char* spec, int rc, ImgKind kind) {
  return loadwhy(spec, rc, &kind);
}

void slotloadreport(const char* spec, int rc) {
  ImgKind kind = ImgKind::None;
  const bool read = slotloadreadkind(loadfile(spec), kind);
  conerroronly("Cannot read the image " + pathshown(loadfile(spec)) + ": " +
               loadwhy(spec, rc, read ? &kind : nullptr) + "\n");
}
