// Entry point of the LumView program.
#include "platform/build_kind.h"
#include "script/startup.h"

int main(int argc, char** argv) {
  buildsetkind(BuildKind::LumView);
  return lumimain(argc, argv);
}
