// Built-in $ functions: the name matching shared by all of them and the general families.
#pragma once

#include <cstdint>

#include "engine/pixel_context.h"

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

// The size of the picture the run makes, as the window and slot built-ins read it: the driver
// registers where it comes from. Without a source it is the size every run starts from.
void builtinsetpicturesize(PictureSize (*size)());
PictureSize builtinpicturesize();
