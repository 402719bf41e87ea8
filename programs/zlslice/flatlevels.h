// Flat levels: the flat spots of both directions merged into flat heights,
// the flat faces of the part, the shared flat list that levels are moved
// onto, and the stock top inside the machining area.
#pragma once

#include <cstdint>
#include <vector>

#include "programs/zlslice/sections.h"

namespace zlslice {

/// The shared flat list: up to 2000 heights.
struct FlatList {
  static constexpr std::int32_t kCapacity = 2000;
  std::int32_t count = 0;
  float heights[kCapacity] = {};
};
FlatList& flat_list();

/// Merges the flat spots of the X and Y files with the minimum count L into
/// the flat heights, highest first, at most 2000.
std::vector<float> merge_flat_spots(const std::vector<float>& x_spots, const std::vector<float>& y_spots,
                                    std::int32_t L);

/// Replaces the first flat-list entry within 0.02 of h by h (found 1);
/// found 0 when no entry is that close.
void ajhplat(const float& h, std::int32_t& found);

/// Moves one level onto the flat list: every entry f with |V + c - f| < F - 0.1
/// sets new = f - F - c + 0.1 (the last one decides).
void ajplat(const float& unused, const float& V, const float& c, const float& F, float& new_level,
            std::int32_t& moved);

/// Box of one entity's mapped points.
struct FaceBox {
  float xmin = 1e7f, ymin = 1e7f, zmin = 1e7f;
  float xmax = -1e7f, ymax = -1e7f, zmax = -1e7f;
  bool empty = true;
  void add(float x, float y, float z);
};

/// True for a flat face: z span below the tolerance and x or y span above
/// min(offset, 5).
bool is_flat_face(const FaceBox& box, float tolerance, float offset);

/// Takes a flat face of top z into the flat list (refreshing the entry within
/// 0.02 of offset + z or appending it while there is room) and lowers H.
void take_flat_face(const FaceBox& box, float offset, float& H);

/// Highest height of the stock points (already in the calculation frame, in
/// file order; separators removed) inside the window, edge crossings
/// included; -1e7 when there is none.
float stock_top(const std::vector<Point3>& points, float xmin, float xmax, float ymin, float ymax);

}  // namespace zlslice

namespace zlslice::flatlevels {
/// Test only: empties the flat list.
void reset_for_tests();
}  // namespace zlslice::flatlevels
