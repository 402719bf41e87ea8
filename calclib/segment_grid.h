// The segments of a polyline in a grid of cells, for the searches of segment
// crossings: a segment's candidates are the segments whose boxes come near
// its own, so that a crossing search looks at them instead of all segments.
#pragma once

#include <cstdint>
#include <vector>

namespace calclib {

/// Segment s (1..n - 1) joins points s - 1 and s of the arrays (0-based).
/// Every segment whose box lies within the grid's margin of the box of the
/// query is among the candidates (a crossing needs the boxes to touch); the
/// margin is far wider than the one of the crossing test. Segments that no
/// cell can hold (coordinates not finite or very far out, segments over many
/// cells) are candidates of every query, and a query that no cell can hold
/// gets every segment.
class SegmentGrid {
 public:
  /// Builds the grid of the segments s with keep[s] true (keep sized n).
  /// With `columns` the cells are strips as high as the grid, for queries
  /// of whole columns.
  void build(const float* x, const float* y, std::int32_t n, const std::vector<bool>& keep,
             bool columns = false);

  /// The candidate segments of the segment (x1, y1)-(x2, y2), in increasing
  /// number, each once.
  void near(float x1, float y1, float x2, float y2, std::vector<std::int32_t>& out);

  /// The candidate segments of the box (x0, y0)-(x1, y1), x0 <= x1, y0 <= y1.
  void near_box(double x0, double y0, double x1, double y1, std::vector<std::int32_t>& out);

  /// What a box's list depends on: the build and the cells the box meets.
  /// Boxes with equal keys get equal lists, so a caller may keep a list (or
  /// what it made of it) for the next box of the same key.
  struct Cells {
    std::uint64_t build = 0;
    std::int64_t c0 = -1, r0 = -1, c1 = -1, r1 = -1;  // c0 = -1: every segment
    bool operator==(const Cells&) const = default;
  };
  Cells cells_of_box(double x0, double y0, double x1, double y1) const;

  /// The candidate segments of the cells (a key of this grid's last build).
  void near_cells(const Cells& key, std::vector<std::int32_t>& out);

  /// With true, every query over several cells gathers and sorts its list
  /// (the plain way, which the merged and read-back lists must equal).
  void set_plain_order(bool plain) { plain_order_ = plain; }

 private:
  bool box_cells(double x0, double y0, double x1, double y1, std::int64_t& c0, std::int64_t& r0,
                 std::int64_t& c1, std::int64_t& r1) const;

  double ox_ = 0.0, oy_ = 0.0, cell_x_ = 1.0, cell_y_ = 1.0, margin_ = 0.0;
  std::int64_t nx_ = 1, ny_ = 1;
  std::vector<std::int32_t> start_, items_, loose_, all_;
  struct Span {
    std::int32_t s;
    std::int64_t c0, r0, c1, r1;
  };
  std::vector<Span> spans_;          // the cells of each placed segment (build only)
  std::vector<std::int32_t> fill_;   // the next free place of each cell (build only)
  std::vector<std::int32_t> seen_;  // the last query that met each segment
  std::int32_t query_ = 0;
  std::uint64_t build_ = 0;  // the number of builds
  bool plain_order_ = false;
};

}  // namespace calclib
