// zlclose: closes the contour pieces of every level into closed contours.
#include "programs/zlclose/closer.h"

#if ZLCLOSE_PROGRAM_READY
#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return zlclose::run_closer();
}
#else
#include <cstdio>

int main() {
  std::fputs("zlclose: built without the message text unit\n", stderr);
  return 1;
}
#endif
