// Sound cue commands: the entries they record, the channel devices later cues address, the
// volume limits, the file lookup (archive members included) and its failures.
#include "executor/cmd_soundcue.h"

#include <gtest/gtest.h>

#include <string>

#include "display/disp_list.h"
#include "executor/run_frame.h"
#include "formats/spi/spi_host.h"
#include "script/driver_state.h"
#include "tests/executor/exec_fixture.h"
#include "tests/support/tar_fixture.h"

namespace {

class CmdSoundCueTest : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    g_displists.DispSoundDevice = 0;
    g_displists.DispBgDevice = 0;
    g_runloop.OutDir = dir.path() + "/";
    for (const char* f : {"a.mid", "b.wav", "c.mp3", "m.avi", "x.xyz"}) dir.write(f, "data");
  }
  static const DisplayEntry& entry(int i) { return g_displists.DisplayList[static_cast<size_t>(i)]; }
};

TEST_F(CmdSoundCueTest, CuesRecordKindDeviceAndPlace) {
  Result r = run("TP 7,8 TC 255,0,255 TPS \"a.mid\" TPSF TPSV 200% TPS \"\" TPMR \"c.mp3\" TPMSR TMFR "
                 "TPBS \"m.avi\" TPBSV -5 TBSFR TPBMRS TPBSF TPBS \"D:\\cd\\track05.cda\" TPBSS VQ");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_NE(r.printed.find("TPSF "), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("TMFR "), std::string::npos) << r.printed;
  EXPECT_EQ(g_runframe.MidiUsed, 255);
  struct Case {
    uint8_t kind;
    int32_t param;
    int32_t size;
    const char* tail;  // the end of the recorded path ("" for cues without a file)
  };
  const Case cases[] = {
      {DISP_SOUNDPLAY, DISP_DEV_MIDI, 0, "a.mid"},
      {DISP_SOUNDFADE, DISP_DEV_MIDI, 0, ""},
      {DISP_SOUNDVOLUME, DISP_DEV_MIDI, 127, ""},
      {DISP_SOUNDSTOP, DISP_DEV_MIDI, 0, ""},  // an empty name stops the channel
      {DISP_SOUNDPLAY, DISP_DEV_WAV + 1, 0, "c.mp3"},
      {DISP_SOUNDSTOP, DISP_DEV_WAV + 1, 0, ""},
      {DISP_ENDKEY, DISP_DEV_WAV, 0, ""},
      {DISP_BGPLAY, DISP_DEV_MOVIE, 0, "m.avi"},
      {DISP_BGVOLUME, DISP_DEV_MOVIE, 0, ""},
      {DISP_ENDKEY, DISP_DEV_MOVIE, 0, ""},
      {DISP_BGSTOP, DISP_DEV_MOVIE + 1, 0, ""},
      {DISP_BGFADE, DISP_DEV_MOVIE, 0, ""},
      {DISP_BGPLAY, DISP_DEV_MCI, 0, "D:/cd/track05.cda"},
      {DISP_BGSTOP, DISP_DEV_MCI, 0, ""},
  };
  ASSERT_EQ(dispreccount(), static_cast<int32_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const DisplayEntry& e = entry(static_cast<int>(i));
    EXPECT_EQ(e.kind, cases[i].kind);
    EXPECT_EQ(e.param, cases[i].param);
    if (cases[i].kind == DISP_SOUNDVOLUME || cases[i].kind == DISP_BGVOLUME) {
      EXPECT_EQ(e.size, cases[i].size);
    }
    const std::string text = e.text;
    const std::string tail = cases[i].tail;
    EXPECT_EQ(text.size() >= tail.size() ? text.substr(text.size() - tail.size()) : text, tail);
    if (tail.empty()) {
      EXPECT_EQ(text, "");
    }
  }
  // A play cue keeps the place and colour of its time (the movie's window and background).
  EXPECT_EQ(entry(7).x1, 7);
  EXPECT_EQ(entry(7).y1, 8);
  EXPECT_EQ(entry(7).r, 255);
  EXPECT_EQ(entry(7).g, 0);
  // A CD track is not searched: its name is kept as written, with the separators every name a
  // script gives keeps inside.
  EXPECT_STREQ(entry(12).text, "D:/cd/track05.cda");
}

