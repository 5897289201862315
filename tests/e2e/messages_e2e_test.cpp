// What the user reads when something goes wrong: each message says what happened, and nothing
// that did not (no memory failure after a refused size, no window in a batch run, no busy MIDI
// device where there is none, no dropped image that was never dropped).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

RunResult run(const ScratchDir& dir, const std::string& program, const std::vector<std::string>& args,
              std::vector<std::string> env = {}) {
  env.push_back("SDL_VIDEODRIVER=offscreen");
  env.push_back("SDL_AUDIODRIVER=dummy");
  env.push_back("LC_ALL=C");
  return e2erun(e2eprogram(program), args, {.cwd = dir.path(), .env = std::move(env), .timeoutseconds = 60});
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MessagesE2E, ARefusedSizeIsNotAlsoAMemoryFailure) {
  struct Case {
    const char* script;
    const char* says;
  };
  const Case cases[] = {
      {"S -5,100\nOFN \"o.png\"\nBS\n", "Cannot save a picture of -4 x 100 pixels\n"},
      {"S -5,100\nOFN \"o.gif\"\nBS\n", "Cannot save a picture of -4 x 100 pixels\n"},
      {"S 40000,40000\nOFN \"o.psd\"\nBS\n", "A picture saved through planes of 40000 x 40000 pixels is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    const RunResult r = run(dir, "lumivane", {"s.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_TRUE(has(r.out, c.says)) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "emory allocation failed")) << r.out << r.err;
  }
}

TEST(MessagesE2E, ABatchRunWithoutADisplaySpeaksOfNoWindow) {
  for (const char* script : {"S 20000,14000\n", "S -5,100\n"}) {
    SCOPED_TRACE(script);
    ScratchDir dir;
    dir.write("s.txt", script);
    const RunResult r = run(dir, "lumivane", {"s.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out + r.err, "window of")) << r.out << r.err;
  }
}

TEST(MessagesE2E, AMissingMidiDeviceIsNotCalledBusy) {
  struct Case {
    const char* device;
    const char* says;
  };
  const Case cases[] = {
      // No sequencer on the machine, or no port of that number.
      {"LUMIVANE_MIDI_OUT=alsa:200:0", "MIDI Mapper Out Open Error.\nNo MIDI output device ("},
      {"LUMIVANE_MIDI_OUT=record:/nonexistent-folder/rec.txt",
       "MIDI Mapper Out Open Error.\nThe MIDI output device cannot be opened "
       "(/nonexistent-folder/rec.txt cannot be made: No such file or directory).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ScratchDir dir;
    // A song of one empty track: the cue asks for the MIDI output.
    dir.write("song.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xFF\x2F\0", 26));
    dir.write("s.txt", "S 8,4\nTPM \"song.mid\"\n");
    const RunResult r = run(dir, "lumivane", {"s.txt"}, {c.device});
    ASSERT_FALSE(r.timedout);
    EXPECT_TRUE(has(r.out, c.says)) << r.out;
    EXPECT_FALSE(has(r.out, "Already Used")) << r.out;
  }
}

TEST(MessagesE2E, AnUnreadableImageArgumentSaysWhyAndMentionsNoDrop) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"bad.png", "not a picture", "Cannot read the image bad.png: it is no image of a kind this program reads.\n"},
      {"short.bmp", "BM", "Cannot read the image short.bmp: the file is damaged or of a form not supported ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("s.txt", "S 8,4\n");
    dir.write(c.name, c.bytes);
    const RunResult r = run(dir, "lumivane", {"s.txt", c.name});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(has(r.out, c.says)) << r.out;
    EXPECT_FALSE(has(r.out, "ErrCode=")) << r.out;
    // The box names the phase and carries the reason.
    EXPECT_TRUE(has(r.err, "[Lumivane : Error]\nRuntime Error:\nReading input image.\n" + std::string(c.says))) << r.err;
    EXPECT_FALSE(has(r.err, "dropped")) << r.err;
  }
}

