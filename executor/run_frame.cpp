// Executor run frame: one script run, its run-start resets, statement loop and end of script.
#include "executor/run_frame.h"

RunFrame g_runframe;
