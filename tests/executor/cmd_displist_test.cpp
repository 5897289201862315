// Display-list and drawing-setting commands: what entries record, the entry limit, number
// texts, waits, the restart, and the two forms of GC.
#include "executor/cmd_displist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/disp_list.h"
#include "executor/cmd_draw.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/sjis.h"
#include "tests/executor/exec_fixture.h"

namespace {

using CmdDispListTest = ExecFixture;

const DisplayEntry& entry(int i) { return g_displists.DisplayList[static_cast<size_t>(i)]; }

TEST_F(CmdDispListTest, EntriesFreezeTheSettingsOfTheirTime) {
  Result r = run("TP 5,6 TFS 20 TFA 3 TFR 12.35 TF \"Mono\" TC 255,0,255 TTS 40 TTSM 50 TTP 100\n"
                 "TT \"hi\" TC 0,0,0 TBF 1,2,3,4 TO 1,2,3,4 TIA -1 TIR 90 TIW -3 TI 0,0,9,9 "
                 "TTF 1,2,3,4,5,6 TU PU VQ");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_NE(r.printed.find("TTP 100 "), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("TFR 12 "), std::string::npos) << r.printed;
  ASSERT_EQ(dispreccount(), 7);
  const DisplayEntry& t = entry(0);
  EXPECT_EQ(t.kind, DISP_TEXT);
  EXPECT_STREQ(t.text, "hi ");
  EXPECT_STREQ(t.face, "Mono");
  EXPECT_EQ(t.size, 20);
  EXPECT_EQ(t.param, 3);
  EXPECT_EQ(t.angle, 124);
  EXPECT_EQ(t.x1, 5);
  EXPECT_EQ(t.y1, 6);
  EXPECT_EQ(t.r, 255);
  EXPECT_EQ(t.b, 255);
  EXPECT_EQ(t.asciiDelay, 40);
  EXPECT_EQ(t.wideDelay, 50);
  EXPECT_EQ(t.asciiPunctDelay, 100);
  EXPECT_EQ(t.widePunctDelay, 200);
  EXPECT_EQ(entry(1).kind, DISP_FILLRECT);
  EXPECT_EQ(entry(1).r, 0);
  EXPECT_EQ(entry(1).x2, 3);
  EXPECT_EQ(entry(2).kind, DISP_ROUNDRECT);
  EXPECT_EQ(entry(2).size, 20);
  const DisplayEntry& img = entry(3);
  EXPECT_EQ(img.kind, DISP_IMAGE);
  EXPECT_EQ(img.transparency, -1);
  EXPECT_EQ(img.angle, 90);
  EXPECT_EQ(img.reveal, -3);
  EXPECT_EQ(img.x3, 5);
  EXPECT_EQ(img.y2, 9);
  EXPECT_EQ(entry(4).kind, DISP_FILLTRIANGLE);
  EXPECT_EQ(entry(4).y3, 6);
  EXPECT_EQ(entry(5).kind, DISP_REPAINT);
  EXPECT_EQ(entry(6).kind, DISP_RAISE);
}

TEST_F(CmdDispListTest, NumberTextsAndWaits) {
  Result r = run("TN 3.14,5.2 TN 7 TN 2.5,0.5 TN 50% TW 0 TW 50% TW -2 TD 0 TD 20 VQ");
  ASSERT_EQ(r.rc, 0) << r.printed;
  ASSERT_EQ(dispreccount(), 7);
  EXPECT_STREQ(entry(0).text, " 3.14  ");
  EXPECT_STREQ(entry(1).text, "  7  ");
  EXPECT_STREQ(entry(2).text, "  2  ");  // a format below 1 keeps "%3.0f "
  EXPECT_STREQ(entry(3).text, " 50 % ");
  EXPECT_NE(r.printed.find("TN  3.14   "), std::string::npos) << r.printed;
  // TW 0 is one entry of no time; a negative TW and TD 0 append nothing.
  EXPECT_EQ(entry(4).kind, DISP_WAIT);
  EXPECT_EQ(entry(4).param, 0);
  EXPECT_EQ(entry(5).param, 500);
  EXPECT_EQ(entry(6).kind, DISP_WAITNEXT);
  EXPECT_EQ(entry(6).param, 20);
  EXPECT_NE(r.printed.find("TD TD 20 "), std::string::npos) << r.printed;
}

TEST_F(CmdDispListTest, TheEntryAfterTheLastUsableOneEndsTheScript) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string ok = "LI 1022 TU LO VQ";
  Result r = run(ok);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(dispreccount(), 1022);
  EXPECT_EXIT(runtoerr("LI 1023 TU LO"), testing::ExitedWithCode(2), "Too many text graphics \\(>1023\\)\\.");
}

TEST_F(CmdDispListTest, ARestartRecordsTheEntriesOnce) {
  Result r = run("TT \"a\" BC 100,50,20 G 2.2 TC 0,0,0 VQ");
  ASSERT_EQ(r.rc, 0) << r.printed;
  ASSERT_NE(r.printed.find("Restart reading"), std::string::npos);
  ASSERT_EQ(dispreccount(), 1);
  EXPECT_EQ(entry(0).r, 255);  // the settings start over with the second reading too
}

TEST_F(CmdDispListTest, SettingsStartOverEveryRunButTheDrawingStateStays) {
  ASSERT_EQ(run("TP 3,4 TT \"x\" GP 7,8 GFS 20 GIA -1 VQ").rc, 0);
  ASSERT_EQ(dispreccount(), 1);
  ASSERT_EQ(run("TT \"y\" VQ").rc, 0);
  ASSERT_EQ(dispreccount(), 1);
  EXPECT_EQ(entry(0).x1, 0);
  EXPECT_EQ(g_drawstate.DrawPosX, 7);
  EXPECT_EQ(g_drawstate.DrawSize, 20);
  EXPECT_EQ(g_drawstate.SlotPutAlpha, -1);
}

