// A display that goes away while the program has it: the X server killed, the session ended.
//
// Xlib's own answer to a broken connection ends the process from inside the call that met it,
// through exit: the exit handlers then take the window down over that same connection, and the
// library, finding it broken again, waits for events that never come, spinning for ever. The
// program puts its own handler in Xlib's place instead. The first broken connection marks the
// display as lost, says so on stderr ("lumivane: the display :7 went away ..."), and ends the
// program through its exit path (progexit) with kDisplayLostExit: the saves written are kept,
// the copies of a save at work are removed, the terminal is given back. Nothing on that path
// calls SDL's video or Xlib again: the window, its cursors and the video system are only
// forgotten (displaylost tells every such call to leave itself out).
#pragma once

// The exit code of a run whose display went away: the program could not go on, as for the
// other fatal failures outside a script.
inline constexpr int kDisplayLostExit = 1;

// Puts the handler in place in the Xlib that SDL's X11 video driver has loaded; nothing when
// none is loaded (another driver). Called once SDL's video runs on that driver.
void displaylostwatch();

// True once the display's connection broke: no call may reach SDL's video or Xlib any more.
bool displaylost();
