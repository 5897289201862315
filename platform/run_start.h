// The two moments at which a script run puts module state back. Each module that a run starts
// over has its own run-start reset; the run frame calls them at these two points.
#pragma once

enum class RunStartPart {
  BeforeScript,  // before anything is opened: a missing script ends the run after this part
  AfterScript,   // the script was found; the settings file is read after this part
};