TEST_F(CmdSoundCueTest, DevicesComeFromTheExtensionsBeginning) {
  struct Case {
    const char* name;
    int device;
  };
  const Case cases[] = {
      {"a.mid", DISP_DEV_MIDI}, {"a.MIDI", DISP_DEV_MIDI}, {"t.cda", DISP_DEV_MCI},  {"m.avi", DISP_DEV_MOVIE},
      {"m.Mov", DISP_DEV_MOVIE}, {"m.mpeg", DISP_DEV_MOVIE}, {"m.mpg", DISP_DEV_MOVIE}, {"m.wmv", DISP_DEV_WAV},
      {"s.wav", DISP_DEV_WAV},   {"s.mp3", DISP_DEV_WAV},    {"noext", DISP_DEV_WAV},
  };
  for (const Case& c : cases) EXPECT_EQ(cmdsounddevice(c.name), c.device) << c.name;
}

TEST_F(CmdSoundCueTest, MissingFilesAndArchiveMembersEndTheScript) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Neither beside the output nor beside the script.
  EXPECT_EXIT(runtoerr("TPS \"none.wav\""), testing::ExitedWithCode(2), "Cannot find sound file \\(1\\) : none.wav");
  // No archive reader takes the member: not found.
  EXPECT_EXIT(runtoerr("TPBS \"b.wav;inner.wav\""), testing::ExitedWithCode(2),
              "Cannot find sound file \\(3\\) : .*b.wav;inner.wav");
}

TEST_F(CmdSoundCueTest, MembersOfArchivesAreExtractedAndCued) {
  dir.write("box.tar", tarof({{"snd/in.wav", "RIFF member"}, {"tune.mid", "MThd member"}}));
  const std::string sp = "SP \"" + std::string(LUMI_BIN_DIR) + "/plugin_tar.so\" ";
  Result r = run(sp + "TPBS \"box.tar;snd/in.wav\" TPS \"box.tar;tune.mid\" AMS \"box.tar;snd/in.wav\" VQ");
  spifreeall();
  ASSERT_EQ(r.rc, 0) << r.printed;
  ASSERT_EQ(dispreccount(), 2);
  // The member is played from its copy in the output folder, on the device of its own name.
  EXPECT_EQ(std::string(entry(0).text), dir.path() + "/in.wav");
  EXPECT_EQ(entry(0).param, DISP_DEV_WAV);
  EXPECT_EQ(std::string(entry(1).text), dir.path() + "/tune.mid");
  EXPECT_EQ(entry(1).param, DISP_DEV_MIDI);
  EXPECT_EQ(dir.read("in.wav"), "RIFF member");
  EXPECT_EQ(g_runframe.AviSoundFile, dir.path() + "/in.wav");
}

TEST_F(CmdSoundCueTest, AMemberTheArchiveLacksEndsTheScript) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dir.write("box.tar", tarof({{"in.wav", "RIFF member"}}));
  const std::string sp = "SP \"" + std::string(LUMI_BIN_DIR) + "/plugin_tar.so\" ";
  EXPECT_EXIT(runtoerr(sp + "TPS \"box.tar;gone.wav\""), testing::ExitedWithCode(2),
              "Cannot Extract .*gone.wav from .*box.tar");
}

TEST_F(CmdSoundCueTest, EveryEntryCommandChecksTheListLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runtoerr("RE 1022 TPSF @ TPSS"), testing::ExitedWithCode(2), "Too many text graphics \\(>1023\\)");
}

}  // namespace
