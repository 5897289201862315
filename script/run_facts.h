// Run facts: what the language reads of the run in progress; the commands fill them.
//
// The run frame of the commands holds everything else a run asks of the driver; these few
// facts are the language's own view of the run (the built-ins and escapes read them, the pixel
// built-ins mark the image as read), so they live on the language's side of the layers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/run_start.h"

struct RunFacts {
  int32_t TitleFormat = 0;       // VM: title and renderer bits ($m reads them)
  uint8_t FullScreenReq = 0;     // NF
  uint8_t ScriptReadsImage = 0;  // the script reads the input image's pixels
  float AviFps = 4.0f;           // FPS (kept across runs; $fps reads it)
  std::string TextOutName;       // OTN: the script's text output; main empties it per argument
};

extern RunFacts g_runfacts;
// Puts the facts back as the program starts with them.
void runfactsreset();
// What a run starts from: the title format and the image-read mark before the script is
// looked for, the full-screen request after it (the settings file may ask for it again).
void factsrunstart(RunStartPart part);

// ---- What the commands and the driver tell the language ----
void factssettitleformat(int32_t bits);  // VM
void factsrequestfullscreen();           // NF
void factssetfps(float fps);             // FPS
// The script reads the input image's pixels (true), or main need not give them (false: slot 0
// holds the input image already).
void factssetimageread(bool reads);
// The script's text output (OTN, OTAN); main empties it per argument.
void factssettextout(const std::string& name);
