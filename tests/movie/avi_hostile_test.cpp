// Hostile movie and sound files: truncated, with huge or negative sizes, or garbage. Every
// operation ends with a result (never a crash, hang or read past a buffer under the
// sanitizers), and an operation that fails leaves every file as it was and no temporary file.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "movie/avi_file.h"
#include "movie/avi_load.h"
#include "movie/avi_scan.h"
#include "movie/avi_sound.h"
#include "movie/avi_write.h"
#include "movie/wav_scan.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/movie/avi_fixture.h"

namespace {

// Each test starts from the Lumivane build kind and fresh channels, and dir is the folder every
// file here is written to, so checks can count what is left in it.
class AviHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
  }

  // Runs every operation on the file; each must fail cleanly or leave a file that scans.
  void everyoperation(const std::string& bytes, const std::string& wav) {
    const std::string path = dir.file("h.avi");
    // The same 3x2 size as the movie goodavi makes, so replace and append write a frame of the
    // movie's own size.
    const TestPic p(3, 2, 5);
    using Op = std::function<int()>;
    const std::pair<const char*, Op> ops[] = {
        {"scan", [&] { AviScanResult s; return aviscan(path.c_str(), 1, s); }},
        {"load", [&] {
           DecodedPicture pic;
           AviPlane r, g, b, a;
           uint8_t ready = 0;
           return aviframememload(path.c_str(), 1, 2.7f, {&r, &g, &b, &a, &ready}, pic, nullptr,
                                  AviPastEnd::LastFrame);
         }},
        {"replace", [&] {
           return aviwriteframe(path.c_str(), 0, 0, p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                                p.a.data(), 4.0f, 0);
         }},
        {"append", [&] {
           // Frame 6 lies past the 3 frames goodavi writes, so this takes the appending path
           // rather than a write over an existing frame.
           return aviwriteframe(path.c_str(), 6, 0, p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                                p.a.data(), 4.0f, 0);
         }},
        {"rate", [&] { return avisetfps(path.c_str(), 30.0f); }},
        {"addwav", [&] { return aviaddwav(path.c_str(), wav.c_str(), 1); }},
        {"delwav", [&] { return avidelwav(path.c_str()); }},
    };
    // Each operation starts from the same hostile bytes. One that fails must leave them byte for
    // byte; one that succeeds and changes them must leave a file that scans. Neither may leave a
    // name beginning with a dot, which is how the temporary saves beside a movie are named.
    for (const auto& [name, op] : ops) {
      SCOPED_TRACE(name);
      writebytes(path, bytes);
      const int rc = op();
      if (rc != 0) {
        ASSERT_EQ(readbytes(path), bytes) << "a failed " << name << " changed the file";
      } else if (readbytes(path) != bytes && std::string(name) != "scan") {
        AviScanResult s;
        EXPECT_EQ(aviscan(path.c_str(), 0, s), 0) << name << " left a file that does not scan";
      }
      ASSERT_EQ(countprefixed(dir.path(), "."), 0);
    }
  }

  // Any earlier good.avi is removed first so avicreate starts afresh; the result is a 3-frame 3x2
  // movie at 4 fps, with the small WAV added when sound is set. A failed step is reported, but the
  // bytes are returned anyway.
  std::string goodavi(bool sound) {
    const TestPic p(3, 2, 1);
    const std::string path = dir.file("good.avi");
    std::remove(path.c_str());
    EXPECT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 3,
                        4.0f, 0),
              0);
    if (sound) {
      EXPECT_EQ(aviaddwav(path.c_str(), wavpath().c_str(), 0), 0);
    }
    return readbytes(path);
  }

  // A small valid WAV written directly (8-bit mono, 5 samples).
  std::string wavpath() {
    std::string w = "RIFF";
    le32(w, 36 + 5);
    w += "WAVEfmt ";
    le32(w, 16);
    le16(w, 1);
    le16(w, 1);
    le32(w, 8000);
    le32(w, 8000);
    le16(w, 1);
    le16(w, 8);
    w += "data";
    le32(w, 5);
    w += "\x10\x20\x30\x40\x50";
    const std::string path = dir.file("ok.wav");
    writebytes(path, w);
    return path;
  }

  ScratchDir dir;
};

