// BMP file format: header reading for the probe and the slot reader, header writing for the
// BMP writers, and the output settings the script chooses (alpha layout, resolution).
#pragma once

#include "formats/save_options.h"
#include "platform/run_start.h"
#include "platform/save_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

// BMP output settings that script commands set and the writers read.
struct BmpOutput {
  // How BMP output carries transparency: 1 a 40-byte header with 32 bits, 2 24 bits plus a
  // grey alpha companion file, 3 a 56-byte header with masks, anything else the 108-byte
  // header.
  uint8_t BmpAlphaMode = 0;
  int32_t OutputDpi = 72;  // written into the pixels-per-metre fields
  uint8_t OutputDpiSet = 0;
};

extern BmpOutput g_bmpout;
// Puts the state back as the program starts with it (tests start from here).
void bmpoutreset();
// Run start: the alpha layout before the script test, the resolution after it.
void bmpoutrunstart(RunStartPart part);
// The script chooses how BMP output carries transparency (any byte; see BmpAlphaMode).
void bmpoutsetalphamode(uint8_t mode);
// The script sets the output resolution: every writer that records one writes it from now on.
void bmpoutsetdpi(int32_t dpi);

// The fields of a BMP header as read from a file.
struct BmpHeader {
  int32_t FileSize = 0;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t DataOffset = 0;  // MacBinary offset added
  int32_t HeaderKind = 0;
  int32_t Width = 0;
  int32_t Height = 0;  // made positive; TopDown tells the row order
  bool TopDown = false;
  int32_t Planes = 0;
  int32_t BitCount = 0;
  int32_t Compression = 0;
  int32_t ImageSize = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  int32_t ColorsUsed = 0;
  int32_t ColorsImportant = 0;
  int32_t RedMask = 0;
  int32_t GreenMask = 0;
  int32_t BlueMask = 0;
  int32_t AlphaMask = 0;
  bool HasMasks = false;  // masks were read (compression 3 after 40 bytes, or 56/108/124)
  int32_t Gamma[3] = {};
};

// How strictly the compression field is checked: the probe checks it after a 40-byte header
// only, the slot reader after every header kind.
enum class BmpCompressionCheck { Header40Only, AllHeaders };

// Where a BMP header read or write stopped: the results of bmpreadheader and bmpwriteheader
// (and of the readers that pass them on). Callers compare against these names.
constexpr int BMP_LEAD_B = 1;          // writing "B" failed
constexpr int BMP_LEAD_M = 2;          // "M" missing, or writing it failed: not a BMP
constexpr int BMP_FILE_HEADER = 5;     // the rest of the file header cut short or not written
constexpr int BMP_UNKNOWN_KIND = 6;    // an info header size this program does not know
constexpr int BMP_BAD_COMPRESSION = 10;  // compression outside 0..3
constexpr int BMP_INFO_HEADER = 11;    // the info header (or its masks) cut short or not written
constexpr int BMP_CORE_HEADER = 14;    // the same for a 12-byte header
constexpr int BMP_BAD_BIT_COUNT = 15;  // a bit depth the readers do not take
constexpr int BMP_COLOUR_TABLE = 16;   // the colour table not written

// Reads a BMP header from the RD channel, positioned after the leading "B". macbin is the
// offset of the BMP data in the file (0, or 128 behind a MacBinary header). Returns 0, or
// 2 ("M" missing), 5 (file header cut short), 6 (unknown header size, "Cannot treat %04X-type
// BMP.\n"), 10 (compression outside 0..3), 11 / 14 (info header cut short). The file is closed
// on every failure; the fields read so far stay in h. The bit depth is left to the caller
// (bmpbitsok). onkind, when given, is called with a known header size as soon as it is read
// (before the info header), for readers that report the kind.
int bmpreadheader(BmpHeader& h, int32_t macbin, BmpCompressionCheck check,
                  void (*onkind)(int32_t kind) = nullptr);

// The depths a BMP may have: 1, 2, 4, 8, 16, 24, 32.
bool bmpbitsok(int32_t bits);

// The size rule of every reader of device-independent bitmaps (BMP files, the pictures
// plug-ins hand over), checked before anything is allocated for the pixels. Sides are taken in
// 64 bits, the height made positive.
enum class BmpSize {
  Ok,
  Empty,     // a side of 0 or less ("Cannot treat WxH-pixel picture.\n")
  TooLarge,  // past the plane limits: the allocator refuses it with its own message
  Short,     // more pixels than databytes can hold ("Bitmap of (W,H) more than ...")
};
// databytes: the pixel data at hand (a file's bytes behind the data offset, a plug-in's block).
// Small pictures always pass the data test, so a file cut short still loads as far as it goes;
// from a few million pixels on, stored rows must be at least half there, and run-length data
// may fill at most 16,384 pixels per byte (deltas allowed for generously).
BmpSize bmpsizecheck(int64_t w, int64_t h, int32_t bits, int32_t compression, int64_t databytes);

// Colour-table entries of a bit depth: 2, 4, 16, 256 for 1, 2, 4, 8 bits; 0 otherwise.
int bmptableentries(int32_t bits);

// Reads the colour table that follows the header into table (R, G, B, A per entry). Prints
// shortmsg when the table is cut short by the data offset; entries that do not fit before the
// data offset are not read and are black (table holds 256 entries).
void bmpreadtable(const BmpHeader& h, uint8_t (*table)[4], const char* shortmsg);

