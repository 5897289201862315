// Entry point of the CLumView program.
#include "app/startup.h"
#include "platform/build_kind.h"

int main(int argc, char** argv) {
  buildsetkind(BuildKind::CLumView);
  return lumimain(argc, argv);
}
