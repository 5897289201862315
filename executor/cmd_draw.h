// Window and drawing commands: shapes, text and slot images drawn into the display window while
// the script runs, the drawing settings, and the window requests main applies after the run.
#pragma once

#include <cstdint>

// Drawing state; it keeps its values from run to run.
struct DrawState {
  uint8_t DrawColor[3] = {0, 0, 0};  // R, G, B of all G drawing (GC)
  int32_t DrawPosX = 0, DrawPosY = 0;  // GP: text origin of GT, destination of GI
  int32_t DrawSize = 13;  // text height of GT, corner radius of GO and GOF
  char DrawFace[64] = "System";
  int32_t DrawTextFlags = 0;  // bit 0 italic, 1 bold, 2 draft, 3 proof, 4 x is the right end
  int32_t DrawTextAngle = 0;  // tenths of a degree, clockwise
  int32_t SlotPutAlpha = 0, SlotPutRotation = 0, SlotPutMode = 0;  // GIA, GIR, GIW
};
extern DrawState g_drawstate;
// Puts the state back as the program starts with it (tests start from here).
void drawstatereset();

// Tenths of a degree from degrees as the text-angle commands round them: truncated, then one
// step away from zero when the truncation lies more than 0.49 short.
int32_t cmdangletenths(float degrees);
// Shared readers of the drawing and display-list commands:
// a point, '%' taken of the scale, made pixels by adding 0.4;
void cmdreadpoint(int32_t* x, int32_t* y);
// a text angle in degrees, echoed in whole degrees; returns tenths;
int32_t cmdreadangle();
// a face name into face (63 bytes and the terminator), echoed when not empty.
void cmdreadface(char (&face)[64]);

int cmdgb();
int cmdgbf();
int cmdgcf();
int cmdgl();
int cmdgo();
int cmdgof();
int cmdgtf();
int cmdgt();
int cmdgi();
int cmdgu();
int cmdgp();
int cmdgs();
int cmdgfs();
int cmdga();
int cmdgfa();
int cmdgfr();
int cmdgf();
int cmdgia();
int cmdgir();
int cmdgiw();
int cmdgccolour();  // GC from the version that made it the drawing colour
// Window commands
int cmdccf();
int cmdccfb();
int cmdmss();
int cmdwss();
int cmdssb();
int cmdssbx();
int cmdssby();
int cmdssp();
int cmdsspx();
int cmdsspy();
int cmdssx();
int cmdssy();
int cmdsrr();
int cmdsrrc();
int cmdwe();
int cmdwt();
int cmdcs();
int cmdct();
int cmdse();
