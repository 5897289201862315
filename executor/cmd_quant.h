// Quantisation, dither and display settings commands: they set at once what the output stage
// and the window use after the run; none appends to the op list.
#pragma once

int cmdql();   // QL n: level count of every channel
int cmdqlr();  // QLR n
int cmdqlg();  // QLG n
int cmdqlb();  // QLB n
int cmdqlt();  // QLT n: alpha
int cmdqd();   // QD b: rounding offset of R, G and B
int cmdqdr();  // QDR b
int cmdqdg();  // QDG b
int cmdqdb();  // QDB b
int cmdqft();  // QFT k: dither kind
int cmdom();   // OM g: error-diffusion gain
int cmdao();   // AO r: round drawing area
int cmdbd();   // BD: draw into the back page only
int cmdfd();   // FD: draw onto the screen only
int cmdcw();   // CW s: frame wait
int cmddr();   // DR: redraw on drag
int cmdfps();  // FPS f: movie frame rate
int cmdri();   // RI n: reference slot
