// The movie step after a run: the output movie's frame rate is rewritten and its sound added,
// replaced or removed, as the script asked with AMS or RMS.
#pragma once

// Runs the movie step once per run (later calls of the same run do nothing) when the script
// asked for a sound change and the run's movie is an AVI. A failure prints its line and the
// run goes on; it counts as a failed save (savefailed), for the exit code.
void runmoviestep();
// A new run: its movie step has not run yet.
void runmoviereset();
