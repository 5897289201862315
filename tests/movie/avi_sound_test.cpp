// Sound streams added to and removed from movies, with WAV files made by Python's wave module.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "movie/avi_file.h"
#include "movie/avi_scan.h"
#include "movie/avi_sound.h"
#include "movie/avi_write.h"
#include "movie/wav_scan.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "tests/movie/avi_fixture.h"

namespace {

class AviSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!havepython()) GTEST_SKIP() << "python3 not installed";
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
  }
  std::string movie(const std::string& name, int frames, float fps, bool bits32 = false) {
    const TestPic p(5, 3, 2);
    const std::string path = dir.file(name);
    EXPECT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(),
                        frames, fps, bits32),
              0);
    return path;
  }
  ScratchDir dir;
};

// Every byte but avih dwMaxBytesPerSec comes back.
void expectsamebutmaxbytes(const std::string& a, const std::string& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++)
    if (i < 36 || i >= 40) {
      ASSERT_EQ(a[i], b[i]) << "byte " << i;
    }
}

struct SoundCase {
  int channels, width, rate, frames;
  bool bits32;
};
const SoundCase kSoundCases[] = {
    {2, 2, 8000, 1000, false},  // 16-bit stereo
    {1, 1, 11025, 333, false},  // 8-bit mono, odd data: the chunk gets its pad byte
    {1, 2, 8000, 400, true},    // 32-bit movie: the JUNQ chunk takes the stream list
};

TEST_F(AviSound, AddThenRemoveGivesTheOriginalBack) {
  for (const SoundCase& c : kSoundCases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.width * 8 << "bit " << c.frames);
    const std::string avi = movie("s.avi", 4, 4.0f, c.bits32);
    const std::string wav = dir.file("s.wav");
    ASSERT_TRUE(makewav(wav, c.channels, c.width, c.rate, c.frames));
    const std::string before = readbytes(avi);
    ASSERT_EQ(aviaddwav(avi.c_str(), wav.c_str(), 0), 0);
    const std::string with = readbytes(avi);
    const int64_t data = int64_t{c.channels} * c.width * c.frames;
    const int64_t pad = data & 1;
    // RIFF grows by the chunk (with its pad) and the entry; the JUNK chunk takes the list.
    EXPECT_EQ(get32(with, 4), get32(before, 4) + data + 8 + pad + 16);
    EXPECT_EQ(get32(with, 16), get32(before, 16) + 116);
    EXPECT_EQ(get32(with, 56), 2u);
    const size_t junk = c.bits32 ? 212 + 116 : 226 + 116;
    EXPECT_EQ(get32(with, junk + 4), c.bits32 ? 8592u - 116 : 1802u - 116);
    EXPECT_EQ(with.size() % 512, 0u);
    AviScanResult sc;
    ASSERT_EQ(aviscan(avi.c_str(), 0, sc), 0);
    EXPECT_EQ(sc.hasaudio, 255);
    EXPECT_EQ(g_aviscan.pos.aviwav0leng, data);
    EXPECT_EQ(with.substr(static_cast<size_t>(g_aviscan.pos.aviptrwav0) + 8, data),
              wavsamples(c.channels, c.width, c.frames));
    testing::internal::CaptureStdout();
    const int removed = avidelwav(avi.c_str());
    conflush();
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(removed, 0) << said;
    // The index report names the shift the dropped entry leaves: its chunk and header, not
    // the entry's own 16 bytes.
    EXPECT_NE(said.find(" Skipped " + std::to_string(data + 8) + " bytes in idx1.\n"),
              std::string::npos)
        << said;
    expectsamebutmaxbytes(readbytes(avi), before);
    EXPECT_EQ(countprefixed(dir.path(), "."), 0);
  }
}

// What the movie under its name holds at each step of an edit (the steps' hook takes no state).
std::string g_watched;
std::set<std::string> g_seen;
void notemovie(int64_t) { g_seen.insert(readbytes(g_watched)); }

