// Media playback: devices chosen by extension, CD names and positions from a disc image, the
// end notification and its key, the status answers without a device. Sound goes to SDL's dummy
// driver, which plays in real time into nothing.
#include "display/mci_play.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "display/disp_list.h"
#include "display/disp_sound.h"
#include "movie/avi_write.h"
#include "movie/movie_decode.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/sdl_lib.h"
#include "platform/ticks.h"
#include "sound/cd_drive.h"
#include "sound/mix_out.h"
#include "tests/movie/avi_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/wav_fixture.h"

namespace {

// A disc image of two audio tracks: track 1 for three seconds, track 2 for two.
std::string writedisc(const ScratchDir& dir) {
  std::string bin(static_cast<size_t>(2352) * 75 * 5, '\0');
  for (size_t i = 0; i < bin.size(); i += 2) bin[i] = static_cast<char>((i / 2) % 97);
  dir.write("disc.bin", bin);
  return dir.write("disc.cue",
                   "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n");
}

class MciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    mcireset();
    soundflagsreset();
  }
  void TearDown() override {
    mcistopall();
    mixclose();
    unsetenv("LUMIVANE_CD_DEVICE");
    keytake();
  }
  // What the call printed.
  template <typename F>
  std::string printed(F f) {
    testing::internal::CaptureStdout();
    f();
    conflush();
    return testing::internal::GetCapturedStdout();
  }
  // Pumps the notifications until the done flag or the time limit.
  std::string waitdone(int ms) {
    return printed([&] {
      const uint32_t start = tickcount();
      while (g_soundflags.MciDone == 0 && tickcount() - start < static_cast<uint32_t>(ms)) {
        mcipump();
        sleepms(5);
      }
    });
  }
  ScratchDir dir;
};

TEST_F(MciTest, CdNamesGiveATrackOrARange) {
  struct Case {
    const char* name;
    int32_t track, start, end;
  };
  const Case cases[] = {
      {"track05", 5, 0, 0},
      {"D:\\cd\\track05", 5, 0, 0},  // only the base name counts
      {"TR-3", 3, 0, 0},
      {"tr 12", 12, 0, 0},
      {"Track", 0, 0, 0},
      {"30000-60000", 0, 30000, 60000},
      {"1_30-2_00", 0, 130, 200},
      {"C:\\9\\500", 0, 500, 0},  // a directory's digits never count
      {"5-6-7", 0, 5, 67},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MciCdRange r = mcicdrange(c.name);
    EXPECT_EQ(r.track, c.track);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, c.end);
  }
}

TEST_F(MciTest, UnknownExtensionsAreRefusedAndNothingIsOpen) {
  int32_t rc = 0;
  EXPECT_EQ(printed([&] { rc = mciplay("sound.xyz", 0, 0); }), "Cannot play .xyz-type multimedai file.\n");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(g_soundflags.MciFailed, 0);
  EXPECT_EQ(mcigetstatus(kMciStatusTracks, 0, 0), kMciNotOpen);
  EXPECT_EQ(mcigetmedia(), -1);
  // The comparison is by the extension's beginning: ".MIDI" is MIDI, so it is no unknown type.
  const std::string out = printed([&] { mciplay(dir.file("none.MIDI").c_str(), 0, 0); });
  EXPECT_EQ(out.find("multimedai"), std::string::npos) << out;
  EXPECT_NE(out.find("Cannot open sound device.\n"), std::string::npos) << out;
  EXPECT_EQ(g_soundflags.MciFailed, 0xFF);
}

TEST_F(MciTest, ASoundFilePlaysToItsEndAndNotifies) {
  const std::string wav = dir.write("b.wav", testwavbytes(150));
  int32_t rc = -9;
  std::string out = printed([&] { rc = mciplay(wav.c_str(), 0, 0); });
  if (rc == -3 && out.find("Cannot open sound device") != std::string::npos) GTEST_SKIP() << "no audio: " << out;
  ASSERT_EQ(rc, 0) << out;
  mcisetendkey();
  EXPECT_EQ(g_soundflags.MciDone, 0);
  EXPECT_EQ(waitdone(3000), "MM Notify (sound) detected.\n");
  EXPECT_EQ(mcigetdone(), -1);
  EXPECT_EQ(keytake(), 32);
  // Stopped before its end, a play gives no notification.
  ASSERT_EQ(mciplay(wav.c_str(), 0, 0), 0);
  mciplay(nullptr, 0, 0);
  EXPECT_EQ(waitdone(400), "");
  EXPECT_EQ(g_soundflags.MciDone, 0);
}

TEST_F(MciTest, ADiscImageGivesTracksAndPositions) {
  setenv("LUMIVANE_CD_DEVICE", writedisc(dir).c_str(), 1);
  int32_t rc = -9;
  std::string out = printed([&] { rc = mciplay("D:\\cd\\track01.cda", 0, 0); });
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "CD found: OK.\n(CD pos: from 2000 to 5000)\n");
  EXPECT_EQ(mcigetmedia(), 1);
  EXPECT_EQ(mcigettracks(), 2);
  EXPECT_EQ(mcigettrackpos(1), 2000);
  EXPECT_EQ(mcigettrackpos(2), 5000);
  EXPECT_EQ(mcigettrack(), 1);
  EXPECT_GE(mcigetpos(), 2000);
  EXPECT_EQ(g_soundflags.MciNoEnd, 0);
  // The lead-out is no track.
  out = printed([&] { rc = mcigettrackpos(3); });
  EXPECT_EQ(rc, -2);
  EXPECT_NE(out.find("Cannot get sound status.\n"), std::string::npos) << out;
  EXPECT_EQ(mcigetfailed(), -1);

  // The last track has no end: the play runs to the end of the disc.
  out = printed([&] { rc = mciplay("track02.cda", 0, 0); });
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "CD found: OK.\n(CD pos: from 5000)\n");
  EXPECT_EQ(mcigetnoend(), -1);
  EXPECT_EQ(mcigetfailed(), 0);

  // A range in ms, played to its end; the position has moved past its start.
  out = printed([&] { rc = mciplay("2500-2900.cda", 0, 0); });
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "CD found: OK.\n");
  EXPECT_EQ(waitdone(3000), "MM Notify (sound) detected.\n");
  EXPECT_GE(mcigetpos(), 2800);
  EXPECT_EQ(mcigettrack(), 1);
}

