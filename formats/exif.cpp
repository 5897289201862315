// EXIF reader and editor: walks the TIFF directories of one APP1 payload in memory.
#include "formats/exif.h"

#include <cstdio>
#include <cstring>

#include "formats/jpeg/jpeg_options.h"
#include "platform/console.h"
#include "platform/state_reset.h"

// The one cursor every function here shares: Data and Length describe the bytes being walked, Pos
// is the read position and Order the byte order (nonzero for "II" little-endian, 0 for "MM"
// big-endian). Only one payload can be walked at a time.
ExifCursor g_exif;
LUMI_STATE_RESET("g_exif", [] { g_exif = ExifCursor{}; });

namespace {

// String fields are read or rewritten only up to 511 bytes, so a 512-byte buffer always holds them
// with their terminator.
constexpr int kStrMax = 511;  // longest string field the walk reads or rewrites

// True when [offset, offset + n) lies inside the TIFF structure.
bool exifinside(int64_t offset, int64_t n) {
  // The sum is taken in 64 bits so that a large offset plus a count cannot wrap round. After the
  // signature test, Length is measured from the TIFF header, not from the start of the payload.
  return offset >= 0 && n >= 0 && offset + n <= g_exif.Length;
}

// Bytes per element of a TIFF field type: SHORT 2, LONG and SLONG 4, RATIONAL and SRATIONAL 8,
// anything else 1. For example, a count of 3 RATIONALs gives 24 bytes.
int64_t exifunit(int32_t type) {
  switch (type) {
    case 3: return 2;
    case 4: case 9: return 4;
    case 5: case 10: return 8;
    default: return 1;
  }
}

// Raw byte at a TIFF offset (0 outside).
uint8_t exifrawbyte(int64_t offset) { return exifinside(offset, 1) ? g_exif.Data[offset] : 0; }

// Writes v in the byte order over the 4 bytes at offset; false when they are not inside.
bool exifputat(int64_t offset, uint32_t v) {
  // Nothing is written when any of the 4 bytes lies outside.
  if (!exifinside(offset, 4)) return false;
  uint8_t* p = g_exif.Data + offset;
  if (g_exif.Order) {
    p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; p[2] = (v >> 16) & 0xFF; p[3] = v >> 24;
  } else {
    p[0] = v >> 24; p[1] = (v >> 16) & 0xFF; p[2] = (v >> 8) & 0xFF; p[3] = v & 0xFF;
  }
  return true;
}

// One 12-byte directory entry: tag (2), type (2), count (4) and value or offset (4). bytes is
// count times the type's unit, and it decides whether the value sits in the entry or at the
// offset.
struct IfdEntry {
  int32_t start = 0;  // position of the entry
  int32_t tag = 0, type = 0;
  uint32_t count = 0, value = 0;
  int64_t bytes = 0;
  int32_t field() const { return start + 8; }  // position of the value field
};

// Which directory a walk is in; chooses the trace prefix and the tag actions.
enum class Ifd { Zeroth, Exif, Interop, First, Gps };

const char* ifdprefix(Ifd ifd) {
  switch (ifd) {
    case Ifd::Zeroth: return "0IFD";
    case Ifd::Exif: return "ExIFD";
    case Ifd::Interop: return "IntopIFD";
    case Ifd::First: return "1IFD";
    case Ifd::Gps: return "GPSIFD";
  }
  return "";
}

// The state of one walk. fields is only touched when edit is false. The sub-directory offsets are
// filled in while the 0th and Exif directories are walked, and exifwalk reads them afterwards.
struct Walk {
  bool edit = false;
  int32_t width = 0, height = 0;
  float version = 0.0f;  // the saving script's, for the software text
  ExifFieldPos* fields = nullptr;
  int32_t exififd = 0, gpsifd = 0, interopifd = 0;
  bool gpsseen = false;
};

// Prints a string field "[%s].\n" read from the entry's data (nothing outside the payload).
void exiftracestr(const IfdEntry& e) {
  char text[kStrMax + 1] = {};
  int64_t n = e.bytes < kStrMax ? e.bytes : kStrMax;
  // Four bytes or fewer are held in the entry's own value field; larger strings lie at the offset
  // the value gives.
  if (e.bytes > 4) {
    exifgetstr(text, static_cast<int32_t>(n), static_cast<int32_t>(e.value));
  } else {
    exifgetstr(text, static_cast<int32_t>(n), e.field());
  }
  conprintf("[%s].\n", text);
}

// Replaces the Software string with this program's name and version. Only a string that
// lies behind the entry and inside the payload is rewritten: a short one held in the entry
// itself, or one whose offset points outside, is left alone.
void exifsoftware(const Walk& w, const IfdEntry& e) {
  conprintf("** SoftwareUsed=");
  exiftracestr(e);
  if (!w.edit) return;
  const int64_t n = e.bytes < kStrMax ? e.bytes : kStrMax;
  if (e.bytes <= 4 || !exifinside(e.value, n)) return;
  char text[64];
  // With %6.4f a version of 2.639 gives "Lumivane V2.6390". exifputstr cuts the text to the
  // field's length, so the string never grows.
  std::snprintf(text, sizeof text, "Lumivane V%6.4f", static_cast<double>(w.version));
  exifputstr(static_cast<int32_t>(n), static_cast<int32_t>(e.value), text);
}

// Sets a SHORT value held in the entry to want when it differs.
void exifsetshort(const Walk& w, const IfdEntry& e, int32_t want) {
  // The value was read as a 32-bit word, so exifshortval takes the SHORT out of the half the byte
  // order puts it in, and exifshortfield places the new value back in that half.
  if (w.edit && exifshortval(static_cast<int32_t>(e.value)) != want) {
    exifputat(e.field(), static_cast<uint32_t>(exifshortfield(want)));
  }
}

// Records (reader) or rewrites (editor) a pixel-size field.
void exifpixelsize(const Walk& w, const IfdEntry& e, bool x) {
  // A SHORT count of 1 takes 2 bytes and a LONG count of 1 takes 4. Any larger value lies at an
  // offset, which the editor leaves unchanged.
  const bool isshort = e.bytes == 2;
  const int32_t old = isshort ? exifshortval(static_cast<int32_t>(e.value))
                              : static_cast<int32_t>(e.value);
  conprintf(x ? "** ValidImageWidth=%ld.\n" : "** ValidImageHeight=%ld.\n", static_cast<long>(old));
  if (w.edit) {
    const int32_t v = x ? w.width : w.height;
    if (isshort) {
      exifputat(e.field(), static_cast<uint32_t>(exifshortfield(v)));
    } else if (e.bytes <= 4) {
      exifputat(e.field(), static_cast<uint32_t>(v));
    }
    return;
  }
  // The reader records where the value itself lies (the entry's field or the offset) and whether
  // it is a SHORT.
  const int32_t pos = e.bytes <= 4 ? e.field() : static_cast<int32_t>(e.value);
  if (x) {
    w.fields->PixelXPos = pos;
    w.fields->PixelXShort = isshort;
  } else {
    w.fields->PixelYPos = pos;
    w.fields->PixelYShort = isshort;
  }
}

// Deletes the entry during an editor walk. true when it is gone and the walk must look at
// the same place again.
bool exifwalkdelete(int32_t ifd, const IfdEntry& e) {
  // exifdeltag moves the following entries up by 12 bytes. Setting the cursor back to this entry's
  // start makes the walk read the entry that moved into its place.
  const int32_t r = exifdeltag(ifd, e.tag);
  if (r != 0) {
    conprintf(" tag %04X deletion failed.\n", e.tag);
    return false;
  }
  exifsetpos(e.start);
  return true;
}

// Acts on one entry; returns true when the entry was deleted.
bool exifentry(Walk& w, Ifd ifd, int32_t ifdpos, const IfdEntry& e) {
  // Only the low byte of MarkerFlags carries the JPGCC bits tested below.
  const uint8_t flags = static_cast<uint8_t>(g_jpgopts.MarkerFlags);
  // Reads the four value-field bytes in file order, whatever the byte order. Bytes outside the
  // payload read as 0.
  const auto f4 = [&](int i) { return exifrawbyte(static_cast<int64_t>(e.field()) + i); };
  switch (ifd) {
    case Ifd::Zeroth:
    case Ifd::First:
      // The pointer tags are taken from both the 0th and the 1st directory. The last one seen
      // wins.
      if (e.tag == 0x8769) {
        conprintf("ExifIFDoffset=%08X. \n", e.value);
        w.exififd = static_cast<int32_t>(e.value);
        return false;
      }
      if (e.tag == 0x8825) {
        conprintf("GPSIFDoffset=%08X. \n", e.value);
        w.gpsifd = static_cast<int32_t>(e.value);
        // gpsseen decides whether the GPS directory is walked at all. Its offset is checked only
        // later, in exifopensub.
        w.gpsseen = true;
        return false;
      }
      break;
    case Ifd::Exif:
      if (e.tag == 0xA005) {
        conprintf("IntopIFDoffset=%08X. \n", e.value);
        w.interopifd = static_cast<int32_t>(e.value);
        return false;
      }
      break;
    default:
      break;
  }
  if (ifd == Ifd::Zeroth) {
    switch (e.tag) {
      // For these RATIONAL tags the value is the offset of the 8-byte rational, so it is the
      // offset that gets recorded.
      case 0x011A: if (!w.edit) w.fields->ImageResX = static_cast<int32_t>(e.value); break;
      case 0x011B: if (!w.edit) w.fields->ImageResY = static_cast<int32_t>(e.value); break;
      case 0x0131: exifsoftware(w, e); break;
      case 0x0112:
        if (w.edit) {
          conprintf("** ImageOrientation=%d.\n", exifshortval(static_cast<int32_t>(e.value)));
          // The editor forces Orientation to 1 here, YCbCrPositioning to 2 below, and ColorSpace
          // to 1.
          exifsetshort(w, e, 1);
        }
        break;
      case 0x0213:
        if (w.edit) {
          conprintf("** YCbCrPositioning=%d.\n", exifshortval(static_cast<int32_t>(e.value)));
          exifsetshort(w, e, 2);
        }
        break;
      default: break;
    }
    return false;
  }
  if (ifd == Ifd::Exif) {
    switch (e.tag) {
      case 0x9000: conprintf("ExifVersion= %c%c%c%c.\n", f4(0), f4(1), f4(2), f4(3)); break;
      case 0xA000:
        conprintf("** FlashpixVersion= %c%c%c%c.\n", f4(0), f4(1), f4(2), f4(3));
        if (w.edit) {
          conprintf("            => (should be deleted) \n");
          return exifwalkdelete(ifdpos, e);
        }
        break;
      case 0xA001:
        if (w.edit) {
          conprintf("** ColorSpace=%d.\n", exifshortval(static_cast<int32_t>(e.value)));
          exifsetshort(w, e, 1);
        }
        break;
      case 0xA002: exifpixelsize(w, e, true); break;
      case 0xA003: exifpixelsize(w, e, false); break;
      case 0xA004:
        conprintf("RelatedSoundFile.\n");
        exiftracestr(e);
        break;
      case 0xA20E: if (!w.edit) w.fields->FocalResX = static_cast<int32_t>(e.value); break;
      case 0xA20F: if (!w.edit) w.fields->FocalResY = static_cast<int32_t>(e.value); break;
      case 0x927C:
        conprintf("** MakerNote.\n");
        if (w.edit) {
          exiftracestr(e);
          // The MakerNote is kept only when JPGCC_MAKERNOTE is set. The reader just traces its
          // name.
          if (!(flags & JPGCC_MAKERNOTE)) {
            conprintf("            => (should be deleted) \n");
            return exifwalkdelete(ifdpos, e);
          }
        }
        break;
      case 0x9101: {
        // The swap turns a little-endian read back into file order for printing. For example,
        // bytes 01 02 03 00 under "II" read as 0x00030201 and print as 0x01020300.
        const uint32_t be = static_cast<uint32_t>(exifswap32(static_cast<int32_t>(e.value)));
        conprintf("** ComponentsConfiguration=%08X (%d%d%d%d).\n", be, f4(0), f4(1), f4(2), f4(3));
        // The four component bytes are rewritten to 1, 2, 3, 0 only when they differ and the field
        // lies inside.
        if (w.edit && !(f4(0) == 1 && f4(1) == 2 && f4(2) == 3 && f4(3) == 0) &&
            exifinside(e.field(), 4)) {
          static const uint8_t kYCbCr[4] = {1, 2, 3, 0};
          std::memcpy(g_exif.Data + e.field(), kYCbCr, 4);
        }
        break;
      }
      default: break;
    }
    return false;
  }
  if (ifd == Ifd::Interop) {
    switch (e.tag) {
      case 0x0001: conprintf("InteroperabilityIndex.\n"); break;
      case 0x0002: if (!w.edit) conprintf("InteroperabilityVersion.\n"); break;
      case 0x1001: if (!w.edit) conprintf("** RelatedImageWidth=%ld.\n", static_cast<long>(e.value)); break;
      case 0x1002: if (!w.edit) conprintf("** RelatedImageHeight=%ld.\n", static_cast<long>(e.value)); break;
      default: break;
    }
    return false;
  }
  if (ifd == Ifd::First) {
    // Thumbnail tags are dropped only in the editor and only with JPGCC_DROPTHUMBTAGS set. Without
    // it, the editor just traces them.
    const bool drop = w.edit && (flags & JPGCC_DROPTHUMBTAGS);
    switch (e.tag) {
      case 0x0103:
        if (w.edit) {
          conprintf("** CompressionScheme=%d.\n", exifshortval(static_cast<int32_t>(e.value)));
          if (drop) return exifwalkdelete(ifdpos, e);
        }
        break;
      case 0x0201:
        conprintf("** JPEGInterchangeFormat (offset to SOI data)= %08X.\n", e.value);
        if (drop) return exifwalkdelete(ifdpos, e);
        if (!w.edit) {
          conprintf("Thumb Off=%ld \n", static_cast<long>(e.value));
          w.fields->ThumbOffset = static_cast<int32_t>(e.value);
        }
        break;
      case 0x0202:
        conprintf("** JPEGInterchangeFormatLength (bytes)= %08X.\n", e.value);
        if (drop) return exifwalkdelete(ifdpos, e);
        if (!w.edit) {
          conprintf("Thumb Size=%ld \n", static_cast<long>(e.value));
          w.fields->ThumbLength = static_cast<int32_t>(e.value);
          // The reader records where the length's value field lies.
          w.fields->ThumbLengthPos = e.field();
        }
        break;
      case 0x011A: if (!w.edit) w.fields->ThumbResX = static_cast<int32_t>(e.value); break;
      case 0x011B: if (!w.edit) w.fields->ThumbResY = static_cast<int32_t>(e.value); break;
      default: break;
    }
    return false;
  }
  // GPS
  static const char* const kGpsNames[] = {
      "GPSLatitudeRef (North or South).\n", "GPSLatitude.\n", "GPSLongitudeRef (East or West).\n",
      "GPSLongitude.\n", "GPSAltitudeRef (Above or Below sea level).\n", "GPSAltitude (m).\n"};
  // GPS entries are only traced, never edited or recorded.
  if (e.tag == 0) {
    conprintf("GPSVersionID= %d%d%d%d.\n", f4(0), f4(1), f4(2), f4(3));
  } else if (e.tag >= 1 && e.tag <= 6) {
    conprintf("%s", kGpsNames[e.tag - 1]);
  }
  return false;
}

// Walks the entries of the IFD at pos, whose count has been read. The cursor ends on the
// next-IFD link.
void exifwalkentries(Walk& w, Ifd ifd, int32_t pos, int32_t count) {
  // A deletion lowers the directory's stored count, so n shrinks while i stays on the same slot.
  int32_t n = count;
  for (int32_t i = 0; i < n;) {
    // A count that runs past the block ends the directory: the entries are not there.
    if (static_cast<int64_t>(exifgetpos()) + 12 > g_exif.Length) break;
    IfdEntry e;
    e.start = exifgetpos();
    e.tag = exifget16();
    e.type = exifget16();
    e.count = static_cast<uint32_t>(exifget32());
    e.value = static_cast<uint32_t>(exifget32());
    e.bytes = static_cast<int64_t>(e.count) * exifunit(e.type);
    conprintf("%s Tag%04X datType%d datOffset%08X datBytes%08X.\n", ifdprefix(ifd), e.tag, e.type,
              e.value, static_cast<uint32_t>(e.bytes));
    if (exifentry(w, ifd, pos, e)) {
      n--;  // the next entry moved into this one's place
    } else {
      i++;
    }
  }
}

// Positions the cursor on a sub-IFD and reads its count; the error code on failure.
int32_t exifopensub(int32_t offset, const char* badoffset, const char* badcount, int32_t codecount,
                    int32_t& count) {
  // Offsets below 8 would point into the TIFF header itself.
  if (offset < 8) {
    conprintf("%s", badoffset);
    return -8;
  }
  exifsetpos(offset);
  count = exifget16();
  // exifget16 returns -1 when the count lies past the end.
  if (count == -1) {
    conprintf("%s", badcount);
    return codecount;
  }
  return 0;
}

int32_t exifwalk(Walk& w, int32_t size, uint8_t* payload) {
  // Empty input gives 0, the same result as a payload that is not Exif.
  if (size <= 0 || payload == nullptr) return 0;
  // The reader clears fields first, so tags that are absent keep their defaults.
  if (!w.edit) *w.fields = ExifFieldPos{};
  g_exif.Data = payload;
  g_exif.Length = size;
  g_exif.Pos = 0;
  // The payload must start with "Exif" and a zero byte. The sixth byte is skipped unchecked, and
  // all later offsets count from the TIFF header behind it.
  static const int kSig[5] = {'E', 'x', 'i', 'f', 0};
  for (int i = 0; i < 5; i++) {
    if (exifgetbyte() != kSig[i]) return 0;
  }
  exifgetbyte();
  g_exif.Data = payload + 6;
  g_exif.Length = size > 6 ? size - 6 : 0;
  g_exif.Pos = 0;
  const int32_t b0 = exifgetbyte();
  const int32_t b1 = exifgetbyte();
  if (b0 == 'I' && b1 == 'I') {
    g_exif.Order = 255;
    conprintf("II ");
  } else if (b0 == 'M' && b1 == 'M') {
    g_exif.Order = 0;
    conprintf("MM ");
  } else {
    conprintf("Integer type %c%c: incorrect. \n", b0, b1);
    return -1;
  }
  if (!w.edit) w.fields->Order = g_exif.Order;
  // 42 is the TIFF magic number, read in the byte order just found.
  if (exifget16() != 42) {
    conprintf("Hedder 002A incorrect. \n");
    return -2;
  }
  const int32_t ifd0 = exifget32();
  conprintf("0thIFDoffset=%08X. \n", ifd0);
  // Only the usual 0th directory, placed right after the 8-byte header, is accepted.
  if (ifd0 != 8) {
    conprintf("Not a standard 0thIFD offset (=0008h). \n");
    return -3;
  }
  exifsetpos(ifd0);
  const int32_t n0 = exifget16();
  if (n0 == -1) {
    conprintf("Cannot read 0thIFD offset. \n");
    return -4;
  }
  exifwalkentries(w, Ifd::Zeroth, ifd0, n0);
  // linkend is the position of the 0th directory's next-IFD link. The editor clears that link
  // below.
  const int32_t linkend = exifgetpos();
  const int32_t ifd1 = exifget32();
  conprintf("1stIFDoffset=%08X. \n", ifd1);
  if (ifd1 == 0) conprintf("1stIFD not found. \n");
  // A nonzero 1st-directory offset must lie past that link. A negative value (top bit set) is also
  // refused.
  if (ifd1 != 0 && (ifd1 < linkend + 4 || ifd1 < 0)) {
    conprintf("Incorrect 1stIFD offset. \n");
    return -6;
  }
  // walkfirst is computed from ifd1 as already read, so clearing the link below does not change
  // it.
  const bool walkfirst =
      ifd1 != 0 && (!w.edit || (static_cast<uint8_t>(g_jpgopts.MarkerFlags) & JPGCC_FIRSTIFD));
  // In the editor without JPGCC_FIRSTIFD, a zero link cuts the 1st directory off the chain, and it
  // is not walked.
  if (w.edit && !(static_cast<uint8_t>(g_jpgopts.MarkerFlags) & JPGCC_FIRSTIFD)) {
    exifputat(linkend, 0);
  }
  // The Exif directory is required: a payload without its pointer fails with -7.
  if (w.exififd == 0) {
    conprintf("Cannot find ExifIFDoffset. \n");
    return -7;
  }
  int32_t count = 0;
  int32_t r = exifopensub(w.exififd, "Incorrect ExifIFD offset. \n",
                          "Cannot read ExifIFD data number. \n", -9, count);
  if (r) return r;
  exifwalkentries(w, Ifd::Exif, w.exififd, count);
  // Only moves the cursor past the link; the value read is ignored.
  exifget32();  // the next-IFD link of the Exif IFD means nothing
  // The Interop offset comes from the Exif walk, so that walk must come first.
  if (w.interopifd != 0) {
    r = exifopensub(w.interopifd, "Incorrect IntopIFD offset. \n",
                    "Cannot read IntopIFD data number. \n", -9, count);
    if (r) return r;
    exifwalkentries(w, Ifd::Interop, w.interopifd, count);
  }
  if (walkfirst) {
    exifsetpos(ifd1);
    count = exifget16();
    if (count == -1) {
      conprintf("Cannot read 1st IFD offset. \n");
      return -11;
    }
    exifwalkentries(w, Ifd::First, ifd1, count);
  }
  if (w.gpsseen) {
    r = exifopensub(w.gpsifd, "Incorrect GPSIFD offset. \n", "Cannot read GPSIFD data number. \n",
                    -9, count);
    if (r) return r;
    exifwalkentries(w, Ifd::Gps, w.gpsifd, count);
  }
  // 1 means success, a negative value an error, and 0 a payload that is not Exif.
  return 1;
}

}  // namespace

