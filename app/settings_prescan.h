// Settings pre-scan: the settings file read once at start-up for what must hold before the
// arguments are sorted (stream-BMP mode, plug-ins, the silent-error switch, some $ values).
#pragma once

// Seeds the random generators, then reads ExeDir + "vudodo.ini" when it exists: 0, or the
// non-zero result of a block skip that ran into the end of the file. Every other error ends the
// program with the failing line of the settings file.
int iniprescan();
