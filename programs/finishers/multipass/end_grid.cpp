#include "programs/finishers/multipass/end_grid.h"

#include <cmath>
#include <utility>

#include "calclib/maths.h"
#include "programs/finishers/multipass/multipass.h"

namespace multipass {

namespace {

// Wider than the touch distance with room for rounding, so that every end
// within the touch distance of a position lies in the 3 x 3 cells around it.
constexpr double kCell = 0.25;
// Coordinates beyond this are searched plainly (cell numbers stay small and
// the rounding of the distance stays far below the cell's margin).
constexpr float kPlaceable = 1.0e6f;

float planar(float x1, float y1, float x2, float y2) {
  float d = 0.0f;
  calclib::dist3d(x1, y1, 0.0f, x2, y2, 0.0f, d);
  return d;
}

}  // namespace

bool ends_touch(const ContourEnds& c, float x, float y) {
  return planar(x, y, c.fx, c.fy) < kTouch || planar(x, y, c.lx, c.ly) < kTouch;
}

std::int32_t first_touching_plain(const std::vector<ContourEnds>& ends, const std::vector<bool>& visited,
                                  float x, float y) {
  for (std::size_t j = 0; j < ends.size(); ++j) {
    if (!visited[j] && ends_touch(ends[j], x, y)) return static_cast<std::int32_t>(j + 1);
  }
  return 0;
}

EndGrid::EndGrid(std::vector<ContourEnds> ends) : ends_(std::move(ends)), visited_(ends_.size(), false) {
  cells_.reserve(2 * ends_.size());
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    const ContourEnds& c = ends_[i];
    const auto j = static_cast<std::int32_t>(i + 1);
    if (!placeable(c.fx, c.fy) || !placeable(c.lx, c.ly)) {
      loose_.items.push_back(j);
      continue;
    }
    add(j, c.fx, c.fy);
    if (key(index(c.lx), index(c.ly)) != key(index(c.fx), index(c.fy))) add(j, c.lx, c.ly);
  }
}

bool EndGrid::placeable(float x, float y) {
  return std::isfinite(x) && std::isfinite(y) && std::abs(x) <= kPlaceable && std::abs(y) <= kPlaceable;
}

std::int64_t EndGrid::index(float v) { return static_cast<std::int64_t>(std::floor(static_cast<double>(v) / kCell)); }

std::int64_t EndGrid::key(std::int64_t ix, std::int64_t iy) { return ix * 16777216 + iy; }

void EndGrid::add(std::int32_t j, float x, float y) { cells_[key(index(x), index(y))].items.push_back(j); }

void EndGrid::visit(std::int32_t j) { visited_[static_cast<std::size_t>(j - 1)] = true; }

// The lowest unvisited touching contour of one list (0 when none); visited
// contours met before it leave the list.
std::int32_t EndGrid::first_in(std::vector<std::int32_t>& items, std::size_t& head, float x, float y) {
  std::size_t keep = head;  // items[head, keep) are unvisited and do not touch
  for (std::size_t i = head; i < items.size(); ++i) {
    const std::int32_t j = items[i];
    if (visited(j)) continue;
    if (ends_touch(ends_[static_cast<std::size_t>(j - 1)], x, y)) {
      // Pack the unvisited items before i against it, dropping the visited.
      std::size_t w = i;
      for (std::size_t r = keep; r > head;) {
        --r;
        items[--w] = items[r];
      }
      head = w;
      return j;
    }
    items[keep++] = j;
  }
  items.resize(keep);
  return 0;
}

std::int32_t EndGrid::first_touching(float x, float y) {
  if (!placeable(x, y)) return first_touching_plain(ends_, visited_, x, y);
  std::int32_t best = first_in(loose_.items, loose_.head, x, y);
  const std::int64_t ix = index(x), iy = index(y);
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      const auto it = cells_.find(key(ix + dx, iy + dy));
      if (it == cells_.end()) continue;
      const std::int32_t j = first_in(it->second.items, it->second.head, x, y);
      if (j != 0 && (best == 0 || j < best)) best = j;
    }
  }
  return best;
}

}  // namespace multipass
