// Which of the four programs is running.
#include "platform/build_kind.h"

#include "platform/state_reset.h"

namespace {
BuildKind g_kind = BuildKind::Lumivane;
LUMI_STATE_KEPT("g_kind", "the program's entry sets its build once");
}

void buildsetkind(BuildKind kind) { g_kind = kind; }

BuildKind buildkind() { return g_kind; }

// The names come from the build itself; a build that does not say uses the usual ones.
#ifndef LUMI_PROG_LUMIVANE
#define LUMI_PROG_LUMIVANE "lumivane"
#define LUMI_PROG_CLUMVIEW "clumview"
#define LUMI_PROG_LUMVIEW "lumview"
#define LUMI_PROG_LUMPREV "lumprev"
#endif

const char* buildprogname(BuildKind kind) {
  switch (kind) {
    case BuildKind::CLumView: return LUMI_PROG_CLUMVIEW;
    case BuildKind::LumView: return LUMI_PROG_LUMVIEW;
    case BuildKind::LumPrev: return LUMI_PROG_LUMPREV;
    default: return LUMI_PROG_LUMIVANE;
  }
}

bool buildiswindowed() {
  return g_kind == BuildKind::LumView || g_kind == BuildKind::LumPrev;
}
