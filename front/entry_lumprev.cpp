// Entry point of the LumPrev program.
#include "app/startup.h"
#include "platform/build_kind.h"

int main(int argc, char** argv) {
  buildsetkind(BuildKind::LumPrev);
  return lumimain(argc, argv);
}
