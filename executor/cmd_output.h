// Output, file and settings commands: output name and kind, the script's text output, the
// variable dump, file-format options and the run switches main reads after the run.
#pragma once

#include <string>

int cmdofn();    // OFN name
int cmdofnd();   // OFND name: OFN, and the save dialog always shown
int cmdotn();    // OTN name: a new text output
int cmdotan();   // OTAN name: text output appended to
int cmdotnd();   // OTND name: OTN with the save dialog
int cmdotand();  // OTAND name: OTAN with the save dialog
int cmdot();     // OT text
// Closes the script's text output when it is open; a text that did not reach the file ends
// the script with the system's reason.
void cmdclosetextout();
// The run starts with no text output of its own.
void cmdtextrunstart();
// A restart of the run: the open text output is closed, the text it still holds given up (the
// next pass writes it again); the text it wrote stays, and the next pass does not repeat it.
void cmdtextrestart();
int cmdsuv();    // SUV first, last, name
int cmdsuvz();   // SUVZ first, last, name: zeros dumped too
int cmdbmpf();   // BMPF n
int cmddpi();    // DPI n
int cmdjpgq();   // JPGQ q
int cmdjpgs();   // JPGS HxV
// The sampling text of JPGS as read: at most 8 characters, so that a longer text reaches the
// JPEG module, which names what it refuses; a text beyond that ends the program.
std::string cmdreadsampletext();
int cmdjpgcc();  // JPGCC n
int cmdsp();     // SP "plugin": loads an image or archive plug-in
int cmdbs();     // BS
int cmdsss();    // SSS
int cmdrr();     // RR x0,y0,x1,y1
int cmdcr();     // CR
int cmdmpr();    // MPR
int cmdcaf();    // CAF
int cmdsb();     // SB
int cmddbg();    // DBG
int cmdne();     // NE
int cmdnr();     // NR
int cmdns();     // NS
int cmdnd();     // ND
int cmdnf();     // NF
int cmdnbp();    // NBP
int cmdnbt();    // NBT
