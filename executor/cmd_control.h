// Control statements: levels, repeats, conditions, includes, sub-scripts, restarts, run flags.
//
// Each handler runs after the letter tree matched its letters (the first one already echoed);
// it prints the rest of its echo, reads its parameters and returns 0, kStmtEnd or the result
// the run ends with (a skipper that ran into the end of the file, a restart that cannot open
// the script again).
#pragma once

// Statements that begin with a sign of their own
int cmdlevelopen();   // {
int cmdlevelclose();  // }
int cmdrepeatend();   // @ and Z: end of an RE block

// Repeat blocks
int cmdre();   // RE n
int cmdli();   // LI n: as RE, ended by LO
int cmdlo();   // LO
int cmdle();   // LE: leave the innermost block
int cmdrem();  // REM: nothing

// Conditions
int cmdif();   // IF x: true when x > 0
int cmdifn();  // IFN, IN: true when x <= 0
int cmdifz();  // IFZ, IZ: true when -0.5 <= x < 0.5
int cmdife();  // IFE name: true when the file is found
int cmdie();   // IE name: as IFE
int cmdiff();  // IFF pattern: true when the input image's name matches

// Includes, end and sub-scripts
int cmdams();   // AMS wav: the sound of the movie written after the run (empty: removed)
int cmdrms();   // RMS wav: as AMS, replacing the movie's sound
int cmdis();    // IS name
// IS with the folder that members of archived includes are extracted into.
int cmdisin(const char* folder);
int cmdend();   // END
int cmdes();    // ES script
int cmdesp();   // ESP script, parameter text
int cmdesfr();  // ESFR

// Gamma restarts, versions and run flags
int cmdg();    // G x
int cmdag();   // AG x
int cmdv();    // V x
int cmdvm();   // VM x
int cmdvq();   // VQ
int cmdiw();   // IW x
int cmdkf();   // KF
int cmdkre();  // KRE key
int cmdafsettings();  // AF in the settings file: two window pages
