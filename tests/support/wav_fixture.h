// Test support: small sound files made by the tests themselves.
#pragma once

#include <string>

// The bytes of a mono 16-bit PCM WAV file of `ms` milliseconds at `rate` Hz holding a tone
// whose peaks reach about 12,000.
std::string testwavbytes(int ms, int rate = 22050);

enum class WavCoding { Float, ExtensibleFloat, MuLaw };
// The same tone as testwavbytes, mono, coded as 32-bit IEEE float (plain or in the extensible
// form) or as 8-bit mu-law.
std::string testwavcoded(WavCoding coding, int ms, int rate = 22050);