TEST_F(CmdDispListTest, TextAngleRoundingAndSizes) {
  Result r = run("GFR -0.06 TS 0 VQ");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(g_drawstate.DrawTextAngle, -1);
  EXPECT_NE(r.printed.find("GFR 0 "), std::string::npos) << r.printed;
  EXPECT_EQ(g_dispentry.DispTextSize, 1);
  ASSERT_EQ(run("TS -20 GS 0 TT \"z\" VQ").rc, 0);
  EXPECT_EQ(entry(0).size, -20);
  EXPECT_EQ(g_drawstate.DrawSize, 1);
  EXPECT_EQ(cmdangletenths(12.35f), 124);
  EXPECT_EQ(cmdangletenths(-12.35f), -124);
}

TEST_F(CmdDispListTest, GcIsTheDrawingColourFromItsVersionAndASlotCopyBefore) {
  Result r = run("GC 255,0,255 VQ");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_NE(r.printed.find("GC 255,0,255 "), std::string::npos) << r.printed;
  EXPECT_EQ(g_drawstate.DrawColor[0], 255);
  EXPECT_EQ(g_drawstate.DrawColor[1], 0);
  EXPECT_EQ(g_run.RestartState & 1, 0);
  // A colour that depends on the gamma asks for the restart; the level's colour gamma applies.
  ASSERT_EQ(run("GC 200,0,0 VQ").rc, 0);
  EXPECT_EQ(g_run.RestartState & 1, 1);
  EXPECT_LT(g_drawstate.DrawColor[0], 200);
  slotinit();
  ASSERT_EQ(slotnew(4, 2, 2, 9, 9, 9, 255), 0);
  g_script.ScriptVersion = 2.5f;
  r = run("MO 4 GC 5 VQ");
  g_script.ScriptVersion = kScriptVersionBuiltin;
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_TRUE(g_slots.SlotInUse[5]);
  slotfreeall();
}

TEST_F(CmdDispListTest, WindowRequestsAndTheTitle) {
  Result r = run("SSB SSP 10,20 SSX 5 SRR SRRC WE CS CT \"T%$c\" VQ");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const RunFrame& f = g_runframe;
  EXPECT_EQ(f.WinHBarReq, 255);
  EXPECT_EQ(f.WinVBarReq, 255);
  EXPECT_EQ(f.WinHScrollReqPos, 10);
  EXPECT_EQ(f.WinVScrollReq, 255);
  EXPECT_EQ(f.WinHScrollBy, 5);
  EXPECT_EQ(f.RedrawOnResize, 255);
  EXPECT_EQ(f.ScriptWatchOn, 0);
  EXPECT_EQ(f.WinFitReq, 255);
  EXPECT_EQ(f.ClearScreen, 255);
  EXPECT_EQ(f.TitleSet, 255);
  EXPECT_EQ(f.TitleText, "T0000");
  // SE swaps the size (and the scale follows the new width).
  ASSERT_EQ(run("S 300,200 SE VQ").rc, 0);
  EXPECT_FLOAT_EQ(g_run.OutputSizeX, 200.0f);
  EXPECT_FLOAT_EQ(g_run.OutputSizeY, 300.0f);
}

TEST_F(CmdDispListTest, TheExpandedTitleIsCutAtItsByteLimit) {
  // 84 values of four digits: the expansion is cut to 254 bytes, inside the 64th value; from
  // the version that also expands '#' escapes, that expansion keeps one byte less.
  std::string values;
  for (int i = 0; i < 84; ++i) values += "%$1";
  std::string sevens;
  for (int i = 0; i < 63; ++i) sevens += "0007";
  struct Case {
    const char* version;
    std::string title;
  };
  const Case cases[] = {{"2.54", sevens + "00"}, {"2.6", sevens + "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Result r = run(std::string("V ") + c.version + " $1=7 CT \"" + values + "\" VQ");
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_EQ(g_runframe.TitleText, c.title);
  }
}

TEST_F(CmdDispListTest, ATitleCutAtItsLimitEndsOnAWholeCharacter) {
  // Counter values make the title grow past the '#' expansion's limit of 253 bytes; double-byte
  // text after them puts the cut inside a character in about half the cases. The title keeps
  // every character that fits whole and never ends in a lone lead byte.
  const auto wholeprefix = [](const std::string& t, size_t limit) {
    size_t i = 0;
    while (i < t.size()) {
      const size_t step = sjisislead(static_cast<unsigned char>(t[i])) ? 2 : 1;
      if (i + step > limit) break;
      i += step;
    }
    return t.substr(0, i);
  };
  const std::string kana = "\x82\xA0";  // one double-byte character
  for (int counters = 1; counters <= 7; ++counters) {
    for (const char* pad : {"", "a"}) {
      std::string src, expanded;
      for (int i = 0; i < counters; ++i) src += "%$c", expanded += "0000";
      src += pad;
      expanded += pad;
      while (src.size() + kana.size() <= 253) src += kana, expanded += kana;
      SCOPED_TRACE(testing::Message() << counters << " counters, " << src.size() << " bytes");
      Result r = run("CT \"" + src + "\" VQ");
      ASSERT_EQ(r.rc, 0) << r.printed;
      EXPECT_EQ(g_runframe.TitleText, wholeprefix(expanded, 253));
    }
  }
}

TEST_F(CmdDispListTest, UnfinishedSoundSpellingsAreUnknown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* s : {"TBM x", "TMF x", "TSF x"}) {
    EXPECT_EXIT(runtoerr(s), testing::ExitedWithCode(2), "Unexpected command or string") << s;
  }
}

}  // namespace
