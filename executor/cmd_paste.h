// Image-slot paste commands: a rectangle of one slot composited onto another (or a rectangle
// filled with a colour) through the slot store's paste, one blend mode per command.
//
// Common parameters: dest; x,y; src; x0,y0; x1,y1; rot; then the command's own values. Every
// failure ends the script through the error reporter; the handlers return 0.
#pragma once

int cmdci();     // CI: copy
int cmdcit();    // CIT: source alpha into the destination's alpha
int cmdcitc();   // CITC: source alpha as grey
int cmdcict();   // CICT: source grey into alpha
int cmdcti();    // CTI: copy through the source's alpha mode and keys
int cmdcpgi();   // CPGI: through the output gamma table
int cmdcqfi();   // CQFI: error-diffusion quantisation
int cmdcqfir();  // CQFIR, CQFIG, CQFIB, CQFIT, CQFIA: one channel
int cmdcqfig();
int cmdcqfib();
int cmdcqfit();
int cmdcqfia();
int cmdcsti();   // CSTI: clustered-dot screen
int cmdcstir();  // CSTIR, CSTIG, CSTIB, CSTIT, CSTIA: one channel
int cmdcstig();
int cmdcstib();
int cmdcstit();
int cmdcstia();
int cmdcrmi();   // CRMI: weighted grey
int cmdai();     // AI: add with offsets
int cmdmi();     // MI: mix
int cmdpra();    // PRA: fill a rectangle with a colour
int cmdait();    // AIT: alpha-weighted addition
int cmdsit();    // SIT: alpha-weighted subtraction
int cmdmit();    // MIT: alpha blend
int cmdmitc();   // MITC: blend except a key colour
int cmdmmi();    // MMI: multiply
int cmddmi();    // DMI: divide
int cmdmmicp();  // MMICP: green channel over a colour
int cmdmocp();   // MOCP: over a constant colour
