// zlslice: cuts the host's X and Y sections of the part by the level list.
#include "programs/zlslice/slicer_program.h"

#if ZLSLICE_PROGRAM_READY
#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return zlslice::run_slicer();
}
#else
#include <cstdio>

int main() {
  std::fputs("zlslice: built without the parameter and level units\n", stderr);
  return 1;
}
#endif
