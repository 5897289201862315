// Which of the four programs is running.
#include "platform/build_kind.h"

namespace {
BuildKind g_kind = BuildKind::Lumivane;
}

void buildsetkind(BuildKind kind) { g_kind = kind; }

BuildKind buildkind() { return g_kind; }

bool buildiswindowed() {
  return g_kind == BuildKind::LumView || g_kind == BuildKind::LumPrev;
}
