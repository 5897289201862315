// Layered-image (PSD) layer replacement: the two read-only scanners and the rewrite that gives
// one layer of a file the geometry, channels, mask, name and pixels of a layer of another file.
#include "formats/psd/psd_layers.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/psd/psd_read.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"
#include "platform/temp_file.h"

namespace {

PsdLayerWhy g_psdlayerwhy;
LUMI_STATE_RESET("g_psdlayerwhy", [] { g_psdlayerwhy = PsdLayerWhy{}; });

// The file the next failure is met in.
void whyfile(const char* path) {
  g_psdlayerwhy.Path = path;
  g_psdlayerwhy.Text.clear();
}

// A failure's line: printed as always, and kept as the reason.
void whysay(const char* format, ...) __attribute__((format(printf, 1, 2)));
void whysay(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  conprintf("%s", text);
  std::string& kept = g_psdlayerwhy.Text;
  kept = text;
  kept.erase(kept.find_last_not_of(" \n") + 1);
}

// A rewrite whose save failed: the save has said why, and a line the scans kept is none of it.
int writefailed() {
  g_psdlayerwhy = PsdLayerWhy{};
  return RESULT_WRITE_FAILED;
}

// Resource classes of the rewrite.
enum class ResClass { Kept, Retained, Deleted, Other };

ResClass resclass(int id) {
  switch (id) {
    case 1001: case 1005: case 1011: case 1013: case 1014: case 1016: case 1017: case 1018:
    case 1034: case 1037: case 1049: case 10000:
      return ResClass::Kept;
    case 1000: case 1003: case 1006: case 1022: case 1024: case 1025: case 1026: case 1028:
    case 1038: case 1039: case 1041: case 1044: case 1045: case 1050: case 1052: case 1053:
      return ResClass::Retained;
    case 1033: case 1036:  // thumbnails: they would no longer show the file
      return ResClass::Deleted;
    default:
      return (id >= 2000 && id <= 2999) ? ResClass::Retained : ResClass::Other;
  }
}

int64_t blocksize(int n, int64_t len) { return (n | 1) + 11 + len + (len & 1); }

int64_t u32(const PsdChannel& ch) { return static_cast<uint32_t>(ch.get32()); }

// The padding verdict on an estimated layer information size e and the recorded size r. The
// pad count is set when the padding is one a writer makes (to 4 bytes, or to an even size as
// our own writer does); false when it is none of them.
bool padverdict(int64_t e, int64_t r, uint8_t* pad, bool fails = true) {
  if ((e & 3) != 0 && (e | 3) + 1 == r) {
    conprintf("Correctly padded. (4-byte) \n");
    *pad = static_cast<uint8_t>(4 - (e & 3));
    return true;
  }
  if ((e & 3) == 0 && e == r) {
    conprintf("Correct. (no padding) \n");
    *pad = 0;
    return true;
  }
  if (r - e >= 0 && r - e <= 3) {
    conprintf("Estimated bytes incorrect. \n");
    *pad = static_cast<uint8_t>(r - e);
    return true;
  }
  // Only where the verdict refuses the file is its line the reason.
  if (fails) {
    whysay("Estimated bytes incorrect. \n");
  } else {
    conprintf("Estimated bytes incorrect. \n");
  }
  return false;
}

void printlayer(const PsdLayerScan& s, int layer) {
  conprintf("Layer %d: %d channels ", layer, s.Channels);
  conprintf("  (%ld,%ld)- size(%ld,%ld) \n", static_cast<long>(s.Left), static_cast<long>(s.Top),
            static_cast<long>(s.Width), static_cast<long>(s.Height));
  for (int c = 0; c < s.Channels; c++)
    conprintf("  ch %d: type %d - %ld bytes \n", c + 1, s.Ids[c], static_cast<long>(s.Lens[c]));
  conprintf("Layer name: %s \n", s.Name);
  conprintf("rgbmode= %d, blendmode= %s \n", s.Mode, s.Key);
}

// The wanted layer's blend key, extra data sizes and name, as the scanner reports them.
void scannedtail(PsdLayerScan& s, const PsdLayerRecord& r) {
  std::memcpy(s.Key, r.Blend, 4);
  s.Key[4] = 0;
  s.Extra = static_cast<int32_t>(r.Extra);
  conprintf(" sizeExDataField=%ld. \n", static_cast<long>(r.Extra));
  s.MaskLen = s.BlendLen = s.NameLen = 0;
  if (r.Extra <= 0) return;
  s.MaskLen = static_cast<int32_t>(r.MaskLen);
  conprintf(" sizeLayerMaskAndAdjust=%ld ", static_cast<long>(r.MaskLen));
  if (r.HasMask)
    conprintf("with layer mask (%ld,%ld)-(%ld,%ld):(%02X) ", static_cast<long>(r.MaskLeft),
              static_cast<long>(r.MaskTop), static_cast<long>(r.MaskRight - 1),
              static_cast<long>(r.MaskBottom - 1), r.MaskFlags);
  s.BlendLen = static_cast<int32_t>(r.BlendRangesLen);
  conprintf(" sizeBlendingRangesData=%ld \n", static_cast<long>(r.BlendRangesLen));
  s.NameLen = r.NameLen;
  conprintf(" lenLayerName=%d \n", r.NameLen);
  std::memcpy(s.Name, r.Name, sizeof s.Name);
  conprintf("LayerName=\"%s\" ", s.Name);
}

// Reads a block's "8BIM" signature for the scanners. false when the file ended, or the
// signature differs (`notfound` printed with a first byte other than '8').
bool blocksignature(const PsdChannel& ch, const char* notfound) {
  const int c = ch.getc();
  if (c < 0) return false;
  if (c != '8') {
    conprintf(notfound, c);
    return false;
  }
  return ch.getc() == 'B' && ch.getc() == 'I' && ch.getc() == 'M';
}

// The scanner's walk from the layer information's end to the merged image: the global layer
// mask, the additional layer information blocks, the bytes left in the section, and the merged
// image's compression. 0, or PSD_BAD_SECTION when the file ends in the section or the
// compression is neither 0 nor 1.
int scanmaskend(const PsdChannel& ch, int64_t lmiend) {
  if (ch.pos() < lmiend) {
    const int64_t g = u32(ch);
    conprintf("sizeGlobalLayerMaskInfo= %ld \n", static_cast<long>(g));
    psdskip(ch, g);
    while (ch.pos() < lmiend) {
      if (!blocksignature(ch, " no more 8BIM  %02X - loop exit.\n")) break;
      int k[4];
      for (int& x : k) x = ch.getc();
      if (k[3] < 0) break;
      const int64_t len = u32(ch);
      conprintf("  %c%c%c%c  %ld bytes.\n", k[0], k[1], k[2], k[3], static_cast<long>(len));
      psdskip(ch, len);
      if (len & 3) psdskip(ch, 4 - (len & 3));
      if (ch.pos() > lmiend) {
        conprintf("Overrun at the end of Patt scan by %ld bytes! \n",
                  static_cast<long>(ch.pos() - lmiend));
        break;
      }
    }
  }
  for (int64_t p = ch.pos(); p < lmiend; p++) {
    const int b = ch.getc();
    if (b < 0) return PSD_BAD_SECTION;
    conprintf("%02X ", b);
  }
  conprintf("\n");
  conprintf("should be top of Composite Image (%ld).\n", static_cast<long>(ch.pos()));
  const int64_t codepos = ch.pos();
  const int code = ch.get16() & 0xFFFF;
  if (code != 0 && code != 1) {
    whysay("Unsupported compression type: %04X (ptr:%ld).\n", code, static_cast<long>(codepos));
    return PSD_BAD_SECTION;
  }
  conprintf("Correct Composite Image Compression Type (%04X).\n", code);
  return 0;
}

// Writes helpers on WR.
void put32(int64_t v) { wfput32be(static_cast<int32_t>(v)); }
void put16(int32_t v) { wfput16be(v); }

// Reads "BIM" after the '8' of a block signature. A broken signature is written back as far
// as it was read, so that the rest of the section, copied after it, stays as it was.
bool restofsignature(const PsdChannel& cp) {
  int sig[3];
  int got = 0;
  for (int k = 0; k < 3; k++) {
    sig[k] = cp.getc();
    got++;
    if (sig[k] != "BIM"[k]) break;
  }
  if (got == 3 && sig[2] == 'M') return true;
  wfputc('8');
  for (int k = 0; k < got; k++)
    if (sig[k] >= 0) wfputc(sig[k]);
  return false;
}

// The rewrite's state: the scans of both inputs, the sizes the output gets, where the
// sections start in the copied file (read on RD(2)) and the output (WR), and the temporary
// file the output goes to. The source is read on RD.
struct Rewrite {
  bool wropen = false;
  const PsdChannel& cp = PSD_RD2;
  const PsdChannel& sp = PSD_RD;
  PsdLayerScan src, dst;
  PsdResourceScan res;
  int dlayer = 0, slayer = 0, shiftx = 0, shifty = 0;
  int64_t rs = 0;          // the source record's size
  int64_t ps = 0;          // the source layer's pixel bytes
  int64_t infosize = 0;    // the new layer information size, without its padding
  int64_t infopad = 0;     // the padding that takes it to a multiple of 4
  int64_t newlmi = 0;      // the new layer and mask section size
  int64_t newres = 0;      // the new image resource section size
  int64_t lmi = 0, li = 0;         // as the copied file records them
  int64_t lmistart = 0, listart = 0;    // in the copied file
  int64_t wlmistart = 0, wlistart = 0;  // in the output
  int32_t count = 0;
  std::vector<std::vector<int64_t>> lens;  // the copied file's channel lengths, per layer
  int64_t estimate = 2;
  ~Rewrite() {
    rfclose();
    rf2close();
    // A rewrite that did not end gives its save up: the destination stays as it was.
    if (wropen) wfabort();
  }
};

// Image resources: every block copied but the dropped ones.
void rwresources(Rewrite& rw) {
  const int64_t ir = u32(rw.cp);
  conprintf("sizeImgResource=%ld  ", static_cast<long>(ir));
  if (ir != rw.res.Size) conprintf("** Assert fail (sizeImgResouce).\n");
  put32(rw.newres);
  const int64_t resstart = wfgetpos();
  const int64_t resend = rw.cp.pos() + ir;
  int64_t dec = 0;
  while (rw.cp.pos() < resend) {
    const int c = rw.cp.getc();
    if (c < 0) break;
    if (c != '8') {
      conprintf("imgRes scan failed (%02X) - skipped.\n", c);
      wfputc(c);
      break;
    }
    if (!restofsignature(rw.cp)) break;
    const int id = rw.cp.get16() & 0xFFFF;
    const int nl = rw.cp.getc() & 0xFF;
    std::string name;
    for (int k = 0; k < (nl | 1); k++) name.push_back(static_cast<char>(rw.cp.getc()));
    const int64_t len = u32(rw.cp);
    conprintf("Res %04X (%ld bytes) ", id, static_cast<long>(blocksize(nl, len)));
    const std::string shown = name.substr(0, static_cast<size_t>(nl));
    const ResClass k = resclass(id);
    if (k == ResClass::Deleted) {
      conprintf(" \"%s\" ", shown.c_str());
      conprintf("(deleted)\n");
      dec += blocksize(nl, len);
      psdskip(rw.cp, len + (len & 1));
      continue;
    }
    wfwrite("8BIM", 4);
    put16(id);
    wfputc(nl);
    wfwrite(name.data(), static_cast<int>(name.size()));
    put32(len);
    rf2copywf(len + (len & 1));
    if (k == ResClass::Other) {
      conprintf(" \"%s\" (unrecognized)\n", shown.c_str());
    } else {
      conprintf(" \"%s\" ", shown.c_str());
      conprintf(k == ResClass::Kept ? "(kept)\n" : "(retained)\n");
    }
  }
  if (rw.cp.pos() < resend) rf2copywf(resend - rw.cp.pos());
  if (wfgetpos() - resstart != rw.newres)
    conprintf("** Assert fail (newsizeImgResource=%ld, end-start=%ld).\n",
              static_cast<long>(rw.newres), static_cast<long>(wfgetpos() - resstart));
  if (dec != rw.res.Decrement) conprintf("** Assert fail (decsizeImgResource).\n");
}

// The start of the layer and mask section up to the layer count, with the new sizes. Opens the
// source on RD at the replacing layer's record.
int rwlayerstart(Rewrite& rw, const char* srcpath) {
  rw.lmi = u32(rw.cp);
  conprintf("sizeLayerMaskInfo=%ld  ", static_cast<long>(rw.lmi));
  if (rw.lmi != rw.dst.LayerMaskSize) conprintf("** Assert fail (sizeLayerMaskInfo).\n");
  if (rw.lmi == 0) {
    whysay("No layer-and-mask info section.\n");
    return PSD_NO_LAYER;
  }
  put32(rw.newlmi);
  rw.lmistart = rw.cp.pos();
  rw.wlmistart = wfgetpos();
  rw.li = u32(rw.cp);
  conprintf("sizeLayerInfoSec=%ld  ", static_cast<long>(rw.li));
  if (rw.li != rw.dst.LayerInfoSize) conprintf("** Assert fail (sizeLayerInfoSec).\n");
  put32(rw.infosize + rw.infopad);
  rw.listart = rw.cp.pos();
  rw.wlistart = wfgetpos();
  const int32_t stored = static_cast<int16_t>(rw.cp.get16() & 0xFFFF);
  put16(stored);
  rw.count = stored < 0 ? -stored : stored;
  conprintf("%d Layer(s) in File.\n", rw.count);
  if (rw.count >= 256) return PSD_TOO_MANY_LAYERS;
  if (rw.count < rw.dlayer) {
    whysay("Layer %d not found.\n", rw.dlayer);
    return PSD_NO_LAYER;
  }
  conprintf("opening (RD): %s.\n", srcpath);
  if (rfopen(srcpath) != 0) return RESULT_CANNOT_OPEN;
  if (psdsigcheck(rw.sp, "opened.\n") != 0) return PSD_NOT_PSD;
  psdskip(rw.sp, rw.src.RecordStart - rw.sp.pos());
  rw.lens.assign(static_cast<size_t>(rw.count), {});
  return 0;
}

// The replacing layer's rectangle, moved, read from the source with the checks on its scan.
void rwrectangle(const Rewrite& rw) {
  const PsdLayerScan& src = rw.src;
  const int64_t t = rw.sp.get32(), l = rw.sp.get32(), b = rw.sp.get32(), r = rw.sp.get32();
  if (t != src.Top) conprintf("Assert fail: rtshiftimgy. \n");
  if (l != src.Left) conprintf("Assert fail: rtshiftimgx. \n");
  if (b != t + src.Height) conprintf("Assert fail: rtsizeimgy. \n");
  if (r != l + src.Width) conprintf("Assert fail: rtsizeimgx. \n");
  put32(int64_t{src.Top} + rw.shifty);
  put32(int64_t{src.Left} + rw.shiftx);
  put32(int64_t{src.Top} + src.Height + rw.shifty);
  put32(int64_t{src.Left} + src.Width + rw.shiftx);
}

// The replacing layer's channel list, read from the source with the checks on its scan.
void rwchannels(Rewrite& rw) {
  const PsdLayerScan& src = rw.src;
  const int sc = rw.sp.get16() & 0xFFFF;
  if (sc != src.Channels) conprintf("Assert fail: rtmaxchinlayer. \n");
  put16(src.Channels);
  for (int c = 0; c < src.Channels; c++) {
    const int32_t id = static_cast<int8_t>(rw.sp.get16() & 0xFF);
    const int64_t len = u32(rw.sp);
    if (id != src.Ids[c]) conprintf("Assert fail: rtlayerchorder. \n");
    if (len != static_cast<uint32_t>(src.Lens[c])) conprintf("Assert fail: rtlayerchbytes. \n");
    put16(src.Ids[c]);
    put32(static_cast<uint32_t>(src.Lens[c]));
    rw.estimate += 6 + static_cast<uint32_t>(src.Lens[c]);
  }
}

// The replacing layer's signature (its blend fields are not taken: skipped) and extra data.
void rwextra(const Rewrite& rw, int i, int64_t recstart) {
  const char* sig = "8BIM";
  for (int k = 0; k < 4; k++) {
    if (rw.sp.getc() != sig[k]) {
      static const char* const kAsserts[4] = {
          "Assert fail: 8BIM(8). \n", "Assert fail: 8BIM(B). \n", "Assert fail: 8BIM(I). \n",
          "Assert fail: 8BIM(M). \n"};
      conprintf("%s", kAsserts[k]);
    }
  }
  psdskip(rw.sp, 8);
  const int64_t se = u32(rw.sp);
  if (se != rw.src.Extra) conprintf("Assert fail: rtsizeextdatafield. \n");
  put32(rw.src.Extra);
  rfcopywf(rw.src.Extra);
  conprintf("RWF Layer %d header data end= %ld. \n", i, static_cast<long>(rw.cp.pos()));
  conprintf("WF Layer %d header data end= %ld. \n", i, static_cast<long>(wfgetpos()));
  if (wfgetpos() - recstart != rw.rs)
    conprintf("** Assert fail (newsizelayerheader=%ld, end-start=%ld).\n",
              static_cast<long>(rw.rs), static_cast<long>(wfgetpos() - recstart));
}

// One layer record: copied, or for the replaced layer the source's record in the copied
// record's place, keeping the copied record's blend mode, opacity and flags.
int rwrecord(Rewrite& rw, int i) {
  const bool replaced = i == rw.dlayer - 1;
  int64_t recstart = 0;
  if (replaced) {
    conprintf("RWF Layer %d header data start= %ld. \n", i, static_cast<long>(rw.cp.pos()));
    conprintf("WF Layer %d header data start= %ld. \n", i, static_cast<long>(wfgetpos()));
    recstart = wfgetpos();
  }
  conprintf("scanning layer info header of layer %d ... ", i + 1);
  PsdLayerRecord r;
  const bool listed = psdrecordhead(rw.cp, r);
  if (replaced) {
    rwrectangle(rw);
  } else {
    put32(r.Top);
    put32(r.Left);
    put32(r.Bottom);
    put32(r.Right);
  }
  conprintf(" size (%d,%d) %d-ch \n", static_cast<int32_t>(r.Right) - static_cast<int32_t>(r.Left),
            static_cast<int32_t>(r.Bottom) - static_cast<int32_t>(r.Top), r.Channels);
  if (!listed) return PSD_BAD_LAYER_RECORD;
  rw.estimate += 16 + 2 + 12 + 4;
  std::vector<int64_t>& mine = rw.lens[static_cast<size_t>(i)];
  mine.assign(r.Lens, r.Lens + r.Channels);
  if (replaced) {
    rwchannels(rw);
  } else {
    put16(r.Channels);
    for (int c = 0; c < r.Channels; c++) {
      put16(r.Ids[c]);
      put32(r.Lens[c]);
      rw.estimate += 6 + r.Lens[c];
    }
  }
  if (psdrecordtail(rw.cp, r, true, PsdRecordTail::Copy) != 0) return PSD_BAD_LAYER_RECORD;
  wfwrite("8BIM", 4);
  wfwrite(r.Blend, 8);
  rw.estimate += r.Extra;
  if (!replaced) {
    put32(r.Extra);
    rf2copywf(r.Extra);
  } else {
    psdskip(rw.cp, r.Extra);
    rwextra(rw, i, recstart);
  }
  if (rw.cp.closed()) return RESULT_FILE_ENDED;
  return 0;
}

// The channel data of every layer: copied, or the source's in the replaced layer's place.
void rwpixels(Rewrite& rw) {
  const PsdLayerScan& src = rw.src;
  psdskip(rw.sp, src.PixelStart - rw.sp.pos());
  int64_t srcwritten = 0;
  for (int i = 0; i < rw.count; i++) {
    const std::vector<int64_t>& mine = rw.lens[static_cast<size_t>(i)];
    if (i != rw.dlayer - 1) {
      for (int64_t len : mine) rf2copywf(len);
      continue;
    }
    conprintf("RWF Layer %d pixel data start= %ld. \n", i, static_cast<long>(rw.cp.pos()));
    if (rw.cp.pos() != rw.dst.PixelStart)
      conprintf("** Assert fail (layerpixstartoff=%ld, prescan=%ld).\n",
                static_cast<long>(rw.cp.pos()), static_cast<long>(rw.dst.PixelStart));
    conprintf("WF Layer %d pixel data start= %ld. \n", i, static_cast<long>(wfgetpos()));
    for (int64_t len : mine) psdskip(rw.cp, len);
    for (int c = 0; c < src.Channels; c++) {
      const int64_t got = rfcopywf(static_cast<uint32_t>(src.Lens[c]));
      if (got > 0) srcwritten += got;
    }
    conprintf("RWF Layer %d pixel data end  = %ld. \n", i, static_cast<long>(rw.cp.pos()));
    if (rw.cp.pos() != rw.dst.PixelEnd) conprintf("** Assert fail (layerpixendoff).\n");
    conprintf("WF Layer %d pixel data end  = %ld. \n", i, static_cast<long>(wfgetpos()));
  }
  if (rw.sp.pos() != src.PixelEnd) {
    conprintf("Assert fail: referring pixel data end address incorrect. (real:%ld, esti:%ld) \n",
              static_cast<long>(rw.sp.pos()), static_cast<long>(src.PixelEnd));
  } else {
    conprintf("Layer pixel data copy OK. \n");
  }
  rfclose();
  if (srcwritten != rw.ps)
    conprintf("** Assert fail (newsizepixdata=%ld, end-start=%ld).\n", static_cast<long>(rw.ps),
              static_cast<long>(srcwritten));
}

// The end of the layer information: the copied file's padding shown, the new padding written.
int rwinfoend(Rewrite& rw) {
  conprintf("endLayerInfoSec= %ld: \n", static_cast<long>(rw.cp.pos()));
  conprintf("Estimated sizeLayerInfoSec= %ld. \n", static_cast<long>(rw.estimate));
  conprintf("Real Size of  LayerInfoSec= %ld. \n", static_cast<long>(rw.cp.pos() - rw.listart));
  conprintf("Recorded  sizeLayerInfoSec= %ld. \n", static_cast<long>(rw.li));
  conprintf("Recorded sizeLayerMaskInfo= %ld. \n", static_cast<long>(rw.lmi));
  if (rw.cp.pos() < rw.listart + rw.li) {
    conprintf("LayerInfoSec pad bytes: ");
    for (int64_t q = rw.cp.pos(); q < rw.listart + rw.li; q++) {
      const int b = rw.cp.getc();
      if (b < 0) return PSD_BAD_SECTION;
      conprintf("%02X ", b);
    }
    conprintf("\n");
  }
  if (wfgetpos() - rw.wlistart != rw.infosize) conprintf("** Assert fail (newsizeLayerInfoSec).\n");
  for (int64_t k = 0; k < rw.infopad; k++) wfputc(0);
  uint8_t ignored = 0;
  padverdict(rw.estimate, rw.li, &ignored, false);
  return 0;
}

// The global layer mask and the additional layer information blocks, copied.
int rwmaskend(const Rewrite& rw) {
  const int64_t lmiend = rw.lmistart + rw.lmi;
  if (rw.cp.pos() < lmiend) {
    const int64_t g = u32(rw.cp);
    conprintf("sizeGlobalLayerMaskInfo= %ld \n", static_cast<long>(g));
    put32(g);
    rf2copywf(g);
    while (rw.cp.pos() < lmiend) {
      const int c = rw.cp.getc();
      if (c < 0) break;
      if (c != '8') {
        conprintf(" no more 8BIM  %02X (%c) - loop exit.\n", c, c);
        wfputc(c);
        break;
      }
      if (!restofsignature(rw.cp)) break;
      int key[4];
      for (int& x : key) x = rw.cp.getc();
      if (key[3] < 0) break;
      const int64_t len = u32(rw.cp);
      conprintf("  %c%c%c%c  %ld bytes.\n", key[0], key[1], key[2], key[3], static_cast<long>(len));
      wfwrite("8BIM", 4);
      for (int x : key) wfputc(x);
      put32(len);
      rf2copywf(len + ((len & 3) ? 4 - (len & 3) : 0));
      if (rw.cp.pos() > lmiend) {
        conprintf("Overrun at the end of Patt scan by %ld bytes! \n",
                  static_cast<long>(rw.cp.pos() - lmiend));
        break;
      }
    }
  }
  for (int64_t q = rw.cp.pos(); q < lmiend; q++) {
    const int b = rw.cp.getc();
    if (b < 0) return PSD_BAD_SECTION;
    conprintf("%02X ", b);
    wfputc(b);
  }
  conprintf("\n");
  if (wfgetpos() - rw.wlmistart != rw.newlmi) conprintf("** Assert fail (newsizeLayerMaskInfo).\n");
  return 0;
}

// The sizes the output gets: the replaced layer's record and pixels are the source's.
void rwsizes(Rewrite& rw) {
  const PsdLayerScan& src = rw.src;
  const PsdLayerScan& dst = rw.dst;
  const int64_t rd = 34 + 6 * int64_t{dst.Channels} + dst.Extra;
  rw.rs = 34 + 6 * int64_t{src.Channels} + src.Extra;
  int64_t pd = 0;
  for (int c = 0; c < dst.Channels; c++) pd += static_cast<uint32_t>(dst.Lens[c]);
  for (int c = 0; c < src.Channels; c++) rw.ps += static_cast<uint32_t>(src.Lens[c]);
  rw.infosize = dst.LayerInfoSize - dst.Pad + (rw.rs - rd) + (rw.ps - pd);
  rw.infopad = (rw.infosize & 3) ? 4 - (rw.infosize & 3) : 0;
  rw.newlmi = dst.LayerMaskSize - dst.LayerInfoSize + rw.infosize + rw.infopad;
  rw.newres = rw.res.Size + rw.res.Increment - rw.res.Decrement;
}

// The reason of a scanner's code that printed none. The scanners only read, so their codes
// say what they met in the file.
void scanwhy(int rc, int layer) {
  std::string& text = g_psdlayerwhy.Text;
  if (!text.empty()) return;
  char t[100];
  switch (rc) {
    case RESULT_CANNOT_OPEN: text = "It cannot be opened."; break;
    case PSD_NOT_PSD: text = "It is no PSD file."; break;
    case PSD_COLOUR_TABLE_ENDED: text = "It ends inside its colour mode data."; break;
    case PSD_NO_LAYER:
      std::snprintf(t, sizeof t, "Layer %d not found.", layer);
      text = t;
      break;
    case PSD_TOO_MANY_LAYERS: text = "It has 256 layers or more."; break;
    case PSD_BAD_LAYER_RECORD: text = "A layer record is broken."; break;
    default: text = "It ends inside its layer and mask section."; break;
  }
}

// Both scans, printed as the rewrite goes.
int rwscans(Rewrite& rw, const char* copypath, const char* srcpath) {
  conprintf("checking: %s Layer %d.\n", srcpath, rw.slayer);
  whyfile(srcpath);
  int rc = psdchklayerbytes(&rw.src, srcpath, rw.slayer);
  if (rc != 0) {
    conprintf("psdchklayerbytes() error(%d) before psdlayerextract().\n", rc);
    scanwhy(rc, rw.slayer);
    return rc;
  }
  printlayer(rw.src, rw.slayer);
  conprintf("checking: %s Resource.\n", copypath);
  whyfile(copypath);
  rc = psdchkImgResource(&rw.res, copypath);
  if (rc != 0) {
    conprintf("psdchkImgResource() error(%d) before psdlayerreplace().\n", rc);
    scanwhy(rc, rw.dlayer);
    return rc;
  }
  conprintf("checking: %s Layer %d.\n", copypath, rw.dlayer);
  whyfile(copypath);
  rc = psdchklayerbytes(&rw.dst, copypath, rw.dlayer);
  if (rc != 0) {
    conprintf("psdchklayerbytes() error(%d) before psdlayerextract().\n", rc);
    scanwhy(rc, rw.dlayer);
    return rc;
  }
  printlayer(rw.dst, rw.dlayer);
  return 0;
}

// The destination's own lock, held from before its first byte is read until the new file is in
// its place: two rewrites of one file take turns, and each reads what the one before wrote, so
// that no layer put in by one is lost to the other. A destination written in place (one whose
// owner this user cannot give a copy) is written under this lock, not waiting for it. Without a
// file to lock (a new destination) the rewrite goes on without.
class DestLock {
 public:
  DestLock() = default;
  DestLock(const DestLock&) = delete;
  DestLock& operator=(const DestLock&) = delete;
  ~DestLock() {
    if (fd_ < 0) return;
    templockdisown(fd_);
    close(fd_);
  }
  void take(const char* path) {
    std::string os;
    if (ospath(os, path) != 0) return;
    fd_ = templocktake(
        os, [](const char* shown) { conprintf("PSD file in use, waiting: %s\n", shown); }, path);
    templockown(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

const PsdLayerWhy& psdlayerwhy() { return g_psdlayerwhy; }

int psdchklayerbytes(PsdLayerScan* out, const char* path, int layer) {
  const PsdChannel& ch = PSD_RD;
  conprintf("opening %s.\n", path);
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  RfCloseGuard closer;
  if (psdsigcheck(ch, "opened.\n") != 0) return PSD_NOT_PSD;
  psdskip(ch, 8);
  ch.get16();  // channels
  u32(ch);     // height
  u32(ch);     // width
  ch.get16();  // depth
  const int32_t mode = ch.get16() & 0xFFFF;
  conprintf("headder OK.\n");
  const int64_t ct = u32(ch);
  conprintf("sizeColorTable=%ld  ", static_cast<long>(ct));
  psdskip(ch, ct);
  if (ch.closed()) return PSD_COLOUR_TABLE_ENDED;
  const int64_t ir = u32(ch);
  conprintf("sizeImgResource=%ld  ", static_cast<long>(ir));
  psdskip(ch, ir);
  const int64_t lmi = u32(ch);
  const int64_t lmistart = ch.pos();
  conprintf("sizeLayerMaskInfo=%ld  ", static_cast<long>(lmi));
  if (lmi == 0 || ch.closed()) {
    whysay("No layer-and-mask info section.\n");
    return PSD_NO_LAYER;
  }
  const int64_t li = u32(ch);
  conprintf("sizeLayerInfoSec=%ld  ", static_cast<long>(li));
  const int64_t listart = ch.pos();
  int64_t estimate = 2;
  int32_t count = static_cast<int16_t>(ch.get16() & 0xFFFF);
  if (count < 0) count = -count;
  conprintf("%d Layer(s) in File.\n", count);
  if (const int rc = psdlayercheck(ch, count, layer); rc != 0) return rc;
  PsdLayerScan s;
  s.Mode = mode;
  // Pixel bytes of every layer, to skip them in record order.
  std::vector<int64_t> pixels(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; i++) {
    const bool wanted = i == layer - 1;
    if (wanted) {
      s.RecordStart = ch.pos();
      conprintf("Layer %d header data start= %ld. \n", i, static_cast<long>(s.RecordStart));
    }
    conprintf("scanning layer info headder of layer %d ... \n", i + 1);
    PsdLayerRecord r;
    const bool listed = psdrecordhead(ch, r);
    if (wanted) {
      conprintf(" Layer %d (%d,%d)-(%d,%d) ", i + 1, static_cast<int>(r.Left),
                static_cast<int>(r.Top), static_cast<int>(r.Right - 1),
                static_cast<int>(r.Bottom - 1));
      // The rewrite moves and sizes by this rectangle: it must hold pixels.
      if (r.Right <= r.Left || r.Bottom <= r.Top || r.Right - r.Left > PSD_MAX_SIDE ||
          r.Bottom - r.Top > PSD_MAX_SIDE) {
        whysay("Layer %d has no pixels.\n", layer);
        return PSD_NO_LAYER;
      }
      s.Width = static_cast<int32_t>(r.Right - r.Left);
      s.Height = static_cast<int32_t>(r.Bottom - r.Top);
      s.Left = static_cast<int32_t>(r.Left);
      s.Top = static_cast<int32_t>(r.Top);
    }
    conprintf(" %d channel(s).\n", r.Channels);
    if (wanted) {
      conprintf("size (%d,%d) %d-ch ", s.Width, s.Height, r.Channels);
      s.Channels = r.Channels;
    }
    if (!listed) {
      whysay("Layer %d has %d channels (at most %d).\n", i + 1, r.Channels,
                PSD_MAX_LAYER_CHANNELS);
      return PSD_BAD_LAYER_RECORD;
    }
    estimate += 16 + 2;
    for (int c = 0; c < r.Channels; c++) {
      estimate += 6 + r.Lens[c];
      pixels[static_cast<size_t>(i)] += r.Lens[c];
      if (wanted) {
        s.Ids[c] = r.Ids[c];
        s.Lens[c] = static_cast<int32_t>(r.Lens[c]);
      }
    }
    // The scanner does not keep opacity and flags: they are skipped.
    const PsdRecordTail tail = wanted ? PsdRecordTail::Detailed : PsdRecordTail::Skip;
    if (psdrecordtail(ch, r, false, tail) != 0) return PSD_BAD_LAYER_RECORD;
    estimate += 12 + 4 + r.Extra;
    if (wanted) {
      scannedtail(s, r);
      s.RecordEnd = ch.pos();
      conprintf("Layer %d header data end  = %ld. \n", i, static_cast<long>(s.RecordEnd));
    }
    conprintf(" scanned. (top of layer %d)\n", i + 2);
    if (ch.closed()) {
      whysay("Layer %d not found.\n", layer);
      return PSD_NO_LAYER;
    }
  }
  for (int i = 0; i < layer - 1; i++) psdskip(ch, pixels[static_cast<size_t>(i)]);
  s.PixelStart = ch.pos();
  conprintf("Layer %d pixel data start= %ld. \n", layer - 1, static_cast<long>(s.PixelStart));
  psdskip(ch, pixels[static_cast<size_t>(layer - 1)]);
  s.PixelEnd = ch.pos();
  conprintf("Layer %d pixel data end  = %ld. \n", layer - 1, static_cast<long>(s.PixelEnd));
  for (int i = layer; i < count; i++) psdskip(ch, pixels[static_cast<size_t>(i)]);
  const int64_t pos = ch.pos();
  conprintf("endLayerInfoSec= %ld: \n", static_cast<long>(pos));
  conprintf("Estimated sizeLayerInfoSec= %ld. \n", static_cast<long>(estimate));
  conprintf("Real Size of  LayerInfoSec= %ld. \n", static_cast<long>(pos - listart));
  conprintf("Recorded  sizeLayerInfoSec= %ld. \n", static_cast<long>(li));
  conprintf("Recorded sizeLayerMaskInfo= %ld. \n", static_cast<long>(lmi));
  s.LayerInfoSize = li;
  s.LayerMaskSize = lmi;
  if (ch.closed()) return PSD_BAD_SECTION;
  if (pos < listart + li) {
    conprintf("LayerInfoSec pad bytes: ");
    for (int64_t p = pos; p < listart + li; p++) {
      const int b = ch.getc();
      if (b < 0) return PSD_BAD_SECTION;
      conprintf("%02X ", b);
    }
    conprintf("\n");
  }
  // Sizes the rewrite computes from the pad count would be wrong for padding no writer makes.
  if (!padverdict(estimate, li, &s.Pad)) return PSD_BAD_SECTION;
  if (scanmaskend(ch, lmistart + lmi) != 0) return PSD_BAD_SECTION;
  conprintf("\n");
  conprintf(" done.\n");
  *out = s;
  return 0;
}

int psdchkImgResource(PsdResourceScan* out, const char* path) {
  const PsdChannel& ch = PSD_RD;
  conprintf("opening %s.\n", path);
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  RfCloseGuard closer;
  if (psdsigcheck(ch, "opened.\n") != 0) return PSD_NOT_PSD;
  psdskip(ch, 18);
  ch.get16();  // depth
  const int32_t mode = ch.get16() & 0xFFFF;
  const int64_t ct = u32(ch);
  conprintf("sizeColorTable=%ld  ", static_cast<long>(ct));
  psdskip(ch, ct);
  if (ch.closed()) return PSD_COLOUR_TABLE_ENDED;
  const int64_t ir = u32(ch);
  conprintf("sizeImgResource=%ld  \n", static_cast<long>(ir));
  const int64_t end = ch.pos() + ir;
  int64_t dec = 0;
  while (ir != 0 && ch.pos() < end) {
    if (!blocksignature(ch, "imgRes scan failed (%02X) - skipped.\n")) break;
    const int id = ch.get16() & 0xFFFF;
    const int n = ch.getc() & 0xFF;
    psdskip(ch, n | 1);
    const int64_t len = u32(ch);
    const ResClass k = resclass(id);
    if (k == ResClass::Deleted) dec += blocksize(n, len);
    if (k == ResClass::Other)
      conprintf("Res %04X (%ld bytes) ", id, static_cast<long>((n | 1) + len));
    psdskip(ch, len + (len & 1));
    if (k == ResClass::Other) conprintf("(unrecognized)\n");
  }
  if (ch.pos() < end) psdskip(ch, end - ch.pos());
  out->Mode = mode;
  out->Size = ir;
  out->Increment = 0;
  out->Decrement = dec;
  conprintf(" done.\n");
  return 0;
}

int psdlayerreplace(const char* outpath, const char* copypath, int dlayer, const char* srcpath,
                    int slayer, int shiftx, int shifty) {
  Rewrite rw;
  rw.dlayer = dlayer;
  rw.slayer = slayer;
  rw.shiftx = shiftx;
  rw.shifty = shifty;
  DestLock lock;
  lock.take(outpath);
  if (const int rc = rwscans(rw, copypath, srcpath); rc != 0) return rc;
  rwsizes(rw);
  conprintf("opening (WR): %s.\n", outpath);
  // A whole-file save of the destination: its copy is read from the file it replaces. A save
  // that cannot be made has said why (a full disk, the temporary folder): the file is there.
  if (wfopen(outpath) != 0) return writefailed();
  rw.wropen = true;
  if (wfputc('8') != 0) return 1;
  if (wfputc('B') != 0 || wfputc('P') != 0 || wfputc('S') != 0) return 2;
  conprintf("opening (RD): %s.\n", copypath);
  if (rf2open(copypath) != 0) return RESULT_CANNOT_OPEN;
  if (psdsigcheck(rw.cp, "opened.\n") != 0) return PSD_NOT_PSD;
  rf2copywf(22);
  conprintf("header OK.\n");
  const int64_t ct = u32(rw.cp);
  conprintf("sizeColorTable=%ld  ", static_cast<long>(ct));
  put32(ct);
  rf2copywf(ct);
  if (rw.cp.closed()) return PSD_COLOUR_TABLE_ENDED;
  rwresources(rw);
  if (const int rc = rwlayerstart(rw, srcpath); rc != 0) return rc;
  for (int i = 0; i < rw.count; i++)
    if (const int rc = rwrecord(rw, i); rc != 0) return rc;
  if (rw.sp.pos() != rw.src.RecordEnd) {
    conprintf("Assert fail: referring header data end address incorrect. (real:%ld, esti:%ld) \n",
              static_cast<long>(rw.sp.pos()), static_cast<long>(rw.src.RecordEnd));
  } else {
    conprintf("Layer header data copy OK. \n");
  }
  rwpixels(rw);
  if (const int rc = rwinfoend(rw); rc != 0) return rc;
  if (const int rc = rwmaskend(rw); rc != 0) return rc;
  conprintf("should be top of Composite Image (%ld).\n", static_cast<long>(rw.cp.pos()));
  const int64_t codepos = rw.cp.pos();
  const int code = rw.cp.get16() & 0xFFFF;
  if (code != 0 && code != 1) {
    whysay("Unsupported compression type: %04X (ptr:%ld).\n", code, static_cast<long>(codepos));
    return PSD_BAD_SECTION;
  }
  conprintf("Correct Composite Image Compression Type (%04X).\n", code);
  put16(code);
  rf2copywfall();
  rf2close();
  rw.wropen = false;
  // The destination is replaced only by a file that was written whole.
  if (wfclose() != 0) return writefailed();
  conprintf(" done.\n");
  return 0;
}
