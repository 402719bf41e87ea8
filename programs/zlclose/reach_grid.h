// Points of a chaining pass in square cells a little wider than twice a
// search reach, so that a search for the points within that reach of a
// position looks at the four cells around it instead of at every point.
#pragma once

#include <cstdint>
#include <vector>

namespace zlclose {

/// A grid of numbered items, each filed at one point. Every item filed at a
/// point whose planar distance from a position, as calclib::dist3d computes
/// it, is at most the reach, lies in the cells around that position. Points
/// that have no cell (not finite, or so far out that a difference or its
/// square could overflow or the cell number would not be exact) are refused:
/// the caller then searches plainly. Within the placed range no distance
/// between two placed points overflows.
class ReachGrid {
 public:
  /// Empties the grid for searches within reach, with room for about
  /// `expected` items; false when the reach cannot be gridded (not finite, or
  /// too small for its square to stay a normal number).
  bool reset(float reach, std::size_t expected);
  /// True when (x, y) has a cell.
  bool placeable(float x, float y) const;
  /// Files item at (x, y); false (and nothing filed) when the point has no cell.
  bool add(float x, float y, std::int32_t item);
  /// Appends the items filed in the four cells around (x, y), each as often
  /// as it was filed there; false when (x, y) has no cell.
  bool near(float x, float y, std::vector<std::int32_t>& out) const;

 private:
  struct Entry {
    std::int32_t item = 0;
    std::int32_t next = -1;  // the entry filed before it in the same cell
  };
  struct Slot {
    std::int64_t key = 0;
    std::int32_t head = -1;  // last entry filed in the cell; -1: slot empty
  };
  std::int64_t cell(float v) const;
  std::size_t find(std::int64_t key) const;
  void grow();

  double width_ = 0.0;
  double bound_ = 0.0;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace zlclose
