// zlclose: closes the contour pieces of every level into closed contours.
#include "programs/zlclose/closer.h"

#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return zlclose::run_closer();
}
