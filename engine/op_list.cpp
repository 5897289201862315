// Op list: the per-pixel colour program that the colour-model commands compile into.
#include "engine/op_list.h"

#include "platform/state_reset.h"

#include <cstring>

// Constant-initialised (all zero), so the table sits in untouched zero pages until a script
// compiles into it, instead of being written through by a start-up constructor.
constinit OpList g_oplist{};
LUMI_STATE_RESET("g_oplist", oplistreset);

void oplistreset() {
  g_oplist.Counter = 0;
  g_oplist.entry[0].function = nullptr;
}

void oplistreset(PixelContext& ctx) { ctx.OpCursor = 0; }

int oplistcount() { return g_oplist.Counter; }

int oplistappend(OpFunc function, const char* name, int valueCount, const float* values) {
  const int n = g_oplist.Counter;
  if (n >= OP_LIST_MAX || n < 0) return -1;
  RenderOp& op = g_oplist.entry[n];
  op.function = function;
  int len = 0;
  if (name != nullptr) {
    while (len < OP_NAME_MAX && name[len] != 0) {
      op.name[len] = name[len];
      ++len;
    }
  }
  op.name[len] = 0;
  op.nameLength = len;
  if (valueCount < 0 || values == nullptr) valueCount = 0;
  if (valueCount > OP_VALUE_MAX) valueCount = OP_VALUE_MAX;
  op.valueCount = valueCount;
  for (int i = 0; i < OP_VALUE_MAX; ++i) op.values[i] = i < valueCount ? values[i] : 0.0f;
  op.shape = len > 0 ? lightparsename(std::string_view(op.name, len)) : LightShape{};
  g_oplist.Counter = n + 1;
  // Whatever a longer earlier program left behind must never run after this one.
  g_oplist.entry[n + 1].function = nullptr;
  return 0;
}

int oplistchklast(OpFunc function) {
  if (g_oplist.Counter <= 0) return -1;
  return g_oplist.entry[g_oplist.Counter - 1].function == function ? 0 : -2;
}

int oplistsetlast(OpFunc function) {
  if (g_oplist.Counter <= 0) return -1;
  g_oplist.entry[g_oplist.Counter - 1].function = function;
  return 0;
}
