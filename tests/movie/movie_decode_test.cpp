// Movie playback decoding: what opens as a movie, and the pictures it gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "movie/avi_write.h"
#include "movie/movie_decode.h"
#include "tests/movie/avi_fixture.h"

namespace {

// A movie of 3 frames of one 8 x 6 picture, written by our own AVI writer.
std::string writemovie(const ScratchDir& dir, const std::string& name) {
  TestPic p(8, 6, 3);
  const std::string path = dir.file(name);
  EXPECT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 3, 10.0f, 0), 0);
  return path;
}

// The first picture of a started movie, waiting up to 2 s for the decoder.
bool takefirstframe(std::vector<uint8_t>& rgb) {
  for (int i = 0; i < 400; i++) {
    if (moviedectakeframe(rgb)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(MovieDecode, AMovieOpensAndGivesItsPictures) {
  ScratchDir dir;
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // A name that looks like a network address is still the file of that name, also when it is
  // given relative to the working folder.
  for (const std::string& name : {dir.file("m.avi"), std::string("http:m.avi")}) {
    SCOPED_TRACE(name);
    writemovie(dir, name == "http:m.avi" ? name : "m.avi");
    int32_t w = 0, h = 0;
    EXPECT_EQ(moviedecopen(name.c_str(), &w, &h), 0);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(moviedecstart(false, 0), 0);
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(takefirstframe(rgb));
    EXPECT_EQ(rgb.size(), 8u * 6u * 3u);
    moviedecclose();
  }
  std::filesystem::current_path(was);
}

// Widths whose rows are no multiple of the scaler's block: the pictures come out whole and
// right, row by row, and nothing beside them is written over (the sanitizer build watches).
TEST(MovieDecode, PicturesOfEveryWidthComeOutTight) {
  ScratchDir dir;
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{8, 6}, {13, 5}, {1, 3}, {37, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TestPic p(w, h, 2);
    const std::string path = dir.file("w" + std::to_string(w) + ".avi");
    ASSERT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 3, 10.0f, 0), 0);
    int32_t gw = 0, gh = 0;
    ASSERT_EQ(moviedecopen(path.c_str(), &gw, &gh), 0);
    ASSERT_EQ(moviedecstart(false, 0), 0);
    std::vector<uint8_t> rgb;
    const bool got = takefirstframe(rgb);
    moviedecclose();
    ASSERT_TRUE(got);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    int wrong = 0;
    for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); i++) {
      wrong += rgb[i * 3] != p.r[i] || rgb[i * 3 + 1] != p.g[i] || rgb[i * 3 + 2] != p.b[i];
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(MovieDecode, FilesThatWouldOpenOtherFilesAreNoMovies) {
  ScratchDir dir;
  writemovie(dir, "inner.avi");
  // Each names a real movie beside it; opened as what it is, it would play that file instead.
  const char* texts[] = {
      "ffconcat version 1.0\nfile 'inner.avi'\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ninner.avi\n#EXT-X-ENDLIST\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string path = dir.write("list.avi", text);
    int32_t w = 0, h = 0;
    EXPECT_EQ(moviedecopen(path.c_str(), &w, &h), -1);
    moviedecclose();
  }
}

}  // namespace
