// Entry point of the LumPrev program.
#include "platform/build_kind.h"
#include "script/startup.h"

int main(int argc, char** argv) {
  buildsetkind(BuildKind::LumPrev);
  return lumimain(argc, argv);
}
