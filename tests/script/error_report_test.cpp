// Error reporter: excerpt, box texts, hints by build, exit codes and the silent switch.
#include "script/error_report.h"

#include <gtest/gtest.h>

#include <string>

#include "display/win_host.h"
#include "display/win_main.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/msgbox.h"
#include "platform/sjis.h"
#include "script/source_reader.h"
#include "tests/support/e2e.h"

namespace {

// Fills the six statement letters the report shows: every slot is first set to 32 (a blank), then
// up to six bytes of `letters` are copied as unsigned values, so "GB" leaves {'G', 'B', 32, 32,
// 32, 32}.
void setletters(const char* letters) {
  for (int i = 0; i < 6; ++i) g_errreport.CmdLetters[i] = 32;
  for (int i = 0; letters[i] && i < 6; ++i) {
    g_errreport.CmdLetters[i] = static_cast<unsigned char>(letters[i]);
  }
}

// Each test starts from a reset reporter and known global state, and writes its scripts into its
// own scratch folder `dir`.
class ErrorReportTest : public ::testing::Test {
 protected:
  // The locale variables are cleared and LANG pinned to C, so every test sees the same locale
  // whatever the shell had set.
  void SetUp() override {
    errreportreset();
    buildsetkind(BuildKind::Lumivane);
    msgboxsetmode(0);  // the box in its terminal form: on stderr, never waiting
    scrcloseall();
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C", 1);
  }
  // Undoes the global changes tests make: open scripts, the report, the build kind, and the
  // released console that the hint tests switch on.
  void TearDown() override {
    scrcloseall();
    errreportreset();
    buildsetkind(BuildKind::Lumivane);
    consetreleased(false);
  }
  // Opens `path` and consumes up to `offset`, as the reader stands when an error is found.
  void readto(const std::string& path, int32_t start, int32_t offset) {
    // ASSERT inside this void helper leaves only readto on failure. The loop reads byte by byte
    // until the reader's offset reaches `offset`, so the next byte read is the one at `offset`.
    ASSERT_EQ(scropen(path.c_str()), 0);
    while (scrgetoffset() < offset) ASSERT_GE(scrgetc(), 0);
    // Set after reading, as the caller would: the offset where the failing statement began, which
    // the excerpt and point start from.
    g_errreport.CmdStartOffset = start;
  }
  ScratchDir dir;
};

// The first letter of a statement blanks the five after it. errsetletter ignores any index outside
// 0..5. errsetphase with no name keeps the stored name, and an explicit empty name replaces it.
TEST_F(ErrorReportTest, StatementLettersAndPhaseAsTheCallersNoteThem) {
  setletters("ABCDEF");
  errsetfirstletter('G');  // a new statement: the old one's letters must not show
  const int32_t blank[6] = {'G', 32, 32, 32, 32, 32};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_errreport.CmdLetters[i], blank[i]) << i;
  errsetletter(1, 'B');
  errsetletter(6, 'X');   // past the six kept letters: nothing else may change
  // A negative index is dropped the same way as index 6.
  errsetletter(-1, 'X');
  const int32_t kept[6] = {'G', 'B', 32, 32, 32, 32};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_errreport.CmdLetters[i], kept[i]) << i;

  errsetphase(2, "x.spi");
  errsetphase(kErrKindOutput);  // no name given: the plug-in's stays
  EXPECT_EQ(g_errreport.RuntimeErrorKind, kErrKindOutput);
  EXPECT_EQ(g_errreport.RuntimeErrorArg, "x.spi");
  // An empty name given explicitly overwrites "x.spi".
  errsetphase(kErrKindStartup, "");
  EXPECT_EQ(g_errreport.RuntimeErrorArg, "");
}

