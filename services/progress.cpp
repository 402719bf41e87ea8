// Console progress display and clearing.
#include "services/progress.h"

#include "services/console.h"
#include "services/platform.h"

#include <cstdlib>
#include <string>

namespace services {

namespace {

constexpr std::int64_t kStars = 30;

struct Progress {
  std::int64_t previous = 0;   // stars drawn by the previous call
};

Progress& state() {
  static Progress* p = new Progress;
  return *p;
}

}  // namespace

void progress_count(const std::int32_t& total, const std::int32_t& current) {
  Progress& p = state();
  const std::int64_t t = total <= 0 ? 1 : total;
  // 64 bits: current x 30 leaves the 32-bit range above 71 million.
  const std::int64_t stars = std::min<std::int64_t>(std::llabs(static_cast<std::int64_t>(current) * kStars / t), kStars);
  if (current == 0) {
    console_write("\r 10-20-30-40-50-60-70-80-90-100%\n\n");
    p.previous = 0;
  }
  if (stars > p.previous) {
    console_write("\r " + std::string(static_cast<std::size_t>(stars), '*') + "\r");
    if (stars == kStars) console_write("\n\n");
  }
  p.previous = stars;
}

void progress_return() { console_write("\r"); }

void console_clear() {
  if (os::stdout_is_terminal()) console_write("\x1b[2J\x1b[H");
}

}  // namespace services

namespace services::progress {
void reset_for_tests() { state().previous = 0; }
}  // namespace services::progress
