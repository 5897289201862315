// The longest string each command takes: a command that reads its string with length n keeps
// n - 1 bytes, and one byte more is refused with the command's own message before anything is
// looked up, drawn or recorded. A name to be written that does not fit after its escapes is
// refused too: cut, it would name another file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/e2e.h"

namespace {

TEST(StringLimitsE2e, LongestStringOfEachCommand) {
  const char* const kText = "\nText too long or nonterminated (>255).";
  const char* const kExpand = "(too long string or replacing error)";
  const char* const kFace = "\nFont name too long or nonterminated (>63).";
  const char* const kFile = "\nCannot get file name (len. over).";
  const char* const kSound = "\nCannot find sound file (";
  struct Case {
    const char* head;       // the command and what comes before its string
    size_t longest;         // the bytes it keeps
    const char* toolong;    // its refusal of one byte more
    const char* atlongest;  // what the longest string leads to ("" nothing in particular)
    bool onlyatlongest;     // one byte less does not lead to it
  };
  const Case cases[] = {
      // Texts: the '#' expansion (length 255) cannot hold the longest one either.
      {"GT ", 254, kText, kExpand, true},
      {"TT ", 254, kText, kExpand, true},
      {"GFI 1 ", 254, kText, kExpand, true},
      {"GFIVA 1 ", 254, kText, kExpand, true},
      {"CT ", 253, "\nTitle too long or nonterminated (>255).", "", false},
      {"GF ", 62, kFace, "", false},
      {"TF ", 62, kFace, "", false},
      // File names: the longest is looked for as a file.
      {"GFF ", 254, "\nCannot get font file name (len. over).", "\nCannot find font file (", false},
      {"GFFD ", 254, "\nCannot get font file name (len. over).", "\nCannot find font file (",
       false},
      {"TPS ", 254, kFile, kSound, false},
      {"TPBSR ", 254, kFile, kSound, false},
      {"AMS ", 254, kFile, kSound, false},
      {"RMS ", 254, kFile, kSound, false},
      {"IS ", 254, kFile, "\nCannot find include file (", false},
      {"IFE ", 254, kFile, "", false},
      {"IFF ", 254, kFile, "", false},
      {"ES ", 254, kFile, "\nCannot find script file (", false},
      {"ESP ", 254, kFile, "\nCannot find script file (", false},
      // ESP's parameter text, after a script that exists.
      {"ESP sub.txt ", 257, "\nCannot get script exec. parameter (len. over).", "", false},
  };
  ScratchDir dir;
  dir.write("sub.txt", "VQ\n");
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C"};
  auto run = [&](const Case& c, size_t n) {
    dir.write("s.txt", std::string("VQ\n") + c.head + "\"" + std::string(n, 'a') + "\"\n");
    return e2erun(e2eprogram("lumivane"), {"s.txt"}, o);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    RunResult r = run(c, c.longest);
    EXPECT_EQ(r.out.find(c.toolong), std::string::npos) << r.out;
    if (*c.atlongest) {
      EXPECT_NE(r.out.find(c.atlongest), std::string::npos) << r.out;
    }
    if (c.onlyatlongest) {
      r = run(c, c.longest - 1);
      EXPECT_EQ(r.out.find(c.atlongest), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(c.toolong), std::string::npos) << r.out;
    }
    r = run(c, c.longest + 1);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(c.toolong), std::string::npos) << r.out;
    if (*c.atlongest && !c.onlyatlongest) {
      EXPECT_EQ(r.out.find(c.atlongest), std::string::npos) << r.out;
    }
  }
}

