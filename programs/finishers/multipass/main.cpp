// multipass: the multi-pass tool path of a tool from the host's single pass.
#include "programs/finishers/multipass/multipass.h"
#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return multipass::run_multipass();
}
