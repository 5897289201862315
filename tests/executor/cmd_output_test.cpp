// Output, file and settings commands, and the quantisation settings.
#include <gtest/gtest.h>

#include "engine/render_levels.h"
#include "executor/run_state.h"
#include "formats/bmp/bmp_format.h"
#include "formats/jpeg/jpeg_options.h"
#include "image/dither.h"
#include "tests/executor/exec_fixture.h"

using CmdOutputTest = ExecFixture;

// A bare extension or a wildcard stem sets only the output kind; a real stem also sets the name.
// The spelling .JPE is stored as ".jpeg".
TEST_F(CmdOutputTest, OutputNameAndKind) {
  struct Case {
    const char* script;
    const char* ext;
    bool nameset;
  };
  const Case cases[] = {
      {"OFN .JPE", ".jpeg", false},
      {"OFN *.png", ".png", false},
      {"OFN out.gif", ".gif", true},
      {"OFN prog.EXE", ".EXE", true},  // the script form refuses nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_EQ(run(c.script).rc, 0);
    EXPECT_EQ(g_runframe.OutExt, c.ext);
    EXPECT_EQ(g_runframe.OutExtSet, 255);
    EXPECT_EQ(g_runframe.OutNameSet, c.nameset ? 255 : 0);
  }
  ASSERT_EQ(run("OFN out.gif").rc, 0);
  // OutDir set here applies to the following OFND, which builds the name in that folder and also
  // sets SaveDialogAlways.
  EXPECT_EQ(g_runframe.OutName, dir.path() + "/out.gif");  // no output directory: the script's
  g_runloop.OutDir = dir.path() + "/o/";
  ASSERT_EQ(run("OFND out.gif").rc, 0);
  EXPECT_EQ(g_runframe.OutName, dir.path() + "/o/out.gif");
  EXPECT_EQ(g_runframe.SaveDialogAlways, 255);
}

TEST_F(CmdOutputTest, TextOutputWritesAndNumbersBareNames) {
  // OT before any OTN has no file, so "lost" is written nowhere. "#n" becomes a newline. The
  // second OTN of the existing bare name log.txt picks log-0001.txt instead of overwriting it.
  Result r = run("OT \"lost\" OTN log.txt OT \"a#n\" OTN log.txt OT \"b\"");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(dir.read("log.txt"), "a\n");
  EXPECT_EQ(dir.read("log-0001.txt"), "b");
  EXPECT_NE(r.printed.find("(name changed to <" + dir.path() + "/log-0001.txt>) "),
            std::string::npos)
      << r.printed;
  // An absolute name that exists is overwritten; OTAN appends; an empty name closes.
  const std::string abs = dir.path() + "/log.txt";
  // The absolute name is overwritten, so log.txt holds "c". OTAN appends "d", and OTN "" closes
  // the file, so "e" goes nowhere: "cd".
  r = run("OTN \"" + abs + "\" OT \"c\" OTAN log.txt OT \"d\" OTN \"\" OT \"e\"");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_NE(r.printed.find("(file overwrite) "), std::string::npos);
  EXPECT_NE(r.printed.find("(file append) "), std::string::npos);
  EXPECT_NE(r.printed.find("(closed) "), std::string::npos);
  EXPECT_EQ(dir.read("log.txt"), "cd");
}

TEST_F(CmdOutputTest, TextOutputDefaultName) {
  g_runloop.OutDir = dir.path() + "/";
  // An OTN with only an extension builds a default name in OutDir; the extension comes out in
  // lower case.
  ASSERT_EQ(run("OTN .INI OT \"x\"").rc, 0);
  EXPECT_EQ(dir.read("lumivane-created.ini"), "x");
}

TEST_F(CmdOutputTest, ExhaustedNumberedNamesAreRefusedNotOverwritten) {
  // Threadsafe style runs the child in a new process that repeats the test from the start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dir.write("full.txt", "keep");
  // full.txt and every number from full-0001 to full-9999 are taken, so OT has no free name left
  // and must refuse rather than reuse the last one.
  for (int k = 1; k <= 9999; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "full-%04d.txt", k);
    dir.write(name, "keep");
  }
  EXPECT_EXIT(runtoerr("OTN full.txt OT \"x\""), testing::ExitedWithCode(2), "No free name");
  EXPECT_EQ(dir.read("full-9999.txt"), "keep");
}