// Each command that writes a file: the longest name is written as it stands; one byte more
// (here from an escape, so that the text itself is read whole) stops the script with exit 2
// and the command's message, and no file is written under a name cut from it.
TEST(StringLimitsE2e, LongestNameOfEachWriter) {
  struct Case {
    const char* before;  // statements before the command
    const char* head;    // the command and what comes before its name
    const char* after;   // statements after it
    const char* folder;  // a folder in front of the name ("" none)
    const char* ext;     // the name's extension
    size_t longest;      // the bytes the name may have after its escapes, folder included
    const char* toolong;
  };
  const char* const kFile = "\nCannot get file name (len. over).";
  const Case cases[] = {
      {"MCP 1 4,4 255,0,0 255\n", "MIS 1 ", "VQ\n", "", ".png", 253, kFile},
      {"S 4,4\n", "OFN ", "BS\n", "", ".png", 253, kFile},
      {"", "OTN ", "OT \"x\"\nVQ\n", "", ".txt", 253, kFile},
      {"S 4,4\n", "SUV 0,1 ", "", "", ".txt", 253, kFile},
      {"MCP 1 4,4 255,0,0 255\nMIS 1 \"src.jpg\"\n", "JPGFIR \"src.jpg\" 90 ", "VQ\n", "d/",
       ".jpg", 257, "\nCannot get dest JPG file name (len. over)."},
  };
  ScratchDir dir;
  dir.write("d/keep", "");
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C"};
  // Names of the folder's files (and of d's) that start with the letters the names are made of.
  auto written = [&]() {
    std::string found;
    for (const char* sub : {"", "d"}) {
      for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/" + sub)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("bbb", 0) == 0) found += n + " ";
      }
    }
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string folder = c.folder;
    const size_t letters = c.longest - folder.size() - 4;
    const std::string name = folder + std::string(letters, 'b') + c.ext;
    dir.write("s.txt", std::string(c.before) + c.head + "\"" + name + "\"\n" + c.after);
    RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"}, o);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.exists(name)) << r.out;
    if (std::string(c.ext) == ".png") {
      EXPECT_EQ(dir.read(name).substr(1, 3), "PNG");
    }
    std::filesystem::remove(dir.file(name));
    // "%$c" gives four digits: the name is one byte longer than the longest.
    const std::string over = folder + std::string(letters - 3, 'b') + "%$c" + c.ext;
    dir.write("s.txt", std::string(c.before) + c.head + "\"" + over + "\"\n" + c.after);
    r = e2erun(e2eprogram("lumivane"), {"s.txt"}, o);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(c.toolong), std::string::npos) << r.out;
    EXPECT_EQ(written(), "");
  }
}

// A name whose cut falls inside a double-byte character ends one byte short of the room: it
// does not fit either, and is refused like any other.
TEST(StringLimitsE2e, ANameCutInsideACharacterIsRefusedToo) {
  struct Case {
    const char* head;
    size_t letters;  // after six numbers of 40 digits: the character's first byte is the last
                     // byte of the room
  };
  const Case cases[] = {
      {"MCP 1 4,4 255,0,0 255\nMIS 1 \"", 13},
      {"S 4,4\nOFN \"", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ScratchDir dir;
    dir.write("s.txt", std::string(c.head) + "%d040%d040%d040%d040%d040%d040" +
                           std::string(c.letters, 'b') + "\x93\xFA.png\",1,1,1,1,1,1\nBS\n");
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"LC_ALL=C"};
    const RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"}, o);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot get file name (len. over)."), std::string::npos) << r.out;
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.path().filename() != "s.txt";
    EXPECT_EQ(files, 0u);
  }
}

// OT's text may grow to 514 bytes through its escapes; at 515 the expansion has no more room
// and says so, and what it produced is written (a line of the text output holds 513 bytes).
TEST(StringLimitsE2e, TextOutputExpandsTo514Bytes) {
  for (const size_t letters : {34u, 35u}) {
    SCOPED_TRACE(letters);
    ScratchDir dir;
    std::string numbers, values;
    for (int i = 0; i < 12; i++) {
      numbers += "#d040";
      values += ",1";
    }
    dir.write("s.txt", "OTN \"t.txt\"\nOT \"" + numbers + std::string(letters, 'a') + "\"" +
                           values + "\nVQ\n");
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"LC_ALL=C"};
    const RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"}, o);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    const bool full = letters == 35;
    EXPECT_EQ(r.out.find("(too long string or replacing error)") != std::string::npos, full) << r.out;
    EXPECT_EQ(dir.read("t.txt").substr(0, 40), std::string(39, '0') + "1");
  }
}

}  // namespace