TEST_F(ErrorReportTest, ExitCodes) {
  // Pairs of {code given, exit status}: 1 becomes 2, every negative code becomes 3, and 0, 2 and 5
  // pass through unchanged.
  const int cases[][2] = {{1, 2}, {-1, 3}, {-7, 3}, {0, 0}, {2, 2}, {5, 5}};
  for (const auto& c : cases) EXPECT_EQ(errexitcode(c[0]), c[1]) << c[0];
}

TEST_F(ErrorReportTest, ExcerptOfAStatementOnLineOne) {
  std::string path = dir.write("s.txt", "GB 1,x\nSZ 10\nBC 1\nQQ\n");
  ErrorExcerpt e = errreadexcerpt(path, 1, 5, 0);
  EXPECT_EQ(e.line, 1);
  EXPECT_EQ(e.excerpt, "GB 1,x\nSZ 10");
  EXPECT_EQ(e.point, "GB 1,");
}

TEST_F(ErrorReportTest, ExcerptStartsAtAStatementThatBeganEarlier) {
  // The statement runs from line 3 to line 6 and fails on line 6.
  std::string text = "A\nB\nGB 1,\n2,\n3,\n4x\nC\nD\nE\n";
  std::string path = dir.write("s.txt", text);
  // "A\nB\n" takes four bytes, so the statement starts at offset 4. The x sits at 17, which makes
  // the failure offset 18.
  int32_t start = static_cast<int32_t>(text.find("GB"));
  int32_t failure = static_cast<int32_t>(text.find("x")) + 1;  // the x was read
  ErrorExcerpt e = errreadexcerpt(path, 6, failure, start);
  // The box names the line the statement started on.
  EXPECT_EQ(e.line, 3);
  // Past the line below the statement's start the excerpt ends where the error was found.
  EXPECT_EQ(e.excerpt, "GB 1,\n2,\n3,\n4x");
  EXPECT_EQ(e.point, "GB 1,");  // the point stops at the statement's first line end
}

TEST_F(ErrorReportTest, ExcerptAroundAnErrorDeepInTheFile) {
  std::string text = "l1\nl2\nl3\nl4 SZ bad\nl5\nl6\nl7\n";
  std::string path = dir.write("s.txt", text);
  int32_t start = static_cast<int32_t>(text.find("SZ"));
  ErrorExcerpt e = errreadexcerpt(path, 4, start + 5, start);
  EXPECT_EQ(e.line, 4);
  EXPECT_EQ(e.excerpt, "l3\nl4 SZ bad\nl5");
  EXPECT_EQ(e.point, "SZ ba");
}

