// Assignments: the statements that begin with '$' write variables, the counter, parameters,
// generator states, sound flags and the pixel and reference cursors.
#pragma once

// The '$' was consumed and echoed: reads and carries out one assignment. 0, or the result the
// run ends with (-3 a slot out of range, a reader's negative result).
int cmdassign();
