// Colour-model commands that bring images into the per-pixel program: image fills, projected
// planes and the settings of image reads; and MWI, which makes a white image slot at once.
//
// Each handler runs after the letter tree matched the command and echoed its first letter; it
// echoes the rest, reads its values and appends its op. Failures end the script through the
// error reporter; the handlers return 0.
#pragma once

int cmdfi();      // FI [s]
int cmdfb();      // FB [s]
int cmdfl();      // FL [s]
int cmdfwl();     // FWL [s]
int cmdfis();     // FIS s, a [, c]
int cmdfip();     // FIP s, a, b [, c [, d]]
int cmdfips();    // FIPS s [, fog]
int cmdfipst();   // FIPST s [, fog]
int cmdfipsc();   // FIPSC x, y, z
int cmdfipsvx();  // FIPSVX x, y, z
int cmdfipsvy();  // FIPSVY x, y, z
int cmdfipsvz();  // FIPSVZ x, y, z
int cmdfipsm();   // FIPSM m
int cmdfipsmx();  // FIPSMX m
int cmdfipsmy();  // FIPSMY m
int cmdfipsr();   // FIPSR degrees
int cmdfs();      // FS s
int cmdfsx();     // FSX s
int cmdfsy();     // FSY s
int cmdfw();      // FW tx [, ty]
int cmdfg();      // FG g
int cmdim();      // IM m
int cmdmr();      // MR opacity
int cmdda();      // DA [d]
int cmdada();     // ADA
int cmdmwi();     // MWI n, w, h