// Replacing a sound gives the movie that removing the old one and then adding the new one gave,
// byte for byte, but the movie is replaced once: at no step is it without a sound.
TEST_F(AviSound, ReplacingIsOneEditWithTheTwoStepsResult) {
  for (const SoundCase& c : kSoundCases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.width * 8 << "bit " << c.frames);
    const std::string old = dir.file("old.wav"), wav = dir.file("new.wav");
    ASSERT_TRUE(makewav(old, 2, 2, 8000, 700));
    ASSERT_TRUE(makewav(wav, c.channels, c.width, c.rate, c.frames));
    const std::string two = movie("two.avi", 4, 4.0f, c.bits32);
    ASSERT_EQ(aviaddwav(two.c_str(), old.c_str(), 0), 0);
    const std::string before = readbytes(two);
    const std::string one = dir.file("one.avi");
    writebytes(one, before);
    ASSERT_EQ(avidelwav(two.c_str()), 0);
    ASSERT_EQ(aviaddwav(two.c_str(), wav.c_str(), 0), 0);
    const std::string expected = readbytes(two);
    ASSERT_NE(expected, before);

    g_watched = one;
    g_seen.clear();
    g_avipatchhooks.onstep = notemovie;
    const int rc = aviaddwav(one.c_str(), wav.c_str(), 1);
    g_avipatchhooks.onstep = nullptr;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readbytes(one), expected) << "the two steps' movie";
    for (const std::string& seen : g_seen)
      EXPECT_TRUE(seen == before || seen == expected) << "a movie between the two edits";
    EXPECT_EQ(countprefixed(dir.path(), "."), 0);
    AviScanResult sc;
    ASSERT_EQ(aviscan(one.c_str(), 0, sc), 0);
    EXPECT_EQ(g_aviscan.info.nChannels, c.channels);
  }
}

TEST_F(AviSound, ExistingSoundIsKeptOrReplaced) {
  const std::string avi = movie("r.avi", 4, 4.0f);
  const std::string one = dir.file("one.wav"), two = dir.file("two.wav");
  ASSERT_TRUE(makewav(one, 1, 2, 8000, 100));
  ASSERT_TRUE(makewav(two, 2, 2, 8000, 50));
  ASSERT_EQ(aviaddwav(avi.c_str(), one.c_str(), 0), 0);
  const std::string first = readbytes(avi);
  ASSERT_EQ(aviaddwav(avi.c_str(), two.c_str(), 0), 0);
  EXPECT_EQ(readbytes(avi), first) << "without the replace flag the sound stays";
  ASSERT_EQ(aviaddwav(avi.c_str(), two.c_str(), 1), 0);
  AviScanResult sc;
  ASSERT_EQ(aviscan(avi.c_str(), 0, sc), 0);
  EXPECT_EQ(g_aviscan.pos.aviwav0leng, 200);
  EXPECT_EQ(g_aviscan.info.nChannels, 2);
  // No sound: removal changes nothing.
  const std::string plain = movie("p.avi", 2, 4.0f);
  const std::string bytes = readbytes(plain);
  EXPECT_EQ(avidelwav(plain.c_str()), 0);
  EXPECT_EQ(readbytes(plain), bytes);
}

TEST_F(AviSound, ALongerSoundLengthensTheTotalFrames) {
  // 3.5 seconds of sound on 30 frames at 10 per second: 35 frames; on 40 frames it stays.
  const std::string wav = dir.file("l.wav");
  ASSERT_TRUE(makewav(wav, 1, 1, 1000, 3500));
  for (int frames : {30, 40}) {
    const std::string avi = movie("l" + std::to_string(frames) + ".avi", frames, 10.0f);
    ASSERT_EQ(aviaddwav(avi.c_str(), wav.c_str(), 0), 0);
    EXPECT_EQ(get32(readbytes(avi), 48), frames == 30 ? 35u : 40u);
  }
}

