// The console progress display: a scale "10-20-...-100%" and up to 30 stars
// drawn in place as the work advances; and the console clearing.
#pragma once

#include <cstdint>

namespace services {

/// Draws the progress of `current` out of `total` (a total of 0 or less
/// counts as 1): at current 0 the scale, then more stars whenever the count
/// |current x 30 / total| (at most 30) passes the one drawn last; two line
/// ends after the thirtieth star.
void progress_count(const std::int32_t& total, const std::int32_t& current);
/// A carriage return on the standard output.
void progress_return();
/// Clears the console window (a terminal only; nothing otherwise).
void console_clear();

}  // namespace services

namespace services::progress {
/// Test only: forgets the star count drawn last.
void reset_for_tests();
}  // namespace services::progress
