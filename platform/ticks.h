// Tick count and sleeping: the millisecond clock that waits, timers and random seeds use.
#pragma once

#include <cstdint>

// Milliseconds of a steady clock, wrapping at 2^32 like the Windows tick count: compare two
// readings by their unsigned difference, never by order.
uint32_t tickcount();

// Sleeps the given milliseconds (nothing for 0 or less); resumes after a signal until the time
// has passed.
void sleepms(int32_t ms);
