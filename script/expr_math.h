// Mathematical functions of the expression language, with their argument caps.
#pragma once

// Every result is rounded to a float. None of them reports a domain error: arguments are
// limited or replaced so that the library functions never see one.
float expracos(float x);  // x limited to [-1, 1]; radians
float exprasin(float x);  // x limited to [-1, 1]; radians
float expratan(float x);  // radians
// Bearing of (x, y) in degrees: (0, -1) is 0, (1, 0) is 90, (0, 1) is 180, (-1, 0) is -90.
float exprang(float x, float y);
float exprsin(float x);   // after reduction by whole turns
float exprcos(float x);
float exprexp(float x);   // the float nearest 1e25 from 57.57 on
float exprln(float x);    // -100 for x <= 0
float exprlog(float x);   // decimal; -50 for x <= 0
float exprsqrt(float x);  // of |x|
float expreq(float x);    // 1 when |x| <= 0.01, else 0
float exprneq(float x);   // 0 when |x| <= 0.01, else 1