// A picture a script loads into a slot and cannot read: stderr names the file and says why,
// besides the loader's own line, which stays as it was.
TEST(MessagesE2E, ASlotLoadThatFailsNamesTheFileAndWhyOnStderr) {
  ScratchDir dir;
  dir.write("make.txt",
            "MCP 1 40,30 40,60,200 255\nMIS 1 \"ok.png\"\nMIS 1 \"ok.jpg\"\nMIS 1 \"ok.bmp\"\n"
            "MIS 1 \"ok.psd\"\nMIS 1 \"m.avi;FR0\"\nVQ\n");
  ASSERT_EQ(run(dir, "lumivane", {"make.txt"}).exitcode, 0);
  auto half = [&](const char* from, const char* to) {
    const std::string bytes = dir.read(from);
    dir.write(to, bytes.substr(0, bytes.size() / 2));
  };
  half("ok.png", "cut.png");
  half("ok.jpg", "cut.jpg");
  half("ok.psd", "cut.psd");
  // The movie's frames said to be MJPEG, the bitmap's pixels JPEG (compression 4).
  std::string movie = dir.read("m.avi");
  const size_t strf = movie.find("strf");
  ASSERT_NE(strf, std::string::npos);
  movie.replace(strf + 8 + 16, 4, "MJPG");
  dir.write("mj.avi", movie);
  std::string bmp = dir.read("ok.bmp");
  bmp[30] = 4;
  dir.write("jpeg.bmp", bmp);
  // A PNG header of 70000 x 70000 pixels.
  dir.write("huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\1\x11\x70\0\1\x11\x70\x08\x02\0\0\0", 29) +
                            std::string(4, '\0'));
  dir.write("text.png", "not a picture");
  // Files too short to hold the tags their first bytes promise.
  dir.write("short.png", "\x89PNG\r\n");
  dir.write("short.avi", "R LIST");
  std::filesystem::create_directory(dir.file("folder.png"));
  struct Case {
    const char* name;
    int exitcode;
    const char* why;
    const char* kept;  // the loader's own line, still on stderr
  };
  const Case cases[] = {
      {"mj.avi", 2, "the compression of its frames (MJPG) is not supported",
       "Loading AVI frame image ... (compression type 47504A4D)"},
      {"jpeg.bmp", 2, "its compression is not supported", "(compression type 0004)"},
      {"cut.png", 2, "the file is damaged", "Unsupported image file : cut.png"},
      {"cut.psd", 2, "the file is damaged", "(FA) <line 1 : s.txt>"},
      {"huge.png", 2, "its picture of 70000 x 70000 pixels is too large",
       "Unsupported image file : huge.png"},
      {"text.png", 1, "it is no image of a kind this program reads",
       "Unspported image file format: text.png"},
      {"cut.jpg", 1, "the JPEG data is damaged or of a form not supported", "Premature end of JPEG file"},
      {"short.png", 2, "the file is damaged", "Unsupported image file : short.png"},
      {"short.avi", 1, "the file is damaged: it is no RIFF file", "Unspported image file format: short.avi"},
      {"gone.png", 2, "it does not exist", "Cannot find image file (2) : gone.png"},
      {"folder.png", 2, "it cannot be opened (Is a directory)", "Cannot find image file (2) : folder.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("s.txt", std::string("FA 1 \"") + c.name + "\"\n");
    const RunResult r = run(dir, "lumivane", {"s.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_TRUE(has(r.err, std::string("Cannot read the image ") + c.name + ": " + c.why)) << r.err;
    EXPECT_TRUE(has(r.err, c.kept)) << r.err;
  }
  // A relative name found neither beside the script nor in the output folder.
  dir.write("sd/s.txt", "FA 2 \"none.png\"\n");
  dir.write("od/in.png", dir.read("ok.png"));
  const RunResult r = run(dir, "lumivane", {"sd/s.txt", "od/in.png"});
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "Cannot find image file (1) : none.png")) << r.err;
  EXPECT_TRUE(has(r.err, "none.png: it does not exist")) << r.err;
}

