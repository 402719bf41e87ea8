// The contour ends of the reordering in a grid of cells, so that the search
// for the next contour that touches the last position looks at the contours
// near it instead of all of them.
#pragma once

#include <cstdint>
#include <unordered_map>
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
/// the cells around (x, y) is the lowest of all, since a touching end lies in
/// one of them. Ends and positions that the grid cannot place (not finite or
/// very far out) are searched as the plain search does.
class EndGrid {
 public:
  /// Contour j (1..ends.size()) has ends[j - 1]; none is visited.
  explicit EndGrid(std::vector<ContourEnds> ends);
  void visit(std::int32_t j);
  bool visited(std::int32_t j) const { return visited_[static_cast<std::size_t>(j - 1)]; }
  std::int32_t first_touching(float x, float y);

 private:
  struct Cell {
    std::vector<std::int32_t> items;  // contour numbers, increasing
    std::size_t head = 0;             // items before head are visited
  };
  static bool placeable(float x, float y);
  static std::int64_t key(std::int64_t ix, std::int64_t iy);
  static std::int64_t index(float v);
  void add(std::int32_t j, float x, float y);
  std::int32_t first_in(std::vector<std::int32_t>& items, std::size_t& head, float x, float y);

  std::vector<ContourEnds> ends_;
  std::vector<bool> visited_;
  std::unordered_map<std::int64_t, Cell> cells_;
  Cell loose_;  // contours with an end that has no cell
};

}  // namespace multipass