TEST_F(ErrorReportTest, ExcerptIsCappedAndEmptyWithoutScript) {
  std::string path = dir.write("s.txt", "X " + std::string(600, 'y'));
  // The point runs from 0 to 590 and the excerpt covers the whole 602-byte line, but both are cut
  // to 253 bytes.
  ErrorExcerpt e = errreadexcerpt(path, 1, 590, 0);
  EXPECT_EQ(e.excerpt.size(), 253u);
  EXPECT_EQ(e.point.size(), 253u);
  testing::internal::CaptureStdout();
  // A missing script leaves both texts empty but keeps the line number given. Anything the failed
  // read prints to stdout is captured and dropped.
  ErrorExcerpt none = errreadexcerpt(dir.file("gone.txt"), 3, 10, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(none.excerpt, "");
  EXPECT_EQ(none.point, "");
  EXPECT_EQ(none.line, 3);
}

TEST_F(ErrorReportTest, ScriptBodyEnglishAndJapanese) {
  ErrorExcerpt e{2, "a\nGB x", "GB "};
  g_errreport.ErrorDetail = " (GB) <line 2 : s.txt>";
  // The path is shown with '/', whatever form it has inside.
  EXPECT_EQ(errboxbody(false, "C:\\s.txt", e),
            "Error happened reading on line 2\r\nin file C:/s.txt.\r\na\nGB x\r\n"
            "Error point: \"GB \"\r\n (GB) <line 2 : s.txt>\r\n");
  // Only the start of the Japanese body is checked: rfind from position 0 finds the text only as a
  // prefix.
  std::string ja = errboxbody(true, "s.txt", e);
  EXPECT_EQ(ja.rfind("\x83t\x83@\x83" "C\x83\x8B s.txt \r\n\x88\xCA\x92u 2 \x8Ds\x96\xDA\r\n", 0), 0u);
  EXPECT_NE(ja.find("\x83G\x83\x89\x81[\x83|\x83" "C\x83\x93\x83g\x81" "F \"GB \"\r\n"),
            std::string::npos);
}

// A nonzero phase kind gives its phase text even when a script path is given (-2 with s.txt). Kind
// 0 and unknown kinds such as 42 give the generic line. The plug-in kinds show RuntimeErrorArg.
TEST_F(ErrorReportTest, PhaseBodies) {
  struct Case {
    int32_t kind;
    const char* path;
    const char* english;
  };
  const Case cases[] = {
      {0, "", "Runtime Error: this error is not due to script syntax.\r\n"},
      {42, "", "Runtime Error: this error is not due to script syntax.\r\n"},
      {-2, "s.txt", "Runtime Error:\r\nCommand line processing error.\r\n"},
      {-6, "", "Runtime Error:\r\nImage outputting error.\r\n"},
      {2, "", "Runtime Error:\r\nSusie Plug-in initialization error.\r\n <ifjpeg.spi>\r\n"},
      {1, "", "Runtime Error:\r\nPlug-in <ifjpeg.spi> preparation.\r\nCheck disk free space.\r\n"},
  };
  // Every case reads this one name from the global.
  g_errreport.RuntimeErrorArg = "ifjpeg.spi";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    g_errreport.RuntimeErrorKind = c.kind;
    EXPECT_EQ(errboxbody(false, c.path, ErrorExcerpt{}), c.english);
  }
  // Kind 3 names the plug-in in the Japanese body too, in the same " <name>" form.
  g_errreport.RuntimeErrorKind = 3;
  EXPECT_NE(errboxbody(true, "", ErrorExcerpt{}).find(" <ifjpeg.spi>\r\n"), std::string::npos);
}

// Shift-JIS box text as UTF-8, so that the Japanese texts below read as they are shown.
std::string shown(const std::string& sjis) {
  std::string utf8;
  // A nonzero result means the bytes were not strict Shift-JIS. The test fails but still gets
  // whatever was converted.
  EXPECT_EQ(sjistoutf8strict(utf8, sjis), 0);
  return utf8;
}