// A JPEG cut short inside its picture data still loads (the library fills the rows it lacks),
// loaded by a script or given as the input image; the library's warning names the file it is
// about, in the program's form, on stderr.
TEST(MessagesE2E, AJpegCutShortLoadsAndItsWarningNamesTheFile) {
  ScratchDir dir;
  dir.write("make.txt", "S 320,240\nBC 200,$x*4,$y*6\nOFN \"ok.jpg\"\nBS\n");
  ASSERT_EQ(run(dir, "lumivane", {"make.txt"}).exitcode, 0);
  const std::string whole = dir.read("ok.jpg");
  ASSERT_GT(whole.size(), 1000u);
  // The headers and the upper rows stay; the end of the scan and the end marker are gone.
  dir.write("cut.jpg", whole.substr(0, whole.size() * 3 / 4));
  const std::string said = "Warning reading the image cut.jpg: Premature end of JPEG file\n";
  const struct {
    const char* what;
    std::string script;
    std::vector<std::string> args;
  } cases[] = {
      {"loaded by the script", "FA 1 \"cut.jpg\"\nMIS 1 \"back.png\"\nVQ\n", {"s.txt"}},
      {"the input image", "MIS 0 \"back.png\"\nVQ\n", {"s.txt", "cut.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("s.txt", c.script);
    std::filesystem::remove(dir.file("back.png"));
    const RunResult r = run(dir, "lumivane", c.args);
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, said)) << r.err;
    // On the console it starts a line of its own, not after the loader's progress text.
    EXPECT_TRUE(has(r.out, "\n" + said)) << r.out;
    EXPECT_TRUE(dir.exists("back.png")) << "the picture loaded";
  }
}

// On a terminal (stdout and stderr one file) a JPEG the library cannot read is still named: the
// library's own message names no file, and the program's line that does is shown once.
TEST(MessagesE2E, AnUnreadableJpegIsNamedOnATerminal) {
  constexpr const char* kScript = "/usr/bin/script";
  if (access(kScript, X_OK) != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  ScratchDir dir;
  dir.write("make.txt", "S 320,240\nBC 200,$x*4,$y*6\nOFN \"ok.jpg\"\nBS\n");
  ASSERT_EQ(run(dir, "lumivane", {"make.txt"}).exitcode, 0);
  // The frame header stays, the scan's header is gone: the library gives up.
  dir.write("bad.jpg", dir.read("ok.jpg").substr(0, 200));
  dir.write("s.txt", "FA 1 \"bad.jpg\"\nVQ\n");
  const RunResult r = e2erun(kScript, {"-qec", "'" + e2eprogram("lumivane") + "' s.txt", "/dev/null"},
                             {.cwd = dir.path(), .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"}});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 1) << r.out;
  const std::string said = "Cannot read the image bad.jpg: the JPEG data is damaged";
  const size_t at = r.out.find(said);
  EXPECT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(said, at + 1), std::string::npos) << "once\n" << r.out;
}

TEST(MessagesE2E, TextOutputThatCannotBeWrittenGivesTheSystemsReason) {
  struct Case {
    const char* target;
    const char* reason;
  };
  const Case cases[] = {
      {"afile/log.txt", "Not a directory"},  // the "folder" is a file
      {"nofolder/log.txt", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ScratchDir dir;
    dir.write("afile", "x");
    dir.write("s.txt", std::string("OTN \"") + c.target + "\"\n");
    const RunResult r = run(dir, "lumivane", {"s.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2);
    const std::string shown = c.target;  // as the script wrote it, with its '/'
    // The defined text first, the reason after it: in the question and on the console.
    EXPECT_TRUE(has(r.err, "[Access Failed]\nCannot find folder path:\n" + shown + "\n(" + c.reason + ")\n")) << r.err;
    EXPECT_TRUE(has(r.out, "Folder path access failed: " + shown + ". (" + c.reason + ") (OTN) <line 1 : s.txt>"))
        << r.out;
  }
}

TEST(MessagesE2E, TheErrorBoxOfEveryBuildCarriesTheReasonAndNamesTheLinuxPrograms) {
  struct Case {
    const char* program;
    const char* hint;
  };
  const Case cases[] = {
      {"lumivane", "Check error position on the command prompt window."},
      // The windowed builds print nothing: the box is the only place the reason shows.
      {"lumview", "Check error position by Drag & Drop\nonto BMP output version (lumivane)."},
      {"lumprev", "Check error position by Drag & Drop\nonto BMP output version (lumivane)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    dir.write("s.txt", "BC 1,2,3\r\n12\r\n");
    const RunResult r = run(dir, c.program, {"s.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(has(r.err, "Error point: \"1\"\n (1) <line 2 : s.txt>\nUnexpected number description.\n" +
                               std::string(c.hint)))
        << r.err;
    EXPECT_FALSE(has(r.err, ".exe")) << r.err;
  }
}

}  // namespace