int32_t exifgetpos() { return g_exif.Pos; }

// No bounds check here; every read after it goes through exifinside.
int32_t exifsetpos(int32_t position) {
  g_exif.Pos = position;
  return position;
}

// Past the end it returns -1 and the cursor does not move.
int32_t exifgetbyte() {
  if (!exifinside(g_exif.Pos, 1)) return -1;
  return g_exif.Data[g_exif.Pos++];
}

int32_t exifget16() {
  if (!exifinside(g_exif.Pos, 2)) return -1;
  const uint8_t* p = g_exif.Data + g_exif.Pos;
  g_exif.Pos += 2;
  return g_exif.Order ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
}

int32_t exifget32() {
  // When fewer than 4 bytes remain it returns 0 and does not move the cursor, so callers see an
  // offset of 0.
  if (!exifinside(g_exif.Pos, 4)) return 0;
  const uint8_t* p = g_exif.Data + g_exif.Pos;
  g_exif.Pos += 4;
  return exifword32(p, g_exif.Order != 0);
}

// The caller must make sure that 4 bytes are readable at p.
int32_t exifword32(const uint8_t* p, bool little) {
  const uint32_t v = little ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
                            : (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
  return static_cast<int32_t>(v);
}

// Example: a SHORT 6 read under "II" gives 0x00000006, low half 6. Under "MM", bytes 00 06 00 00
// give 0x00060000, high half 6.
int32_t exifshortval(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return static_cast<int32_t>(g_exif.Order ? (u & 0xFFFF) : (u >> 16));
}

int32_t exifshortfield(int32_t s) {
  const uint32_t u = static_cast<uint32_t>(s);
  return static_cast<int32_t>(g_exif.Order ? u : ((u & 0xFFFF) << 16));
}

// Only a little-endian word is swapped. Under "MM" the value is already in file order.
int32_t exifswap32(int32_t v) {
  if (!g_exif.Order) return v;
  const uint32_t u = static_cast<uint32_t>(v);
  return static_cast<int32_t>((u >> 24) | ((u >> 8) & 0xFF00) | ((u << 8) & 0xFF0000) | (u << 24));
}

int32_t exifswap32b(int32_t v) { return exifswap32(v); }

// Overwrites the 4 bytes just read, so it must follow an exifget32 on the same field. It always
// returns 0.
int32_t exifput32(int32_t v) {
  exifputat(static_cast<int64_t>(g_exif.Pos) - 4, static_cast<uint32_t>(v));
  return 0;
}

// Copies until a zero byte, n bytes, or the end of the data, then terminates. destination needs
// room for n + 1 bytes.
int32_t exifgetstr(char* destination, int32_t n, int32_t offset) {
  int32_t i = 0;
  for (; i < n && exifinside(static_cast<int64_t>(offset) + i, 1); i++) {
    const uint8_t c = g_exif.Data[offset + i];
    if (c == 0) break;
    destination[i] = static_cast<char>(c);
  }
  destination[i] = 0;
  return 0;
}

// Writes at most n - 1 characters and zero-fills the rest, so the field keeps its length. For
// example, n = 10 keeps "Lumivane " and adds one zero.
int32_t exifputstr(int32_t n, int32_t offset, const char* text) {
  if (n <= 0 || !exifinside(offset, n)) return 0;
  const size_t len = std::strlen(text);
  const size_t keep = len < static_cast<size_t>(n - 1) ? len : static_cast<size_t>(n - 1);
  std::memcpy(g_exif.Data + offset, text, keep);
  std::memset(g_exif.Data + offset + keep, 0, static_cast<size_t>(n) - keep);
  return 0;
}

int32_t exifdeltag(int32_t ifd, int32_t tag) {
  // Every path restores the caller's cursor, so a walk can continue after a deletion.
  const int32_t saved = g_exif.Pos;
  if (ifd < 8) {
    conprintf("Incorrect IFD offset. \n");
    return -1;
  }
  g_exif.Pos = ifd;
  const int32_t count = exifget16();
  g_exif.Pos = saved;
  if (count == -1) {
    conprintf("Cannot read IFD tag number. \n");
    return -2;
  }
  // The whole directory with its link must lie inside, or nothing is moved.
  const int64_t end = static_cast<int64_t>(ifd) + 2 + 12LL * count + 4;
  if (end > g_exif.Length) {
    conprintf("Incorrect IFD offset. \n");
    return -1;
  }
  int32_t found = -1;
  for (int32_t i = 0; i < count && found < 0; i++) {
    g_exif.Pos = ifd + 2 + 12 * i;
    if (exifget16() == tag) found = i;
  }
  g_exif.Pos = saved;
  if (found < 0) {
    conprintf("** deleting tag %04X NOT found. \n", tag);
    return -3;
  }
  conprintf("  deleting tag %04X found. ", tag);
  uint8_t* entry = g_exif.Data + ifd + 2 + 12 * found;
  uint8_t* stop = g_exif.Data + end;
  // The later entries and the next-IFD link move up by 12 bytes, and the 12 bytes freed at the end
  // are zeroed. Data that the entries point to is not moved.
  std::memmove(entry, entry + 12, static_cast<size_t>(stop - (entry + 12)));
  std::memset(stop - 12, 0, 12);
  // The new count is stored in the file's byte order.
  const uint16_t c = static_cast<uint16_t>(count - 1);
  uint8_t* p = g_exif.Data + ifd;
  if (g_exif.Order) {
    p[0] = c & 0xFF; p[1] = c >> 8;
  } else {
    p[0] = c >> 8; p[1] = c & 0xFF;
  }
  g_exif.Pos = saved;
  conprintf("=> deleted. \n");
  return 0;
}

int32_t exifedit(int32_t width, int32_t height, float version, int32_t size, uint8_t* payload) {
  Walk w;
  w.edit = true;
  w.width = width;
  w.height = height;
  w.version = version;
  return exifwalk(w, size, payload);
}

// Edits every APP1 (0xE1) marker and combines their results by bitwise OR. The result is 0 only
// when no APP1 marker is present or every one returned 0.
int32_t exifeditall(int32_t width, int32_t height, float version) {
  int32_t result = 0;
  for (int32_t i = 0; i < jpgmarkercount(); i++) {
    if (jpgmarkertype(i) != 0xE1) continue;
    const int32_t r = exifedit(width, height, version, jpgmarkersize(i), jpgmarkerdata(i));
    conprintf("Idx %d: %02X = %d.\n", i, jpgmarkertype(i), r);
    result |= r;
  }
  return result;
}

// The walk writes to the payload only when edit is set, and exifread leaves edit false.
int32_t exifread(int32_t size, const uint8_t* payload, ExifFieldPos& fields) {
  Walk w;
  w.fields = &fields;
  // The reader never writes: the walk only writes when editing.
  return exifwalk(w, size, const_cast<uint8_t*>(payload));
}
