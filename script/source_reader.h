// Script source reader: every script character, through a stack of include files and repeat blocks.
//
// One character of lookahead per file; lines and consumed characters are counted for the error
// report. A repeat block is replayed by moving the file position back and reading the same text
// again: nothing is tokenised or cached. Files may carry a 128-byte MacBinary header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int kIncludeFrames = 16;  // the main file and 15 levels of include files
constexpr int kLoopFrames = 31;     // open repeat blocks
// A plain file's text never ends by its data end; also caps the consumed count, so that a
// script of 2 GB or more ends there instead of wrapping the 32-bit count.
constexpr int32_t kNoDataEnd = INT32_MAX;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// The text of a source that is not a plain file (a named pipe, /dev/stdin fed by a pipe), read
// whole at its first open; every later open of the same file reads this text (see scrfopen).
struct HeldSource {
  uint64_t Device = 0;  // the file's identity, as stat gives it without opening it
  uint64_t Inode = 0;
  std::string Text;
};
// A held source lives in memory: beyond this it is refused rather than read on.
constexpr size_t kHeldSourceMax = size_t{16} << 20;

// The Shift-JIS text of a UTF-8 source (see scrfopen), made once and shared by every frame that
// reads the same unchanged file while one of them is open: a script that includes itself 14
// deep holds one copy, not 14. The text lies outside the heap in a file without a name
// (tempanonymous), in Text only where no such file can be made.
struct ConvertedSource {
  // The file it was made from, as fstat gives it: another file, or this one changed, has
  // another identity or version.
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  int Fd = -1;       // the text's anonymous file; -1 when it is in Text
  std::string Text;
  int64_t Length = 0;  // bytes of text
  ConvertedSource() = default;
  ConvertedSource(const ConvertedSource&) = delete;
  ConvertedSource& operator=(const ConvertedSource&) = delete;
  ~ConvertedSource();
};

struct SourceReader {
  // One include frame per level, kept as parallel tables.
  std::unique_ptr<FILE, FileCloser> FrameFile[kIncludeFrames];
  int32_t FrameLast[kIncludeFrames] = {};       // the last character scrgetc consumed
  int32_t FrameLookahead[kIncludeFrames] = {};  // the next character; -1 at the end
  int32_t FrameConsumed[kIncludeFrames] = {};   // characters consumed, a MacBinary header included
  int32_t FrameLine[kIncludeFrames] = {};       // line ends consumed (0 on the first line)
  uint8_t FrameOpen[kIncludeFrames] = {};       // 255 while the file is open
  std::string FramePath[kIncludeFrames];        // the path the file was opened with
  uint8_t FrameMacBinary[kIncludeFrames] = {};  // 255 when the file carries a MacBinary header
  int32_t FrameDataEnd[kIncludeFrames] = {};    // consumed count at which the text ends

  int32_t IncludeLevel = 0;  // current frame; -1 after the main file ended
  int32_t MaxIncludeLevel = 0;
  int32_t LoopDepth = 0;  // open repeat blocks
  int32_t MaxNestLevel = 0;
  int32_t LayerCount = 0;
  // The executor's current { } level. The executor writes it; the reader hands it to the
  // expression evaluator and receives it back as a repeat block's id.
  int32_t NestLevel = 0;
  // Directory of the file being read (ends with its separator, or empty): the include search
  // and the file-name escapes look here.
  std::string ScriptDir;

  // One repeat block per open loop, parallel tables.
  int32_t LoopId[kLoopFrames] = {};
  int32_t LoopIncludeLevel[kLoopFrames] = {};
  int32_t LoopPosition[kLoopFrames] = {};  // file offset of the block's first character
  int32_t LoopLine[kLoopFrames] = {};
  int32_t LoopConsumed[kLoopFrames] = {};
  int32_t LoopCount[kLoopFrames] = {};  // passes still to run, this one included
  uint8_t LoopEnds[kLoopFrames] = {};    // kLoopEndsAt or kLoopEndsLO: what closes the block

  bool AtExitRegistered = false;
  // Sources that could be read only once, kept for the whole process: a later argument, $c
  // value or rerun opens them again. Each on the heap, as open streams point into its text.
  std::vector<std::unique_ptr<HeldSource>> Held;
  // The converted texts now open, each kept alive by the streams that read it.
  std::vector<std::weak_ptr<ConvertedSource>> Converted;
};

extern SourceReader g_srcreader;
// Closes every source file and puts the reader back as the program starts with it; an exit
// handler registered before stays registered (tests start from here).
void srcreaderreset();

