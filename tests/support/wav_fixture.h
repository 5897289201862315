// Test support: small sound files made by the tests themselves.
#pragma once

#include <string>

// The bytes of a mono 16-bit PCM WAV file of `ms` milliseconds at `rate` Hz holding a tone
// whose peaks reach about 12,000.
std::string testwavbytes(int ms, int rate = 22050);