TEST_F(CmdOutputTest, VariableDumpRequest) {
  // The range is from,to and then a path. The path is resolved against the script's folder. SUVZ
  // also sets VarDumpAll.
  ASSERT_EQ(run("SUV 0,9, dump.txt").rc, 0);
  EXPECT_EQ(g_runframe.VarDumpReq, 255);
  EXPECT_EQ(g_runframe.VarDumpAll, 0);
  EXPECT_EQ(g_runframe.VarDumpTo, 9);
  EXPECT_EQ(g_runframe.VarDumpPath, dir.path() + "/dump.txt");
  ASSERT_EQ(run("SUVZ 2,5, dump.txt").rc, 0);
  EXPECT_EQ(g_runframe.VarDumpAll, 255);
  EXPECT_EQ(g_runframe.VarDumpFrom, 2);
}

// From the settings file the dump file is tested without being opened, and a file that cannot
// be written is refused with the settings file's own messages.
TEST_F(CmdOutputTest, VariableDumpFromTheSettingsFile) {
  for (const char* command : {"SUV", "SUVZ"}) {
    SCOPED_TRACE(command);
    // The first argument is the script and the second the settings file text, so here the command
    // comes only from the settings file.
    ASSERT_EQ(run("", std::string(command) + " 0,9, dump.txt").rc, 0);
    EXPECT_EQ(g_runframe.VarDumpReq, 255);
    EXPECT_EQ(g_runframe.VarDumpPath, dir.path() + "/dump.txt");
    EXPECT_FALSE(dir.exists("dump.txt"));
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string settings;
    const char* message;
  };
  // The messages are regular expressions, hence the escaped parentheses. A relative missing folder
  // reports (1); an absolute one, or a folder given as the file, reports (3).
  const Case cases[] = {
      {"SUV 0,9, nodir/d.txt", "\nCannot open \\(WR\\)\\(1\\) : nodir/d.txt"},
      {"SUVZ 0,9, nodir/d.txt", "\nCannot open \\(WR\\)\\(1\\) : nodir/d.txt"},
      {"SUV 0,9, " + dir.path() + "/nodir/d.txt", "\nCannot open \\(WR\\)\\(3\\) : .*/nodir/d.txt"},
      {"SUVZ 0,9, " + dir.path(), "\nCannot open \\(WR\\)\\(3\\) : "},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EXIT(runtoerr("", c.settings), testing::ExitedWithCode(2), c.message);
  }
}

TEST_F(CmdOutputTest, SwitchesAndFileOptions) {
  // RR's corners are clamped and rounded: -5,-5 become 0,0, 100.6 becomes 101 and 50.4 becomes 50.
  // The echo shows the stored values.
  Result r = run("BMPF 3 DPI 300 JPGQ 85 JPGCC 2 BS SSS RR -5,-5,100.6,50.4 CR MPR CAF DBG NR "
                 "NS NF NBP NBT BD");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const RunFrame& f = g_runframe;
  EXPECT_EQ(g_bmpout.BmpAlphaMode, 3);
  EXPECT_EQ(g_bmpout.OutputDpi, 300);
  EXPECT_EQ(g_bmpout.OutputDpiSet, 255);
  EXPECT_EQ(g_jpgopts.Quality, 85);
  EXPECT_EQ(f.AutoSaveBmp, 255);
  EXPECT_EQ(f.AutoSaveWindow, 255);
  EXPECT_EQ(f.RenderRectLeft, 0);
  EXPECT_EQ(f.RenderRectTop, 0);
  EXPECT_EQ(f.RenderRectRight, 101);
  EXPECT_EQ(f.RenderRectBottom, 50);
  EXPECT_EQ(f.RedrawOnClick, 255);
  EXPECT_EQ(f.RedrawOnPress, 255);
  EXPECT_EQ(f.SinglePageReq, 255);
  EXPECT_EQ(f.DebugMode, -1);
  EXPECT_EQ(f.NoRender, 255);
  EXPECT_EQ(f.DispNoKeyStop, 255);
  EXPECT_EQ(g_runfacts.FullScreenReq, 255);
  EXPECT_EQ(f.DispPlayThrough, 255);
  EXPECT_EQ(f.DispNoRedraw, 255);
  EXPECT_EQ(f.DrawTarget, -1);
  EXPECT_NE(r.printed.find("RR 0,0,101,50 "), std::string::npos) << r.printed;
}

TEST_F(CmdOutputTest, RefusedOutputCommands) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each refused command must end the run with exit code 2; the last argument is matched as a
  // regular expression against the error text.
  EXPECT_EXIT(runtoerr("JPGS 4x4"), testing::ExitedWithCode(2), "Illegal JPEG sampling mode 4x4");
  // Eight characters reach the JPEG module, which names the text it refuses; nine do not fit.
  EXPECT_EXIT(runtoerr("JPGS \"2x1abcde\""), testing::ExitedWithCode(2), "Illegal JPEG sample 2x1abcde\\.");
  EXPECT_EXIT(runtoerr("JPGS 2x1abcdef"), testing::ExitedWithCode(2), "Cannot get sample mode string \\(<8\\)\\.");
  // BMPF needs a format number, and OTN must refuse a folder that does not exist.
  EXPECT_EXIT(runtoerr("BMPF"), testing::ExitedWithCode(2), "No format type No. assigned");
  EXPECT_EXIT(runtoerr("OTN nodir/x.txt"), testing::ExitedWithCode(2), "Folder path access");
}

