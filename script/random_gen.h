// Random generators of the $rnd functions: eleven 32-bit states and their step formulas.
#pragma once

#include <cstdint>

// States 0 to 9 belong to $rnd0 to $rnd9, state 10 to the plain $rnd.
constexpr int kRandomStates = 11;
constexpr int kRandomPlain = 10;

struct RandomGenState {
  // Unsigned 32-bit on purpose: every step wraps modulo 2^32 and shifts logically.
  uint32_t RandomState[kRandomStates] = {};
};

extern RandomGenState g_random;
// Puts the state back as the program starts with it (tests start from here).
void randomreset();

// Sets the state of generator n (0 to 9, the script's $rnd0 to $rnd9 assignments, or
// kRandomPlain); any other n changes nothing.
void rndsetstate(int n, uint32_t state);
// Gives every generator back the state it had when the states were copied (a restart runs the
// pass again with the generators as they were at its start).
void rndrestore(const uint32_t (&states)[kRandomStates]);

// Seeds all eleven states from a millisecond tick count (once per process, at start-up).
void rndseed(int32_t tick);

// Advances generator n (0 to 9, or kRandomPlain) and returns its value in [0, 1) with 16 bits
// of resolution. `tick` is the millisecond tick count; only $rnd0 to $rnd3 and the plain $rnd
// use it. Any other n returns 0 and changes nothing.
float rndnext(int n, uint32_t tick);
