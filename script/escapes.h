// Escape expansion: '#' escapes in texts, '%' escapes in file names; dot segments of paths.
#pragma once

// Copies src into dst (capacity len, terminator included) replacing the escapes introduced
// by the character e. Returns the length of the result plus one, or -1 on failure; dst then
// holds the text expanded so far, terminated. Number escapes read their values from the
// script source, so the values follow the string like the arguments of a format.
int screxpandesc(int e, char* dst, int len, const char* src);
// screxpandesc with '#' (texts) or '%' (file names); when the expansion changed the text
// they print it as " (=> \"%s\") ".
int screxpandhash(char* dst, const char* src, int len);
int screxpandpct(char* dst, const char* src, int len);

// Resolves the ".", ".." and "..." segments of a path in place: 0, or -1 with the path
// unchanged when a segment would climb above the start or the path is too long to resolve.
int pathresolvedots(char* path);