TEST_F(CmdOutputTest, QuantisationLevels) {
  // The stored level is the given count + 0.01: 16 becomes 16.01, and q[5] holds 256 / 16.01.
  ASSERT_EQ(run("QLR 16").rc, 0);
  const float* q = g_dither.QuantLevels;
  EXPECT_FLOAT_EQ(q[1], 16.01f);
  EXPECT_FLOAT_EQ(q[5], 256.0f / 16.01f);
  EXPECT_FLOAT_EQ(q[0], 32.0f);  // only raised
  ASSERT_EQ(run("QL 8").rc, 0);
  EXPECT_FLOAT_EQ(q[0], 8.01f);
  // Under V 2.5, QL leaves q[0] at 32 instead of 8.01.
  ASSERT_EQ(run("V 2.5 QL 8").rc, 0);
  EXPECT_FLOAT_EQ(q[0], 32.0f);
  // 256 / 300.01 would be below 1; q[5] and q[7] read 1.0 instead.
  ASSERT_EQ(run("QL 300").rc, 0);
  EXPECT_FLOAT_EQ(q[5], 1.0f);
  EXPECT_FLOAT_EQ(q[7], 1.0f);
  EXPECT_FLOAT_EQ(q[8], 8.0f);  // the alpha step stays
  // QLT 0 stores 0 + 0.01 and also brings q[8] down from 8 to 1.
  ASSERT_EQ(run("QLT 0").rc, 0);
  EXPECT_FLOAT_EQ(q[4], 0.01f);
  EXPECT_FLOAT_EQ(q[8], 1.0f);
}

TEST_F(CmdOutputTest, DitherAndDisplaySettings) {
  // QD 0.5 is echoed as a percentage, 50%. CW 2 is stored as 2.1 seconds from a script, against
  // 2.0 from the settings file. Of the two RI commands, only the first moves CurrentSlot.
  Result r = run("QD 0.5 QDG 0.25 QFT 2 OM 0.3 AO 10% CW 2 DR FPS 24 RI 4 RI -1");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_NE(r.printed.find("QD 50% "), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("RI  -1 "), std::string::npos) << r.printed;
  EXPECT_FLOAT_EQ(g_dither.QuantBias[0], 0.5f);
  EXPECT_FLOAT_EQ(g_dither.QuantBias[1], 0.25f);
  EXPECT_EQ(g_dither.DitherKind, 2);
  EXPECT_FLOAT_EQ(g_dither.DiffusionGain, 0.3f);
  EXPECT_EQ(g_runframe.RoundAreaRadius, 64);
  EXPECT_FLOAT_EQ(g_runframe.FrameWaitSeconds, 2.1f);
  EXPECT_EQ(g_runframe.WinCloseKey, -1);
  EXPECT_EQ(g_runframe.RedrawOnDrag, 255);
  EXPECT_FLOAT_EQ(g_runfacts.AviFps, 24.0f);
  EXPECT_EQ(g_runframe.CurrentSlot, 4);
}

