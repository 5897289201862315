// Expression evaluator: reads one arithmetic expression from the script source as a float.
#pragma once

// Reads one expression from the current script position (through the source reader) and
// stores its single-precision value in *value. Returns 0 on success; on failure a negative
// code (-1, -2 or -3) with *value unchanged, after printing the failure's message. The
// character that ends the expression stays unread for the caller.
int exprevaluate(float* value);

// Evaluations nest (parentheses, computed variables, function arguments); deeper than this
// the script is refused rather than the stack exhausted.
constexpr int kExprMaxDepth = 256;
