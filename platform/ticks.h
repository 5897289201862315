// Tick count and sleeping: the millisecond clock that waits, timers and random seeds use.
#pragma once

#include <cstdint>

// Milliseconds of a steady clock, wrapping at 2^32 like the Windows tick count: compare two
// readings by their unsigned difference, never by order.
uint32_t tickcount();

// The same steady clock in nanoseconds: tickcount() is this value's whole milliseconds, cut to
// 32 bits. For waits that must end within a fraction of a millisecond.
int64_t ticknanos();

// Sleeps the given milliseconds (nothing for 0 or less); resumes after a signal until the time
// has passed.
void sleepms(int32_t ms);

// Returns once ticknanos() has reached ns (at once for a time passed). It sleeps until spinns
// before ns and spins the rest: a sleeping thread may wake up a millisecond or more late, a
// spinning one sees the time come. Spinning costs a CPU, so spinns stays short.
void waituntilnanos(int64_t ns, int64_t spinns);
