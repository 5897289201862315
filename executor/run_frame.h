// Executor run frame: one script run from its first character to its end, and what main gets.
//
// main fills the "given by main" fields before each run, calls screxecute, and reads the result
// fields afterwards. Every result field is set back at the start of each run (in the order the
// run start defines), so a run sees nothing of the previous run's requests. The output size,
// the block levels and the restart bits live in the shared run state (engine/run_state.h);
// the op list in engine/op_list.h; the facts the language reads (title format, full screen,
// image read, frame rate, text output name) in script/run_facts.h.
#pragma once

#include <cstdint>
#include <string>

#include "display/win_main.h"
#include "executor/run_state.h"
#include "formats/save_options.h"
#include "image/slot_load.h"
#include "platform/key_codes.h"
#include "script/run_facts.h"

constexpr int kKeyListMax = 128;  // keys KRE can add to one run's key list
constexpr int kValueBlock = 8;    // floats of the value block every op append takes

struct RunFrame {
  // ---- Given by main (kept across runs); the program's directory, the input image, the
  // output directory and the $0 preset are main's own (app/startup.h, app/run_loop.h) ----
  float DefaultScale = 640.0f;  // coordinate base of level 0 at run start
  int32_t PageCount = 1;        // window pages the run asks for (AF: 2)

  // ---- Results of the run, read by main ----
  int32_t InitialWaitSeconds = 0;  // IW: wait before the first window, then run again
  uint8_t KeyWaitOn = 0;           // KF: wait for a key after drawing
  int32_t KeyList[kKeyListMax] = {};  // KRE
  int32_t KeyListCount = 0;
  uint8_t QuitAfterRun = 0;        // VQ: leave the run loop right after this run
  float FrameWaitSeconds = 0.0f;   // CW
  int32_t WinCloseKey = 0;         // CW: -1, closing the window counts as ESC
  uint8_t RedrawOnClick = 0;       // CR
  uint8_t RedrawOnDrag = 0;        // DR
  uint8_t RedrawOnPress = 0;       // MPR
  uint8_t RedrawOnResize = 0;
  uint8_t RedrawOnSubprocEnd = 0;  // ESFR
  uint8_t ScriptWatchOn = 255;     // the script file is watched for changes
  uint8_t AutoSaveBmp = 0;         // BS: act as if B had been pressed
  uint8_t AutoSaveWindow = 0;      // SSS: act as if S had been pressed
  uint8_t NoRender = 0;            // NR
  uint8_t SinglePageReq = 0;       // CAF
  uint8_t ClearScreen = 0;
  uint8_t TitleSet = 0;   // CT: the title main shows
  std::string TitleText;  // at most 254 bytes
  uint8_t ScriptDrewWindow = 0;
  int32_t DebugMode = 0;           // DBG: -1, keep the console
  int32_t MovieOutSlot = -1;       // render into this slot instead of the window
  uint8_t WinRecreateReq = 0;
  uint8_t MidiUsed = 0;
  // Display list behaviour
  uint8_t DispNoRedraw = 0;     // NBT
  uint8_t DispPlayThrough = 0;  // NBP
  uint8_t DispNoKeyStop = 0;    // NS
  int8_t DrawTarget = 0;        // ND 0, BD -1, FD 1
  // Window requests, applied by main after the run
  int32_t CursorFormReq = 0, CursorFormBReq = 0;
  int32_t WinHScrollBy = 0, WinVScrollBy = 0;
  int32_t WinHScrollReqPos = 0, WinVScrollReqPos = 0;
  uint8_t WinHScrollReq = 0, WinVScrollReq = 0, WinHBarReq = 0, WinVBarReq = 0, WinFitReq = 0;
  // Movie sound request (AMS, RMS)
  uint8_t AviSoundReq = 0, AviSoundReplace = 0;
  std::string AviSoundFile;  // the WAV to mix in; empty: the movie's sound is removed
  // Output file of the run's saves (OFN, OFND)
  std::string OutName;
  uint8_t OutNameSet = 0;
  std::string OutExt;
  uint8_t OutExtSet = 0;
  uint8_t SaveDialogAlways = 0;
  // Variable dump after the run (SUV, SUVZ)
  uint8_t VarDumpReq = 0;
  uint8_t VarDumpAll = 0;
  int32_t VarDumpFrom = 0, VarDumpTo = 0;
  std::string VarDumpPath;
  // Output file settings: the alpha flag is the pixel engine's (g_pixeval.AlphaOutput), the BMP
  // alpha layout and resolution the BMP format's (g_bmpout), read there by every writer.
  // Render rectangle (RR)
  uint8_t RenderRectOn = 0;
  int32_t RenderRectLeft = 0, RenderRectTop = 0, RenderRectRight = 0, RenderRectBottom = 0;
  int32_t RoundAreaRadius = 0;  // AO
  // The script's text output (OTN, OTAN); main empties name and extension per argument.
  std::string TextOutExt;
  uint8_t TextOutNameSet = 0;
  uint8_t TextOutExtSet = 0;

