// cornerpick: keeps the sharply concave samples of the tool's parallel-line
// path and writes them to $TMP/outil.usi for the host.
#include "programs/cornerpick/cornerpick_program.h"

#if CORNERPICK_PROGRAM_READY
#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return cornerpick::run_cornerpick();
}
#else
#include <cstdio>

int main() {
  std::fputs("cornerpick: built without the parameter and text units\n", stderr);
  return 1;
}
#endif
