// Run facts: what the language reads of the run in progress.
#include "script/run_facts.h"

#include "platform/state_reset.h"

RunFacts g_runfacts;
LUMI_STATE_RESET("g_runfacts", runfactsreset);

void runfactsreset() { g_runfacts = RunFacts{}; }
