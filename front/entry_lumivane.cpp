// Entry point of the Lumivane program.
#include "platform/build_kind.h"
#include "script/startup.h"

int main(int argc, char** argv) {
  buildsetkind(BuildKind::Lumivane);
  return lumimain(argc, argv);
}
