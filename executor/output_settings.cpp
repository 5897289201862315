// Output settings that a script run sets and the image writers read.
#include "executor/output_settings.h"

OutputSettings g_output;
