// Movie playback decoding through FFmpeg, whose libraries are opened when the first movie opens: the pictures of any movie file FFmpeg reads (AVI,
// WMV, MOV, MPEG...) as RGB frames with their times, and its sound as 16-bit stereo samples.
//
// One movie at a time. moviedecstart starts a decoder thread that reads ahead into a few
// frames and about two seconds of sound; the main thread takes the frame that is due
// (moviedectakeframe) and the sound feed pulls samples (moviedecpullsound, on the mixer's
// thread). The decoder thread is always joined (moviedecclose); the flags it shares are atomic
// and the queues are guarded by one mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Opens the movie (OS path) and reads its picture size: 0, -1 when it cannot be opened or has
// no picture stream, -2 when its codec cannot be opened (also when the decoder's libraries
// cannot be loaded: moviedecerror says why). Any movie open before is closed.
int moviedecopen(const char* ospath, int32_t* width, int32_t* height);
// Why the decoder's libraries could not be loaded (the loader's text); empty when they could or
// were not tried yet.
const char* moviedecerror();
// Other file names for the decoder's libraries (format, codec, scaler, resampler, utilities, in
// that order), before the first movie opens and only then: a test names one that does not exist.
void moviedecsetlibs(const std::vector<std::string>& sonames);
// The picture size of the open movie (0 x 0 when none is open).
void moviedecsize(int32_t* width, int32_t* height);
// True when the open movie has a sound stream.
bool moviedechassound();
// Starts decoding and the movie's clock; repeat plays it again from the start at its end.
// Sound comes out at `rate` Hz, stereo. 0, or -1 when no movie is open.
int moviedecstart(bool repeat, int32_t rate);
// When a new frame is due by the movie's clock: copies it (width x height x 3, R G B) and
// returns true.
bool moviedectakeframe(std::vector<uint8_t>& rgb);
// Fills `frames` stereo frames; silence where the decoder has not caught up. Returns `frames`,
// or fewer once the sound has ended.
int32_t moviedecpullsound(int16_t* out, int32_t frames);
// True once every frame was taken and the sound was used up (never while repeating).
bool moviedecended();
// Stops the decoder thread and closes the movie.
void moviedecclose();
