// Image-slot commands: load and save slots, create, copy, fill and negate them, set their
// background colour and colour keys, and name the slot that receives the rendered picture.
//
// The letter tree calls each handler after matching the command's letters and echoing the
// first one; the handler echoes the rest of its letters and a blank, reads its parameters and
// acts at once. Every failure ends the script through the error reporter; the handlers
// return 0. Slot numbers outside 0..255 are refused before they reach the slot table.
#pragma once

int cmdfa();     // FA [n] file: load an image file into slot n
int cmdfad();    // FAD [n] file: FA with the open dialog
int cmdmis();    // MIS [n] file [trans]: save slot n
int cmdmisd();   // MISD [n] file [trans]: MIS with the save dialog
int cmdmbi();    // MBI n w,h: black, transparent slot
int cmdmcp();    // MCP n w,h R,G,B A: slot of one colour
int cmdgm();     // GM n: white slot of the current slot's size
int cmdgc();     // GC: the slot copy below script version 2.56651, else the drawing colour
int cmdgcslot(); // GC n (scripts below 2.56651): copy the current slot into n
int cmdic();     // IC s d: copy
int cmditc();    // ITC s d: copy with the colour keys and alpha mode baked into the alpha
int cmdmpf();    // MPF n r,g,b,a: fill the four planes
int cmdmpfr();   // MPFR n v: fill one plane
int cmdmpfg();   // MPFG n v
int cmdmpfb();   // MPFB n v
int cmdmpfa();   // MPFA n v
int cmdmpft();   // MPFT n v (alpha)
int cmdnmi();    // NMI n: negate
int cmdfc();     // FC [n,]R,G,B: background colour (slot 0: the input image's stand-in)
int cmdfe();     // FE [n]: opaque background
int cmdfit();    // FIT alone: no command, refused after its echo
int cmdfitc();   // FITC n R,G,B [tol]: add a colour key
int cmdfitcr();  // FITCR n: remove the colour keys
int cmdmo();     // MO n: render the picture into slot n
void cmdpreloadslot(int n);  // loads the input image into slot 0 when a command needs it empty

// Loads the run's input image (path, "" for none) into slot 0 when the input file changed
// since it was last loaded or slot 0 was emptied (options: where archive members go). 0 when
// nothing had to be loaded or the load succeeded; the loader's code after "\nErrCode=%d"
// otherwise. A file of a kind the program does not read ends the program. A streamed input
// that sized the run is never loaded.
int slotpreloadinput(const char* path, const char* options);
