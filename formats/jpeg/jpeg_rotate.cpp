// Lossless JPEG rotation and EXIF thumbnails: turns a JPEG by right angles without
// recompressing it, and takes its EXIF thumbnail out and puts a turned one back in place.
#include "formats/jpeg/jpeg_rotate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "formats/exif.h"
#include "formats/jpeg/jpeg_error.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_markers.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/msgbox.h"
#include "platform/prog_exit.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/save_file.h"
#include "platform/temp_file.h"

namespace {

// Source files larger than this are not read into memory for turning.
constexpr long kMaxJpegBytes = 1L << 30;

// Where the EXIF fields of a file lie (absolute file positions, 0 when unknown).
struct ThumbScan {
  uint8_t order = 0;
  int64_t thumbPos = 0, thumbLen = 0;
  int64_t lengthPos = 0;
  int64_t pixXPos = 0, pixYPos = 0;
  bool pixXShort = false, pixYShort = false;
  // Image X, Y; focal-plane X, Y; thumbnail X, Y resolutions (RATIONAL, 8 bytes each).
  int64_t resPos[6] = {};
};

[[noreturn]] void jpgrotatefatal(const char* message) {
  conflush();
  std::fprintf(stderr, "%s\n", message);
  progexit(1);
}

// Reads the whole file; false when it is too large or cannot be read.
bool readall(FILE* fp, std::vector<uint8_t>& data) {
  if (std::fseek(fp, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(fp);
  if (size < 0 || size > kMaxJpegBytes || std::fseek(fp, 0, SEEK_SET) != 0) return false;
  data.resize(static_cast<size_t>(size));
  return std::fread(data.data(), 1, data.size(), fp) == data.size();
}

// A destination that writes into a vector the caller owns: the library's own memory destination
// keeps a buffer of its own that an error ending the program (through unwinding, where the exit
// is caught) leaves behind.
struct VectorDest {
  jpeg_destination_mgr mgr{};
  std::vector<uint8_t>* out;
  size_t used = 0;
  explicit VectorDest(std::vector<uint8_t>& o) : out(&o) {
    mgr.init_destination = [](j_compress_ptr c) {
      VectorDest* d = self(c);
      d->out->resize(size_t{1} << 16);
      d->used = 0;
      d->mgr.next_output_byte = d->out->data();
      d->mgr.free_in_buffer = d->out->size();
    };
    mgr.empty_output_buffer = [](j_compress_ptr c) -> boolean {
      // The whole buffer is full here, whatever free_in_buffer says.
      VectorDest* d = self(c);
      d->used = d->out->size();
      d->out->resize(d->out->size() * 2);
      d->mgr.next_output_byte = d->out->data() + d->used;
      d->mgr.free_in_buffer = d->out->size() - d->used;
      return TRUE;
    };
    mgr.term_destination = [](j_compress_ptr c) {
      VectorDest* d = self(c);
      d->used = d->out->size() - d->mgr.free_in_buffer;
    };
  }
  static VectorDest* self(j_compress_ptr c) {
    // mgr is the first member: the library hands back the address it was given.
    return reinterpret_cast<VectorDest*>(c->dest);
  }
};

// The second half of a turn: copies the turned coefficients once more with optimised Huffman
// tables (the transform writes the standard ones), and then the markers of the source file as
// they are. The transform copies none itself: it would edit the pixel sizes inside an Exif
// block that comes first (and change their type), where the turn must keep every byte of the
// block apart from the fields it brings up to date itself. The result is made in memory (out):
// the file is written by the caller, whose save can fail for want of room or of a temporary
// folder and end the command, where a library error would end the program.
long jpgoptimizecopy(const uint8_t* data, unsigned long size, const uint8_t* source,
                     unsigned long sourcesize, std::vector<uint8_t>& out) {
  jpeg_decompress_struct m;
  jpeg_error_mgr merr;
  m.err = jpgstderror(&merr);
  jpeg_create_decompress(&m);
  const JpegObjectScope mscope(reinterpret_cast<j_common_ptr>(&m));
  jpeg_mem_src(&m, source, sourcesize);
  jpeg_save_markers(&m, JPEG_COM, 0xFFFF);
  for (int i = 0; i < 16; i++) jpeg_save_markers(&m, JPEG_APP0 + i, 0xFFFF);
  jpeg_read_header(&m, TRUE);

  jpeg_decompress_struct d;
  jpeg_error_mgr derr;
  d.err = jpgstderror(&derr);
  jpeg_create_decompress(&d);
  const JpegObjectScope dscope(reinterpret_cast<j_common_ptr>(&d));
  jpeg_mem_src(&d, data, size);
  jpeg_read_header(&d, TRUE);
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
  jpeg_compress_struct c;
  jpeg_error_mgr cerr;
  c.err = jpgstderror(&cerr);
  jpeg_create_compress(&c);
  const JpegObjectScope cscope(reinterpret_cast<j_common_ptr>(&c));
  jpeg_copy_critical_parameters(&d, &c);
  c.err->trace_level = 0;
  c.optimize_coding = TRUE;
  VectorDest dest(out);
  c.dest = &dest.mgr;
  jpeg_write_coefficients(&c, coefs);
  for (jpeg_saved_marker_ptr k = m.marker_list; k; k = k->next) {
    // The library has written its own JFIF (and Adobe) header: do not write a second one.
    const bool jfif = k->marker == JPEG_APP0 && k->data_length >= 5 &&
                      std::memcmp(k->data, "JFIF", 5) == 0;
    const bool adobe = k->marker == JPEG_APP0 + 14 && k->data_length >= 5 &&
                       std::memcmp(k->data, "Adobe", 5) == 0;
    if ((jfif && c.write_JFIF_header) || (adobe && c.write_Adobe_marker)) continue;
    jpeg_write_marker(&c, k->marker, k->data, k->data_length);
  }
  jpeg_finish_compress(&c);
  out.resize(dest.used);
  const long warnings = cerr.num_warnings + derr.num_warnings + merr.num_warnings;
  jpeg_finish_decompress(&d);
  return warnings;
}

// Scans src for its EXIF thumbnail. RESULT_OK, or the result of jpgopensoi.
int32_t jpgscanthumb(const char* src, ThumbScan& scan) {
  scan = ThumbScan{};
  const int32_t r = jpgopensoi(src);
  if (r != RESULT_OK) return r;
  const RfCloseGuard closer;
  jpgwalkmarkers(g_imginfo, [&scan](int32_t code) {
    if (code != 0xE1) return false;
    const int64_t p = rfgetpos();
    std::unique_ptr<uint8_t[]> payload;
    int32_t size = 0;
    if (jpgreadapp1(code, payload, size) != 0 || size <= 0) return true;
    conprintf("APP1 (%ld) recorded from %ld (app1rfptr).\n", static_cast<long>(size),
              static_cast<long>(p));
    ExifFieldPos f;
    exifread(size, payload.get(), f);
    conprintf("Thumb search result: ptrimgsizex=%ld ptrimgsizey=%ld.\n",
              static_cast<long>(f.PixelXPos), static_cast<long>(f.PixelYPos));
    conprintf("Thumb search result: thumboffset=%ld, size=%ld.\n",
              static_cast<long>(f.ThumbOffset), static_cast<long>(f.ThumbLength));
    // Every field is used only when it lies wholly inside this segment's TIFF data.
    const int64_t tiff = size - 6;
    const auto inside = [tiff](int64_t off, int64_t n) {
      return off > 0 && n >= 0 && off + n <= tiff;
    };
    if (f.ThumbOffset == 0 || f.ThumbLength == 0) return true;
    if (f.ThumbLength < 0 || !inside(static_cast<uint32_t>(f.ThumbOffset), f.ThumbLength)) {
      conprintf("Thumbnail lies outside its APP1 segment: ignored.\n");
      return true;
    }
    conprintf("Thumbnail found at %ld offset (%ld bytes).\n", static_cast<long>(f.ThumbOffset),
              static_cast<long>(f.ThumbLength));
    conprintf("Memory:\n");
    const uint8_t* t = payload.get() + 6 + f.ThumbOffset;
    for (int32_t i = 0; i < 16 && i < f.ThumbLength; i++) {
      if (t[i] >= 32 && t[i] <= 126) {
        conprintf("%02X(%c) ", t[i], t[i]);
      } else {
        conprintf("%02X ", t[i]);
      }
    }
    conprintf("\n");
    const int64_t base = p + 8;  // the length field and "Exif\0\0"
    ThumbScan s;
    s.order = f.Order;
    s.thumbPos = base + f.ThumbOffset;
    s.thumbLen = f.ThumbLength;
    if (inside(f.ThumbLengthPos, 4)) s.lengthPos = base + f.ThumbLengthPos;
    if (inside(f.PixelXPos, f.PixelXShort ? 2 : 4)) {
      s.pixXPos = base + f.PixelXPos;
      s.pixXShort = f.PixelXShort;
    }
    if (inside(f.PixelYPos, f.PixelYShort ? 2 : 4)) {
      s.pixYPos = base + f.PixelYPos;
      s.pixYShort = f.PixelYShort;
    }
    const int32_t res[6] = {f.ImageResX, f.ImageResY, f.FocalResX,
                            f.FocalResY, f.ThumbResX, f.ThumbResY};
    for (int i = 0; i < 6; i++) {
      if (inside(static_cast<uint32_t>(res[i]), 8)) s.resPos[i] = base + static_cast<uint32_t>(res[i]);
    }
    scan = s;  // the last segment with a thumbnail gives the positions
    return true;
  });
  return RESULT_OK;
}

// The current values at the recorded positions (read from the open RD channel), printed.
struct ThumbValues {
  uint8_t res[6][8] = {};
};

void jpgthumbtrace(const ThumbScan& s, ThumbValues& v) {
  const bool little = s.order != 0;
  uint8_t b[8];
  const auto readat = [&](int64_t pos, int n) {
    std::memset(b, 0, sizeof b);
    rfseek(pos);
    rfread(b, n);
  };
  if (s.lengthPos) {
    readat(s.lengthPos, 4);
    conprintf("%ld fptrthumbsizeoffset: %08X.\n", static_cast<long>(s.lengthPos),
              exifword32(b, little));
  }
  static const char* const kResNames[6] = {"fptrimgresox", "fptrimgresoy", "fptrfocresox",
                                           "fptrfocresoy", "fptrthumbresox", "fptrthumbresoy"};
  const auto traceres = [&](int i) {
    if (!s.resPos[i]) return;
    readat(s.resPos[i], 8);
    std::memcpy(v.res[i], b, 8);
    conprintf("%ld %s: %08X:%08X.\n", static_cast<long>(s.resPos[i]), kResNames[i],
              exifword32(b, false), exifword32(b + 4, false));
  };
  traceres(0);
  traceres(1);
  if (s.pixXPos) {
    readat(s.pixXPos, 4);
    conprintf("%ld fptrimgsizex: %08X.\n", static_cast<long>(s.pixXPos), exifword32(b, little));
  }
  if (s.pixYPos) {
    readat(s.pixYPos, 4);
    conprintf("%ld fptrimgsizey: %08X.\n", static_cast<long>(s.pixYPos), exifword32(b, little));
  }
  for (int i = 2; i < 6; i++) traceres(i);
}

// One change of the forward pass: n new bytes at a file position.
struct Patch {
  int64_t pos = 0;
  std::vector<uint8_t> bytes;
  const char* shortCopy = "";  // message when the copy up to it falls short
  bool thumbnail = false;
};

std::vector<uint8_t> ordered(uint32_t v, int n, bool little) {
  std::vector<uint8_t> b(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const int shift = little ? 8 * i : 8 * (n - 1 - i);
    b[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
  }
  return b;
}

constexpr const char* kCopy11 = "Cannot copy all data in jpgsetthumbnail(1-1). (%ld<%ld) \n";
constexpr const char* kCopy12 = "Cannot copy all data in jpgsetthumbnail(1-2). (%ld<%ld) \n";
constexpr const char* kCopy21 = "Cannot copy all data in jpgsetthumbnail(2-1). (%ld<%ld) \n";
constexpr const char* kCopy22 = "Cannot copy all data in jpgsetthumbnail(2-2). (%ld<%ld) \n";

// Adds the two fields of a pair, the one that lies first in the file first.
void addpair(std::vector<Patch>& patches, int64_t p1, std::vector<uint8_t> b1, int64_t p2,
             std::vector<uint8_t> b2, const char* first, const char* second) {
  if (p2 < p1) {
    std::swap(p1, p2);
    std::swap(b1, b2);
  }
  patches.push_back({p1, std::move(b1), first, false});
  patches.push_back({p2, std::move(b2), second, false});
}

// Copies RD to WR up to pos; false (message printed) when it falls short.
bool copyupto(int64_t pos, const char* message) {
  const int64_t want = pos - rfgetpos();
  // A field behind the reader's position cannot be reached in a forward pass.
  const int64_t got = want > 0 ? rfcopywf(want) : 0;
  if (want < 0 || got < want) {
    conprintf(message, static_cast<long>(got < 0 ? 0 : got), static_cast<long>(want));
    return false;
  }
  return true;
}

int64_t jpgfilesize(const std::string& path) {
  std::string os;
  struct stat st;
  if (ospath(os, path) != 0 || stat(os.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// Temporary files of one command, removed when it ends however it ends (a library error that
// ends the program leaves them to the exit's own cleanup of temporary files).
struct TempFiles {
  std::vector<std::string> paths;
  std::string why;  // what a copy that could not be made means, where errno alone does not say
  ~TempFiles() {
    for (const std::string& p : paths) tempremove(p);
  }
  // A new copy for dest (named after the file it replaces); "" when none can be made.
  std::string make(const char* dest) {
    std::string t = tempbeside(dest, why);
    if (!t.empty()) paths.push_back(t);
    return t;
  }
};

}  // namespace

int32_t jpgrotate(const char* dest, const char* src, int32_t angle, const char* shown) {
  if (!shown) shown = dest;
  if (angle < 0) angle += 360;
  TJXOP op;
  switch (angle) {
    case 0: op = TJXOP_NONE; break;
    case 90: op = TJXOP_ROT90; break;
    case 180: op = TJXOP_ROT180; break;
    case 270: op = TJXOP_ROT270; break;
    default:
      // Only right angles turn a JPEG without recompressing it.
      conprintf("Cannot rotate JPEG by %d degrees.\n", angle);
      return JPEG_TURN_BAD_ANGLE;
  }
  OsFile in{osfopen(src, "rb")};
  if (!in.fp) {
    conprintf("can't open %s\n", src);
    return JPEG_TURN_NO_SOURCE;
  }
  // The source is read whole before the destination is created, and never written over.
  std::vector<uint8_t> data;
  if (!readall(in.fp, data)) jpgrotatefatal("Cannot read the JPEG file");
  if (ossamenamedfile(dest, src)) {
    conprintf("Cannot assign same file name for RD & WR. \n");
    return RESULT_CANNOT_OPEN;
  }
  SaveFile out;
  if (!saveopen(out, dest)) {
    conprintf("can't open %s\n", pathshown(shown).c_str());
    savereport(shown, out);
    return RESULT_CANNOT_OPEN;
  }
  tjhandle handle = tjInitTransform();
  if (!handle) jpgrotatefatal(tjGetErrorStr2(nullptr));
  // Freed however the turn ends, a library error that a host survives included.
  struct TurnScope {
    tjhandle handle;
    unsigned char** turned;
    ~TurnScope() {
      tjFree(*turned);
      tjDestroy(handle);
    }
  };
  tjtransform xform;
  std::memset(&xform, 0, sizeof xform);
  xform.op = op;
  // Edge blocks that cannot be turned are dropped; the markers are copied afterwards.
  xform.options = TJXOPT_TRIM | TJXOPT_COPYNONE;
  unsigned char* turned = nullptr;
  unsigned long turnedsize = 0;
  const TurnScope scope{handle, &turned};
  std::vector<uint8_t> optimized;
  // The transform also answers -1 when the library only warned (a file cut short, say): the
  // picture has been turned all the same, and the warning is reported with one line below.
  const bool failed =
      tjTransform(handle, data.data(), data.size(), 1, &turned, &turnedsize, &xform, 0) != 0;
  if (failed && (tjGetErrorCode(handle) != TJERR_WARNING || !turned || turnedsize == 0)) {
    jpgrotatefatal(tjGetErrorStr2(handle));
  }
  long warnings = failed ? 1 : 0;
  warnings +=
      jpgoptimizecopy(turned, turnedsize, data.data(), data.size(), optimized);
  if (std::fwrite(optimized.data(), 1, optimized.size(), out.fp) != optimized.size())
    savefail(out, errno);
  if (savecommit(out) != 0) {
    conprintf("File writing error.(or Disk full)\n");
    savereport(shown, out);
    return RESULT_WRITE_FAILED;
  }
  if (warnings) conprintf("Warning remained in executing JPEG library. \n");
  return RESULT_OK;
}

int32_t jpggetthumbnail(const char* dest, const char* src, const char* shown) {
  ThumbScan s;
  const int32_t r = jpgscanthumb(src, s);
  if (r != RESULT_OK) return r;
  bool complete = false;
  if (s.thumbPos && s.thumbLen) {
    if (ossamenamedfile(dest, src)) {
      conprintf("Cannot assign same file name for RD & WR. \n");
      return RESULT_CANNOT_OPEN;
    }
    WfSaveGuard out;
    if (out.open(dest, shown) != 0) {
      conprintf("Can't open %s (WR).\n", pathshown(shown ? shown : dest).c_str());
      return RESULT_WRITE_FAILED;
    }
    conprintf("File:\n");
    if (rfopen(src) != 0) {
      conprintf("Can't open %s\n", src);
      return RESULT_CANNOT_OPEN;
    }
    const RfCloseGuard closer;
    ThumbValues v;
    jpgthumbtrace(s, v);
    rfseek(s.thumbPos);
    const int64_t n = rfcopywf(s.thumbLen);
    complete = n == s.thumbLen;
    if (!complete) {
      conprintf("Cannot output all data (WR). (%ld/%ld bytes) \n", static_cast<long>(n),
                static_cast<long>(s.thumbLen));
    }
    // A file that could not be written is no missing thumbnail: the save has said why.
    if (out.commit() != 0) return RESULT_WRITE_FAILED;
    conprintf("\n");
  }
  conprintf("done.\n");
  return complete ? RESULT_OK : JPEG_THUMB_NONE;
}

namespace {

// The thumbnail replacement in its steps: measure the new thumbnail, read the source's EXIF
// fields, build the list of changes, write the result in one forward pass.

// Step 1: the new thumbnail's byte count, after its frame header has shown it to be a JPEG:
// the count, or -1 (message printed).
int64_t jpgthumbmeasure(const char* thumb) {
  if (!*thumb || rf2open(thumb) != 0) return -1;
  int64_t newsize = 0;
  {
    const Rf2CloseGuard closer;
    conprintf("Checking thumbnail ... \n");
    while (rf2getc() >= 0) newsize++;
  }
  conprintf("  thumbnail file size=%ld  ", static_cast<long>(newsize));
  int32_t tw = 0, th = 0;
  const int32_t r = jpgreadsize(tw, th, thumb);
  if (r != RESULT_OK) {
    conprintf("  error scanning thumbnail size %d. \n", r);
    return -1;
  }
  conprintf("  thumbnail size (%ld,%ld) done. \n", static_cast<long>(tw), static_cast<long>(th));
  return newsize;
}

// What the rewrite takes from the source: its frame size, where its EXIF fields lie, and the
// resolution values now in them.
struct ThumbSource {
  int32_t width = 0, height = 0;
  ThumbScan scan;
  ThumbValues values;
};

// Step 2: reads src for a thumbnail room that the new one (newsize bytes) fits into.
// RESULT_OK, or the command's result with its message printed.
int32_t jpgthumbreadsource(const char* src, int64_t newsize, ThumbSource& out) {
  int32_t r = jpgreadsize(out.width, out.height, src);
  if (r != RESULT_OK) {
    conprintf("  error scanning main image size %d. \n", r);
    return RESULT_CANNOT_OPEN;
  }
  conprintf("  main image size (%ld,%ld) done. \n", static_cast<long>(out.width),
            static_cast<long>(out.height));
  r = jpgscanthumb(src, out.scan);
  if (r != RESULT_OK) return r;
  const ThumbScan& s = out.scan;
  if (s.thumbLen > 0 && s.thumbLen < newsize) {
    conprintf("Replacing thumbnail size is too large to fit in. (%ld>%ld) \n",
              static_cast<long>(newsize), static_cast<long>(s.thumbLen));
    return JPEG_THUMB_TOO_LARGE;
  }
  if (!s.thumbPos || !s.thumbLen) {
    conprintf("done.\n");
    return JPEG_THUMB_NONE;
  }
  conprintf("Replacing thumbnail ... (%ld<=%ld) OK. \n", static_cast<long>(newsize),
            static_cast<long>(s.thumbLen));
  if (rfopen(src) != 0) {
    conprintf("Can't open :%s (RD-R) \n", src);
    return RESULT_CANNOT_OPEN;
  }
  const RfCloseGuard closer;
  jpgthumbtrace(s, out.values);
  return RESULT_OK;
}

// Step 3: the changes, each tied to its file position, in file order: the resolution pairs
// swapped when asked, the pixel sizes and the length brought up to date, and the thumbnail's
// room. False (message printed) when two of them share bytes.
bool jpgthumbpatches(const ThumbSource& src, int32_t swap, int64_t newsize,
                     std::vector<Patch>& patches) {
  const ThumbScan& s = src.scan;
  const ThumbValues& v = src.values;
  const bool little = s.order != 0;
  const auto swappair = [&](int x, int y) {
    if (swap && s.resPos[x] && s.resPos[y] && std::memcmp(v.res[x], v.res[y], 8) != 0) {
      addpair(patches, s.resPos[x], std::vector<uint8_t>(v.res[y], v.res[y] + 8), s.resPos[y],
              std::vector<uint8_t>(v.res[x], v.res[x] + 8), kCopy11, kCopy12);
    }
  };
  swappair(0, 1);
  if (s.pixXPos && s.pixYPos) {
    addpair(patches, s.pixXPos,
            ordered(static_cast<uint32_t>(src.width), s.pixXShort ? 2 : 4, little), s.pixYPos,
            ordered(static_cast<uint32_t>(src.height), s.pixYShort ? 2 : 4, little), kCopy21,
            kCopy22);
  }
  swappair(2, 3);
  if (s.lengthPos) {
    patches.push_back({s.lengthPos, ordered(static_cast<uint32_t>(newsize), 4, little), kCopy21,
                       false});
  }
  swappair(4, 5);
  Patch t;
  t.pos = s.thumbPos;
  t.bytes.resize(static_cast<size_t>(s.thumbLen));  // the region the new thumbnail fills
  t.shortCopy = kCopy11;
  t.thumbnail = true;
  patches.push_back(std::move(t));
  std::stable_sort(patches.begin(), patches.end(),
                   [](const Patch& a, const Patch& b) { return a.pos < b.pos; });
  for (size_t i = 1; i < patches.size(); i++) {
    const Patch& a = patches[i - 1];
    if (a.pos + static_cast<int64_t>(a.bytes.size()) > patches[i].pos) {
      // Fields that share bytes cannot all be rewritten: such an EXIF block is broken.
      conprintf("EXIF fields overlap: thumbnail not replaced.\n");
      return false;
    }
  }
  return true;
}

// Writes the new thumbnail (RD(2)) into its room, zero-padded; false when the thumbnail
// file ended early (the room is filled all the same).
bool jpgthumbfill(const ThumbScan& s, int64_t newsize) {
  bool complete = true;
  // Never more than the old thumbnail's room, even if the file grew since it was measured.
  const int64_t n = rf2copywf(newsize);
  if (n < newsize) {
    conprintf("Cannot output all data (WR). (%ld/%ld bytes) \n", static_cast<long>(n < 0 ? 0 : n),
              static_cast<long>(newsize));
    complete = false;
  }
  const int64_t written = n < 0 ? 0 : n;
  conprintf("Copied to           ptr %ld (copied %ld bytes).\n", static_cast<long>(wfgetpos()),
            static_cast<long>(rf2getpos()));
  const int64_t pad = s.thumbLen - written;
  for (int64_t i = 0; i < pad; i++) wfputc(0);
  conprintf("Padded to           ptr %ld (copied %ld bytes).\n", static_cast<long>(wfgetpos()),
            static_cast<long>(pad));
  return complete;
}

// Step 4: dest as src with the changes applied in one forward pass (RD src, RD(2) thumb, WR
// dest). RESULT_OK; JPEG_THUMB_NONE when the output is incomplete; RESULT_CANNOT_OPEN;
// JPEG_THUMB_SHORT_COPY when the source ended before a change (dest is not made then).
int32_t jpgthumbwrite(const char* dest, const char* src, const char* thumb, const ThumbScan& s,
                      int64_t newsize, const std::vector<Patch>& patches) {
  WfSaveGuard out;
  if (out.open(dest) != 0) {
    conprintf("Can't open %s (WR-thmix).\n", dest);
    return RESULT_CANNOT_OPEN;
  }
  if (rfopen(src) != 0) {
    conprintf("Can't open %s (RD1).\n", src);
    return RESULT_CANNOT_OPEN;
  }
  const RfCloseGuard srccloser;
  if (rf2open(thumb) != 0) {
    conprintf("Can't open %s (RD2).\n", thumb);
    return RESULT_CANNOT_OPEN;
  }
  const Rf2CloseGuard thumbcloser;
  bool incomplete = false;
  for (const Patch& p : patches) {
    if (!p.thumbnail) {
      if (!copyupto(p.pos, p.shortCopy)) return JPEG_THUMB_SHORT_COPY;
      for (uint8_t byte : p.bytes) wfputc(byte);
      rfkipbytes(static_cast<int64_t>(p.bytes.size()));
      continue;
    }
    conprintf("Original  Thumbnail ptr %ld, %ld bytes.\n", static_cast<long>(s.thumbPos),
              static_cast<long>(s.thumbLen));
    conprintf("Replacing Thumbnail          %ld bytes.\n", static_cast<long>(newsize));
    const int64_t before = rfgetpos();
    if (!copyupto(p.pos, p.shortCopy)) return JPEG_THUMB_SHORT_COPY;
    conprintf("Copied to           ptr %ld (copied %ld bytes).\n", static_cast<long>(wfgetpos()),
              static_cast<long>(p.pos - before));
    if (!jpgthumbfill(s, newsize)) incomplete = true;
    rfkipbytes(s.thumbLen);
    conprintf("Skipped to          ptr %ld (skipped %ld bytes).\n", static_cast<long>(rfgetpos()),
              static_cast<long>(s.thumbLen));
  }
  rfcopywfall();
  if (wffailed()) {
    conprintf("Cannot output all data (WR). (%ld bytes written) \n", static_cast<long>(wfgetpos()));
    incomplete = true;
  }
  if (out.commit() != 0) incomplete = true;
  conprintf("\n");
  conprintf("done.\n");
  return incomplete ? JPEG_THUMB_NONE : RESULT_OK;
}

}  // namespace

int32_t jpgsetthumbnail(const char* dest, const char* src, int32_t swap, const char* thumb) {
  if (std::strcmp(dest, src) == 0 || std::strcmp(dest, thumb) == 0 || ossamenamedfile(dest, src) ||
      ossamenamedfile(dest, thumb)) {
    conprintf("Cannot assign same file name for RD & WR. \n");
    return RESULT_CANNOT_OPEN;
  }
  const int64_t newsize = jpgthumbmeasure(thumb);
  if (newsize < 0) return RESULT_CANNOT_OPEN;
  ThumbSource source;
  const int32_t r = jpgthumbreadsource(src, newsize, source);
  if (r != RESULT_OK) return r;
  std::vector<Patch> patches;
  if (!jpgthumbpatches(source, swap, newsize, patches)) return JPEG_THUMB_NONE;
  return jpgthumbwrite(dest, src, thumb, source.scan, newsize, patches);
}

int32_t jpgfirsnapangle(float value) {
  // NaN and values beyond any sensible angle never reach the integer conversion.
  if (!(value > -1.0e6f && value < 1.0e6f)) return -1;
  int32_t a = static_cast<int32_t>(value + 0.5f);
  if (a < 0) a += 360;
  if (a < 5) return 0;
  if (a >= 85 && a <= 95) return 90;
  if (a >= 175 && a <= 185) return 180;
  if (a >= 265 && a <= 275) return 270;
  if (a >= 355 && a <= 365) return 0;
  return a;
}

int32_t jpgfir(const char* src, int32_t angle, const char* dest, bool (*confirm)()) {
  // Every file this command writes is a copy for the destination, named after it (what a killed
  // turn left goes with the next save of it); the source is only read, and the result replaces
  // the destination by a rename at the end, keeping its owner and mode and any link to it. So
  // turning a file in place needs no backup copy.
  TempFiles temps;
  const std::string exthumb = temps.make(dest);
  const std::string rotthumb = temps.make(dest);
  const std::string rotimage = temps.make(dest);
  const std::string result = temps.make(dest);
  if (exthumb.empty() || rotthumb.empty() || rotimage.empty() || result.empty()) {
    // The copy may have been meant for the temporary folder: the reason says where.
    savereport(dest, errno, temps.why.c_str());
    return 1;
  }
  keypoll();
  const int32_t got = jpggetthumbnail(exthumb.c_str(), src, dest);
  conprintf("\nResult jpggetthumbnail() = %d.\n", got);
  if (got == RESULT_WRITE_FAILED) return 1;
  keypoll();
  std::string thumbfile = rotthumb;
  if (got == RESULT_OK) {
    const int64_t oldsize = jpgfilesize(exthumb);
    conprintf("\nOriginal thumbnail size= %ld. ", static_cast<long>(oldsize));
    const int32_t r = jpgrotate(rotthumb.c_str(), exthumb.c_str(), angle, dest);
    if (r != 0) {
      if (r == RESULT_CANNOT_OPEN) {
        conprintf("\nCannot open dest JPG file (3) : %s", pathshown(rotthumb).c_str());
      }
      return 1;
    }
    const int64_t newsize = jpgfilesize(rotthumb);
    if (newsize <= oldsize) {
      conprintf("success. (%ld<=%ld) \n", static_cast<long>(newsize), static_cast<long>(oldsize));
    } else {
      conprintf("thumbnail size increased (%ld>%ld). \n", static_cast<long>(newsize),
                static_cast<long>(oldsize));
      if (!confirm || !confirm()) {
        conprintf("\n JPEG Rotation Aborted. \n");
        return 0;
      }
      thumbfile = exthumb;  // the thumbnail stays unturned
    }
  }
  const std::string& turned = got == RESULT_OK ? rotimage : result;
  const int32_t r = jpgrotate(turned.c_str(), src, angle, dest);
  if (r != 0) {
    if (r == RESULT_CANNOT_OPEN) {
      conprintf("\nCannot open dest JPG file (%d) : %s", got == RESULT_OK ? 5 : 4, pathshown(dest).c_str());
    }
    return 1;
  }
  std::string final = turned;
  if (got == RESULT_OK) {
    keypoll();
    const int32_t swap = (angle == 90 || angle == 270 || angle == -90 || angle == -270) ? 1 : 0;
    if (jpgsetthumbnail(result.c_str(), rotimage.c_str(), swap, thumbfile.c_str()) == RESULT_OK) {
      final = result;
    } else {
      conprintf("\nFailed replacing thumbnail to the JPG file (10) : %s", dest);
    }
  }
  std::string why;
  if (tempputinplace(final, dest, why) != 0) {
    const int err = errno;
    conprintf("\nCannot copy all the JPG file (13) : %s", pathshown(dest).c_str());
    savereport(dest, err, why.c_str());
    return 1;
  }
  conprintf(" ");
  return 0;
}

bool jpgfirconfirm() {
  // Shift-JIS, like every text of the program: the box converts it for the screen.
  static const char kJapanese[] =
      "JPGFIR: \x83T\x83\x80\x83l\x83" "C\x83\x8B\x82\xCD\x89\xF1\x93]\x82\xB3\x82\xEA"
      "\x82\xDC\x82\xB9\x82\xF1. \x0D\x0A \x82\xE6\x82\xEB\x82\xB5\x82\xA2\x82\xC5\x82"
      "\xB7\x82\xA9? ";
  static const char kEnglish[] = "JPGFIR: thumbnail will not be rotated. \r\n Continue? ";
  const char* text = hostlanguage() == 1041 ? kJapanese : kEnglish;
  return msgbox(text, "Lumivane Thumbnai Rotation",
                MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST) == IDOK;
}
