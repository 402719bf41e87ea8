/*
 * Gathers the heights of flat spots and flat faces and moves levels to suit them. merge_flat_spots
 * stands alone: it reconciles the heights seen in two directions and returns them from the highest
 * down. The face path works on one list shared by the whole program: is_flat_face judges a box,
 * take_flat_face stores its height with the help of ajhplat, and ajplat shifts a level that comes
 * too near a stored height, so the list must be filled first. stock_top uses neither and finds the
 * highest z of a polyline over a rectangle.
 */
#include "programs/zlslice/flatlevels.h"

#include <algorithm>
#include <cmath>

namespace zlslice {

namespace {

constexpr std::size_t kMaxHeights = 10000;

struct Heights {
  std::vector<float> h;
  std::vector<std::int32_t> count;
};

bool near(float a, float b, float tol) { return std::abs(a - b) <= tol; }

// Distinct heights of one direction (within 0.05) and how many spots match each.
Heights collect(const std::vector<float>& spots) {
  Heights t;
  for (float v : spots) {
    if (t.h.size() >= kMaxHeights) {
      break;
    }
    if (std::none_of(t.h.begin(), t.h.end(), [&](float h) { return near(v, h, 0.05f); })) {
      t.h.push_back(v);
    }
  }
  t.count.assign(t.h.size(), 0);
  for (float v : spots) {
    for (std::size_t i = 0; i < t.h.size(); ++i) {
      // The first match takes the spot: with heights 10.00 and 10.08, a spot at 10.04 counts for
      // 10.00 only.
      if (near(v, t.h[i], 0.05f)) {
        ++t.count[i];
        break;
      }
    }
  }
  return t;
}

bool has_partner(float h, const Heights& other) {
  return std::any_of(other.h.begin(), other.h.end(), [&](float o) { return near(h, o, 0.05f); });
}

}  // namespace

FlatList& flat_list() {
  // The list is never deleted, so it stays usable while other static objects are destroyed at
  // exit.
  static FlatList* list = new FlatList;
  return *list;
}

std::vector<float> merge_flat_spots(const std::vector<float>& x_spots, const std::vector<float>& y_spots,
                                    std::int32_t L) {
  Heights x = collect(x_spots);
  Heights y = collect(y_spots);
  std::vector<bool> x_alone(x.h.size());
  std::vector<bool> y_alone(y.h.size());
  for (std::size_t i = 0; i < x.h.size(); ++i) {
    // Partners are settled before the pairing loop, because that loop changes heights and could
    // alter the answer.
    x_alone[i] = !has_partner(x.h[i], y);
  }
  for (std::size_t j = 0; j < y.h.size(); ++j) {
    y_alone[j] = !has_partner(y.h[j], x);
  }
  for (std::size_t i = 0; i < x.h.size(); ++i) {
    if (x_alone[i]) {
      x.count[i] = 0;
    }
  }
  for (std::size_t j = 0; j < y.h.size(); ++j) {
    if (y_alone[j]) {
      y.count[j] = 0;
    }
  }
  for (std::size_t i = 0; i < x.h.size(); ++i) {
    if (x.count[i] <= 0) {
      continue;
    }
    for (std::size_t j = 0; j < y.h.size(); ++j) {
      if (y.count[j] <= 0 || !near(x.h[i], y.h[j], 0.05f)) {
        continue;
      }
      const bool x_low = x.count[i] < L;
      const bool y_low = y.count[j] < L;
      // With L = 6, counts 7 at 10.00 and 2 at 10.04 both move to 10.02 and survive. With L = 4,
      // the same pair loses its y count and x stays at 10.00. When both counts are below L, both
      // are zeroed.
      if ((!x_low && !y_low) || (L >= 6 && x_low != y_low)) {
        const float mean = (x.h[i] + y.h[j]) * 0.5f;
        x.h[i] = mean;
        y.h[j] = mean;
        continue;
      }
      if (x_low) {
        x.count[i] = 0;
      }
      if (y_low) {
        y.count[j] = 0;
      }
      break;
    }
  }
  std::vector<float> out;
  for (;;) {
    std::size_t best = x.h.size();
    for (std::size_t i = 0; i < x.h.size(); ++i) {
      if (x.count[i] > 0 && (best == x.h.size() || x.h[i] >= x.h[best])) {
        best = i;
      }
    }
    if (best == x.h.size()) {
      break;
    }
    x.count[best] = 0;
    if (out.size() < static_cast<std::size_t>(FlatList::kCapacity)) {
      out.push_back(x.h[best]);
    }
  }
  return out;
}

void ajhplat(const float& h, std::int32_t& found) {
  FlatList& list = flat_list();
  found = 0;
  for (std::int32_t i = 0; i < list.count; ++i) {
    if (near(list.heights[i], h, 0.02f)) {
      // The newest value replaces the entry, so near matches can shift it step by step: 10.00
      // becomes 10.015, which then accepts 10.03.
      list.heights[i] = h;
      found = 1;
      return;
    }
  }
}

void ajplat(const float& /*unused*/, const float& V, const float& c, const float& F, float& new_level,
            std::int32_t& moved) {
  const FlatList& list = flat_list();
  moved = 0;
  new_level = V;
  const float g = V + c;
  for (std::int32_t i = 0; i < list.count; ++i) {
    const float f = list.heights[i];
    // With V = 20, c = 5, F = 2 and f = 26, g is 25 and the gap of 1 is under 1.9, so the level
    // becomes 19.1, which puts level plus c at 1.9 below f. Each entry is compared with the
    // original V, so the last match wins.
    if (std::abs(g - f) < F - 0.1f) {
      new_level = f - F - c + 0.1f;
      moved = 1;
    }
  }
}

void FaceBox::add(float x, float y, float z) {
  xmin = std::min(xmin, x);
  ymin = std::min(ymin, y);
  zmin = std::min(zmin, z);
  xmax = std::max(xmax, x);
  ymax = std::max(ymax, y);
  zmax = std::max(zmax, z);
  empty = false;
}

bool is_flat_face(const FaceBox& box, float tolerance, float offset) {
  if (box.empty) {
    return false;
  }
  // An offset of 3 asks for a side longer than 3, an offset of 8 for one longer than 5.
  const float span = std::min(offset, 5.0f);
  return box.zmax - box.zmin < tolerance && (box.xmax - box.xmin > span || box.ymax - box.ymin > span);
}

void take_flat_face(const FaceBox& box, float offset, float& H) {
  H = std::min(H, box.zmax);
  const float h = offset + box.zmax;
  std::int32_t found = 0;
  ajhplat(h, found);
  FlatList& list = flat_list();
  if (found == 0 && list.count < FlatList::kCapacity) {  // a full list keeps its entries
    list.heights[list.count++] = h;
  }
}

float stock_top(const std::vector<Point3>& points, float xmin, float xmax, float ymin, float ymax) {
  float top = -1e7f;
  // Starts as a break, so the first point forms no segment.
  Point3 prev{99999.0f, 0.0f, 0.0f};
  for (const Point3& p : points) {
    const float x = p.x, y = p.y, z = p.z;
    if (xmin <= x && x <= xmax && ymin <= y && y <= ymax) {
      top = std::max(top, z);
    } else if (prev.x < 90000.0f) {
      const float px = prev.x, py = prev.y, pz = prev.z;
      for (float edge : {xmin, xmax}) {
        if (std::min(x, px) < edge && edge < std::max(x, px) && std::abs(px - x) > 0.0001f) {
          // Between (0, 5, 10) and (10, 5, 20) an edge at x = 4 is met at y = 5, and z there is
          // 14.
          const float yc = (edge - x) * (py - y) / (px - x) + y;
          if (ymin < yc && yc < ymax) {
            top = std::max(top, (edge - x) * (pz - z) / (px - x) + z);
          }
        }
      }
      for (float edge : {ymin, ymax}) {
        if (std::min(y, py) < edge && edge < std::max(y, py) && std::abs(py - y) > 0.0001f) {
          const float xc = (edge - y) * (px - x) / (py - y) + x;
          if (xmin < xc && xc < xmax) {
            top = std::max(top, (edge - y) * (pz - z) / (py - y) + z);
          }
        }
      }
    }
    prev = p;
  }
  return top;
}

}  // namespace zlslice

namespace zlslice::flatlevels {
void reset_for_tests() { zlslice::flat_list().count = 0; }
}  // namespace zlslice::flatlevels
