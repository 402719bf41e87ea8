// A small traced program for the error-trace tests: it runs under the common
// main-program frame and does what its first argument asks.
//   (none)   ends normally
//   msg      reports a message through trtmsg, then ends normally
//   stop     reports a message and stops on it (the trace file stays)
//   crash    divides by zero under the floating-point trap
#include "services/exits.h"
#include "services/trterror.h"

#include <string>

namespace {

std::string g_action;

void work() {
  if (g_action == "msg") {
    services::trtmsg(" probe message");
  } else if (g_action == "stop") {
    services::trace_stop(" probe stops");
  } else if (g_action == "crash") {
    volatile float zero = 0.0f;
    volatile float r = 1.0f / zero;
    (void)r;
  }
}

}  // namespace

int main(int argc, char** argv) {
  services::trap_floating_point_errors();
  g_action = argc > 1 ? argv[1] : "";
  return services::traced_main(services::identity_text("probe", "1.0", "21/12/26"), work);
}