// Skips to the data offset: 0, or -2 when the file ends first.
int bmpskiptodata(const BmpHeader& h);

// True while the script version asks for the older form of 32-bit output (below 2.639: other
// masks, gamma 1, resolution 255, and R, G, B, A under the 108-byte header).
bool bmpoldform32(float version);

// Resolution in pixels per metre for a dpi value (72 gives 2834).
int32_t bmpdpitoppm(int32_t dpi);

// The layout of a BMP file to be written.
struct BmpLayout {
  int32_t HeaderKind = 40;  // 12, 40, 56 or 108
  int32_t BitCount = 24;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Compression = 0;
  int32_t ImageSize = 0;
  int32_t Resolution = 0;  // both pixels-per-metre fields
  uint32_t Masks[4] = {};  // red, green, blue, alpha (56 and 108)
  uint32_t Gamma = 0;      // each of the three gamma fields (108)
  int32_t TableEntries = 0;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int64_t DataOffset = 0;
  int64_t RowStride = 0;
  int64_t FileSize = 0;  // as written into the header (32-bit field)
};

// Fills the layout of a BMP of the given kind and depth: offsets, row stride, file size and
// the fixed fields. oldform selects the older 32-bit masks, gamma and resolution (scripts
// below version 2.639). dpi is the resolution for headers 56 and 108.
void bmplayout(BmpLayout& l, int32_t kind, int32_t bits, int32_t w, int32_t h, int32_t entries,
               int32_t dpi, bool oldform);

// Where the header writer and the row writers put their bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // 0, or -1 when the sink is closed or the write failed (the sink then closes).
  virtual int put(int byte) = 0;
  // Writes n bytes; the count written (fewer after a failure), or -1 when closed.
  virtual int write(const uint8_t* bytes, int n) = 0;
  virtual bool closed() const = 0;
};

// The main writer channel WR as a sink.
class WrSink : public ByteSink {
 public:
  int put(int byte) override;
  int write(const uint8_t* bytes, int n) override;
  bool closed() const override;
};

// A second output file written beside the main one (the alpha companion of a BMP) with a
// stream of its own, so that writing it never takes a shared channel from its other user
// (the script's text output). It is a whole-file save like the main file: put in place by
// commit, dropped by abort or when the writer goes out of scope without a commit.
class SideFileWriter : public ByteSink {
 public:
  SideFileWriter() = default;
  ~SideFileWriter() override = default;
  SideFileWriter(const SideFileWriter&) = delete;
  SideFileWriter& operator=(const SideFileWriter&) = delete;
  // Creates the file: 0, or -1 after "Cannot open WR src file : %s\n" and the reason.
  int open(const char* path);
  int put(int byte) override;
  int write(const uint8_t* bytes, int n) override;
  bool closed() const override { return !saveisopen(save_); }
  // Flushes and puts the file in place: 0, or -1 when any write since the open failed (final
  // flush included); a file never opened commits as 0.
  int commit();
  // Drops the file: nothing appears under its name.
  void abort() { saveabort(save_); }

 private:
  void fail();
  SaveFile save_;
  bool opened_ = false;
  bool failed_ = false;
  char buffer_[8192];
};

// The form of a BMP written with its transparency, by BmpAlphaMode: 1 a 40-byte header with
// 32 bits, 2 24 bits plus the alpha companion file, 3 the 56-byte header with masks, anything
// else the 108-byte header.
struct BmpAlphaForm {
  int32_t kind;
  int32_t bits;
  bool companion;
};
BmpAlphaForm bmpalphaform(uint8_t mode);

// The byte order of a direct-colour pixel (24 or 32 bits) under a header: order[i] is the
// channel (0 R, 1 G, 2 B, 3 A) of the pixel's byte i. Returns the bytes per pixel (3 or 4).
// oldform: the older form of scripts before the 32-bit change, whose 40- and 108-byte
// headers carry R, G, B, A.
int bmppixelorder(int32_t kind, int32_t bits, bool oldform, int order[4]);

// The alpha companion of a BMP: pic.bmp gives pic_a.bmp.
std::string bmpcompanionname(const char* path);
// Opens the alpha companion of the BMP path (a grey 8-bit BMP of w x h; h negative for rows
// stored top row first) and writes its header with the reserved words given: 0, -1 when it
// cannot be opened, or the header writer's code (1, 2, 5, 11).
int bmpcompanionopen(SideFileWriter& side, const char* path, int32_t w, int32_t h, int32_t res1,
                     int32_t res2);

// Sets the header globals (formats/img_probe.h) for writing a rendered picture of w x h as BMP:
// colour count 1677, 0 or below 0 means direct colour (24 bits, or 32 when the picture has an
// alpha output and the alpha layout is not the companion file); 2, 4, 16, 256 give 1, 2, 4, 8
// bits. Returns 0, or -1 for a count that gives no bit depth.
int bmpoutsetup(int32_t count, int32_t w, int32_t h, bool alpha, const SaveOptions& opt);
// The layout of the file bmpoutsetup described (its reserved words included).
void bmpoutlayout(BmpLayout& l);

// Writes the file header, info header, masks and colour table of l. table holds R, G, B per
// entry (nullptr when there is none). Returns 0, or 1 / 2 (writing "B" / "M" failed), 5 (the
// rest of the file header), 11 (the info header; 14 after a 12-byte header), 16 (the colour
// table).
int bmpwriteheader(const BmpLayout& l, const uint8_t (*table)[4], ByteSink& out);
