// ringpath: fills the host's pockets with concentric offset rings.
#include "programs/finishers/ringpath/ringpath.h"
#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return ringpath::run_ringpath();
}
