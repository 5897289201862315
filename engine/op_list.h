// Op list: the per-pixel colour program that the colour-model commands compile into.
#pragma once

#include <cstdint>

#include "engine/lights.h"
#include "engine/pixel_context.h"

constexpr int OP_LIST_MAX = 16383;  // entries that can ever be filled
constexpr int OP_NAME_MAX = 8;      // characters of an entry's name
constexpr int OP_VALUE_MAX = 8;     // values of an entry

// One entry of the program. Records rather than parallel tables: an operation finds its values
// and name next to its function, one cache line away.
struct RenderOp {
  OpFunc function;  // an entry without a function ends the list
  int nameLength;   // 0 to 8
  int valueCount;   // 0 to 8
  float values[OP_VALUE_MAX];  // those not given are 0
  char name[OP_NAME_MAX + 1];
  LightShape shape;  // the name parsed once as a distribution
};

// 16,384 entries. The last one is never filled, so a list always ends at an entry without a
// function even when it is full.
struct OpList {
  RenderOp entry[OP_LIST_MAX + 1];
  int Counter;  // append index
};

extern OpList g_oplist;

// Empties the list before a script compiles into it.
void oplistreset();
// Rewinds the context's run cursor before a pixel is evaluated.
void oplistreset(PixelContext& ctx);
// Number of entries appended since the last oplistreset().
int oplistcount();
// Appends an entry: -1 (nothing stored) when the list is full, else 0. The name is cut to 8
// characters; at most 8 values are taken and the ones not given read as 0.
int oplistappend(OpFunc function, const char* name, int valueCount, const float* values);
// Loads the entry at the run cursor into ctx.CurrentOp: -1 at the end of the table, else 0.
inline int oplistnext(PixelContext& ctx);
// -1 on an empty list, 0 when the last entry runs the given function, -2 otherwise.
int oplistchklast(OpFunc function);
// Makes the last entry run another function; its name and values stay. -1 on an empty list,
// else 0.
int oplistsetlast(OpFunc function);
// Runs ctx.CurrentOp: -1 for the closing entry (no function), else the operation's result.
inline int oprun(PixelContext& ctx);

// Both run once per op and pixel: inline, so that the evaluators' loop is a plain indirect call.
inline int oplistnext(PixelContext& ctx) {
  const int n = ctx.OpCursor;
  if (n >= OP_LIST_MAX || n < 0) return -1;
  ctx.CurrentOp = &g_oplist.entry[n];
  ctx.OpCursor = n + 1;
  return 0;
}

inline int oprun(PixelContext& ctx) {
  if (ctx.CurrentOp == nullptr || ctx.CurrentOp->function == nullptr) return -1;
  return ctx.CurrentOp->function(ctx);
}