// Covers kinds -8..-1 and 1..9 in both languages, plus 0 and 10, which take the generic line.
TEST_F(ErrorReportTest, EveryPhaseTextInBothLanguages) {
  struct Case {
    int32_t kind;
    const char* japanese;  // as shown (UTF-8)
    const char* english;
  };
  const Case cases[] = {
      {-1, "実行時エラー：\r\nLumivane 初期化中に失敗.\r\nメモリ／ディスク空き容量をチェックして下さい.\r\n",
       "Runtime Error:\r\nLumivane initialization failure.\r\nCheck free memory and disk free space.\r\n"},
      {-2, "実行時エラー：\r\nコマンドライン処理中エラー.\r\n",
       "Runtime Error:\r\nCommand line processing error.\r\n"},
      {-3, "実行時エラー：\r\nループ処理中エラー.\r\n", "Runtime Error:\r\nLoop process.\r\n"},
      {-4, "実行時エラー：\r\n代用スクリプト確認中エラー.\r\n",
       "Runtime Error:\r\nSubstituting script search error.\r\n"},
      {-5, "実行時エラー：\r\nドロップ画像読込中エラー.\r\n",
       "Runtime Error:\r\nReading dropped image.\r\n"},
      {-8, "実行時エラー：\r\n入力画像読込中エラー.\r\n", "Runtime Error:\r\nReading input image.\r\n"},
      {-6, "実行時エラー：\r\n画像出力中エラー.\r\n", "Runtime Error:\r\nImage outputting error.\r\n"},
      {-7, "実行時エラー：\r\n画像出力後処理エラー.\r\n", "Runtime Error:\r\nAfter image output.\r\n"},
      {1,
       "実行時エラー：\r\nPlug-in <x.spi> 呼出し前後のファイルの読書きに失敗.\r\n"
       "ディスク空き容量をチェックして下さい.\r\n",
       "Runtime Error:\r\nPlug-in <x.spi> preparation.\r\nCheck disk free space.\r\n"},
      {2, "実行時エラー：\r\nSusie Plug-in 初期化エラーです.\r\n <x.spi>\r\n",
       "Runtime Error:\r\nSusie Plug-in initialization error.\r\n <x.spi>\r\n"},
      {3, "実行時エラー：\r\nSusie Plug-in スキャニング時エラーです.\r\n <x.spi>\r\n",
       "Runtime Error:\r\nSusie Plug-in file scanning error.\r\n <x.spi>\r\n"},
      {4,
       "実行時エラー：\r\nSusie Plug-in アーカイブ抽出ファイル情報取得 (GetFileInfo) 時エラーです.\r\n"
       " <x.spi>\r\n",
       "Runtime Error:\r\nSusie Plug-in archive info. readout (GetFileInfo) error.\r\n <x.spi>\r\n"},
      {5, "実行時エラー：\r\nSusie Plug-in アーカイブ解凍 (GetFile) 時エラーです.\r\n <x.spi>\r\n",
       "Runtime Error:\r\nSusie Plug-in archive extraction (GetFile) error.\r\n <x.spi>\r\n"},
      {6, "実行時エラー：\r\nSusie Plug-in 画像ファイル取得 (GetPicture) 時エラーです.\r\n <x.spi>\r\n",
       "Runtime Error:\r\nSusie Plug-in image readout (GetPicture) error.\r\n <x.spi>\r\n"},
      {7,
       "実行時エラー：\r\nSusie Plug-in の生成する BMP フォーマットがサポート外です.\r\n <x.spi>\r\n",
       "Runtime Error:\r\nSusie Plug-in generated BMP format out of support.\r\n <x.spi>\r\n"},
      {8,
       "実行時エラー：\r\nSusie Plug-in 画像ファイル情報取得 (GetPictureInfo) 時エラーです.\r\n"
       " <x.spi>\r\n",
       "Runtime Error:\r\nSusie Plug-in image info. readout (GetPictureInfo) error.\r\n <x.spi>\r\n"},
      {9,
       "実行時エラー：\r\nSusie Plug-in が画像ファイル情報取得 (GetPictureInfo) 時と \r\n"
       "画像ファイル取得 (GetPicture) 時の両方で失敗しました.\r\n <x.spi>\r\n"
       "この Plug-in は、この画像ファイルに対応できない可能性があります.\r\n",
       "Runtime Error:\r\nSusie Plug-in failure both in info. readout (GetPictureInfo)\r\n"
       "and image readout (GetPicture).\r\n <x.spi>\r\n"
       "The assigned image may be out of Plug-in support.\r\n"},
      // No script known, or a kind no phase has.
      {0, "実行時エラー：これはスクリプト以外の原因で発生しました。\r\n",
       "Runtime Error: this error is not due to script syntax.\r\n"},
      {10, "実行時エラー：これはスクリプト以外の原因で発生しました。\r\n",
       "Runtime Error: this error is not due to script syntax.\r\n"},
  };
  g_errreport.RuntimeErrorArg = "x.spi";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    g_errreport.RuntimeErrorKind = c.kind;
    // Japanese bodies are compared after conversion to UTF-8, so the table reads as text.
    EXPECT_EQ(shown(errboxbody(true, "", ErrorExcerpt{})), c.japanese);
    EXPECT_EQ(errboxbody(false, "", ErrorExcerpt{}), c.english);
  }
}