TEST_F(AviSound, FfmpegReadsTheSoundStream) {
  if (!haveffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string avi = movie("f.avi", 8, 4.0f);
  const std::string wav = dir.file("f.wav");
  ASSERT_TRUE(makewav(wav, 2, 2, 8000, 4000));
  ASSERT_EQ(aviaddwav(avi.c_str(), wav.c_str(), 0), 0);
  RunResult probe = e2erun("/usr/bin/ffprobe",
                           {"-v", "error", "-show_entries",
                            "stream=codec_type,codec_name,sample_rate,channels", "-of",
                            "default=nw=1", avi});
  ASSERT_EQ(probe.exitcode, 0) << probe.err;
  EXPECT_NE(probe.out.find("codec_type=audio"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("codec_name=pcm_s16le"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("sample_rate=8000"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("channels=2"), std::string::npos) << probe.out;
  RunResult raw =
      e2erun("/usr/bin/ffmpeg", {"-v", "error", "-i", avi, "-map", "0:a", "-f", "s16le", "-"});
  ASSERT_EQ(raw.exitcode, 0) << raw.err;
  EXPECT_EQ(raw.out, wavsamples(2, 2, 4000));
}

// A WAV written to a pipe has no sizes: its RIFF and data sizes are 0xFFFFFFFF, meaning "to the
// end of the file", and so does any data size past the end. Both scans take the samples the file
// holds, and the movie's sound chunk is exactly those.
TEST_F(AviSound, AStreamedWavGivesTheSamplesToTheEndOfTheFile) {
  const std::string good = dir.file("g.wav");
  ASSERT_TRUE(makewav(good, 2, 2, 8000, 300));
  const std::string base = readbytes(good);  // 44-byte header, data size at 40
  auto sized = [&](uint32_t riff, uint32_t data) {
    std::string w = base;
    for (int i = 0; i < 4; i++) {
      w[4 + i] = static_cast<char>(riff >> (8 * i));
      w[40 + i] = static_cast<char>(data >> (8 * i));
    }
    return w;
  };
  // A LIST chunk before the data, as ffmpeg writes one.
  std::string listed = base.substr(0, 36) + "LIST";
  le32(listed, 12);
  listed += std::string("INFOISFT\0\0\0\0", 12) + base.substr(36);
  for (int i = 0; i < 4; i++) listed[4 + i] = listed[listed.size() - 1200 - 4 + i] = '\xFF';
  struct Case {
    const char* what;
    std::string wav;
  } cases[] = {{"piped", sized(0xFFFFFFFFu, 0xFFFFFFFFu)},
               {"piped with a LIST chunk", listed},
               {"data size past the end", sized(static_cast<uint32_t>(base.size() - 8), 1201)},
               {"RIFF size past the end", sized(0x7FFFFFF0u, 1200)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav = dir.file("p.wav");
    writebytes(wav, c.wav);
    WavScanResult w;
    ASSERT_EQ(wavscan(wav.c_str(), w), 0);
    EXPECT_EQ(w.datasize, 1200);
    EXPECT_EQ(w.datapos, static_cast<int64_t>(c.wav.size()) - 1200);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 8000);
    WavAnyResult any;
    ASSERT_EQ(wavscanany(wav.c_str(), any), 0);
    EXPECT_EQ(any.datasize, 1200);
    EXPECT_EQ(any.datapos, w.datapos);
    const std::string avi = movie("p.avi", 2, 4.0f);
    ASSERT_EQ(aviaddwav(avi.c_str(), wav.c_str(), 0), 0);
    AviScanResult sc;
    ASSERT_EQ(aviscan(avi.c_str(), 0, sc), 0);
    EXPECT_EQ(g_aviscan.pos.aviwav0leng, 1200);
    EXPECT_EQ(readbytes(avi).substr(static_cast<size_t>(g_aviscan.pos.aviptrwav0) + 8, 1200),
              wavsamples(2, 2, 300));
  }
}

// The same with a WAV that ffmpeg wrote to a pipe.
TEST_F(AviSound, AWavFfmpegWroteToAPipeGoesIntoAMovie) {
  if (!haveffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  RunResult made = e2erun("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                              "sine=frequency=440:sample_rate=8000:duration=0.25",
                                              "-ac", "1", "-f", "wav", "-"});
  ASSERT_EQ(made.exitcode, 0) << made.err;
  ASSERT_EQ(get32(made.out, 4), 0xFFFFFFFFu) << "ffmpeg leaves the sizes of a piped WAV open";
  const size_t data = made.out.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::string samples = made.out.substr(data + 8);
  ASSERT_EQ(samples.size(), 4000u);
  const std::string wav = dir.file("ff.wav");
  writebytes(wav, made.out);
  const std::string avi = movie("ff.avi", 2, 4.0f);
  ASSERT_EQ(aviaddwav(avi.c_str(), wav.c_str(), 0), 0);
  RunResult raw =
      e2erun("/usr/bin/ffmpeg", {"-v", "error", "-i", avi, "-map", "0:a", "-f", "s16le", "-"});
  ASSERT_EQ(raw.exitcode, 0) << raw.err;
  EXPECT_EQ(raw.out, samples);
}

// WAVs that cannot be described as the movie's PCM sound are refused before anything changes.
TEST_F(AviSound, UnsupportedWavsAreRefused) {
  const std::string avi = movie("u.avi", 2, 4.0f);
  const std::string before = readbytes(avi);
  const std::string good = dir.file("g.wav");
  ASSERT_TRUE(makewav(good, 1, 2, 8000, 10));
  const std::string base = readbytes(good);  // 44-byte header, fmt at 12, data at 36
  struct Patch {
    const char* what;
    size_t at;
    int bytes;
    int64_t value;
  };
  const Patch patches[] = {
      {"format tag 3 (float)", 20, 2, 3}, {"no channels", 22, 2, 0},
      {"rate 0", 24, 4, 0},               {"12 bits", 34, 2, 12},
      {"fmt of 14 bytes", 16, 4, 14},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    std::string bad = base;
    for (int i = 0; i < p.bytes; i++) bad[p.at + i] = static_cast<char>((p.value >> (8 * i)) & 0xFF);
    writebytes(dir.file("bad.wav"), bad);
    WavScanResult w;
    EXPECT_EQ(wavscan(dir.file("bad.wav").c_str(), w), 4);
    EXPECT_EQ(aviaddwav(avi.c_str(), dir.file("bad.wav").c_str(), 0), 4);
    EXPECT_EQ(readbytes(avi), before);
  }
  // The extensible form with a PCM sub-format is PCM.
  std::string ext = base.substr(0, 12);
  std::string fmt;
  le16(fmt, 0xFFFE);
  le16(fmt, 1);
  le32(fmt, 8000);
  le32(fmt, 16000);
  le16(fmt, 2);
  le16(fmt, 16);
  le16(fmt, 22);
  le16(fmt, 16);
  le32(fmt, 4);
  fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  ext += "fmt ";
  le32(ext, static_cast<int64_t>(fmt.size()));
  ext += fmt + base.substr(36);
  const uint32_t riff = static_cast<uint32_t>(ext.size() - 8);
  for (int i = 0; i < 4; i++) ext[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
  writebytes(dir.file("ext.wav"), ext);
  WavScanResult w;
  ASSERT_EQ(wavscan(dir.file("ext.wav").c_str(), w), 0);
  EXPECT_EQ(w.datasize, 20);
  EXPECT_EQ(w.bits, 16);
}

// A PCM WAV file of the given layout whose data chunk holds `bytes` bytes of makewav's pattern
// (wavsamples(1, 1, bytes)), whether or not they make whole sample frames.
std::string pcmwav(int channels, int bits, int rate, int64_t bytes) {
  std::string w = "RIFF";
  le32(w, 36 + bytes);
  w += "WAVEfmt ";
  le32(w, 16);
  le16(w, 1);
  le16(w, channels);
  le32(w, rate);
  le32(w, int64_t{rate} * channels * (bits / 8));
  le16(w, channels * (bits / 8));
  le16(w, bits);
  w += "data";
  le32(w, bytes);
  return w + wavsamples(1, 1, static_cast<int>(bytes));
}

// ffmpeg decodes the movie's sound without a complaint, to exactly these bytes.
void expectffmpegsound(const std::string& avi, const std::string& samples, const char* codec) {
  RunResult raw = e2erun("/usr/bin/ffmpeg",
                         {"-v", "error", "-i", avi, "-map", "0:a", "-c:a", codec, "-f", "data", "-"});
  EXPECT_EQ(raw.exitcode, 0) << raw.err;
  EXPECT_EQ(raw.err, "");
  EXPECT_EQ(raw.out, samples);
}

// A WAV whose data ends inside a sample frame gives the movie its whole frames only: readers
// refuse a sound packet of a partial frame.
TEST_F(AviSound, OnlyWholeSampleFramesGoIn) {
  struct Case {
    int channels, bits;
    int64_t bytes, whole;
    const char* codec;
  } cases[] = {
      {2, 16, 4001, 4000, "pcm_s16le"},  // one byte of a sample too many
      {2, 16, 4003, 4000, "pcm_s16le"},  // three: a frame all but one byte
      {3, 8, 3002, 3000, "pcm_u8"},      // odd frames: the whole-frame chunk is odd and padded
      {2, 24, 6005, 6000, "pcm_s24le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "bit " << c.bytes);
    const std::string avi = movie("w.avi", 4, 4.0f);
    const std::string wav = dir.file("w.wav");
    writebytes(wav, pcmwav(c.channels, c.bits, 8000, c.bytes));
    ASSERT_EQ(aviaddwav(avi.c_str(), wav.c_str(), 0), 0);
    AviScanResult sc;
    ASSERT_EQ(aviscan(avi.c_str(), 0, sc), 0);
    EXPECT_EQ(g_aviscan.pos.aviwav0leng, c.whole);
    EXPECT_EQ(g_aviscan.info.auds.dwLength, c.whole / (c.channels * c.bits / 8));
    const std::string whole = wavsamples(1, 1, static_cast<int>(c.whole));
    EXPECT_EQ(readbytes(avi).substr(static_cast<size_t>(g_aviscan.pos.aviptrwav0) + 8, c.whole), whole);
    if (haveffmpeg()) expectffmpegsound(avi, whole, c.codec);
  }
}

// The movie's sound header is a plain PCM WAVEFORMAT: a WAV of more channels, or of a sample
// size, than readers take from it is refused with the reason, and the movie stays as it was.
TEST_F(AviSound, WavsTheSoundHeaderCannotCarryAreRefused) {
  struct Case {
    const char* what;
    int channels, bits;
    const char* said;
  } cases[] = {
      {"65535 channels", 65535, 16, "A movie's sound takes 1 to 512 channels, not 65535.\n"},
      {"513 channels", 513, 16, "A movie's sound takes 1 to 512 channels, not 513.\n"},
      {"40-bit samples", 1, 40, "A movie's sound takes samples of 8, 16, 24, 32 or 64 bits, not 40.\n"},
      {"128-bit samples", 2, 128, "A movie's sound takes samples of 8, 16, 24, 32 or 64 bits, not 128.\n"},
  };
  // The movie has a sound already, which a refused replacement must keep.
  const std::string avi = movie("h.avi", 2, 4.0f);
  writebytes(dir.file("old.wav"), pcmwav(1, 16, 8000, 200));
  ASSERT_EQ(aviaddwav(avi.c_str(), dir.file("old.wav").c_str(), 0), 0);
  const std::string before = readbytes(avi);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav = dir.file("h.wav");
    writebytes(wav, pcmwav(c.channels, c.bits, 8000, int64_t{c.channels} * (c.bits / 8) * 4));
    testing::internal::CaptureStdout();
    const int rc = aviaddwav(avi.c_str(), wav.c_str(), 1);
    conflush();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 4);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(readbytes(avi), before);
    EXPECT_EQ(countprefixed(dir.path(), "."), 0);
  }
  // The widest layouts the header does carry go in and play.
  struct Fits {
    int channels, bits;
    const char* codec;
  } fits[] = {{512, 16, "pcm_s16le"}, {2, 64, "pcm_s64le"}};
  for (const Fits& c : fits) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "bit");
    const std::string ok = movie("k.avi", 2, 4.0f);
    const int64_t bytes = int64_t{c.channels} * (c.bits / 8) * 3;
    writebytes(dir.file("k.wav"), pcmwav(c.channels, c.bits, 8000, bytes));
    ASSERT_EQ(aviaddwav(ok.c_str(), dir.file("k.wav").c_str(), 0), 0);
    if (haveffmpeg()) expectffmpegsound(ok, wavsamples(1, 1, static_cast<int>(bytes)), c.codec);
  }
}

}  // namespace
