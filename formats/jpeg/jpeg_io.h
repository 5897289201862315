// JPEG writer and reader: four image planes to a JPEG file and back through libjpeg.
//
// The writer re-emits the stored markers of the last JPEG read (after the EXIF editor has
// adapted its APP1 blocks to the new image); the reader fills that store while it decodes.
// Fatal library errors end the program with the library's message (exit code 1).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "formats/jpeg/jpeg_bands.h"
#include "formats/planes.h"
#include "formats/save_options.h"

#include "platform/save_file.h"

struct jpeg_decompress_struct;
struct jpeg_compress_struct;
struct jpeg_error_mgr;
class TaskPool;

// A JPEG written row by row, top row first, with the saver's settings and messages. The rows
// are compressed in bands on every core as they arrive and joined with Huffman tables optimised
// for the whole picture (formats/jpeg/jpeg_bands.h), so no coefficients of the picture are held. The
// file is made beside its name and put in place by finish: an unfinished one is removed, and a
// file of that name stays as it was. With defer set the messages collect in notes instead of
// printing.
class JpegRowWriter {
 public:
  explicit JpegRowWriter(bool defer);
  ~JpegRowWriter();
  JpegRowWriter(const JpegRowWriter&) = delete;
  JpegRowWriter& operator=(const JpegRowWriter&) = delete;
  // Opens the file and writes the header: 0, 1 (a size JPEG cannot hold) or -1 (cannot open).
  int32_t begin(const char* path, int32_t width, int32_t height, bool grey,
                const SaveOptions& opt);
  // One row: width grey bytes, or width R, G, B triples (step 3), or R, G, B, x quads (step 4).
  void row(const uint8_t* samples, int step = 0);
  // Ends the file and puts it in place: 0, or -1 when it could not be written.
  int32_t finish();
  std::string notes;

  // The settings every band is compressed with.
  struct Setup {
    int32_t width = 0;
    bool grey = false;
    bool dpi = false;
    int32_t density = 0;
    int32_t quality = 0;
    bool baseline = false;
    char sampling[8] = {};  // "hxv" for the first component, or empty for the defaults
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> markers;  // type, data
  };

 private:
  void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void abandon();
  void sendband();
  bool defer_;
  Setup setup_;
  int32_t height_ = 0;
  int32_t bandrows_ = 0;   // rows of every band but the last
  int32_t rowsin_ = 0;     // rows received
  int64_t interval_ = 0;   // MCUs of a full band
  // The band being filled: bandbytes_ bytes, used_ of them filled. Buffers whose band is
  // compressed come back to spare_ (under spareguard_), so that the rows go into memory already
  // in hand rather than into fresh pages for every band.
  std::unique_ptr<uint8_t[]> rows_;
  size_t bandbytes_ = 0, used_ = 0;
  std::mutex spareguard_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
  std::vector<std::unique_ptr<uint8_t[]>> pending_;  // per band: its rows until compressed
  std::vector<std::vector<uint8_t>> bands_;
  std::unique_ptr<JpegBandTally> tally_;  // the bands' symbols, counted as each is made
  std::unique_ptr<long[]> warnings_;  // per band
  SaveFile save_;
  std::unique_ptr<TaskPool> pool_;  // last: its threads end before the bands go
};

// A picture's rows as they are made, top row first, R, G, B, x each, into a JPEG written as
// jpgsave writes the whole picture: grey when every pixel is. Grey rows wait (one byte a pixel)
// until the first coloured pixel decides, or the end. A file that fails takes no more rows.
// The messages collect in notes.
class JpegStreamSaver {
 public:
  JpegStreamSaver(const char* path, int32_t width, int32_t height, const SaveOptions& opt);
  void row(const uint8_t* rgba);
  // After the last row: the saver's result.
  int32_t finish();
  const std::string& notes() const { return out_.notes; }

 private:
  // Writes the header and the grey rows waiting: false when the file failed.
  bool start(bool grey);
  const char* path_;
  int32_t w_, h_;
  SaveOptions opt_;
  JpegRowWriter out_;
  std::vector<uint8_t> line_, greyrows_;
  bool started_ = false;
  int32_t rc_ = 0;
};

// The ImageSaver for ".JPG"/".JPE": 0 written; -1 cannot create; -2 no memory; 1 a size that
// JPEG cannot hold (0, or more than 65500 pixels a side); 27 ESC.
int32_t jpgsave(const char* path, int32_t width, int32_t height, const uint8_t* r,
                const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t transparency,
                const SaveOptions& opt);
// The library could not open a file that RD read a moment before.
constexpr int32_t JPEG_LIBRARY_CANNOT_OPEN = 1;
// Decodes into four new planes (A = 255): RESULT_OK; RESULT_CANNOT_OPEN (RD cannot open);
// RESULT_NOT_READABLE (not a JPEG); JPEG_LIBRARY_CANNOT_OPEN; RESULT_NO_MEMORY;
// RESULT_ESC_STOPPED.
int32_t loadjpg(const char* path, const PlaneTargets& to, DecodedPicture& out);
// Marker processor for COM, APP1 and APP12: stores the segment when markers are kept.
int jpgsavemarker(jpeg_decompress_struct* cinfo);
// Next byte of the library's input.
int32_t jpgmarkergetc(jpeg_decompress_struct* cinfo);
