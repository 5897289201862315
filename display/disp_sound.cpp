// Sound cues of the display lists.
#include "display/disp_sound.h"

#include <string>

#include "display/mci_play.h"
#include "display/sound_source.h"
#include "platform/console.h"
#include "sound/midi_out.h"
#include "sound/midi_seq.h"
#include "sound/mix_out.h"

namespace {

void mainplay(const DisplayEntry& e, bool loop) {
  // A failure is printed with the mixer's error text and is not returned.
  if (mixplaymain(soundsource(e.text), loop) != 0) conprintf("Cannot play sound file %s (%s).\n", e.text, mixerror());
}

// The stop form of mciplay: no file and no flags. Every non-MIDI stop or fade in dispsoundcue ends
// up here.
void mcistop() { mciplay(nullptr, 0, 0); }

void mcifile(const DisplayEntry& e, bool repeat) { mciplay(e.text, 0, repeat ? kMciRepeatFlag : 0); }

// The movie's window position comes from x1, y1 and its background from r, g, b; both are set
// before the file starts.
void movie(const DisplayEntry& e, bool repeat) {
  mcisetmoviepos(e.x1, e.y1);
  mcisetmoviebg(e.r, e.g, e.b);
  mcifile(e, repeat);
}

// Stop and fade cues of a MIDI song. A repeated song's stop cue only cancels the remaining
// repeats: the song plays on to its end.
void midicue(uint8_t kind, bool repeat) {
  if (kind == DISP_SOUNDFADE || kind == DISP_BGFADE) {
    midifadeout();
  } else if (repeat) {
    midisetrepeat(0);
  } else {
    midistopplay();
  }
}

}  // namespace

bool dispissoundcue(uint8_t kind) { return kind >= DISP_SOUNDPLAY && kind <= DISP_BGVOLUME; }

void dispsoundcue(const DisplayEntry& e) {
  const int32_t code = e.param;
  // Codes outside 0..7 are ignored. An odd code asks for repeat on the device below it: 3 is MIDI
  // with repeat, and 7 is a movie with repeat.
  if (code < 0 || code > DISP_DEV_MOVIE + 1) return;
  const bool repeat = (code & 1) != 0;
  const int32_t dev = code & ~1;
  const bool midi = dev == DISP_DEV_MIDI;
  switch (e.kind) {
    case DISP_SOUNDPLAY:
      if (midi) midiplay(e.text, 0, repeat ? kMidiPlayRepeat : 0);
      if (dev == DISP_DEV_WAV) mainplay(e, repeat);
      if (dev == DISP_DEV_MCI) mcifile(e, repeat);
      if (dev == DISP_DEV_MOVIE) movie(e, repeat);
      break;
    case DISP_BGPLAY:
      if (midi) midiplay(e.text, 0, repeat ? kMidiPlayRepeat : 0);
      // On the background channel, sound files go through the media player rather than the mixer.
      if (dev == DISP_DEV_WAV || dev == DISP_DEV_MCI) mcifile(e, repeat);
      if (dev == DISP_DEV_MOVIE) movie(e, repeat);
      break;
    case DISP_SOUNDSTOP:
    case DISP_SOUNDFADE:
      if (midi) midicue(e.kind, repeat);
      if (dev == DISP_DEV_WAV) mixstopmain();
      // For WAV, CD and movie devices a fade cue stops at once, exactly like a stop; only MIDI
      // fades.
      if (dev == DISP_DEV_MCI || dev == DISP_DEV_MOVIE) mcistop();
      break;
    case DISP_BGSTOP:
    case DISP_BGFADE:
      if (midi) midicue(e.kind, repeat);
      // Every non-MIDI stop or fade on the background channel stops the media player, whatever the
      // device.
      if (!midi) mcistop();
      break;
    case DISP_ENDKEY:
      if (midi) midisetendkey();
      // For any device other than MIDI, the end key goes to the media player.
      if (!midi) mcisetendkey();
      break;
    case DISP_SOUNDVOLUME:
    case DISP_BGVOLUME:
      if (midi) midisetvolume(e.size);  // volume cues act on MIDI only
      break;
    default:
      break;
  }
}
