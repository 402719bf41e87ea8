#include "programs/zlclose/reach_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zlclose {

namespace {

// Least reach a grid takes: below it the square of a difference wider than
// a cell could underflow, and a computed distance could fall within reach.
constexpr float kLeastReach = 1.0e-15f;
// Cells are twice the reach and a little more, which covers the rounding of
// the computed distance and of the cell numbers.
constexpr double kWidening = 2.0 * (1.0 + 1.0 / 1024.0);
// Farthest placed coordinate: the square of a difference of two stays finite.
constexpr double kFarthest = 1.0e18;
// Cell numbers stay within +-2^30, exact in a double and packed in a key.
constexpr double kCellRange = 1073741824.0;
constexpr std::int64_t kCellOffset = std::int64_t{1} << 31;

// Not an infinity or a NaN, read from the bits: no comparison that could
// raise a floating-point exception.
bool finite(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7f800000u) != 0x7f800000u; }

std::int64_t pack(std::int64_t ix, std::int64_t iy) { return ((ix + kCellOffset) << 32) | (iy + kCellOffset); }

}  // namespace

bool ReachGrid::reset(float reach, std::size_t expected) {
  entries_.clear();
  used_ = 0;
  std::size_t size = 16;
  while (size < 2 * expected + 2) size *= 2;
  slots_.assign(size, Slot{});
  if (!finite(reach) || reach < kLeastReach) {
    width_ = 0.0;
    return false;
  }
  width_ = static_cast<double>(reach) * kWidening;
  bound_ = std::min(kFarthest, width_ * kCellRange);
  return true;
}

bool ReachGrid::placeable(float x, float y) const {
  return width_ > 0.0 && finite(x) && finite(y) && static_cast<double>(std::abs(x)) <= bound_ &&
         static_cast<double>(std::abs(y)) <= bound_;
}

std::int64_t ReachGrid::cell(float v) const {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(v) / width_));
}

std::size_t ReachGrid::find(std::int64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  while (slots_[i].head >= 0 && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

void ReachGrid::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, Slot{});
  for (const Slot& s : old) {
    if (s.head >= 0) slots_[find(s.key)] = s;
  }
}

bool ReachGrid::add(float x, float y, std::int32_t item) {
  if (!placeable(x, y)) return false;
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::int64_t key = pack(cell(x), cell(y));
  Slot& s = slots_[find(key)];
  if (s.head < 0) {
    s.key = key;
    ++used_;
  }
  entries_.push_back(Entry{item, s.head});
  s.head = static_cast<std::int32_t>(entries_.size()) - 1;
  return true;
}

bool ReachGrid::near(float x, float y, std::vector<std::int32_t>& out) const {
  if (!placeable(x, y)) return false;
  // A point within reach lies less than half a cell away in each direction:
  // in this cell or in the neighbour on the side of the nearer edge.
  const double u = static_cast<double>(x) / width_, v = static_cast<double>(y) / width_;
  const double fu = std::floor(u), fv = std::floor(v);
  const auto cx = static_cast<std::int64_t>(fu), cy = static_cast<std::int64_t>(fv);
  const std::int64_t nx = u - fu < 0.5 ? cx - 1 : cx + 1;
  const std::int64_t ny = v - fv < 0.5 ? cy - 1 : cy + 1;
  for (const std::int64_t key : {pack(cx, cy), pack(nx, cy), pack(cx, ny), pack(nx, ny)}) {
    for (std::int32_t e = slots_[find(key)].head; e >= 0;) {
      const Entry& entry = entries_[static_cast<std::size_t>(e)];
      out.push_back(entry.item);
      e = entry.next;
    }
  }
  return true;
}

}  // namespace zlclose
