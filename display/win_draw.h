// Drawing primitives of the display window: shapes, text and rendered rows into the draw page,
// onto the screen, or both; page selection, repaint and pixel read-back.
//
// The first argument of every drawing operation is the drawing mode; only its low byte counts,
// read as a signed value: negative draws into the draw page only, 0 into the draw page and on
// the screen, positive on the screen only; the screen is drawn only while the draw page is the
// shown page. Screen drawing lands at page coordinates minus the scroll position. Colours are
// three ints of which only the low 8 bits count (256 gives 0, -1 gives 255). Everything is
// clipped to the page and to the client area.
#pragma once

#include <cstdint>

int32_t winpixel(int32_t mode, int32_t x, int32_t y, int32_t r, int32_t g, int32_t b);
int32_t winline(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g, int32_t b);
int32_t wintriangle(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                    int32_t r, int32_t g, int32_t b);
int32_t winarc(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t dx, int32_t dy, int32_t r,
               int32_t g, int32_t b);
int32_t winellipse(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g, int32_t b);
int32_t winfillrect(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g, int32_t b);
int32_t winfillrectsafe(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g,
                        int32_t b);
int32_t winframerect(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t r, int32_t g, int32_t b);
int32_t winroundrect(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t radius, int32_t r,
                     int32_t g, int32_t b);
int32_t winfillroundrect(int32_t mode, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t radius, int32_t r,
                         int32_t g, int32_t b);
// Rows of 24-bit pixels B, G, R, bottom-up, each row padded to 4 bytes, top-left at (x, y):
// 0, or -1 when the screen blit fell wholly below the screen.
int32_t winblitrows(int32_t mode, int32_t x, int32_t y, int32_t width, int32_t rows, const uint8_t* pixels);
// R, G, B of the shown page's pixel; 0, 0, 0 outside the page or without a window. Returns 0.
int32_t winreadpixel(uint8_t rgb[3], int32_t x, int32_t y);
// R, G, B of the pixel that a drawing call of this mode would draw over at (x, y): the draw
// page for a mode of 0 or less, else the screen. 0, or -1 when nothing there can be read.
int32_t winreadtargetpixel(int32_t mode, uint8_t rgb[3], int32_t x, int32_t y);
int32_t wincopypage();
int32_t winrepaint();
int32_t winsetdrawpage(int32_t n);
int32_t winsetshowpage(int32_t n);
int32_t wingetdrawpage();
int32_t wingetshowpage();

// Copies the shown page onto the screen: w x h pixels from page (left + scroll, top + scroll)
// to client (left, top); what lies outside the page shows the class colour.
void winshowpagetoscreen(int32_t left, int32_t top, int32_t w, int32_t h);
// Fills a page with the background colour.
void winclearpage(int32_t page);
