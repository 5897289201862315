// GIF LZW coder and decoder: index buffer <-> variable-width code stream in data sub-blocks.
//
// The dictionary never holds strings: every entry is an offset and a length into the buffer
// that already holds its bytes (the index buffer being encoded, the output being decoded).
// An entry is "the string just coded followed by the next byte of the buffer", so it is
// defined as soon as its code is coded, one step ahead of the classic formulation.
//
// The encoder writes its sub-blocks to the WR file channel; the caller opens it, writes the
// minimum code size byte itself and tests the channel's closed state afterwards. The encoder
// sends a clear code by itself when the table is about to fill, and earlier when the
// compression ratio over image rows, or over the stretch written at one code width, worsens.
#pragma once

#include <cstdint>

constexpr int GIF_LZW_TABLE = 4096;  // 12-bit codes
constexpr int GIF_LZW_MAXBITS = 12;
constexpr int GIF_BLOCK_MAX = 255;  // data bytes in one sub-block

// Bits on their way into sub-blocks.
struct GifCodePacker {
  uint32_t Accumulator = 0;  // lowest bit first
  int BitCount = 0;          // valid bits in the accumulator
  uint8_t Block[GIF_BLOCK_MAX] = {};
  int BlockFill = 0;
};

struct GifLzwEncoder {
  int ColorBits = 0;  // b: bits per index, also the minimum code size in the file
  int ClearCode = 0;  // 2^b; end code 2^b + 1; first free 2^b + 2
  int ImageWidth = 0;
  int ImageHeight = 0;
  int PixelCount = 0;
  const uint8_t* IndexBuf = nullptr;  // owned by the caller
  int Position = 0;                   // next pixel to encode
  int RowFill = 0;                    // pixels encoded since the last row boundary
  int CodeWidth = 0;                  // bits of the next code written
  int NextCode = 0;                   // the entry being defined
  int Offset[GIF_LZW_TABLE] = {};
  int Length[GIF_LZW_TABLE] = {};
  // Pixels and codes of the current row period, the previous and the one before.
  int RowPixels[3] = {};
  int RowCodes[3] = {};
  // Pixels and codes at the current code width and at the previous one.
  int WidthPixels[2] = {};
  int WidthCodes[2] = {};
};

struct GifLzwDecoder {
  int CodeSize = 0;           // minimum code size of the image (0..11)
  int ClearCode = 0;          // end code is ClearCode + 1
  uint8_t* OutBuf = nullptr;  // owned by the caller
  int Capacity = 0;
  int rgifextractptr = 0;  // next output position
  uint32_t BitBuffer = 0;  // lowest bit first
  int PendingBits = 0;
  int CodeWidth = 0;
  int NextCode = 0;
  int Offset[GIF_LZW_TABLE] = {};
  int Length[GIF_LZW_TABLE] = {};
};

// The encoder's search index: a trie over the dictionary's strings that answers the
// newest-matching-code search in time proportional to the match. Every node is one distinct
// string; it remembers the newest code that spells it.
struct GifLzwSearchIndex {
  static constexpr int kRoots = 256;
  static constexpr int kNodes = kRoots + GIF_LZW_TABLE;
  uint16_t Child[kNodes][256] = {};       // 0 = no child (roots are never children)
  int16_t NodeCode[kNodes] = {};          // newest code of the node's string, -1 for a root
  uint16_t CodeNode[GIF_LZW_TABLE] = {};  // node of each defined code
  uint16_t Dirty[kNodes] = {};            // nodes whose child row holds entries
  uint8_t RowDirty[kNodes] = {};          // 1 while the node is listed in Dirty
  int DirtyCount = 0;
  int NodeCount = kRoots;
};

struct GifLzw {
  GifCodePacker Packer;
  GifLzwEncoder Encoder;
  GifLzwDecoder Decoder;
  GifLzwSearchIndex Search;
  // Search by scanning the table newest first instead of through the index: the plain form
  // of the same search, slow, kept to check the index against.
  bool ScanSearch = false;
};

extern GifLzw g_giflzw;

// ---- Encoder ----
int gifbitsreset();
// Packs one code; writes every full sub-block to WR. 0, or -1 when a write failed.
int gifputcode(int codewidth, int code);
// Last partial byte, last partial block and the 0 terminator. 0 or -1.
int gifflushcodes();
int giflzwinit(int colorbits, const uint8_t* indexbuf, int width, int height);
int giflzwreset();
// The newest code whose string the input at the position begins with, and its length; the
// root code of the pixel when none does; -1 when nothing can be matched.
int searchgiflongestcode(int* matchlength);
// Encodes the whole buffer (data codes, clear codes, end code, flush). Always 0: a write
// failure shows as a closed WR channel.
int giflzwencode(int colorbits, const uint8_t* indexbuf, int width, int height);

// ---- Decoder ----
// 0, or -1 for a code size the 12-bit tables cannot hold (above 11): such data is refused.
int giflzwdecinit(int codesize, uint8_t* outbuf, int capacity);
int giflzwdecreset();
int giflzwclearcode();
// -1 when more than 24 bits are already pending, else 0.
int gifdecputbyte(int byte);
// -2 when fewer bits than the code width are pending; otherwise the code taken (clear and
// end codes come back without output).
int gifdecgetcode();
