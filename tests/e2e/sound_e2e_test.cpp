// Sound cues in debugging batch runs: the list plays without a display, sound goes to SDL's
// disk driver, whose file holds what was played; CD tracks come from a disc image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/tar_fixture.h"
#include "tests/support/wav_fixture.h"

namespace {

struct Played {
  RunResult r;
  int loud = 0;  // samples in the disk driver's file whose size is above 1000
};

Played run(const ScratchDir& dir, const std::string& script, const std::vector<std::string>& env = {}) {
  dir.write("s.txt", script);
  RunOptions o{.cwd = dir.path(), .input = "", .env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk",
                                                         "SDL_DISKAUDIOFILE=" + dir.file("out.raw")},
               .timeoutseconds = 40};
  o.env.insert(o.env.end(), env.begin(), env.end());
  Played p{e2erun(e2eprogram("lumivane"), {"s.txt"}, o), 0};
  const std::string raw = dir.read("out.raw");
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
    if (std::abs(v) > 1000) ++p.loud;
  }
  return p;
}

bool tool(const char* path) { return access(path, X_OK) == 0; }

TEST(SoundE2E, AWavCueLeavesItsSamplesInTheDriversFile) {
  ScratchDir dir;
  dir.write("b.wav", testwavbytes(300));
  Played p = run(dir, "DBG\nS 8,4\nTPS \"b.wav\"\nTW 700\n");
  ASSERT_FALSE(p.r.timedout);
  EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
  // About 0.3 s of tone at 44.1 kHz stereo: well over ten thousand loud samples.
  EXPECT_GT(p.loud, 10000) << p.r.out;
  // Without the cue the file holds silence only.
  ScratchDir quiet;
  quiet.write("b.wav", testwavbytes(300));
  Played q = run(quiet, "DBG\nS 8,4\nTPS \"b.wav\"\nTPSS\nTW 300\n");
  EXPECT_EQ(q.loud, 0);
}

// A WAV file of ours with a chunk inserted before its data (the RIFF size kept right).
std::string withchunk(const std::string& wav, const std::string& chunk) {
  const size_t data = wav.find("data", 12);
  std::string w = wav.substr(0, data) + chunk + wav.substr(data);
  const uint32_t riff = static_cast<uint32_t>(w.size() - 8);
  for (int i = 0; i < 4; ++i) w[4 + i] = static_cast<char>(riff >> (8 * i));
  return w;
}

// A sound cue on this WAV file is refused as an unsupported format and plays nothing.
void expectrefused(const std::string& wav) {
  ScratchDir dir;
  dir.write("b.wav", wav);
  Played p = run(dir, "DBG\nS 8,4\nTPS \"b.wav\"\nTW 300\n");
  EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
  EXPECT_NE(p.r.out.find("Cannot play sound file b.wav (Unsupported WAV format).\n"), std::string::npos)
      << p.r.out;
  EXPECT_EQ(p.loud, 0);
}

// A WAV file is outside input: the mixer is handed only the samples our scanner found, never
// the file's own chunks (a LIST chunk of one byte made the mixer read past its buffer), and a
// WAV file the scanner refuses is not handed over at all.
TEST(SoundE2E, WavChunksNeverReachTheMixer) {
  const std::string list1 = withchunk(testwavbytes(300), std::string("LIST\x01\0\0\0I\0", 10));
  for (const char* cue : {"TPS", "TPBS"}) {
    SCOPED_TRACE(cue);
    ScratchDir dir;
    dir.write("b.wav", list1);
    Played p = run(dir, std::string("DBG\nS 8,4\n") + cue + " \"b.wav\"\nTW 700\n");
    ASSERT_FALSE(p.r.timedout);
    EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
    EXPECT_EQ(p.r.err.find("AddressSanitizer"), std::string::npos) << p.r.err;
    EXPECT_GT(p.loud, 10000) << p.r.out;
  }
  // Samples of 20 bits: no whole bytes, which the scanner refuses.
  std::string odd = testwavbytes(300);
  odd[34] = 20;
  expectrefused(odd);
}

// A sound cue on this WAV file plays it whole on both channels.
void expectplayed(const std::string& what, const std::string& wav) {
  for (const char* cue : {"TPS", "TPBS"}) {
    SCOPED_TRACE(what + " " + cue);
    ScratchDir dir;
    dir.write("b.wav", wav);
    Played p = run(dir, std::string("DBG\nS 8,4\n") + cue + " \"b.wav\"\nTW 700\n");
    ASSERT_FALSE(p.r.timedout);
    EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
    EXPECT_EQ(p.r.err.find("Sanitizer"), std::string::npos) << p.r.err;
    EXPECT_EQ(p.r.out.find("Cannot play"), std::string::npos) << p.r.out;
    EXPECT_GT(p.loud, 10000) << p.r.out;
  }
}