TEST_F(MciTest, AMissingDriveCannotOpen) {
  setenv("LUMIVANE_CD_DEVICE", dir.file("nothing.cue").c_str(), 1);
  int32_t rc = 0;
  const std::string out = printed([&] { rc = mciplay("track01.cda", 0, 0); });
  EXPECT_EQ(rc, -4);
  EXPECT_EQ(out.rfind("Cannot open sound device.\n\nMCI Error: ", 0), 0u) << out;
  EXPECT_EQ(g_soundflags.MciFailed, 0xFF);
}

// Each media library is opened on first use. One that cannot be opened refuses the plays that
// need it as a missing device or codec does, and says why; it never crashes. A library is opened
// once per process, so each case runs in a fresh process of its own.
TEST_F(MciTest, AMissingMediaLibraryRefusesItsPlays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestPic pic(8, 6, 1);
  const std::string movie = dir.file("m.avi");
  ASSERT_EQ(avicreate(movie.c_str(), pic.w, pic.h, pic.r.data(), pic.g.data(), pic.b.data(), pic.a.data(), 2, 10.0f, 0), 0);
  const std::string wav = dir.write("b.wav", testwavbytes(100));
  const std::string cue = writedisc(dir);
  struct Case {
    const char* what;
    void (*rename)();
    std::string file;
    const char* expected;  // what the child prints: its result, then the console
  };
  const Case cases[] = {
      {"movie", [] { moviedecsetlibs({"libavformat-missing.so.0"}); }, movie,
       "^rc=-1\nCannot open AVI device\\.\n\nMCI Error: The movie's codec is not available "
       "\\(.*m\\.avi: libavformat-missing\\.so\\.0: cannot open shared object file"},
      {"sound", [] { mixsetlib("libSDL2_mixer-missing.so.0"); }, wav,
       "^rc=-3\nCannot open sound device\\.\n\nMCI Error: No sound output device can be used "
       "\\(libSDL2_mixer-missing\\.so\\.0: cannot open shared object file"},
      {"sdl", [] { sdlsetlib("libSDL2-missing.so.0"); }, wav,
       "^rc=-3\nCannot open sound device\\.\n\nMCI Error: No sound output device can be used "
       "\\(libSDL2-missing\\.so\\.0: cannot open shared object file"},
      // The disc image exists: without the library it is still no drive, never an empty one
      // that would ask for a disc.
      {"cd", [] { cdsetlib("libcdio-missing.so.0"); }, "track01.cda",
       "^rc=-4\nCannot open sound device\\.\n\nMCI Error: No CD drive or disc image can be opened "
       "\\(.*disc\\.cue: libcdio-missing\\.so\\.0: cannot open shared object file"},
  };
  setenv("LUMIVANE_CD_DEVICE", cue.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          c.rename();
          int32_t rc = 0;
          const std::string out = printed([&] { rc = mciplay(c.file.c_str(), 0, 0); });
          std::fprintf(stderr, "rc=%d\n%s", static_cast<int>(rc), out.c_str());
          mcistopall();
          std::_Exit(g_soundflags.MciFailed == 0xFF ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), c.expected);
  }
}

TEST_F(MciTest, SoundCuesReachTheirDevices) {
  // Movie cues set the movie's place and background before the play; stop cues of the MCI
  // codes stop what plays; the end-key cue arms the key.
  DisplayEntry e;
  e.kind = DISP_BGPLAY;
  e.param = DISP_DEV_MOVIE;
  e.x1 = 12;
  e.y1 = 34;
  e.r = 5;
  e.g = 6;
  e.b = 7;
  std::snprintf(e.text, sizeof e.text, "%s", dir.file("none.avi").c_str());
  const std::string out = printed([&] { dispsoundcue(e); });
  EXPECT_EQ(out.rfind("Cannot open AVI device.\n", 0), 0u) << out;
  EXPECT_EQ(g_mci.MoviePos[0], 12);
  EXPECT_EQ(g_mci.MoviePos[1], 34);
  EXPECT_EQ(g_mci.MovieBgColour[2], 7);
  DisplayEntry k;
  k.kind = DISP_ENDKEY;
  k.param = DISP_DEV_WAV;
  dispsoundcue(k);
  EXPECT_EQ(g_mci.MciEndKey, 0xFF);
  DisplayEntry x;
  x.kind = DISP_BGPLAY;
  x.param = DISP_DEV_WAV;
  std::snprintf(x.text, sizeof x.text, "a.xyz");
  EXPECT_EQ(printed([&] { dispsoundcue(x); }), "Cannot play .xyz-type multimedai file.\n");
}

}  // namespace