// ---- Characters ----
// Consumes and returns the lookahead (0..255) and reads the next one; -1 at the end of the
// input, where nothing is consumed.
int scrgetc();
// The lookahead, not consumed; -1 at the end.
int scrpeekc();
// Four characters through scrgetc as a big-endian 32-bit number; -1 in *ok when the input
// ended first.
int32_t scrgetbe32(int* ok);

// ---- Position and statistics ----
int32_t scrgetoffset();  // consumed count of the current file
// 1-based line number in the current file; once the main file ended, its last line (not the
// empty one after its last line end).
int32_t scrgetline();
const char* scrgetpath();  // path of the current file ("" when none)
int32_t scrgetinclevel();
int32_t scrgetnest();
// Follows the executor's { } level (the level the evaluator is handed and a repeat block's id).
void scrsetnest(int32_t level);
int32_t scrgetmaxinclevel();
int32_t scrgetmaxnest();
int scrupdatemaxnest(int32_t n);
int32_t scrgetlayercount();
int32_t scraddlayer();
// Include level 0 with an empty path (after the settings pre-scan).
int scrresetpath();
// Sets the directory where includes and the file-name escapes look (ends with its separator,
// or empty); an include or its end changes it again.
void scrsetdir(const std::string& dir);

// ---- Files ----
// A file that is not a plain file (a named pipe, /dev/stdin fed by a pipe, a terminal) can be
// read only once, while a run reads its script several times. Every open below reads such a
// file whole the first time (its open waits for a writer, as any reader's does) and from then
// on gives that text, never opening the file again; one that gives no text, more than
// kHeldSourceMax bytes or a read error is refused with the reason, said even by the quiet open.
// Memory that runs out while a source is opened (read whole, converted) refuses that source
// with "Cannot read NAME: Cannot allocate memory.", said even by the quiet open, and the open
// gives kScrNoMemory: the caller ends the program (exit code 2) rather than run without it.
constexpr int kScrNoMemory = -8;
// Opens the main file after closing everything: 0; -1 cannot open (message printed); -4, -5,
// -6 malformed MacBinary header; kScrNoMemory.
int scropen(const char* path);
// As scropen without the message; when the file cannot be opened nothing but the closing of
// the open files has happened.
int scropenquiet(const char* path);
// Opens an include file as the next level: 0; -1 cannot open (message printed, level kept);
// -4, -5, -6 malformed MacBinary header (the new level stays open); -7 the include stack is
// full (the executor refuses a 16th level before it gets here; this only guards the tables);
// kScrNoMemory (level kept).
// With `archives` and a plug-in loaded, a name whose file (its first ';' field) a plug-in
// accepts is an archived include (scrpusharchived); `directory` is where members go.
int scrpushfile(const char* path, bool archives = false, const char* directory = nullptr);
// Includes a member of an archive ("archive;member;...", each level extracted into directory):
// -3 no plug-in loaded, -2 a level cannot be extracted, else scrpushfile's result.
int scrpusharchived(const char* spec, const char* directory);
// Closes the current file and returns to the including one: 0; -1 the main file was the one
// closed (its name and position stay readable for an error report until scrcloseall); -2
// nothing was open.
int scrpopfile();
// Closes every open file from the current level down to 0; the level stays as it is.
void scrcloseall();
// Registers scrcloseall as an exit handler the first time (0); later does nothing (1).
int scrregatexit();

// ---- Repeat blocks ----
// What closes a block: RE blocks end at @ or Z, LI blocks at LO. Leaving a block early skips
// to its end, and the skipper must know which end to look for.
constexpr uint8_t kLoopEndsAt = 0;
constexpr uint8_t kLoopEndsLO = 1;
// Opens a block at the current lookahead: 0; -1 when 31 blocks are open, count <= 0 or no
// file is open.
int markrepeat(int32_t id, int32_t count, uint8_t ends = kLoopEndsAt);
// End of a pass: 0 (jumped back, or the block is finished); -1 no block open; -2 the innermost
// block has another id; -3 it belongs to another include level; -4 the file could not be
// moved back (the block is then closed).
int scrrepeatend(int32_t id);
// Leaves the innermost block: 0; -1, -2, -3 as scrrepeatend. The caller skips the rest.
int scrrepeatexit(int32_t id);
int32_t scrgetloopdepth();
int32_t scrgetloopcount();  // count of the innermost block; -1 when none is open
int32_t scrgetloopends();   // kLoopEndsAt or kLoopEndsLO of the innermost block; -1 when none
