// Entry point of the CLumView program.
#include "platform/build_kind.h"
#include "script/startup.h"

int main(int argc, char** argv) {
  buildsetkind(BuildKind::CLumView);
  return lumimain(argc, argv);
}
