// The ends of a line's window in the line table: the first line whose
// coordinate exceeds the low bound and the line before the first whose
// coordinate exceeds the high bound, as a scan of the table from line 1 finds
// them. The carried scan keeps both positions from one line to the next, so
// that a run over lines in increasing coordinate reads the table once.
#pragma once

#include <cstdint>
#include <functional>

namespace cornerpick {

/// lo = 0 when no line up to the first one above `high` (or up to nlines)
/// lies above `low`; hi = nlines when no line lies above `high`.
struct WindowEnds {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
};

/// Coordinate of line record j (1..nlines).
using LineCoordinate = std::function<float(std::int32_t)>;

/// The plain scan from line 1.
WindowEnds window_ends_plain(std::int32_t nlines, float low, float high, const LineCoordinate& coordinate);

/// The same ends, each scan resumed where the previous line's stopped when
/// `line` follows that line and neither bound went down; otherwise the scans
/// start again at line 1. Any order of coordinates gives the plain scan's
/// ends: a scan looks for the first line where the running maximum of the
/// coordinates passes its bound, which is the first line that does.
class WindowScan {
 public:
  WindowEnds next(std::int32_t line, std::int32_t nlines, float low, float high,
                  const LineCoordinate& coordinate);

 private:
  struct Scan {
    std::int32_t pos = 1;    // first line not yet known to be at or below the bound
    float before = 0.0f;     // running maximum of lines 1..pos - 1
    bool any = false;        // false while no line before pos had a number
    float bound = 0.0f;
    void restart(float b);
    void advance(std::int32_t nlines, const LineCoordinate& coordinate);
  };
  bool valid_ = false;
  std::int32_t line_ = 0;
  std::int32_t nlines_ = 0;
  Scan low_;
  Scan high_;
};

/// The greatest coordinate that is a number among lines 1..j from `before`,
/// the greatest among lines 1..j - 1 (minus infinity before line 1), and c,
/// line j's: what both scans compare with their bounds.
float running_peak(float before, float c);

/// The plain scan's ends from the running peaks peak[1..known] of the lines
/// split so far, all nlines of them when `all`: false, with e unchanged,
/// while no known line passes `high` and more lines may follow. The bounds
/// are numbers.
bool window_ends_from_peaks(const float* peak, std::int32_t known, bool all, float low, float high, WindowEnds& e);

}  // namespace cornerpick
