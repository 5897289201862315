// AVI scanner: walks the chunk structure of a RIFF AVI file, keeps its header values and the
// positions of the fields that the editors patch, and fills the frame-offset table.
//
// The scan makes two passes over the file through the RD channel: an index pass (headers, the
// start of the movi list and the index) and a detail pass (everything, every frame chunk
// included), whose results are the ones returned. Positions are 64-bit file offsets from the
// start of the file (a leading 128-byte MacBinary header included); lengths and offsets are the
// 32-bit fields taken unsigned, as files of up to 4 GiB need. Every walk stops when the file
// ends, so a truncated or hostile file never hangs it.
#pragma once

#include <cstdint>
#include <vector>

// Positions of the patchable fields and chunk bounds of the file last scanned; 0 = not seen.
struct AviFieldPos {
  int64_t aviptrriffleng = 0;
  int64_t aviptrmicrosec = 0;
  int64_t aviptrmaxbytes = 0;
  int64_t aviptrmaxframe = 0;
  int64_t aviptrstreams = 0;
  int64_t aviptrvidsrate = 0;    // the video dwRate (dwScale lies 4 bytes before)
  int64_t aviptrvidsframes = 0;  // the video dwLength
  int64_t aviptrvidsbuffer = 0;  // the video dwSuggestedBufferSize
  int64_t aviptrvidsformat = 0;  // the video format payload (the bitmap header)
  int64_t aviptraudshandler = 0;
  int64_t aviptraudsscale = 0;
  int64_t aviptraudsformat = 0;
  int64_t avilistaudsleng = 0;  // bytes of the audio stream lists, headers included
  int64_t aviptrjunk = 0;       // first top-level JUNK or JUNQ chunk header
  int64_t avijunkleng = 0;
  int64_t aviptrmovistart = 0;  // the movi list's "LIST" header
  int64_t aviptrmoviend = 0;    // just after the movi list's payload
  int64_t aviptridx1 = 0;
  int64_t aviptridx1end = 0;
  int64_t aviptrthem = 0;
  // Bytes at the index's end of entries listing frames past the stream header's count whose
  // chunks the file does not hold (what an append killed before its chunks showed left).
  int64_t aviidx1stale = 0;
  int64_t aviptrwav0 = 0;
  int64_t aviwav0leng = 0;
  int64_t aviwavbytes = 0;     // audio chunks in movi, headers and pad bytes included
  int64_t aviwavidxbytes = 0;  // 16 per audio index entry
  int64_t avizeroframeidx = 0;
  int64_t avizeroframeptr = 0;
};

// One stream header ("strh") as read.
struct AviStreamHeader {
  uint8_t fccHandler[4] = {};
  int32_t dwFlags = 0;
  int32_t wPriorityLanguage = 0;
  int32_t dwInitialFrames = 0;
  int32_t dwScale = 0;
  int32_t dwRate = 0;
  int32_t dwStart = 0;
  int32_t dwLength = 0;
  int32_t dwSuggestedBufferSize = 0;
  int32_t dwQuality = 0;
  int32_t dwSampleSize = 0;
  int16_t rcFrame[4] = {};
};

// Header values of the last scan. Not cleared between scans: a value a file lacks keeps the
// previous scan's value, or its initial value.
struct AviStreamInfo {
  int32_t dwMicroSecPerFrame = 250000;
  float fps = 4.0f;
  int32_t dwMaxBytesPerSec = 0;
  int32_t dwPaddingGranularity = 0;
  int32_t dwFlags = 0x810;
  int32_t dwTotalFrames = 0;
  int32_t dwInitialFrames = 0;
  int32_t dwStreams = 1;
  int32_t dwSuggestedBufferSize = 0;
  int32_t dwWidth = 0;
  int32_t dwHeight = 0;
  int32_t dwReserved[4] = {};
  AviStreamHeader vids{{}, 0, 0, 0, 1000, 4000, 0, 0, 0, -1, 0, {}};
  // The video format (a bitmap info header).
  int32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  int32_t biPlanes = 1;
  int32_t biBitCount = 24;
  int32_t biCompression = 0;
  int32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  int32_t biClrUsed = 0;
  int32_t biClrImportant = 0;
  AviStreamHeader auds{{}, 0, 0, 0, 4, 44100, 0, 0, 0, 10000, 4, {}};
  // The audio format.
  int32_t wFormatTag = 1;
  int32_t nChannels = 2;
  int64_t nSamplesPerSec = 44100;
  int64_t nAvgBytesPerSec = 176400;
  int32_t nBlockAlign = 4;
  int32_t wBitsPerSample = 16;
  int32_t cbSize = 0;
};

// The frame-offset table: one signed 32-bit offset per frame (relative to the movi fourcc, or
// absolute when the file's index is absolute). Its size is the file's frame count as the header
// claims it; storage grows only as entries are set, so a header claiming billions of frames
// costs nothing beyond the chunks the file really holds.
struct AviFrameTable {
  int32_t count = 0;
  std::vector<int32_t> entries;
};

struct AviScanState {
  AviFieldPos pos;
  AviStreamInfo info;
  AviFrameTable table;
  int64_t movibase = 0;   // the first movi list's fourcc position: base of relative offsets
  bool absindex = false;  // the index holds absolute file positions
};

extern AviScanState g_aviscan;

// What aviscan returns (written only on success).
struct AviScanResult {
  int32_t frames = 0;   // the video dwLength, or the index's frame entries when more
  int32_t width = 0;    // avih dwWidth, dwHeight
  int32_t height = 0;
  uint8_t dibkind = 0;  // 15 frame size = an uncompressed 24-bit frame, 1 larger, 0 smaller
  uint8_t hasaudio = 0; // 255 when an audio stream, chunk or index entry was met
  int64_t audiobuffer = 0;
  int64_t junkpos = 0;
  int64_t junkleng = 0;
  int64_t framesize = 0;  // payload size of the target frame's chunk
  int64_t framepos = 0;   // chunk-header position of the target frame (0: not found)
  float fps = 4.0f;       // 1,000,000 / dwMicroSecPerFrame (infinite for 0)
};

// The scanner's own results.
constexpr int AVI_NO_RIFF = 2;      // no "RIFF" at offset 0 or 128
constexpr int AVI_NO_AVI_FORM = 3;  // a RIFF file of another form

// Scans path for targetframe (negative: the last frame). RESULT_OK; RESULT_CANNOT_OPEN;
// AVI_NO_RIFF; AVI_NO_AVI_FORM.
int aviscan(const char* path, int32_t targetframe, AviScanResult& out);

// After a chunk of odd size on the RD channel: takes its RIFF pad byte when there is one (a 0
// byte before end; older files have none, and the next chunk begins there). True when taken.
bool avitakepad(int64_t size, int64_t end);

// Sets the frame table's size to n entries (entries beyond the old size read 0): 0, or -1 for
// a negative n.
int aviidxtblresize(int32_t n);
int32_t aviidxtblcount();
// Entries set so far (from 0 on, without a gap).
int32_t aviidxtblstored();
// Entry n (0 when never set or out of range) and its setter (ignored out of range, and past
// the first entry never set: entries are set in frame order, so a gap means frames the header
// claims and the file does not hold, which take no memory).
int32_t aviidxtblget(int32_t n);
void aviidxtblset(int32_t n, int32_t offset);