TEST_F(ErrorReportTest, TheReasonJoinsTheBoxWithoutWhatTheBodyShowsAlready) {
  struct Case {
    const char* reason;  // the console line the error left
    const char* detail;  // ErrorDetail
    const char* body;
    const char* added;
  };
  const Case cases[] = {
      {"Illegal size. (S) <line 2 : s.txt>", " (S) <line 2 : s.txt>", "Error point: \"S\"\r\n (S) <line 2 : s.txt>\r\n",
       "Illegal size.\r\n"},
      {"  Cannot read x.png: gone.  \r", "", "Runtime Error:\r\nReading input image.\r\n",
       "Cannot read x.png: gone.\r\n"},
      // Nothing but the detail, blanks, or a text the body holds: nothing is added.
      {" (S) <line 2 : s.txt>", " (S) <line 2 : s.txt>", "body\r\n", ""},
      {"   ", "", "body\r\n", ""},
      {"Syntax: Unexpected command", "", "x\r\nSyntax: Unexpected command <line 1>\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // errboxreason reads the detail from the global, so each case sets it first.
    g_errreport.ErrorDetail = c.detail;
    EXPECT_EQ(errboxreason(c.reason, c.body), c.added);
  }
}

TEST_F(ErrorReportTest, JapaneseScriptBodyAndHints) {
  ErrorExcerpt e{4, "a\r\nGB x", "GB "};
  g_errreport.ErrorDetail = " (GB) <line 4 : s.txt>";
  EXPECT_EQ(shown(errboxbody(true, "s.txt", e)),
            "ファイル s.txt \r\n位置 4 行目\r\n読込み中にエラーが起こりました.\r\na\r\nGB x\r\n"
            "エラーポイント： \"GB \"\r\n (GB) <line 4 : s.txt>\r\n");
  // With an empty detail the body ends at the point line.
  g_errreport.ErrorDetail.clear();  // no detail: no line for it
  EXPECT_EQ(shown(errboxbody(true, "s.txt", e)),
            "ファイル s.txt \r\n位置 4 行目\r\n読込み中にエラーが起こりました.\r\na\r\nGB x\r\n"
            "エラーポイント： \"GB \"\r\n");

  EXPECT_EQ(shown(errboxhint(true)),
            "コマンドプロンプト上のメッセージで、\r\nエラーの位置を確認してください.");
  // With the console released, the Japanese hint changes as the English one does.
  consetreleased(true);
  EXPECT_EQ(shown(errboxhint(true)),
            "再度ドラッグ＆ドロップして起動して、\r\nエラーの位置を確認してください.");
  // The LumPrev build gives a third hint, which names the console version.
  buildsetkind(BuildKind::LumPrev);
  EXPECT_EQ(shown(errboxhint(true)),
            "コンソール付版 (clumview) へ同様にドラッグ＆ドロップして\r\n"
            "エラーの位置を確認してください.");
}

// With a console, the Lumivane build points to the command prompt. Once the console is released,
// Lumivane and CLumView ask for another drop. LumView and LumPrev, even with the console released,
// point to the output version, and their Japanese hint names clumview.
TEST_F(ErrorReportTest, HintsByBuildAndConsole) {
  EXPECT_EQ(errboxhint(false), "Check error position on the command prompt window.");
  consetreleased(true);  // the console was released: the hint asks to drop the script again
  EXPECT_EQ(errboxhint(false),
            "Check error position by Drag & Drop\r\nagain onto lumview (or lumprev).");
  buildsetkind(BuildKind::CLumView);
  EXPECT_EQ(errboxhint(false),
            "Check error position by Drag & Drop\r\nagain onto lumview (or lumprev).");
  for (BuildKind k : {BuildKind::LumView, BuildKind::LumPrev}) {
    buildsetkind(k);
    EXPECT_EQ(errboxhint(false),
              "Check error position by Drag & Drop\r\nonto BMP output version (lumivane).");
    EXPECT_NE(errboxhint(true).find("(clumview)"), std::string::npos);
  }
}

// main.txt is read past "IS sub.txt\n" (11 bytes), then sub.txt is pushed. Offsets now count
// inside sub.txt: 9 bytes of "BC 1,2,3\n" plus "GB 5," make 14, and the statement starts at 9. The
// terminal box shows line ends as "\n", names the included file, and exits 2 for code 1.
TEST_F(ErrorReportTest, CommandErrorInIncludedFileExitsTwoWithFileLineAndExcerpt) {
  std::string sub = dir.write("sub.txt", "BC 1,2,3\nGB 5,x\nEND\n");
  std::string main = dir.write("main.txt", "IS sub.txt\nZZ\n");
  EXPECT_EXIT(
      {
        readto(main, 0, 11);
        ASSERT_EQ(scrpushfile(sub.c_str()), 0);
        while (scrgetoffset() < 14) scrgetc();  // "BC 1,2,3\nGB 5," consumed
        g_errreport.CmdStartOffset = 9;
        setletters("GB");
        errcmd(1);
      },
      testing::ExitedWithCode(2),
      "\\[Lumivane : Error\\]\n"
      "Error happened reading on line 2\nin file .*sub\\.txt\\.\nBC 1,2,3\nGB 5,x\nEND\n"
      "Error point: \"GB 5,\"\n \\(GB\\) <line 2 : sub\\.txt>\n"
      "Check error position on the command prompt window\\.");
}

TEST_F(ErrorReportTest, ErrorAtTheEndOfTheScriptNamesItsLastLine) {
  // A block still open when the main file has ended: the report names the script's last line,
  // not the empty one after its last line end (line 3 of a 2-line script).
  std::string path = dir.write("s.txt", "BC 1\n{ SZ 2\n");
  EXPECT_EXIT(
      {
        readto(path, 12, 12);
        ASSERT_EQ(scrpopfile(), -1);
        setletters("}");
        errcmd(1);
      },
      testing::ExitedWithCode(2), "Error happened reading on line 2\nin file .*s\\.txt\\.");
}

// In the child, stdout goes to a file the parent reads after the exit. The empty pattern accepts
// any stderr.
TEST_F(ErrorReportTest, ConsoleShowsLettersAndPosition) {
  std::string path = dir.write("s.txt", "$5+3\n");
  // An assignment's operator joins its letters; the position follows.
  ScratchDir d2;
  std::string out = d2.file("out.txt");
  EXPECT_EXIT(
      {
        std::freopen(out.c_str(), "w", stdout);
        readto(path, 0, 2);
        setletters("$5");
        errcmd(1);
      },
      testing::ExitedWithCode(2), "");
  EXPECT_EQ(d2.read("out.txt"), " ($5+) <line 1 : s.txt>\n\n");
}

// Letters below 32 are printed in hex with an 'h': 1 as "01h" and the end marker -1 as its whole
// value "FFFFFFFFh". Each case writes its own script and output file.
TEST_F(ErrorReportTest, UnknownCommandShowsLettersBelow32InHex) {
  struct Case {
    const char* name;
    const char* script;
    int32_t letters[4];
    const char* printed;
  };
  const Case cases[] = {
      {"control character", "\x01Q\n", {1, 'Q', 32, 32},
       "\nSyntax: Unexpected command or string : 01h Q   <line 1 : s.txt>\n\n"},
      // A command cut off by the end of the file: the letter after it is the end marker -1,
      // printed as its whole value like any other below 32.
      {"end of file", "W", {'W', -1, 32, 32},
       "\nSyntax: Unexpected command or string : WFFFFFFFFh    <line 1 : s.txt>\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("s.txt", c.script);
    ScratchDir d2;
    std::string out = d2.file("out.txt");
    EXPECT_EXIT(
        {
          std::freopen(out.c_str(), "w", stdout);
          readto(path, 0, 1);
          for (int i = 0; i < 4; ++i) g_errreport.CmdLetters[i] = c.letters[i];
          errunknowncmd();
        },
        testing::ExitedWithCode(2), "Syntax: Unexpected command or string : ");
    EXPECT_EQ(d2.read("out.txt"), c.printed);
  }
}

// Code -1 maps to exit status 3. Code 0 exits 0 with nothing on stderr.
TEST_F(ErrorReportTest, NegativeCodeExitsThreeAndZeroEndsQuietly) {
  std::string path = dir.write("s.txt", "GB\n");
  EXPECT_EXIT(
      {
        readto(path, 0, 2);
        setletters("GB");
        errcmd(-1);
      },
      testing::ExitedWithCode(3), "Error happened reading on line 1");
  EXPECT_EXIT(errexitbox(0), testing::ExitedWithCode(0), "^$");
}

// With NoErrorBox set to -1, no box is shown; only the "lumivane: " reason line reaches stderr.
TEST_F(ErrorReportTest, NoErrorBoxExitsWithoutTheBox) {
  std::string path = dir.write("s.txt", "GB\n");
  EXPECT_EXIT(
      {
        g_errreport.NoErrorBox = -1;
        readto(path, 0, 2);
        setletters("GB");
        errcmd(1);
      },
      // No box: only the reason reaches stderr.
      testing::ExitedWithCode(2), "lumivane: .*GB. <line 1 : s.txt>\n$");
  // Here the last console text is only line ends, so there is no reason to print. The fatal box
  // exits with its own code 1, not the 2 that errcmd gives for 1.
  EXPECT_EXIT(
      {
        g_errreport.NoErrorBox = -1;
        conprintf("\n\n");  // nothing printed before: no reason to repeat
        errfatalbox(1, "ja", "Unspported image file format");
      },
      testing::ExitedWithCode(1), "^$");
}

TEST_F(ErrorReportTest, FatalBoxKeepsItsCodeAndShowsTheCallersText) {
  // The third argument is the text this test expects under the header, and the exit status stays
  // 1.
  EXPECT_EXIT(errfatalbox(1, "ja", "Unspported image file format:\r\n x.q "),
              testing::ExitedWithCode(1), "\\[Lumivane : Error\\]\nUnspported image file format");
}

// Code 0 exits 0 at once, with stderr empty.
TEST_F(ErrorReportTest, FatalBoxWithCodeZeroNeverWaitsWithoutAConsole) {
  // The test's stdin is no terminal: there is no key to wait for, so the process ends at once.
  EXPECT_EXIT(errfatalbox(0, "ja", "en"), testing::ExitedWithCode(0), "^$");
}

// If the window cannot be made, the child exits 9, which no check expects. The atexit handler runs
// after the box text, so "window state 0" shows the window was gone by exit; "(.|\n)*" lets the
// match cross the lines between.
TEST_F(ErrorReportTest, OpenWindowIsTakenDownBeforeTheBox) {
  EXPECT_EXIT(
      {
        hostsetmemory(true);  // a window on in-memory pages, no display needed
        if (wincreate(64, 48, 1, "t", 0) != 0) std::exit(9);
        // Reports at exit whether the window was still there.
        std::atexit([] { std::fprintf(stderr, "window state %d", wingetstate()); });
        g_errreport.RuntimeErrorKind = kErrKindOutput;
        errexitbox(1);
      },
      testing::ExitedWithCode(2), "Image outputting error(.|\n)*window state 0");
}

// With no script, the startup phase text alone is the box body, and code 1 exits 2.
TEST_F(ErrorReportTest, PhaseErrorWithoutScriptShowsThePhase) {
  EXPECT_EXIT(
      {
        g_errreport.RuntimeErrorKind = kErrKindStartup;
        errexitbox(1);
      },
      testing::ExitedWithCode(2), "Lumivane initialization failure");
}

}  // namespace
