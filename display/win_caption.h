// Captions of the display window with every character they hold.
#pragma once

#include <string>

struct SDL_Window;

// Sets the window's caption to the UTF-8 text. SDL's X11 caption code converts the text through
// the C library's locale, the plain "C" one in this program: a character it cannot hold there
// (the dashes U+2013 and U+2014 among them) loses the window its UTF-8 name, which keeps the old
// text or drops the character, while the legacy name gets the raw bytes as Latin-1. On X11 both
// names are therefore written again here: the UTF-8 name as it is, the legacy one in the
// encodings the desktop standard allows (Latin-1 when the text fits, else compound text).
void captionset(SDL_Window* window, const std::string& utf8);
