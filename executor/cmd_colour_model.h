// Colour-model commands: picture geometry, lights and distributions, colour arithmetic, masks,
// limits and coordinate wraps. The letter tree calls each handler after matching the command's
// letters (and printing the first); the handler reads its parameters, prints the rest of its
// echo and appends its op to the op list, or changes the size or a setting at once.
#pragma once

// Output size
void cmds();    // S w, h: unless the size came from an image
void cmdsf();   // SF w, h
void cmdsfx();  // SFX w
void cmdsfy();  // SFY h
void cmdsi();   // SI dx, dy
void cmdsix();  // SIX dx
void cmdsiy();  // SIY dy
void cmdsl();   // SL w, h: limits
void cmdslx();  // SLX w
void cmdsly();  // SLY h
void cmdsc();   // SC [slot]: size from an image
void cmdscx();  // SCX [slot]
void cmdscy();  // SCY [slot]
void cmdrs();   // RS a[, b]: resize by a ratio

// Scale, magnification and frame
void cmdss();   // SS s
void cmdm();    // M f
void cmdam();   // AM [slot]: fit an image
void cmdamx();  // AMX [slot]
void cmdamy();  // AMY [slot]
void cmdacm();  // ACM [slot]: cover
void cmdaa();   // AA [slot]: aspect of an image or of the output
void cmdar();   // AR a
void cmdia();   // IA s: shear
void cmdc();    // C x, y: centre
void cmdr();    // R angle
void cmdas();   // AS f

// Colours, lights and distributions
void cmdbc();   // BC R, G, B: background
void cmdbl();   // BL R, G, B: base colour
void cmdlc();   // LC R, G, B: light colour
void cmdlp();   // LP x, y: light position
void cmdd();    // D name p0[, p1, p2, p3]
void cmdid();   // ID name ...
void cmdod();   // OD name ...
void cmdpd();   // PD n, first[, smoothing]
void cmdog();   // OG g: gamma of the pixel output
void cmdpg();   // PG g: gamma of the output table

// Against a colour R, G, B (through the level's gamma curve)
void cmdad();   // AD: absolute difference
void cmdbu();   // BU: add
void cmdcc();   // CC: multiply
void cmdex();   // EX: project onto the colour's axis
void cmdlb();   // LB: lower limit
void cmdll();   // LL: upper limit
void cmdth();   // TH: threshold
void cmduc();   // UC: colourise
void cmdwl();   // WL: white level
void cmdawl();  // AWL: white level appended once at the end of the run
void cmdac();   // AC: colour standing for the input image where it has none (no gamma)
// Against a colour and a distance
void cmded();   // ED: keep the pending term near the colour
void cmdied();  // IED: drop the pending term near the colour
void cmdrd();   // RD: key the accumulated colour out
// Without parameters
void cmdat();   // AT: alpha from colour
void cmdmm();   // MM: multiply by the pending term
void cmdni();   // NI: negate
void cmdnm();   // NM: mask by the inverted pending alpha
void cmdrm();   // RM: the same as NM
void cmdow();   // OW: as NM, keeping the pending term
void cmdpm();   // PM: mask by the pending alpha
void cmdpq();   // PQ: posterise
void cmdrt();   // RT: reset alpha
void cmdrx();   // RX: mirror x
void cmdry();   // RY: mirror y
void cmdwlm();  // WLM: divide by the pending term
// Others
void cmdcd();   // CD a: scale the pending term
void cmddm();   // DM [limit]: difference mask
void cmdcfx();  // CFX [values]: wrap x
void cmdcfy();  // CFY [values]: wrap y
void cmdcf();   // CF [values]: wrap both
void cmdpp();   // PP a, b[, c[, d]]: perspective
void cmdte();   // TE [slot[, mode]]: transparency

// End of a run: appends the white level that AWL recorded, once.
void cmdflushwhitelevel();
