// Outline-font commands: choose the font and its size, the text colour and pitches, and render
// texts into image slots horizontally or in vertical columns.
//
// The letter tree calls each handler after matching the command's letters and echoing the
// first one; the handler echoes the rest and reads its parameters. Failures end the script
// through the error reporter; the handlers return 0.
#pragma once

int cmdgff();    // GFF file [size]: open an outline font (an installed one by file or family name)
int cmdgffd();  // GFFD name [size]: GFF with the open dialog
int cmdgfc();    // GFC R,G,B: text colour
int cmdgflpd();  // GFLPD px: line pitch adjustment
int cmdgfpd();   // GFPD px: character pitch adjustment
int cmdgfscp();  // GFSCP x,y: shift of small kana in vertical text
int cmdgfi();    // GFI n text [first [last]]: horizontal text into slot n
int cmdgfia();   // GFIA: the same, antialiased
int cmdgfiv();   // GFIV: vertical text into slot n
int cmdgfiva();  // GFIVA: vertical, antialiased
