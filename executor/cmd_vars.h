// Assignments: the statements that begin with '$' write variables, the counter, parameters,
// generator states, sound flags and the pixel and reference cursors.
#pragma once

// The '$' was consumed and echoed: reads and carries out one assignment. 0, or the result the
// run ends with (-3 a slot out of range, a reader's negative result).
int cmdassign();

// After the "m" of "$m": takes "e", "ef" or "lst" and returns the flag's name ("me", "mef",
// "mlst"), or nullptr (nothing more taken) for anything else.
const char* takesoundflag();
// Stores trunc1 of a value as a byte into the named playback flag ("me" also marks the MIDI
// song as ended) and returns the value stored before the byte cut, for the echo.
long setsoundflag(const char* name, float w);
