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

}  // namespace cornerpick
