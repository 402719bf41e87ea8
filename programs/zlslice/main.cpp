// zlslice: cuts the host's X and Y sections of the part by the level list.
#include "programs/zlslice/slicer_program.h"
#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return zlslice::run_slicer();
}
