// Run loop: the $c counter loop, the pass over the arguments, and one run of the script each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct RunLoopState {
  std::string InputImagePath;  // the image of the current run; empty when there is none
  std::string OutDir;          // directory of the output file and of extracted archive members
  int32_t ArgTailNumber = -1;  // $fa: the number ending the current argument's base name
  int32_t ArgHeadNumber = -1;  // $fh: the number it begins with
  // The four names the sorting pass leaves and each argument updates.
  std::string ScriptName;  // the script shown in the title
  std::string ImageName;   // the image shown in the title
  std::string ScriptPath;  // the file the executor runs
  std::string OutputName;  // the output name before the script's own choice
  std::string Title;
  uint8_t WinNotYetOpened = 255;  // until the first display window of the process
};

extern RunLoopState g_runloop;


// Loads the input image into slot 0 and takes the output size from it; an unsupported or
// unreadable image ends the process through the error reporter.
void runloadinput(const std::string& path);

// The counter loop with every argument pass; returns 0 (every error ends the process).
int runcounterloop();

// True when ext begins (letters compared without case) with an extension this program reads
// as an image itself: .BMP .GIF .AVI .PNG .JPG .JPE .JFI .PSD.
bool runbuiltinimageext(std::string_view ext);
