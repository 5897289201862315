// The image format table.
#include "formats/format_table.h"

#include "formats/gif/gif_read.h"
#include "formats/gif/gif_write.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/jpeg/jpeg_markers.h"
#include "formats/png/png_io.h"
#include "formats/psd/psd_read.h"
#include "formats/psd/psd_save.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"

namespace {

constexpr FormatExt kBmpExts[] = {{".BMP", ".bmp", true}};
constexpr FormatExt kPsdExts[] = {{".PSD", ".psd", true}};
constexpr FormatExt kGifExts[] = {{".GIF", ".gif", true}};
constexpr FormatExt kPngExts[] = {{".PNG", ".png", true}};
// ".JFI" is read as JPEG, but a name with it is written as BMP.
constexpr FormatExt kJpegExts[] = {{".JPG", ".jpg", true}, {".JPE", ".jpeg", true}, {".JFI", ".jfif", false}};
constexpr FormatExt kAviExts[] = {{".AVI", ".avi", true}};

// Yields the element count of an extension array at compile time, so each row's ExtCount always
// matches the array written beside it.
template <size_t N>
constexpr int countof(const FormatExt (&)[N]) {
  return static_cast<int>(N);
}

// The AVI row gets its reader and saver from the movie layer (formatsetmovie).
FormatRow g_rows[] = {
    {ImgKind::Bmp, "BMP", 'B', kBmpExts, countof(kBmpExts), nullptr, nullptr, false},
    {ImgKind::Psd, "PSD", '8', kPsdExts, countof(kPsdExts), psdinfo, psdsave, true},
    {ImgKind::Gif, "GIF", 'G', kGifExts, countof(kGifExts), gifinfo, gifsave, false},
    {ImgKind::Png, "PNG", 0x89, kPngExts, countof(kPngExts), pnginfo, pngsave, true},
    {ImgKind::Jpeg, "JPEG", 0xFF, kJpegExts, countof(kJpegExts), jpginfo, jpgsave, false},
    {ImgKind::Avi, "AVI", 'R', kAviExts, countof(kAviExts), nullptr, nullptr, true},
};
LUMI_STATE_KEPT("g_rows", "the movie layer registers its row's reader and saver at start-up");

}  // namespace

// Only the AVI row changes; calling it again overwrites the earlier reader and saver, and passing
// nullptr clears them.
void formatsetmovie(HeaderReader info, PlaneSaver save) {
  for (FormatRow& row : g_rows) {
    if (row.Kind != ImgKind::Avi) continue;
    row.Info = info;
    row.Save = save;
  }
}

// count must not be null; it receives the table's size, which is 6 rows here.
const FormatRow* formatrows(int* count) {
  *count = static_cast<int>(sizeof g_rows / sizeof g_rows[0]);
  return g_rows;
}

// Returns the first row in table order with that lead; the six leads in the table are all
// different.
const FormatRow* formatbylead(int lead) {
  for (const FormatRow& row : g_rows) {
    if (row.Lead == lead) return &row;
  }
  return nullptr;
}

// Rows are tried in table order, and each row's entries in their own order; the first entry whose
// key matches the head of ext wins, and matched is written only when a row is found.
const FormatRow* formatbyext(std::string_view ext, const FormatExt** matched) {
  for (const FormatRow& row : g_rows) {
    for (int i = 0; i < row.ExtCount; ++i) {
      if (strcmphead(ext, row.Exts[i].Key) != 0) continue;
      if (matched) *matched = &row.Exts[i];
      return &row;
    }
  }
  return nullptr;
}

ImgKind formatkindofext(std::string_view ext) {
  const FormatRow* row = formatbyext(ext);
  return row ? row->Kind : ImgKind::None;
}

bool formatismovie(std::string_view ext) {
  const FormatRow* row = formatbyext(ext);
  return row != nullptr && row->Kind == ImgKind::Avi;
}

bool formatismoviename(std::string_view name) {
  std::string field0, ext;
  // strgetfield fails when there is no such field, and then the whole name stands in. Example:
  // "clip.avi;L3" gives field "clip.avi" and extension ".avi".
  if (strgetfield(field0, name, 0) != 0) field0 = name;
  pathgetfileext(ext, field0);
  return formatismovie(ext);
}

const FormatRow* formatbykind(ImgKind kind) {
  for (const FormatRow& row : g_rows) {
    if (row.Kind == kind) return &row;
  }
  return nullptr;
}

ImgKind formatwrittenkind(std::string_view ext) {
  const FormatExt* matched = nullptr;
  const FormatRow* row = formatbyext(ext, &matched);
  // matched is set whenever row is non-null, so the order of the tests keeps it from being read
  // unset. ".jfif" (Written false), ".bmp" (no Save) and unknown extensions all give BMP.
  if (!row || !matched->Written || !row->Save) return ImgKind::Bmp;
  return row->Kind;
}

PlaneSaver formatsaver(std::string_view ext) {
  const ImgKind kind = formatwrittenkind(ext);
  // Any kind other than BMP came from a row with a non-null Save, so formatbykind finds that row
  // here.
  return kind == ImgKind::Bmp ? nullptr : formatbykind(kind)->Save;
}
