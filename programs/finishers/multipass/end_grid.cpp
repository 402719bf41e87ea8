#include "programs/finishers/multipass/end_grid.h"

#include <cmath>
#include <utility>

#include "calclib/maths.h"
#include "programs/finishers/multipass/multipass.h"

namespace multipass {

namespace {

// The side of a cell. A search looks at the cells within reach of its
// position, one or two on each axis at this width: wider cells would hold
// more contours to test, narrower ones more cells to look up.
constexpr double kCell = 0.5;
// The touch distance with room for the rounding of the planar distance (a
// few float roundings, far below this margin): an end that touches a
// position lies within this of it on either axis, so in a cell within reach.
constexpr double kReach = static_cast<double>(kTouch) * (1.0 + 1.0e-4);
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
  // Each placeable contour under the cell of its first end and, when it is
  // another, of its last. The cells are numbered as they are first met;
  // their contours, counted first, then laid out cell after cell in
  // increasing number.
  std::vector<std::int32_t> entry_cells;   // two per contour, -1 for none
  entry_cells.reserve(2 * ends_.size());
  std::size_t size = 16;
  while (size < 4 * ends_.size()) size *= 2;
  slots_.assign(size, -1);
  cells_.reserve(2 * ends_.size());
  const auto cell_of = [&](std::int64_t k) {
    std::int32_t& slot = slots_[slot_of(k)];
    if (slot < 0) {
      slot = static_cast<std::int32_t>(cells_.size());
      cells_.push_back(Cell{k, 0, 0});
    }
    ++cells_[static_cast<std::size_t>(slot)].end;   // counted here, laid out below
    return slot;
  };
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    const ContourEnds& c = ends_[i];
    if (!placeable(c.fx, c.fy) || !placeable(c.lx, c.ly)) {
      loose_items_.push_back(static_cast<std::int32_t>(i + 1));
      entry_cells.insert(entry_cells.end(), {-1, -1});
      continue;
    }
    const std::int64_t first = key(index(c.fx), index(c.fy));
    const std::int64_t last = key(index(c.lx), index(c.ly));
    entry_cells.push_back(cell_of(first));
    entry_cells.push_back(last != first ? cell_of(last) : -1);
  }
  loose_.end = static_cast<std::uint32_t>(loose_items_.size());
  std::uint32_t at = 0;
  for (Cell& cell : cells_) {
    const std::uint32_t count = cell.end;
    cell.head = at;
    cell.end = at;
    at += count;
  }
  items_.resize(at);
  for (std::size_t e = 0; e < entry_cells.size(); ++e) {
    if (entry_cells[e] < 0) continue;
    Cell& cell = cells_[static_cast<std::size_t>(entry_cells[e])];
    items_[cell.end++] = static_cast<std::int32_t>(e / 2 + 1);
  }
}

bool EndGrid::placeable(float x, float y) {
  return std::isfinite(x) && std::isfinite(y) && std::abs(x) <= kPlaceable && std::abs(y) <= kPlaceable;
}

std::int64_t EndGrid::index(double v) { return static_cast<std::int64_t>(std::floor(v / kCell)); }

std::int64_t EndGrid::key(std::int64_t ix, std::int64_t iy) { return ix * 16777216 + iy; }

// The slot that holds the key, or the empty one where it would go.
std::size_t EndGrid::slot_of(std::int64_t k) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = static_cast<std::size_t>((static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15u) >> 32) & mask;
  while (slots_[s] >= 0 && cells_[static_cast<std::size_t>(slots_[s])].key != k) s = (s + 1) & mask;
  return s;
}

EndGrid::Cell* EndGrid::cell_at(std::int64_t k) {
  const std::int32_t cell = slots_[slot_of(k)];
  return cell < 0 ? nullptr : &cells_[static_cast<std::size_t>(cell)];
}

void EndGrid::visit(std::int32_t j) { visited_[static_cast<std::size_t>(j - 1)] = true; }

// The lowest unvisited touching contour of one cell (0 when none); visited
// contours met before it leave the cell.
std::int32_t EndGrid::first_in(std::vector<std::int32_t>& items, Cell& cell, float x, float y) {
  std::uint32_t keep = cell.head;  // items[head, keep) are unvisited and do not touch
  for (std::uint32_t i = cell.head; i < cell.end; ++i) {
    const std::int32_t j = items[i];
    if (visited(j)) continue;
    if (ends_touch(ends_[static_cast<std::size_t>(j - 1)], x, y)) {
      // Pack the unvisited items before i against it, dropping the visited.
      std::uint32_t w = i;
      for (std::uint32_t r = keep; r > cell.head;) {
        --r;
        items[--w] = items[r];
      }
      cell.head = w;
      return j;
    }
    items[keep++] = j;
  }
  cell.end = keep;
  return 0;
}

std::int32_t EndGrid::first_touching(float x, float y) {
  if (!placeable(x, y)) return first_touching_plain(ends_, visited_, x, y);
  std::int32_t best = first_in(loose_items_, loose_, x, y);
  // The cells that the square of the reach around (x, y) meets.
  const double cx = static_cast<double>(x), cy = static_cast<double>(y);
  const std::int64_t x0 = index(cx - kReach), x1 = index(cx + kReach);
  const std::int64_t y0 = index(cy - kReach), y1 = index(cy + kReach);
  for (std::int64_t ix = x0; ix <= x1; ++ix) {
    for (std::int64_t iy = y0; iy <= y1; ++iy) {
      Cell* cell = cell_at(key(ix, iy));
      if (cell == nullptr) continue;
      const std::int32_t j = first_in(items_, *cell, x, y);
      if (j != 0 && (best == 0 || j < best)) best = j;
    }
  }
  return best;
}

}  // namespace multipass
