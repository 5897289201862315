// The format table: every place that dispatches by kind reads these rows.
#include "formats/format_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "formats/gif/gif_read.h"
#include "formats/gif/gif_write.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/jpeg/jpeg_markers.h"
#include "formats/png/png_io.h"
#include "formats/psd/psd_read.h"
#include "formats/psd/psd_save.h"
#include "movie/avi_write.h"
#include "movie/movie_formats.h"

namespace {

struct ExtCase {
  const char* ext;
  ImgKind kind;     // the kind the extension names (None: no known kind)
  ImgKind written;  // the kind a name with it is written in
  PlaneSaver saver;
  const char* lower;  // the extension output names of the kind get
};

TEST(FormatTable, ExtensionsNameTheirKindSaverAndOutputExtension) {
  const ExtCase cases[] = {
      {".bmp", ImgKind::Bmp, ImgKind::Bmp, nullptr, ".bmp"},
      {".PSD", ImgKind::Psd, ImgKind::Psd, psdsave, ".psd"},
      {".gif", ImgKind::Gif, ImgKind::Gif, gifsave, ".gif"},
      {".Png", ImgKind::Png, ImgKind::Png, pngsave, ".png"},
      {".jpg", ImgKind::Jpeg, ImgKind::Jpeg, jpgsave, ".jpg"},
      {".jpeg", ImgKind::Jpeg, ImgKind::Jpeg, jpgsave, ".jpeg"},  // matched at the head as ".JPE"
      {".JPE", ImgKind::Jpeg, ImgKind::Jpeg, jpgsave, ".jpeg"},
      {".jfif", ImgKind::Jpeg, ImgKind::Bmp, nullptr, ".jfif"},   // read as JPEG, written as BMP
      {".avi", ImgKind::Avi, ImgKind::Avi, avioutputframe, ".avi"},
      {".tif", ImgKind::None, ImgKind::Bmp, nullptr, nullptr},
      {".pn", ImgKind::None, ImgKind::Bmp, nullptr, nullptr},  // shorter than every key
      {"", ImgKind::None, ImgKind::Bmp, nullptr, nullptr},
  };
  for (const ExtCase& c : cases) {
    const FormatExt* matched = nullptr;
    const FormatRow* row = formatbyext(c.ext, &matched);
    if (c.kind == ImgKind::None) {
      EXPECT_EQ(row, nullptr) << c.ext;
    } else {
      ASSERT_NE(row, nullptr) << c.ext;
      EXPECT_EQ(row->Kind, c.kind) << c.ext;
      EXPECT_STREQ(matched->Lower, c.lower) << c.ext;
    }
    EXPECT_EQ(formatkindofext(c.ext), c.kind) << c.ext;
    EXPECT_EQ(formatwrittenkind(c.ext), c.written) << c.ext;
    EXPECT_EQ(formatsaver(c.ext), c.saver) << c.ext;
    EXPECT_EQ(formatismovie(c.ext), c.kind == ImgKind::Avi) << c.ext;
  }
}

TEST(FormatTable, MovieNamesByTheirFirstField) {
  const struct {
    const char* name;
    bool movie;
  } cases[] = {
      {"clip.avi", true},     {"d/CLIP.AVI;L3;FR 5", true}, {"clip.bmp;x.avi", false},
      {"clip.avi.bmp", false}, {"clip", false},              {"d.avi/clip.png", false},
      {"d.avi/clip", false},  // a folder named like a movie is no movie
  };
  for (const auto& c : cases) EXPECT_EQ(formatismoviename(c.name), c.movie) << c.name;
}

TEST(FormatTable, LeadBytesInfoReadersAndConversionKinds) {
  struct LeadCase {
    int lead;
    ImgKind kind;
    HeaderReader info;
    bool keeps;
  };
  const LeadCase cases[] = {
      {'B', ImgKind::Bmp, nullptr, false},  {'8', ImgKind::Psd, psdinfo, true},
      {'G', ImgKind::Gif, gifinfo, false},  {0x89, ImgKind::Png, pnginfo, true},
      {0xFF, ImgKind::Jpeg, jpginfo, false}, {'R', ImgKind::Avi, aviinfo, true},
  };
  for (const LeadCase& c : cases) {
    const FormatRow* row = formatbylead(c.lead);
    ASSERT_NE(row, nullptr) << c.lead;
    EXPECT_EQ(row->Kind, c.kind) << c.lead;
    EXPECT_EQ(row->Info, c.info) << c.lead;
    EXPECT_EQ(row->KeepsKindWhenConverted, c.keeps) << c.lead;
    EXPECT_EQ(formatbykind(c.kind), row) << c.lead;
  }
  for (int lead : {0, int{'b'}, int{'P'}, 0x88, 0xFE, -1}) EXPECT_EQ(formatbylead(lead), nullptr) << lead;
  EXPECT_EQ(formatbykind(ImgKind::None), nullptr);
}

// No two rows claim one lead byte or one extension key: the first match would hide the other.
TEST(FormatTable, RowsNeverOverlap) {
  int count = 0;
  const FormatRow* rows = formatrows(&count);
  ASSERT_EQ(count, 6);
  std::set<int> leads;
  std::set<std::string> keys;
  for (int r = 0; r < count; ++r) {
    EXPECT_TRUE(leads.insert(rows[r].Lead).second) << rows[r].Name;
    for (int i = 0; i < rows[r].ExtCount; ++i) {
      EXPECT_TRUE(keys.insert(rows[r].Exts[i].Key).second) << rows[r].Exts[i].Key;
      EXPECT_EQ(formatbyext(rows[r].Exts[i].Key), &rows[r]) << rows[r].Exts[i].Key;
    }
  }
}

}  // namespace
