// Run facts: what the language reads of the run in progress.
#include "script/run_facts.h"

#include "platform/state_reset.h"

RunFacts g_runfacts;
LUMI_STATE_RESET("g_runfacts", runfactsreset);

void runfactsreset() { g_runfacts = RunFacts{}; }

// BeforeScript clears the title bits and the image-read mark, then returns. Every other part
// clears only the full-screen request. AviFps and TextOutName are never touched here, so the frame
// rate carries from one run to the next.
void factsrunstart(RunStartPart part) {
  if (part == RunStartPart::BeforeScript) {
    g_runfacts.TitleFormat = 0;
    g_runfacts.ScriptReadsImage = 0;
    return;
  }
  g_runfacts.FullScreenReq = 0;
}

void factssettitleformat(int32_t bits) { g_runfacts.TitleFormat = bits; }
void factsrequestfullscreen() { g_runfacts.FullScreenReq = 255; }
void factssetfps(float fps) { g_runfacts.AviFps = fps; }
void factssetimageread(bool reads) { g_runfacts.ScriptReadsImage = reads ? 255 : 0; }
void factssettextout(const std::string& name) { g_runfacts.TextOutName = name; }
