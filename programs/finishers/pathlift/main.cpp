// pathlift: raises the link moves of the tool's result file clear of the part.
#include "programs/finishers/pathlift/pathlift.h"

#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return pathlift::run_pathlift();
}
