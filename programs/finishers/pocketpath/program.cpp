// pocketpath main program: the stage chosen by $TMP/pocket.tmp inside the
// common frame of the traced programs.
#include <algorithm>
#include <string>

#include "calclib/texts.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "services/channels.h"
#include "services/fichfuns.h"
#include "services/trterror.h"
#include "services/version.h"

namespace pocketpath {

namespace {

using services::kConsoleOutput;

// The text comes back in a fixed buffer with its length apart, so the string is built from the
// length, not from a terminator. The clamp keeps a negative length to an empty string and a longer
// one to the buffer's width.
std::string general_text(std::int32_t n) {
  char text[calclib::kTextWidth];
  std::int32_t len = 0;
  calclib::chtxtg(n, text, calclib::kTextWidth, len);
  return std::string(text, static_cast<std::size_t>(std::clamp(len, 0, calclib::kTextWidth)));
}

// Only a flag of exactly 1 counts as present; the starting 0 or another value reads as absent.
bool exists(std::string_view name) {
  std::int32_t flag = 0;
  services::fexist(name, flag);
  return flag == 1;
}

void blank_line() { (void)services::write_free(kConsoleOutput, {}); }

void pocketpath_work() {
  const bool analysis = exists("$TMP/pocket.tmp");
  blank_line();
  if (analysis) {
    (void)services::write_free(kConsoleOutput, {general_text(48), " :  pm*.*"});
    // Starts at 0, so a count that anapoc leaves untouched also takes the empty data base branch.
    std::int32_t count = 0;
    anapoc(count);
    if (count == 0) services::trace_stop("data base empty");
    blank_line();
    (void)services::write_formatted(kConsoleOutput, "(a32,i3)", {general_text(93), count});
    blank_line();
  } else {
    // Looked up only when pocket.tmp is absent; the analysis branch ignores pocket.3d.
    const std::int32_t flag3d = exists("$TMP/pocket.3d") ? 1 : 0;
    trapoc(flag3d);
  }
}

}  // namespace

int run_pocketpath() {
  return services::traced_main(services::identity_text("pocketpath", services::kProjectVersion, services::kProjectDate), pocketpath_work);
}

}  // namespace pocketpath
