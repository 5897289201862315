// GS-to-XG conversion: songs written for GS synthesizers rewritten on the fly for a synthesizer
// that only understands XG. The sequencer calls these only while its conversion mode is on
// (old scripts on an XG-only device); they send what replaces the song's message.
#pragma once

#include <cstdint>
#include <span>

// True when program p is one of the XG drum kits.
bool xgisdrumkit(int p);
// True when an XG voice exists for program p under bank (LSB) b.
bool xghasvoice(int p, int b);
// Reverb-send offsets of melodic and rhythm parts by program.
int xgreverboffset(int program, bool rhythm);

// A system-exclusive message of the song (data: the bytes after F0, F7 included).
void xgsysex(std::span<const uint8_t> data);
// A program change on channel c (the channel state already holds the program).
void xgprogram(int c, int p);
// A CC91 value on channel c, adjusted when the set-up has been sent.
int xgreverbsend(int c, int value);
// The velocity of a Note On or Note Off on a rhythm part.
int xgdrumvelocity(int c, int note, int velocity);
// Set-up sequence B: XG System On, reverb, variation and the drum channel.
void midisendxgsetup();
