// The contour ends of the reordering in a grid of cells, so that the search
// for the next contour that touches the last position looks at the contours
// near it instead of all of them.
#pragma once

#include <cstdint>
#include <vector>

namespace multipass {

/// First and last point of a contour in the plane.
struct ContourEnds {
  float fx = 0.0f, fy = 0.0f, lx = 0.0f, ly = 0.0f;
};

/// True when the contour's first or last point lies within the touch
/// distance (planar, strictly less) of (x, y).
bool ends_touch(const ContourEnds& c, float x, float y);

/// The plain search: the lowest-numbered contour (1..size) not yet visited
/// whose ends touch (x, y); 0 when there is none.
std::int32_t first_touching_plain(const std::vector<ContourEnds>& ends, const std::vector<bool>& visited,
                                  float x, float y);

/// The same choice from a grid of the contours' ends. Each cell lists its
/// contours in increasing number; the lowest unvisited touching contour of
/// the cells within the touch distance of (x, y) is the lowest of all, since
/// a touching end lies in one of them. Ends and positions that the grid
/// cannot place (not finite or very far out) are searched as the plain
/// search does.
class EndGrid {
 public:
  /// Contour j (1..ends.size()) has ends[j - 1]; none is visited.
  explicit EndGrid(std::vector<ContourEnds> ends);
  void visit(std::int32_t j);
  bool visited(std::int32_t j) const { return visited_[static_cast<std::size_t>(j - 1)]; }
  const ContourEnds& ends(std::int32_t j) const { return ends_[static_cast<std::size_t>(j - 1)]; }
  std::int32_t first_touching(float x, float y);

 private:
  // A cell's contours are items_[head, end), increasing: those before head
  // are visited, and a search drops the visited ones it meets.
  struct Cell {
    std::int64_t key = 0;
    std::uint32_t head = 0;
    std::uint32_t end = 0;
  };
  static bool placeable(float x, float y);
  static std::int64_t key(std::int64_t ix, std::int64_t iy);
  static std::int64_t index(double v);
  std::size_t slot_of(std::int64_t key) const;
  Cell* cell_at(std::int64_t key);
  std::int32_t first_in(std::vector<std::int32_t>& items, Cell& cell, float x, float y);

  std::vector<ContourEnds> ends_;
  std::vector<bool> visited_;
  std::vector<std::int32_t> items_;  // the cells' contours, cell after cell
  std::vector<Cell> cells_;
  // An open-addressed table from a cell's key to its number (-1: empty
  // slot); a power of two, at most half full.
  std::vector<std::int32_t> slots_;
  std::vector<std::int32_t> loose_items_;  // contours with an end that has no cell
  Cell loose_;
};

}  // namespace multipass
