// Sound output through SDL2_mixer: the main channel, the stream, and a raw sample feed.
//
// The main channel is one mixer channel kept for it (a new sound there replaces the old one);
// the stream is the mixer's music stream, which plays one file at a time; a feed takes the
// stream's place for sound that is decoded here (CD audio, movie sound). The device is opened
// on first use with a fixed format (44,100 Hz, signed 16-bit, stereo) that the feeds write.
//
// Everything is called from the main thread. The mixer's own thread runs the feeds; what it
// shares with the main thread is atomic. The end of the stream or of a feed is not a callback:
// the main thread asks for it (mixtakeended), so the notification runs where the rest of the
// program runs.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kMixRate = 44100;
constexpr int32_t kMixChannels = 2;
// The sample rates a sound may have: the mixer converts a whole sound to the device's rate at
// once, so a sound far below it grows out of all proportion (a short file at 1 Hz asks for
// gigabytes, and the mixer fails or the process aborts).
constexpr int64_t kMixMinRate = 1000;
constexpr int64_t kMixMaxRate = 768000;
// True for a rate within kMixMinRate..kMixMaxRate.
bool mixrateplayable(int64_t rate);

// Opens the audio device and the mixer when they are not open (the mixer's library is loaded
// then): 0, or -1 (no device, or no mixer library; the reason is in mixerror()).
int mixopen();
// Closes the mixer and the audio device (all playing stops).
void mixclose();
// The last failure's text from SDL or the mixer.
const char* mixerror();

// Where the mixer takes a sound from. A sound file comes from a script, so it is outside input:
// a WAV file that our own scanner read reaches the mixer only as its PCM samples behind a plain
// header made here (the mixer never parses the file's own chunks); a kind none of our readers
// can vouch for (MP3, OGG, FLAC...) is the file itself.
struct MixSource {
  std::string ospath;
  bool pcm = false;  // the samples below, not the whole file
  int64_t datapos = 0;
  int64_t datasize = 0;
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t rate = 0;
  // A WAV file that is not plain PCM: its fmt chunk's bytes, which the header made here carries
  // in place of the layout above (the mixer decodes the samples).
  std::string fmt;
};

// Main channel: plays the source once or looping; 0, -1 no device, -2 the file cannot be
// decoded. mixstopmain stops it.
int mixplaymain(const MixSource& src, bool loop);
void mixstopmain();
bool mixmainplaying();

// The stream: a source, once or looping; 0, -1 no device, -2 the file cannot be decoded.
int mixplaystream(const MixSource& src, bool loop);
// The 44-byte header of a plain PCM WAV file holding src's samples (the data bytes are cut to
// whole frames and to what the header can say); false when src cannot be described so, or its
// rate lies outside kMixMinRate..kMixMaxRate.
bool mixpcmheader(const MixSource& src, uint8_t (&head)[44], int64_t& databytes);
// The header of a WAV file holding src's fmt chunk and its data (cut to whole blocks and to what
// the header can say); false when the fmt chunk is too short to tell its block size, or its
// rate lies outside kMixMinRate..kMixMaxRate.
bool mixfmtheader(const MixSource& src, std::string& head, int64_t& databytes);

// A feed fills `frames` stereo frames of 16-bit samples at kMixRate and returns how many it
// gave; fewer than asked ends it. It runs on the mixer's thread.
using MixFeed = int32_t (*)(void* user, int16_t* out, int32_t frames);
// Plays the feed in place of the stream: 0, or -1 (no device).
int mixplayfeed(MixFeed feed, void* user);

// Stops the stream or the feed (no end is reported for it).
void mixstopstream();
// True while a stream or a feed plays.
bool mixstreamplaying();
// True once after the stream or the feed ended by itself (not stopped).
bool mixtakeended();

// Another file name for the mixer's library, before the first mixopen and only then: a test
// names one that does not exist.
void mixsetlib(const std::string& soname);
