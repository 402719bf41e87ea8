// cornerpick: keeps the sharply concave samples of the tool's parallel-line
// path and writes them to $TMP/outil.usi for the host.
#include "programs/cornerpick/cornerpick_program.h"

#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return cornerpick::run_cornerpick();
}
