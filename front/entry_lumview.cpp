// Entry point of the LumView program.
#include "app/startup.h"
#include "platform/build_kind.h"

int main(int argc, char** argv) {
  buildsetkind(BuildKind::LumView);
  return lumimain(argc, argv);
}
