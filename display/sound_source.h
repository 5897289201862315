// Sound sources: what the mixer is handed for a sound file that a script names.
#pragma once

#include <string>

#include "sound/mix_out.h"

// A WAV file (RIFF WAVE, also behind a MacBinary header) is read by our own scanner: the mixer
// gets only its samples behind a header made here (for a format other than plain PCM, with the
// file's fmt chunk), and a WAV file the scanner refuses is refused (the mixer then reports an
// unsupported WAV format). Any other kind is handed over as the file.
MixSource soundsource(const std::string& file);