// The mixer converts a whole sound to its device's rate at once: a PCM WAV far below that rate
// (1 Hz made a 1.5 s file ask for gigabytes: "Out of memory", an abort in the sanitized build)
// or far above it is refused before the mixer sees it, as a WAV of any other kind is.
TEST(SoundE2E, PcmRatesTheMixerCannotTakeAreRefused) {
  auto withrate = [](std::string wav, uint32_t rate) {
    for (int i = 0; i < 4; ++i) {
      wav[24 + i] = static_cast<char>(rate >> (8 * i));
      wav[28 + i] = static_cast<char>((rate * 2) >> (8 * i));
    }
    return wav;
  };
  for (uint32_t rate : {1u, 999u, 768001u}) {
    for (const char* cue : {"TPS", "TPBS"}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz " << cue);
      ScratchDir dir;
      dir.write("b.wav", withrate(testwavbytes(1500), rate));
      Played p = run(dir, std::string("DBG\nS 8,4\n") + cue + " \"b.wav\"\nTW 300\n");
      ASSERT_FALSE(p.r.timedout);
      EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
      EXPECT_EQ(p.r.err.find("Sanitizer"), std::string::npos) << p.r.err;
      const std::string said = std::string(cue) == "TPS"
                                   ? "Cannot play sound file b.wav (Unsupported WAV format).\n"
                                   : "The file cannot be decoded as sound (Unsupported WAV format).";
      EXPECT_NE(p.r.out.find(said), std::string::npos) << p.r.out;
      EXPECT_EQ(p.loud, 0);
    }
  }
  expectplayed("1000 Hz", testwavbytes(700, 1000));
}

// WAV files that are not plain PCM reach the mixer as a header of ours carrying their fmt
// chunk, and their samples: the mixer decodes them, and their other chunks stay behind (the
// LIST chunk of one byte is the one that made the mixer read past its buffer).
TEST(SoundE2E, WavFilesThatAreNotPcmPlay) {
  const std::string list1("LIST\x01\0\0\0I\0", 10);
  struct Case {
    const char* what;
    std::string wav;
  };
  const Case cases[] = {
      {"float", testwavcoded(WavCoding::Float, 300)},
      {"extensible float", testwavcoded(WavCoding::ExtensibleFloat, 300)},
      {"mu-law", testwavcoded(WavCoding::MuLaw, 300)},
      {"float with LIST1", withchunk(testwavcoded(WavCoding::Float, 300), list1)},
      {"extensible float with LIST1", withchunk(testwavcoded(WavCoding::ExtensibleFloat, 300), list1)},
  };
  for (const Case& c : cases) expectplayed(c.what, c.wav);
}

// A script names its sound as it names every file: with '\' between folders and in any case.
// The fmt chunk of a WAV that is not plain PCM is read from the file that name finds.
TEST(SoundE2E, AWavThatIsNotPcmIsFoundAsTheScriptNamesIt) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("snd"));
  dir.write("snd/B.WAV", testwavcoded(WavCoding::Float, 300));
  Played p = run(dir, "DBG\nS 8,4\nTPS \"snd\\b.wav\"\nTW 700\n");
  ASSERT_FALSE(p.r.timedout);
  EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
  EXPECT_EQ(p.r.out.find("Cannot play"), std::string::npos) << p.r.out;
  EXPECT_GT(p.loud, 10000) << p.r.out;
}

// A fmt chunk that is not sane is refused before the mixer sees it.
TEST(SoundE2E, AWavWithABrokenFmtIsRefused) {
  struct Patch {
    const char* what;
    WavCoding coding;
    int at, bytes;
    uint32_t value;
  };
  // Offsets in the files: the fmt chunk's size at 16, its fields from 20, the extension's
  // size at 36.
  const Patch patches[] = {
      {"no channels", WavCoding::Float, 22, 2, 0},
      {"nine channels", WavCoding::Float, 22, 2, 9},
      {"rate 999", WavCoding::Float, 24, 4, 999},
      {"rate 768001", WavCoding::Float, 24, 4, 768001},
      {"block align of 3", WavCoding::Float, 32, 2, 3},
      {"block align 0", WavCoding::MuLaw, 32, 2, 0},
      {"fmt past the file", WavCoding::Float, 16, 4, 5000},
      {"a format the mixer cannot decode", WavCoding::Float, 20, 2, 0x4242},
      {"extension past the fmt chunk", WavCoding::ExtensibleFloat, 36, 2, 30},
  };
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.what);
    std::string bad = testwavcoded(patch.coding, 300);
    for (int i = 0; i < patch.bytes; ++i) bad[patch.at + i] = static_cast<char>(patch.value >> (8 * i));
    expectrefused(bad);
  }
}

// A WAV written to a pipe (ffmpeg's or sox's "-f wav -") leaves its RIFF and data sizes at
// 0xFFFFFFFF: the samples run to the end of the file, and they play on both channels, plain PCM
// or not.
std::string piped(std::string wav) {
  const size_t data = wav.find("data", 12);
  for (size_t at : {size_t{4}, data + 4}) wav.replace(at, 4, "\xFF\xFF\xFF\xFF");
  return wav;
}

