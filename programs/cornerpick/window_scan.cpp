#include "programs/cornerpick/window_scan.h"

#include <algorithm>
#include <cmath>

namespace cornerpick {

WindowEnds window_ends_plain(std::int32_t nlines, float low, float high, const LineCoordinate& coordinate) {
  WindowEnds e;
  e.hi = nlines;
  for (std::int32_t j = 1; j <= nlines; ++j) {
    const float cj = coordinate(j);
    if (e.lo == 0 && cj > low) e.lo = j;
    if (cj > high) {
      e.hi = j - 1;
      break;
    }
  }
  return e;
}

void WindowScan::Scan::restart(float b) {
  pos = 1;
  before = 0.0f;
  any = false;
  bound = b;
}

// Moves pos to the first line whose running maximum exceeds the bound
// (nlines + 1 when none does). A coordinate that is not a number never
// exceeds a bound and leaves the maximum as it is.
void WindowScan::Scan::advance(std::int32_t nlines, const LineCoordinate& coordinate) {
  while (pos <= nlines) {
    const float c = coordinate(pos);
    float m = before;
    bool has = any;
    if (!std::isnan(c) && (!has || c > m)) {
      m = c;
      has = true;
    }
    if (has && m > bound) return;
    before = m;
    any = has;
    ++pos;
  }
}

WindowEnds WindowScan::next(std::int32_t line, std::int32_t nlines, float low, float high,
                            const LineCoordinate& coordinate) {
  // A bound that is not a number, or one that went down, starts again.
  const bool carry = valid_ && line == line_ + 1 && nlines == nlines_ && low >= low_.bound &&
                     high >= high_.bound;
  if (!carry) {
    low_.restart(low);
    high_.restart(high);
  }
  low_.bound = low;
  high_.bound = high;
  low_.advance(nlines, coordinate);
  high_.advance(nlines, coordinate);
  valid_ = true;
  line_ = line;
  nlines_ = nlines;

  WindowEnds e;
  const std::int32_t stop = high_.pos;  // first line above high, nlines + 1 when none
  e.hi = stop - 1;
  e.lo = low_.pos <= std::min(stop, nlines) ? low_.pos : 0;
  return e;
}

float running_peak(float before, float c) { return !std::isnan(c) && c > before ? c : before; }

// The running peaks never go down, so the first line whose peak passes a
// bound is found by halving.
bool window_ends_from_peaks(const float* peak, std::int32_t known, bool all, float low, float high, WindowEnds& e) {
  const float* from = peak + 1;
  const float* end = peak + 1 + known;
  const float* above = std::partition_point(from, end, [high](float p) { return !(p > high); });
  if (above == end && !all) return false;
  const auto stop = static_cast<std::int32_t>(above - peak);   // known + 1 when none
  const std::int32_t upto = std::min(stop, known);
  const float* over = std::partition_point(from, peak + 1 + upto, [low](float p) { return !(p > low); });
  const auto lo = static_cast<std::int32_t>(over - peak);
  e.hi = stop - 1;
  e.lo = lo <= upto ? lo : 0;
  return true;
}

}  // namespace cornerpick