TEST_F(CmdOutputTest, SettingsFile) {
  // The settings text is read before the script, so $12 set there is 5 when the script reads it.
  // The echo runs from "Reading VUDODO.INI" to the next "Reading".
  Result r = run("$1=$12\n", "$12=5\nCW 2\nQL 8\nOFN \"x.png\"\nSP \"none.spi\"\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(var(1), 5.0f);
  EXPECT_FLOAT_EQ(g_runframe.FrameWaitSeconds, 2.0f);  // as written, unlike the script's
  // A plug-in that does not load is reported and passed over.
  EXPECT_NE(r.printed.find("Reading VUDODO.INI ... \n$12=5 CW 2 QL 8 OFN \"x.png\" SP "
                           "\"none.spi\":Cannot find (none.spi).\n \nReading "),
            std::string::npos)
      << r.printed;
}

TEST_F(CmdOutputTest, SettingsFileSizes) {
  ASSERT_EQ(run("", "S 800,600\n").rc, 0);
  EXPECT_FLOAT_EQ(g_run.OutputSizeX, 800.0f);
  EXPECT_FLOAT_EQ(g_run.OutputSizeY, 600.0f);
  // From 2.5813 the settings file's SF also moves the image base; the script's does not.
  ASSERT_EQ(run("", "V 2.6\nSF 320,200\n").rc, 0);
  EXPECT_FLOAT_EQ(g_run.LevelSettings[0].ImageBase, 320.0f);
  ASSERT_EQ(run("V 2.6 SF 320,200").rc, 0);
  EXPECT_FLOAT_EQ(g_run.LevelSettings[0].ImageBase, 640.0f);
  ASSERT_EQ(run("", "V 2.6\nSL 100,100\n").rc, 0);
  EXPECT_FLOAT_EQ(g_run.LevelSettings[0].ImageBase, 100.0f);
}

TEST_F(CmdOutputTest, SettingsFileSwapMovesTheImageBase) {
  // From 2.5813 the settings file's SE gives the image base the new width, so that a relative
  // image scale later reads it; below that version, and in the script, the base stays.
  struct Case {
    const char* settings;
    const char* script;
    float base;
  };
  const Case cases[] = {
      {"V 2.6\nS 640,400\nSE\n", "", 400.0f},
      {"V 2.6\nSE\n", "FS -50%", 400.0f},
      {"V 2.58\nSE\n", "", 640.0f},
      {"", "V 2.6 SE", 640.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " / " + c.script);
    runsetstartsize();  // as main does before every run
    Result r = run(c.script, c.settings);
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_FLOAT_EQ(g_run.OutputSizeX, 400.0f);
    EXPECT_FLOAT_EQ(g_run.LevelSettings[0].ImageBase, c.base);
  }
  // The relative scale is taken of the new base (400), not of the old one (640).
  runsetstartsize();
  // The script's FS -50% reads the base that SE left: -50% of 400 is -200.
  ASSERT_EQ(run("V 2.6 FS -50%", "V 2.6\nSE\n").rc, 0);
  EXPECT_FLOAT_EQ(g_run.LevelSettings[0].ImageScaleX, -200.0f);
}

TEST_F(CmdOutputTest, SettingsFileEchoes) {
  // Echo forms that differ from the script's, and some that match it.
  struct Case {
    const char* line;
    const char* settingsecho;
    const char* scriptecho;
  };
  // Each line runs once from the settings file and once from the script. FS, M, SB and KRE echo
  // differently in the two; the rest match.
  const Case cases[] = {
      {"FS 0.5", "FS 0.5 ", "FS  0.5 "},
      {"FSX 0.5", "FSX 0.5 ", "FSX 0.5 "},
      {"CW 2", "CW 2 ", "CW 2 "},
      {"M 50%", "M 50% ", "M50% "},
      {"SB", "SB (stream-BMP input) ", "SB (strem-BMP input) "},
      {"KRE \"a\"", "KRE \"a\"", "KRE \"a\"(97) "},  // the string as it is read
      {"AF", "AF ", "AF "},
      {"SE", "SE ", "SE "},
      {"QL 8", "QL 8 ", "QL 8 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result r = run("", std::string("V 2.6\n") + c.line + "\n");
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_NE(r.printed.find(std::string("V  2.6 ") + c.settingsecho + "\nReading"), std::string::npos)
        << r.printed;
    r = run(std::string("V 2.6\n") + c.line + "\nVQ\n");
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_NE(r.printed.find(c.scriptecho), std::string::npos) << r.printed;
  }
}

TEST_F(CmdOutputTest, SettingsFileMagnifyAndRotate) {
  // M and R from the settings file and R from the script give four operations. The settings file's
  // R is always oprotateold; the script's is oprotate.
  Result r = run("R 90", "M 50%\nR 90\n\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_NE(r.printed.find("M 50% R 90 "), std::string::npos) << r.printed;
  ASSERT_EQ(oplistcount(), 4);
  EXPECT_EQ(g_oplist.entry[0].function, opmagnify);
  EXPECT_EQ(g_oplist.entry[1].function, oprotateold);  // whatever the version
  EXPECT_EQ(g_oplist.entry[2].function, oprotate);     // the script's own
}

TEST_F(CmdOutputTest, SettingsFileRefusals) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* settings;
    const char* message;
  };
  // Each line may appear in a script but not in the settings file, and must end the run with code
  // 2 and a message matching the regular expression.
  const Case cases[] = {
      {"{", "No level nesting available in VUDODO.INI"},
      {"$c=3", "VARIABLE definition not allowed in VUDODO.INI"},
      {"GB 0,0,10,10", "No action command is available in VUDODO.INI"},
      {"TT", "No action command is available in VUDODO.INI"},
      {"BC 1,2,3", "Unexpected command or string"},
      {"VQ", "Unexpected command or string"},
      {"$ii=3", "VARIABLE control \\$ ref. syntax"},
      {"$x=3", "Illegal VARIABLE definition"},
      {"OFN evil.exe", "File writing error"},
      {"5", "Unexpected number description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EXIT(runtoerr("", c.settings), testing::ExitedWithCode(2), c.message);
  }
}
