// GIF LZW coder and decoder: index buffer <-> variable-width code stream in data sub-blocks.
#include "formats/gif/gif_lzw.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/state_reset.h"

GifLzw g_giflzw;
LUMI_STATE_RESET("g_giflzw", [] { g_giflzw = GifLzw{}; });

namespace {

// Writes one sub-block (length byte, then its bytes) with its trace. -1 on a failed write.
int writeblock(const uint8_t* bytes, int count) {
  conprintf(" out %02X ", count);
  if (wfputc(count) != 0) return -1;
  for (int i = 0; i < count; i++) {
    conprintf("%02X ", bytes[i]);
    if (wfputc(bytes[i]) != 0) return -1;
  }
  conprintf("\n");
  return 0;
}

// ---- Encoder search index ----

void searchindexreset() {
  GifLzwSearchIndex& s = g_giflzw.Search;
  for (int i = 0; i < s.DirtyCount; i++) {
    std::memset(s.Child[s.Dirty[i]], 0, sizeof s.Child[0]);
    s.RowDirty[s.Dirty[i]] = 0;
  }
  s.DirtyCount = 0;
  s.NodeCount = GifLzwSearchIndex::kRoots;
  for (int i = 0; i < GifLzwSearchIndex::kRoots; i++) s.NodeCode[i] = -1;
}

// Files the entry just defined: the string of `parent` (a code) followed by `byte`.
void searchindexadd(int code, int parent, int byte) {
  GifLzwSearchIndex& s = g_giflzw.Search;
  const GifLzwEncoder& e = g_giflzw.Encoder;
  int parentnode = parent < e.ClearCode ? parent : s.CodeNode[parent];
  uint16_t& slot = s.Child[parentnode][byte];
  if (slot == 0) {
    if (s.NodeCount >= GifLzwSearchIndex::kNodes) return;  // cannot happen: one node a code
    if (!s.RowDirty[parentnode]) {
      s.RowDirty[parentnode] = 1;
      s.Dirty[s.DirtyCount++] = static_cast<uint16_t>(parentnode);
    }
    slot = static_cast<uint16_t>(s.NodeCount++);
  }
  s.NodeCode[slot] = static_cast<int16_t>(code);  // codes only grow: the newest wins
  s.CodeNode[code] = slot;
}

// Empties a dictionary: roots of length 1, every other entry empty; the clear code, the end
// code and the first free entry point at the position of the reset; the width the first
// free code needs.
void dictreset(int* offset, int* length, int codesize, int position, int& width, int& next) {
  int clear = 1 << codesize;
  for (int i = 0; i < GIF_LZW_TABLE; i++) {
    length[i] = i < clear ? 1 : 0;
    offset[i] = 0;
  }
  for (int i = clear; i <= clear + 2; i++) offset[i] = position;
  width = codesize + 1;
  next = clear + 2;
  for (int i = 0; i < 2; i++) {
    if ((1 << width) < next) {
      conprintf("initCodeLen++ ");
      width++;
    }
  }
}

// Ratio of input bits to output bits of one statistics pair; 0 when nothing was written.
float bitratio(int pixelbits, int codebits) {
  if (codebits == 0) return 0.0f;
  return static_cast<float>(pixelbits) / static_cast<float>(codebits);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Code packer

int gifbitsreset() {
  GifCodePacker& p = g_giflzw.Packer;
  p.Accumulator = 0;
  p.BitCount = 0;
  p.BlockFill = 0;
  return 0;
}

int gifputcode(int codewidth, int code) {
  GifCodePacker& p = g_giflzw.Packer;
  uint32_t bits = static_cast<uint32_t>(code) & ((1u << codewidth) - 1u);
  if (p.BitCount > 0) bits <<= p.BitCount;
  p.Accumulator |= bits;
  p.BitCount += codewidth;
  while (p.BitCount >= 8) {
    p.Block[p.BlockFill++] = static_cast<uint8_t>(p.Accumulator & 0xFF);
    p.Accumulator >>= 8;
    p.BitCount -= 8;
    if (p.BlockFill == GIF_BLOCK_MAX) {
      p.BlockFill = 0;
      if (writeblock(p.Block, GIF_BLOCK_MAX) != 0) return -1;
    }
  }
  return 0;
}

int gifflushcodes() {
  GifCodePacker& p = g_giflzw.Packer;
  if (p.BitCount > 0) {
    uint32_t mask = (1u << p.BitCount) - 1u;
    if (p.Accumulator > mask) {
      conprintf("Assert (c(%02X)>msk(%02X)). \n", p.Accumulator, mask);
    }
    p.Block[p.BlockFill++] = static_cast<uint8_t>(p.Accumulator & 0xFF);
    p.Accumulator = 0;
    p.BitCount = 0;
  }
  if (p.BlockFill > 0) {
    int fill = p.BlockFill;
    p.BlockFill = 0;
    if (writeblock(p.Block, fill) != 0) return -1;
  }
  conprintf(" out %02X \n", 0);
  return wfputc(0) != 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------------------
// Encoder

int giflzwinit(int colorbits, const uint8_t* indexbuf, int width, int height) {
  GifLzwEncoder& e = g_giflzw.Encoder;
  e.ColorBits = colorbits;
  e.ClearCode = 1 << colorbits;
  e.ImageWidth = width;
  e.ImageHeight = height;
  e.PixelCount = width * height;
  e.IndexBuf = indexbuf;
  e.Position = 0;
  e.RowFill = 0;
  gifbitsreset();
  giflzwreset();
  return 0;
}

int giflzwreset() {
  GifLzwEncoder& e = g_giflzw.Encoder;
  dictreset(e.Offset, e.Length, e.ColorBits, e.Position, e.CodeWidth, e.NextCode);
  for (int i = 0; i < 3; i++) e.RowPixels[i] = e.RowCodes[i] = 0;
  for (int i = 0; i < 2; i++) e.WidthPixels[i] = e.WidthCodes[i] = 0;
  searchindexreset();
  return 0;
}

// The dictionary may hold the same string under several codes (the newest match is taken,
// not the longest, so a code can be defined again); the search index keeps, for every
// distinct string, the newest code that spells it, and the strings are prefix-closed (an
// entry is a coded string plus one byte). Walking the input down the index therefore meets
// exactly the codes whose strings the input begins with, and the highest of them is the one
// a newest-first scan of the table finds first.
int searchgiflongestcode(int* matchlength) {
  const GifLzwEncoder& e = g_giflzw.Encoder;
  const GifLzwSearchIndex& s = g_giflzw.Search;
  *matchlength = 0;
  if (e.Position >= e.PixelCount) {
    conprintf("Assert: searchgiflongestcode(2) = Current ptr overrun. \n");
    return -1;
  }
  const uint8_t* in = e.IndexBuf;
  int best = -1;
  int bestlength = 0;
  if (g_giflzw.ScanSearch) {
    for (int code = e.NextCode - 1; code >= e.ClearCode + 2 && best < 0; code--) {
      int length = std::min(e.Length[code], e.PixelCount - e.Offset[code]);
      int same = 0;
      while (same < length && e.Position + same < e.PixelCount &&
             in[e.Position + same] == in[e.Offset[code] + same]) {
        same++;
      }
      if (length >= 1 && same == length) {
        best = code;
        bestlength = length;
      }
    }
  }
  int node = in[e.Position];
  int depth = 1;
  while (!g_giflzw.ScanSearch && e.Position + depth < e.PixelCount) {
    int child = s.Child[node][in[e.Position + depth]];
    if (child == 0) break;
    node = child;
    depth++;
    int code = s.NodeCode[node];
    if (code > best && code < e.NextCode) {
      best = code;
      bestlength = depth;
    }
  }
  if (best >= 0) {
    *matchlength = bestlength;
    return best;
  }
  // No entry matches: the oldest offset looked at (or the reset position kept by the end
  // code when the table is empty) must still lie inside the input.
  int lowest = e.NextCode > e.ClearCode + 2 ? e.ClearCode + 2 : e.ClearCode + 1;
  if (e.Offset[lowest] >= e.PixelCount) {
    conprintf("Assert: searchgiflongestcode(3) = Cmp ptr overrun. \n");
    return -1;
  }
  *matchlength = 1;
  return in[e.Position];
}

int giflzwencode(int colorbits, const uint8_t* indexbuf, int width, int height) {
  giflzwinit(colorbits, indexbuf, width, height);
  GifLzwEncoder& e = g_giflzw.Encoder;
  conprintf("  init [%d]: ", 0);
  for (int i = 0; i < e.PixelCount; i++) conprintf("%d ", indexbuf[i]);
  conprintf("\n\n");

  while (e.Position < e.PixelCount) {
    e.Offset[e.NextCode] = e.Position;
    int match = 0;
    int code = searchgiflongestcode(&match);
    if (code < 0) break;
    if (code >= e.NextCode) conprintf("Assert: c(%d)>=(maxcode)(%d) \n", code, e.NextCode);

    e.Length[e.NextCode] = match + 1;
    gifputcode(e.CodeWidth, code);
    if (e.Position + match < e.PixelCount) {
      searchindexadd(e.NextCode, code, indexbuf[e.Position + match]);
    }
    e.NextCode++;
    e.Position += match;
    e.RowFill += match;

    int keptwidth = e.CodeWidth;
    bool widthchange = false;
    if (e.NextCode > (1 << e.CodeWidth)) {
      conprintf("initCodeLen++ ");
      e.CodeWidth++;
      widthchange = true;
    }
    bool rowend = false;
    if (e.RowFill >= e.ImageWidth) {
      e.RowFill -= e.ImageWidth;
      rowend = true;
    }
    e.RowPixels[0] += match;
    e.WidthPixels[0] += match;
    e.RowCodes[0] += 1;
    e.WidthCodes[0] += 1;
    if (rowend) {
      e.RowCodes[0] *= keptwidth;
      e.RowPixels[0] *= e.ColorBits;
    }
    if (widthchange) {
      e.WidthCodes[0] *= keptwidth;
      e.WidthPixels[0] *= e.ColorBits;
    }

    bool clear = false;
    if (e.NextCode >= GIF_LZW_TABLE - 2) {
      clear = true;
    } else if (e.NextCode >= 64) {
      if (rowend) {
        float r0 = bitratio(e.RowPixels[0], e.RowCodes[0]);
        float r1 = bitratio(e.RowPixels[1], e.RowCodes[1]);
        float r2 = bitratio(e.RowPixels[2], e.RowCodes[2]);
        conprintf("search [%d](len=%d) ", code, match);
        conprintf(" => rec [%d].\n", e.NextCode - 1);
        conprintf(" Line   Cmp%7.1f =>%7.1f =>%7.1f \n", static_cast<double>(r2 * 100.0f),
                  static_cast<double>(r1 * 100.0f), static_cast<double>(r0 * 100.0f));
        if (r2 > r1 && r1 > r0) clear = true;
      }
      if (widthchange) {
        float e0 = bitratio(e.WidthPixels[0], e.WidthCodes[0]);
        float e1 = bitratio(e.WidthPixels[1], e.WidthCodes[1]);
        conprintf("search [%d](len=%d) ", code, match);
        conprintf(" => rec [%d].\n", e.NextCode - 1);
        conprintf(" CodeLen Cmp%7.1f =>%7.1f \n", static_cast<double>(e1 * 100.0f),
                  static_cast<double>(e0 * 100.0f));
        if (e1 > e0) clear = true;
      }
    }
    if (rowend) {
      e.RowPixels[2] = e.RowPixels[1];
      e.RowCodes[2] = e.RowCodes[1];
      e.RowPixels[1] = e.RowPixels[0];
      e.RowCodes[1] = e.RowCodes[0];
      e.RowPixels[0] = e.RowCodes[0] = 0;
    }
    if (widthchange) {
      e.WidthPixels[1] = e.WidthPixels[0];
      e.WidthCodes[1] = e.WidthCodes[0];
      e.WidthPixels[0] = e.WidthCodes[0] = 0;
    }
    if (clear) {
      gifputcode(e.CodeWidth, e.ClearCode);
      conprintf(" ******* CLR ******* \n");
      giflzwreset();
    }
  }
  gifputcode(e.CodeWidth, e.ClearCode + 1);
  gifflushcodes();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Decoder

int giflzwdecinit(int codesize, uint8_t* outbuf, int capacity) {
  GifLzwDecoder& d = g_giflzw.Decoder;
  // Clear and end code must fit the 12-bit tables with room for one entry.
  if (codesize < 0 || codesize > 11) return -1;
  d.CodeSize = codesize;
  d.ClearCode = 1 << codesize;
  d.OutBuf = outbuf;
  d.Capacity = capacity < 0 ? 0 : capacity;
  d.rgifextractptr = 0;
  d.BitBuffer = 0;
  d.PendingBits = 0;
  giflzwdecreset();
  return 0;
}

int giflzwdecreset() {
  GifLzwDecoder& d = g_giflzw.Decoder;
  dictreset(d.Offset, d.Length, d.CodeSize, d.rgifextractptr, d.CodeWidth, d.NextCode);
  return 0;
}

int giflzwclearcode() { return g_giflzw.Decoder.ClearCode; }

int gifdecputbyte(int byte) {
  GifLzwDecoder& d = g_giflzw.Decoder;
  if (d.PendingBits > 24) return -1;
  d.BitBuffer |= static_cast<uint32_t>(byte & 0xFF) << d.PendingBits;
  d.PendingBits += 8;
  return 0;
}

int gifdecgetcode() {
  GifLzwDecoder& d = g_giflzw.Decoder;
  if (d.PendingBits < d.CodeWidth) return -2;
  int code = static_cast<int>(d.BitBuffer & ((1u << d.CodeWidth) - 1u));
  d.BitBuffer >>= d.CodeWidth;
  d.PendingBits -= d.CodeWidth;

  // Past the last entry other writers keep coding at 12 bits without a clear code: from
  // then on the table stays as it is, and no entry beyond it is ever touched.
  bool defining = d.NextCode < GIF_LZW_TABLE;
  if (defining) d.Offset[d.NextCode] = d.rgifextractptr;
  if (code == d.ClearCode || code == d.ClearCode + 1) return code;

  uint8_t* out = d.OutBuf;
  if (code >= d.NextCode) {
    // The string of the previous code followed by its own first byte.
    int from = d.Offset[d.NextCode - 1];
    int count = d.rgifextractptr - from;
    if (d.NextCode - 1 <= d.ClearCode + 1 || count <= 0) {
      return code;  // no previous string since the last reset: nothing to repeat
    }
    for (int i = 0; i < count; i++) {
      if (d.rgifextractptr >= d.Capacity) {
        conprintf("Assert fail.(1) (rgifextractptr=%d>%d)\n", d.rgifextractptr, d.Capacity);
        break;
      }
      out[d.rgifextractptr++] = out[from + i];
    }
    if (d.rgifextractptr >= d.Capacity) {
      conprintf("Assert fail.(2) (rgifextractptr=%d>%d)\n", d.rgifextractptr, d.Capacity);
    } else {
      out[d.rgifextractptr++] = out[from];
    }
  } else if (code < d.ClearCode) {
    if (d.rgifextractptr >= d.Capacity) {
      conprintf("Assert fail.(3) (rgifextractptr=%d>%d)\n", d.rgifextractptr, d.Capacity);
    } else {
      out[d.rgifextractptr++] = static_cast<uint8_t>(code);
    }
  } else {
    // Byte by byte upwards: a code that names the entry defined one step ago ends with the
    // byte this copy writes first.
    int from = d.Offset[code];
    int count = d.Length[code];
    for (int i = 0; i < count; i++) {
      if (d.rgifextractptr >= d.Capacity) {
        conprintf("Assert fail.(4) (rgifextractptr=%d>%d)\n", d.rgifextractptr, d.Capacity);
        break;
      }
      out[d.rgifextractptr++] = out[from + i];
    }
  }

  if (defining) {
    d.Length[d.NextCode] = d.rgifextractptr + 1 - d.Offset[d.NextCode];
    d.NextCode++;
    if (d.NextCode > (1 << d.CodeWidth) && d.CodeWidth < GIF_LZW_MAXBITS) d.CodeWidth++;
  }
  return code;
}
