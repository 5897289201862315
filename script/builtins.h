// Built-in $ functions: the name matching shared by all of them and the general families.
#pragma once

#include <cstdint>

// Reads a built-in operand. The '$' has been consumed and a lower-case letter is next.
// Matches the name letter by letter, deciding at each step by the next character alone, and
// stores the built-in's value: 0, or the evaluator's failure codes with their messages.
// Nothing after a matched name is consumed.
int exprbuiltin(float* value);

// How many script and image arguments the driver's argument list holds now: the
// driver registers the count. Without one both counts are 0.
struct ArgCounts {
  int32_t Scripts = 0;
  int32_t Images = 0;
};
void builtinsetargcounts(ArgCounts (*counts)());
