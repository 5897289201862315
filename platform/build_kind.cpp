// Which of the four programs is running.
#include "platform/build_kind.h"

#include "platform/state_reset.h"

namespace {
BuildKind g_kind = BuildKind::Lumivane;
LUMI_STATE_KEPT("g_kind", "the program's entry sets its build once");
}

void buildsetkind(BuildKind kind) { g_kind = kind; }

BuildKind buildkind() { return g_kind; }

bool buildiswindowed() {
  return g_kind == BuildKind::LumView || g_kind == BuildKind::LumPrev;
}
