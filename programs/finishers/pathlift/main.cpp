// pathlift: raises the link moves of the tool's result file clear of the part.
#include "programs/finishers/pathlift/pathlift.h"

#if PATHLIFT_PROGRAM_READY
#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return pathlift::run_pathlift();
}
#else
#include <cstdio>

int main() {
  std::fputs("pathlift: built without the tool journal\n", stderr);
  return 1;
}
#endif
