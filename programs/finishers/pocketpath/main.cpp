// pocketpath: the tool path of pocket operations (analysis stage or path
// stage, chosen by $TMP/pocket.tmp).
#include "programs/finishers/pocketpath/pocketpath.h"
#include "services/exits.h"

int main() {
  services::trap_floating_point_errors();
  return pocketpath::run_pocketpath();
}