// Overwrites four bytes little-endian in place; at + 3 must lie inside s.
void set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST_F(AviHostile, TruncatedFilesFailCleanly) {
  const std::string wav = wavpath();
  for (bool sound : {false, true}) {
    const std::string good = goodavi(sound);
    // Lengths run 0, 83, 166 and on, 83 apart up to 2100, which covers the 2048 bytes of headers
    // and the first chunk; past that they are 157 apart.
    for (size_t len = 0; len < good.size(); len += (len < 2100 ? 83 : 157)) {
      SCOPED_TRACE(testing::Message() << "sound " << sound << " length " << len);
      everyoperation(good.substr(0, len), wav);
    }
  }
}

TEST_F(AviHostile, HugeAndNegativeSizesFailCleanly) {
  const std::string wav = wavpath();
  const std::string good = goodavi(false);
  struct Mutation {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // Offsets are the fields of a 24-bit movie as expectedavi lays one out. 32 is avih's
  // microseconds a frame, 48 its frame count, 140 the stream length, 186 the bit count and 2040
  // the movi size. Each 3x2 frame takes 24 data bytes, 32 with its chunk header, so the three end
  // at 2048 + 96, where idx1 begins; +16 is the first entry's offset.
  const Mutation cases[] = {
      {"RIFF length 2 GiB", 4, 0x80000000u},   {"RIFF length huge", 4, 0x7FFFFFFFu},
      {"hdrl list 2 GiB", 16, 0x80000000u},    {"hdrl list huge", 16, 0x7FFFFFF0u},
      {"avih length huge", 28, 0x7FFFFFF0u},   {"zero us per frame", 32, 0},
      {"total frames huge", 48, 0x7FFFFFFFu},  {"width huge", 64, 0x7FFFFFFFu},
      {"height 2 GiB", 68, 0x80000000u},       {"strl list 2 GiB", 92, 0x80000000u},
      {"strh length huge", 104, 0x7FFFFFF0u},  {"stream length huge", 140, 0x7FFFFFFFu},
      {"strf length huge", 168, 0x7FFFFFF0u},  {"frame width huge", 176, 0x00FFFFFFu},
      {"frame height negative", 180, 0x80000000u}, {"bit count 8", 186, 8},
      {"header size 7", 172, 7},               {"JUNK length 2 GiB", 230, 0x80000000u},
      {"movi list 2 GiB", 2040, 0x80000000u},  {"movi list huge", 2040, 0x7FFFFFF0u},
      {"frame chunk huge", 2052, 0x7FFFFFF0u}, {"frame chunk negative", 2052, 0xFFFFFFF0u},
      {"idx1 length huge", 2048 + 96 + 4, 0x7FFFFFF0u},
      {"index offset wild", 2048 + 96 + 16, 0x7FFFFFF0u},
      {"index offset negative", 2048 + 96 + 16, 0xFFFFFF00u},
  };
  for (const Mutation& m : cases) {
    SCOPED_TRACE(m.what);
    std::string bad = good;
    set32(bad, m.at, m.value);
    everyoperation(bad, wav);
  }
}

// A header may claim far more frames than the file holds; a frame appended after the claimed
// ones must not make the frame table as large as the claim (4 bytes a frame: 4 GB here).
TEST_F(AviHostile, AppendAfterAClaimedBillionFramesTakesNoTableForThem) {
  const TestPic p(3, 2, 5);
  const std::string path = dir.file("claims.avi");
  std::string bad = goodavi(false);
  set32(bad, 48, 1000000000u);   // the main header's frame count
  set32(bad, 140, 1000000000u);  // the video stream's length
  writebytes(path, bad);
  // Frame 1000000000 comes just after the claimed frames, so this is an append.
  const int rc = aviwriteframe(path.c_str(), 1000000000, 0, p.w, p.h, p.r.data(), p.g.data(),
                               p.b.data(), p.a.data(), 4.0f, 0);
  // Holds whether the write succeeds or fails.
  EXPECT_LE(g_aviscan.table.entries.size(), 16u);
  if (rc != 0) {
    EXPECT_EQ(readbytes(path), bad);
  } else {
    AviScanResult s;
    ASSERT_EQ(aviscan(path.c_str(), 0, s), 0);
    // A successful append makes the claim one larger.
    EXPECT_EQ(s.frames, 1000000001);
  }
  EXPECT_EQ(countprefixed(dir.path(), "."), 0);
}

// A stream length of 2^31 or more reads as a negative count; writing a frame into such a file
// must not append copies up to the 4 GiB limit (89 million frames of this picture).
TEST_F(AviHostile, NegativeFrameCountRefusesWritesAndLeavesTheFile) {
  const TestPic p(3, 2, 5);
  const std::string path = dir.file("negative.avi");
  // Each count has its top bit set, so it reads as a negative int32 (0xFFFFFFFF as -1). Frames 0,
  // 1 and 5 must all be refused with kAviBadCount and leave the bytes alone.
  for (uint32_t count : {0x80000000u, 0xFF000003u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    std::string bad = goodavi(false);
    set32(bad, 140, count);  // the video stream's length
    writebytes(path, bad);
    for (int32_t frame : {0, 1, 5}) {
      EXPECT_EQ(aviwriteframe(path.c_str(), frame, 0, p.w, p.h, p.r.data(), p.g.data(),
                              p.b.data(), p.a.data(), 4.0f, 0),
                kAviBadCount);
      EXPECT_EQ(readbytes(path), bad);
    }
  }
  EXPECT_EQ(countprefixed(dir.path(), "."), 0);
}

TEST_F(AviHostile, GarbageFailsCleanly) {
  const std::string wav = wavpath();
  // A fixed seed gives every run the same stretches and values.
  std::mt19937 rng(1234);
  const std::string good = goodavi(true);
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    std::string bad = good;
    // Garbage over a stretch of the headers, the movi list or the index.
    const size_t at = rng() % bad.size();
    const size_t n = 1 + rng() % 64;
    for (size_t i = at; i < bad.size() && i < at + n; i++) bad[i] = static_cast<char>(rng());
    everyoperation(bad, wav);
  }
  // A RIFF header claiming 0x7FFFFFFF bytes, followed by 3000 random bytes.
  std::string noise = "RIFF\xff\xff\xff\x7f" "AVI ";
  for (int i = 0; i < 3000; i++) noise.push_back(static_cast<char>(rng()));
  everyoperation(noise, wav);
}

TEST_F(AviHostile, HostileWavsFailCleanly) {
  const std::string avi = dir.file("w.avi");
  const TestPic p(3, 2, 1);
  ASSERT_EQ(avicreate(avi.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 2,
                      4.0f, 0),
            0);
  const std::string before = readbytes(avi);
  const std::string good = readbytes(wavpath());
  std::vector<std::string> bad;
  // Every third prefix of the 49-byte WAV, from the empty file up to 48 bytes.
  for (size_t len = 0; len < good.size(); len += 3) bad.push_back(good.substr(0, len));
  // Offset 4 is the RIFF length, 16 the fmt length and 40 the data length. Each is set to the
  // largest positive value, to 2^31 and to all ones.
  for (size_t at : {4u, 16u, 40u}) {
    for (uint32_t v : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      std::string b = good;
      set32(b, at, v);
      bad.push_back(b);
    }
  }
  std::mt19937 rng(99);
  // A header claiming 64 bytes, followed by 200 random bytes.
  std::string noise = "RIFF\x40\x00\x00\x00WAVE";
  for (int i = 0; i < 200; i++) noise.push_back(static_cast<char>(rng()));
  bad.push_back(noise);
  for (size_t i = 0; i < bad.size(); i++) {
    SCOPED_TRACE(i);
    writebytes(dir.file("bad.wav"), bad[i]);
    WavScanResult w;
    const int scan = wavscan(dir.file("bad.wav").c_str(), w);
    const int rc = aviaddwav(avi.c_str(), dir.file("bad.wav").c_str(), 1);
    // A WAV that wavscan rejects must also be refused by aviaddwav, with the movie unchanged. One
    // accepted and added is removed again, and the original bytes are written back, so the next
    // case starts from the same movie.
    if (scan != 0) {
      EXPECT_NE(rc, 0);
      ASSERT_EQ(readbytes(avi), before);
    } else if (rc == 0) {
      ASSERT_EQ(avidelwav(avi.c_str()), 0);
      writebytes(avi, before);
    }
    ASSERT_EQ(countprefixed(dir.path(), "."), 0);
  }
}

}  // namespace
