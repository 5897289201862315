// Built-in window and input values: the $ values that read the display window, the mouse,
// dropped files, the screen and the scroll state.
//
// The evaluator's name matching calls these once the whole name is consumed. Every value is a
// float; flags come back as 1 or 0, and a position that does not exist (no window, nothing
// dropped, the mouse outside) reads as -16384. Only the scroll-change values clear what they
// read.
#pragma once

constexpr float kNoPosition = -16384.0f;

// $mx $my (axis 'x' or 'y'): the mouse in content pixels while it is over the client area.
float winvalmouse(int axis);
// $max $may: the mouse in client pixels.
float winvalmouseclient(int axis);
// $mc: a click was completed. $mcx $mcy / $mcax $mcay: the last left press.
float winvalclicked();
float winvalclick(int axis, bool client);
// $md: the drag point moved or a drag ended. $mdx $mdy / $mdax $mday: the drag point.
float winvaldragged();
float winvaldrag(int axis, bool client);
// $mp: the left button is held. $mpd: a left press happened (asked without the window).
float winvalpressed();
float winvalleftclick();
// $fd: a file was dropped. $fdx $fdy / $fdax $fday: the drop point.
float winvaldropped();
float winvaldrop(int axis, bool client);
// $sax $say: the client size, the output size without a window.
float winvalclientsize(int axis);
// $scx $scy: the centre of the picture.
float winvalcentre(int axis);
// $sdx $sdy: the screen size.
float winvalscreen(int axis);
// $sux $suy: the usable client size on this desktop.
float winvalusable(int axis);
// $sr: the user finished moving or sizing the window.
float winvalsized();
// $ssx $ssy: the scroll position.
float winvalscroll(int axis);
// $ssex $ssey (axis 'x' or 'y') and $sse (axis 0: both read and cleared, the vertical first):
// the view changed since the last read.
float winvalscrollchanged(int axis);
// $ss followed by anything else: the output width.
float winvaloutputwidth();
