// Command-line splitter: blanks, quotes, Shift-JIS trail bytes and the limits.
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Split {
  std::vector<char> pool = std::vector<char>(ARG_POOL_SIZE, 'X');
  std::vector<char*> table = std::vector<char*>(ARG_TABLE_MAX + 1, nullptr);
  int32_t count = -1, length = -1;

  std::vector<std::string> run(std::string_view line) {
    EXPECT_EQ(argsplitcmdline(line, pool, table, count, length), 0);
    std::vector<std::string> args;
    for (int32_t k = 0; k < count; ++k) args.emplace_back(table[k]);
    return args;
  }
};

using Args = std::vector<std::string>;

TEST(CmdLine, SplitTable) {
  struct Case {
    std::string line;
    Args want;
  };
  const Case cases[] = {
      {"prog.exe", {"prog.exe"}},
      {"\"C:\\my dir\\prog.exe\"", {"C:\\my dir\\prog.exe"}},
      {"  \t prog a", {"prog", "a"}},            // blanks and tabs at the start are skipped
      {"prog ", {"prog"}},                        // one blank after the path: no argument
      {"prog  ", {"prog", "", ""}},               // two blanks: two empty arguments
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a  b", {"prog", "a", "", "b"}},
      {"prog a\tb", {"prog", "a\tb"}},            // a tab separates nothing later on
      {"prog x\"y z\"w", {"prog", "xy zw"}},      // quotes anywhere, always dropped
      {"prog \"\"", {"prog"}},                  // an empty first argument is dropped
      {"prog \"\" \"\"", {"prog", "", ""}},
      {"prog \"open", {"prog", "open"}},
      {"prog a \x82\x20x \x83\x22y", {"prog", "a", "\x82\x20x", "\x83\x22y"}},  // trail bytes
      {"prog a", {"prog", "a"}},
      {std::string("prog a\0b", 8), {"prog", "a"}},  // the line ends at a NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Split s;
    EXPECT_EQ(s.run(c.line), c.want);
    // The entry behind the last argument is an empty text behind its terminator, and the
    // length counts that terminator.
    ASSERT_NE(s.table[s.count], nullptr);
    EXPECT_EQ(*s.table[s.count], '\0');
    EXPECT_EQ(s.table[s.count], s.pool.data() + s.length);
    EXPECT_EQ(s.pool[s.length - 1], '\0');
  }
}

TEST(CmdLine, Limits) {
  {
    std::string line = "prog";
    for (int i = 0; i < 600; ++i) line += " a" + std::to_string(i);
    Split s;
    Args args = s.run(line);
    ASSERT_EQ(s.count, ARG_TABLE_MAX);
    EXPECT_EQ(args[1], "a0");
    EXPECT_EQ(args[510], "a509");
  }
  {
    // 70,000 bytes in one argument: the line is read up to its 65,534th byte, which is not
    // stored; the argument is still terminated.
    Split s;
    Args args = s.run("prog " + std::string(70000, 'z'));
    ASSERT_EQ(s.count, 2);
    EXPECT_EQ(args[1].size(), 65533u - 5u);
    EXPECT_LE(s.length, ARG_POOL_SIZE);
  }
  {
    // A blank after 65,275 bytes of arguments ends the split.
    std::string line = "prog";
    for (int i = 0; i < 65; ++i) line += " " + std::string(999, 'q');
    line += " " + std::string(300, 'r') + " tail";
    Split s;
    Args args = s.run(line);
    ASSERT_EQ(s.count, 67);
    EXPECT_EQ(args.back(), std::string(300, 'r'));
  }
  {
    // Small stores only hold less; nothing is written outside them.
    std::vector<char> pool(8, 'X');
    std::vector<char*> table(2, nullptr);
    int32_t count = 0, length = 0;
    EXPECT_EQ(argsplitcmdline("prog a b c", pool, table, count, length), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(table[0], "prog");
    EXPECT_LE(length, 8);
  }
}

TEST(CmdLine, JoinedArgumentsSplitBackToThemselves) {
  struct Case {
    std::vector<const char*> argv;
    int want;  // -1, or the argument that cannot be carried
    Args back;
  };
  const Case cases[] = {
      {{"/usr/bin/lumview", "a.txt", "b c.png"}, -1, {"/usr/bin/lumview", "a.txt", "b c.png"}},
      {{"/my dir/lumview", "\tx", "", "y"}, -1, {"/my dir/lumview", "\tx", "", "y"}},
      {{"p", "\xEF\xBD\xB1 x"}, -1, {"p", "\xB1 x"}},  // half-width kana, converted
      {{"p", "say\"hi\""}, 1, {}},
      {{"p", "ok", "bad\xFF"}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    std::string line = "junk";
    ASSERT_EQ(argjoincmdline(line, static_cast<int>(c.argv.size()), c.argv.data()), c.want);
    if (c.want >= 0) continue;
    Split s;
    EXPECT_EQ(s.run(line), c.back);
  }
}

}  // namespace
