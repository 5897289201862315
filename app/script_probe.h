// Script probe: the quiet open of a script the program looks for rather than one it was given.
#pragma once

// Opens a script the program looks for (a default script, a substitute, the settings file)
// quietly, to see that it is there and can run: scropenquiet's result. One that is there but
// ran out of memory on the way (said) ends the program, as that script itself would: going on
// without it, or with the next candidate, is not the run asked for.
int probeopen(const char* path);
