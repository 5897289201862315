// Entry point of the Lumivane program.
#include "app/startup.h"
#include "platform/build_kind.h"

int main(int argc, char** argv) {
  buildsetkind(BuildKind::Lumivane);
  return lumimain(argc, argv);
}
