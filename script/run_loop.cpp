// Run loop: the $c counter loop, the pass over the arguments, and one run of the script each.
#include "script/run_loop.h"

RunLoopState g_runloop;