TEST(SoundE2E, AWavWrittenToAPipePlays) {
  struct Case {
    const char* what;
    std::string wav;
  };
  std::vector<Case> cases = {{"PCM", piped(testwavbytes(300))},
                             {"float", piped(testwavcoded(WavCoding::Float, 300))}};
  if (tool("/usr/bin/ffmpeg")) {
    const RunResult made = e2erun("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                      "sine=frequency=440:duration=0.3", "-af",
                                                      "volume=0.5", "-f", "wav", "-"});
    ASSERT_EQ(made.exitcode, 0) << made.err;
    ASSERT_EQ(made.out.substr(4, 4), "\xFF\xFF\xFF\xFF");
    cases.push_back({"ffmpeg's", made.out});
  }
  for (const Case& c : cases) expectplayed(c.what, c.wav);
}

TEST(SoundE2E, AWavInsideAnArchiveIsExtractedAndPlayed) {
  ScratchDir dir;
  dir.write("box.tar", tarof({{"b.wav", testwavbytes(300)}}));
  Played p = run(dir, "SP \"plugin_tar.so\"\nDBG\nS 8,4\nTPS \"box.tar;b.wav\"\nTW 700\n");
  ASSERT_FALSE(p.r.timedout);
  EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
  EXPECT_EQ(dir.read("b.wav"), testwavbytes(300));  // the member's copy in the output folder
  EXPECT_GT(p.loud, 10000) << p.r.out;
}

TEST(SoundE2E, AnMp3PlaysOnBothChannels) {
  if (!tool("/usr/bin/lame")) GTEST_SKIP() << "lame is not installed";
  for (const char* cue : {"TPS", "TPBS"}) {
    SCOPED_TRACE(cue);
    ScratchDir dir;
    dir.write("b.wav", testwavbytes(400));
    const std::string cmd = "/usr/bin/lame --quiet '" + dir.file("b.wav") + "' '" + dir.file("t.mp3") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Played p = run(dir, std::string("DBG\nS 8,4\n") + cue + " \"t.mp3\"\nTW 1200\n");
    ASSERT_FALSE(p.r.timedout);
    EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
    EXPECT_GT(p.loud, 10000) << p.r.out;
    // The background channel is a media device: its end is notified.
    const bool notified = p.r.out.find("MM Notify (sound) detected.\n") != std::string::npos;
    EXPECT_EQ(notified, std::string(cue) == "TPBS") << p.r.out;
  }
}

TEST(SoundE2E, MediaMessagesOfTheBackgroundChannel) {
  struct Case {
    const char* script;
    const char* expected;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"TPBS \"x.xyz\"", "Cannot play .xyz-type multimedai file.\n", {}},
      {"TPBS \"D:/cd/track01.cda\"", "CD found: OK.\n(CD pos: from 2000 to 5000)\n", {"disc"}},
      {"TPBS \"track02.cda\"", "CD found: OK.\n(CD pos: from 5000)\n", {"disc"}},
      {"TPBS \"2500-4000.cda\"", "CD found: OK.\n", {"disc"}},
      // An image sheet that describes no disc: the question nobody can answer counts as Cancel.
      {"TPBS \"track01.cda\"", "CD not found: CD play aborted.\n", {"empty"}},
      // Without a window there is nowhere to show a movie.
      {"TPBS \"m.avi\"", "Failed opening window for movie. ErrC=1400.\n", {"movie"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    dir.write("x.xyz", testwavbytes(50));
    std::vector<std::string> env;
    for (const std::string& e : c.env) {
      if (e == "disc") {
        std::string bin(static_cast<size_t>(2352) * 75 * 5, '\0');
        for (size_t i = 0; i < bin.size(); i += 2) bin[i + 1] = static_cast<char>(((i / 2) % 50) + 10);
        dir.write("disc.bin", bin);
        env.push_back("LUMIVANE_CD_DEVICE=" + dir.write("disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                                                   "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                                                   "    INDEX 01 00:03:00\n"));
      }
      if (e == "empty") env.push_back("LUMIVANE_CD_DEVICE=" + dir.write("empty.cue", ""));
      if (e == "movie") {
        if (!tool("/usr/bin/ffmpeg")) continue;
        const std::string cmd = "/usr/bin/ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=16x16:r=10 -t 0.5 "
                                "-c:v rawvideo -pix_fmt bgr24 '" + dir.file("m.avi") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
      }
    }
    if (c.env.size() == 1 && c.env[0] == "movie" && !tool("/usr/bin/ffmpeg")) continue;
    Played p = run(dir, std::string("DBG\nS 8,4\n") + c.script + "\nTW 300\n", env);
    ASSERT_FALSE(p.r.timedout);
    EXPECT_EQ(p.r.exitcode, 0) << p.r.out << p.r.err;
    EXPECT_NE(p.r.out.find(c.expected), std::string::npos) << p.r.out;
    // A CD that plays leaves the disc's samples in the driver's file.
    if (!c.env.empty() && c.env[0] == "disc") {
      EXPECT_GT(p.loud, 1000) << p.r.out;
    }
  }
}

}  // namespace
