// Console print function: Shift-JIS to UTF-8 on a UTF-8 locale, released state, windowed builds.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/build_kind.h"

namespace {

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    consetreleased(false);
    consetcodeset(1);
  }
  void TearDown() override {
    buildsetkind(BuildKind::Lumivane);
    consetreleased(false);
    consetcodeset(0);
  }
  template <typename F>
  std::string capture(F&& f) {
    testing::internal::CaptureStdout();
    f();
    conflush();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(ConsoleTest, ConvertsShiftJisOnAUtf8Locale) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"abc\\n", "abc\\n"},                       // ASCII, the backslash included, unchanged
      {"\x82\xA0\x5C", "\xE3\x81\x82\\"},         // 0x5C stays a backslash on the console
      {"\xB1", "\xEF\xBD\xB1"},                   // half-width katakana
      {"\x82\xFA", "\xEF\xBF\xBD"},               // no code point: U+FFFD
      {"\x82\n", "\xEF\xBF\xBD\n"},               // a lead byte before a line end keeps the line end
      {"\xFD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture([&] { conprintf("%s", c.in.c_str()); }), c.want) << c.in;
  }
}

TEST_F(ConsoleTest, PairsALeadBytePrintedOnItsOwnWithTheNextPrint) {
  // Script echo prints one byte at a time.
  std::string out = capture([] {
    conprintf("%c", '\x82');
    conprintf("%c", '\xA0');
    conputs("\x83");
    conprintf("A");
  });
  EXPECT_EQ(out, "\xE3\x81\x82\xEF\xBF\xBD\nA");
}

TEST_F(ConsoleTest, BytesUnchangedWhenTheCodesetIsNotUtf8) {
  consetcodeset(0);
  EXPECT_EQ(capture([] { conprintf("%s%d", "\x82\xA0", 5); }), "\x82\xA0" "5");
}

TEST_F(ConsoleTest, LongTextsAreWhole) {
  std::string big(5000, 'x');
  big += "\x82\xA0";
  EXPECT_EQ(capture([&] { conprintf("<%s>", big.c_str()); }),
            "<" + std::string(5000, 'x') + "\xE3\x81\x82>");
}

TEST_F(ConsoleTest, ReleasedConsoleAndWindowedBuildsPrintNothing) {
  consetreleased(true);
  EXPECT_TRUE(conreleased());
  EXPECT_EQ(capture([] { conprintf("x"); conputs("y"); }), "");
  consetreleased(false);
  EXPECT_EQ(capture([] { conprintf("x"); }), "x");
  for (BuildKind k : {BuildKind::LumView, BuildKind::LumPrev}) {
    buildsetkind(k);
    EXPECT_EQ(capture([] { conprintf("x"); conputs("y"); }), "");
  }
  buildsetkind(BuildKind::CLumView);
  EXPECT_EQ(capture([] { conputs("y"); }), "y\n");
}

TEST_F(ConsoleTest, CodesetFollowsTheLocale) {
  struct Case {
    const char* lcall;
    bool utf8;
  };
  // C.UTF-8 is built into the C library; the last name is not installed and goes by its name.
  const Case cases[] = {{"C.UTF-8", true}, {"C", false}, {"POSIX", false}, {"xx_YY.UTF-8", true}};
  const char* old = std::getenv("LC_ALL");
  std::string saved = old ? old : "";
  for (const auto& c : cases) {
    setenv("LC_ALL", c.lcall, 1);
    coninit();
    EXPECT_EQ(conisutf8(), c.utf8) << c.lcall;
  }
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

TEST_F(ConsoleTest, ToTerminalFollowsTheCodeset) {
  EXPECT_EQ(contoterminal("a\x82\xA0\x82"), "a\xE3\x81\x82\xEF\xBF\xBD");
  consetcodeset(0);
  EXPECT_EQ(contoterminal("a\x82\xA0"), "a\x82\xA0");
}

}  // namespace

// While the input picture loads on a thread of its own, the console holds what is printed: the
// loading thread's text goes out first when the hold ends, whatever the order it was printed
// in, and the others' is handed back; the last line an error report repeats is the one printed
// before the hold until the held text really goes out.
TEST_F(ConsoleTest, HeldTextComesOutLoaderFirstAndOnlyWhenTheHoldEnds) {
  std::string during, run;
  const std::string out = capture([&] {
    conprintf("Loading image ... ");
    conholdbegin();
    conprintf("script line\n");
    std::thread loader([] {
      conholdloader();
      conprintf("(4,2) 24-bit ");
      conprintf("done.\n");
    });
    loader.join();
    conprintf("OK?\n");
    conflush();
    during = conlastline();
    run = conholdend();
  });
  EXPECT_EQ(out, "Loading image ... (4,2) 24-bit done.\n");
  EXPECT_EQ(during, "Loading image ... ");
  EXPECT_EQ(run, "script line\nOK?\n");
  EXPECT_EQ(conlastline(), "Loading image ... (4,2) 24-bit done.");
  EXPECT_EQ(capture([&] { conwrite(run); }), run);
  EXPECT_EQ(conlastline(), "OK?");
}