  // ---- Run state shared by the command modules during one run ----
  int32_t CurrentSlot = 0;     // the slot named last by FA, MO or RI
  int32_t LastImageSlot = -1;  // the slot written last by a slot command
  float Values[kValueBlock] = {};  // the value block every op append takes its values from
  std::string ScriptPath;      // the script of this run (a restart opens it again)
  uint8_t InSettings = 0;      // 255 while the settings file is read
};

extern RunFrame g_runframe;
// Puts the state back as the program starts with it (tests start from here).
void runframereset();

// True when the run's key list (KRE) holds k; a listed 0 follows the zero rule.
bool inkeylist(int32_t k, KeyZero zero);
// Adds k to the run's key list (KRE, in the script or the settings pre-scan); false, with
// nothing added, when the list is full.
bool runaddkey(int32_t k);

// ---- What main sets between runs ----
// One page and a coordinate base of 640, as every run starts before the input image is known.
void runresetgiven();
// The coordinate base of level 0 at run start (main: the input image's width).
void runsetdefaultscale(float scale);
// The output file of the run's saves when the script named none (main derives it from the
// image's or the script's name).
void runsetoutname(const std::string& name);
// Empties the script's text output name and extension (main, before each argument).
void runcleartextout();

// Runs one script: 0 after a complete run; -1 when the script cannot be opened (at the start,
// or again at a restart) or memory ran out reading the settings file (said); -3 after a slot number out of range in a pixel or reference
// assignment; a reader's or skipper's negative result. Every other error ends the process
// through the error reporter and does not return.
int screxecute(const char* scriptpath);

// ---- For the command modules ----
// The block level the script is on; both the run state and the source reader (which hands it
// to the evaluator and takes it as a repeat block's id) follow it.
void runsetnest(int32_t level);
// The LevelSettings entry of the current block level.
LevelSetting& runlevel();
// Reads the script again from its first statement (the gamma restarts): G puts the run-start
// sizes and scales back, AG only the level-0 scale. 0, or -1 when the script cannot be opened.
int runrestart(bool ag);
// The start of a statement, the same in the script, the settings file and the settings
// pre-scan: reads on past line comments ('...' and #...), Ctrl-Z and the full-width space, and
// into the parent when an include file ends. Every character read is recorded as the statement's
// start and clears the letter tree. The character, or -1 at the end of the main file.
int runstmtstart();
// The characters between statements: CR, LF, space, ':', ';' and TAB.
bool runisseparator(int c);
// The comment forms that begin with '/': consumes "//..." to the line end or a block comment
// and returns 1; 0 (nothing consumed) when the '/' begins no comment.
int runskipslashcomment();
// A restart reads the script again, and its statements run a second time. The few that act
// outside the program (a sub-script started) record themselves here in the first pass, keyed by
// the statement's place in the source, so that the second pass can tell it was done already.
// True (and the record used up) when the statement at the current place did it before the
// restart; detail, when given, receives what the first pass recorded.
bool runeffectdone(const char* kind, std::string* detail = nullptr);
void runeffectrecord(const char* kind, const std::string& detail);

// One side of the output in whole pixels, as the window, the renderers and the saves take it:
// the size + 0.01 (in double precision), truncated; a NaN or a size beyond the int range is
// held to it rather than converted wildly.
int32_t runoutputsize(float size);
// The window the run asks for (output size, pages, full screen and the window requests), as
// the display takes it.
WinOpenRequest runwinrequest();
// Makes the window match the request (the display's winensureopen); a window made here marks
// the first window of the process as opened (one that could not be made does not). *wasclosed
// (when given) tells that no window was open, whether or not one could be made: 0.
int32_t runopenwindow(const WinOpenRequest& req, bool* wasclosed);
// The same with the run's own request.
int32_t runensurewindow();

// What the layers below the language take from the running script, read at the call: the
// version, $c and the movie rate for a save; the version and $c for a load.
SaveOptions runsaveoptions();
LoadRules runloadrules();
// A load of the run's input image, into slot 0 or into the filter's work planes alike: the
// script's rules, with a movie frame past the last standing for the last frame (the counter
// running past the movie's end).
LoadRules runinputrules();
