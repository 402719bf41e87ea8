/*
 * Pairs the entry and exit crossings of each level into intervals and writes the stretches that
 * remain as cross cuts, one level per turn of the outer loop. A level's X pairs are read first and
 * set the height its Y pairs must match; both go into one point list with one box. In radius mode
 * marqvois picks the points that become circle centres, the circles are cut with each interval's
 * line, and procpt rejects cuts lying inside a circle. The readers keep their position from one
 * level to the next.
 */
#include "programs/zlslice/crosscut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "calclib/maths.h"

namespace zlslice {

void procpt(std::int32_t& found, const float& x, const float& y, const float& r, const std::int32_t& n,
            const float* xs, const float* ys) {
  found = 0;
  // A cut lies at distance r from the centre of its own circle, so taking off 0.001 keeps rounding
  // from reporting it as inside that circle. With r = 5, a point 4.9995 away is not found and one
  // 4.99 away is.
  const float lim = (r - 0.001f) * (r - 0.001f);
  for (std::int32_t i = 0; i < n; ++i) {
    const float dx = x - xs[i];
    const float dy = y - ys[i];
    if (std::abs(dx) <= r && std::abs(dy) <= r && dx * dx + dy * dy <= lim) {
      found = 1;
      return;
    }
  }
}

void trisens(const std::int32_t& n, float* a, const std::int32_t& s) {
  for (std::int32_t i = 1; i < n; ++i) {
    const float v = a[i];
    std::int32_t j = i - 1;
    // Equal values stop the shift and keep their order; s = 0 sorts descending. With s < 0, 3 1 2
    // becomes 1 3 2 and then 1 2 3.
    while (j >= 0 && (s < 0 ? a[j] > v : a[j] < v)) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

void marqvois(const std::int32_t& n, const float* x, const float* y, std::int32_t* mark) {
  // Points within 2.0 of each other lie in the same or neighbouring cells of
  // a 2 x 2 grid, so only those cells are searched.
  struct Cell {
    std::int64_t cx, cy;
    std::int32_t i;
  };
  // Cell numbers saturate far beyond any part (floats there lie much more
  // than 2.0 apart) and NaN gets cell 0: it never compares near anything.
  auto cell = [](float v) -> std::int64_t {
    const float c = std::floor(v * 0.5f);
    if (std::isnan(c)) return 0;
    // The clamp makes the conversion defined for infinities and leaves room for the minus and plus
    // one of the neighbour search.
    return static_cast<std::int64_t>(std::clamp(c, -1.0e18f, 1.0e18f));
  };
  std::vector<Cell> cells(static_cast<std::size_t>(n > 0 ? n : 0));
  for (std::int32_t i = 0; i < n; ++i) {
    cells[static_cast<std::size_t>(i)] = {cell(x[i]), cell(y[i]), i};
    mark[i] = 0;
  }
  // Only integers are compared, so a NaN coordinate cannot break the strict ordering std::sort
  // needs. With the index as last key, a probe holding INT32_MIN lands on the first point of its
  // cell.
  auto less = [](const Cell& a, const Cell& b) {
    return a.cx != b.cx ? a.cx < b.cx : (a.cy != b.cy ? a.cy < b.cy : a.i < b.i);
  };
  std::vector<Cell> sorted = cells;
  std::sort(sorted.begin(), sorted.end(), less);
  for (std::int32_t i = 0; i < n && n > 1; ++i) {
    const Cell& c = cells[static_cast<std::size_t>(i)];
    bool found = false;
    for (std::int64_t gx = c.cx - 1; gx <= c.cx + 1 && !found; ++gx) {
      for (std::int64_t gy = c.cy - 1; gy <= c.cy + 1 && !found; ++gy) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), Cell{gx, gy, INT32_MIN}, less);
        for (; it != sorted.end() && it->cx == gx && it->cy == gy; ++it) {
          const std::int32_t j = it->i;
          // The point itself is excluded by index, not by position, so two coincident points mark
          // each other.
          if (j != i && std::abs(x[i] - x[j]) < 2.0f && std::abs(y[i] - y[j]) < 2.0f) {
            found = true;
            break;
          }
        }
      }
    }
    mark[i] = found ? 1 : 0;
  }
}

bool MemoryCrossings::next(Crossing& c) {
  if (next_ >= records_.size()) {
    return false;
  }
  c = records_[next_++];
  return true;
}

const char* pass_stop_text(PassEnd end) {
  switch (end) {
    case PassEnd::TooManyPoints:
      return "n>150000";
    case PassEnd::SenseX:
      return "bug-zlslice sens x";
    case PassEnd::SenseY:
      return "bug-zlslice sens y";
    case PassEnd::SenseInverted:
      return "bug-zlslice sens inv";
    case PassEnd::Done:
      break;
  }
  return "";
}

namespace {

constexpr std::size_t kMaxPoints = 149999;
constexpr std::size_t kMaxCuts = 49998;

// Points 2k and 2k + 1 are the entry and exit of one pair. The box starts inside out, so the first
// point sets all four sides.
struct Level {
  std::vector<float> x, y;
  float xmin = 1e7f, ymin = 1e7f, xmax = -1e7f, ymax = -1e7f;
  void add(const Crossing& c) {
    x.push_back(c.x);
    y.push_back(c.y);
    xmin = std::min(xmin, c.x);
    ymin = std::min(ymin, c.y);
    xmax = std::max(xmax, c.x);
    ymax = std::max(ymax, c.y);
  }
};

}  // namespace

PassEnd cross_cut_pass(float p3, float& p4, float m, CrossingReader& dx, CrossingReader& dy,
                       std::vector<Crossing>& dzx, std::vector<Crossing>& dzy, const PassHooks& hooks) {
  const bool radius = p4 >= 0.001f;
  float r = 0.0f;
  if (radius) {
    // p4 is input and output: it comes back holding r, so a caller that runs the pass again must
    // set it afresh.
    r = p4 - p3;
    p4 = r;
  }
  const float half = m * 0.5f;
  const float dbl = m * 2.0f;
  float zl = 99999.0f;
  Level lv;
  std::vector<std::int32_t> mark;
  std::vector<float> cx, cy;      // the circle list
  std::vector<float> cuts;
  std::vector<char> flags;
  for (;;) {
    lv = Level{};
    // X crossings, in pairs.
    for (;;) {
      Crossing a, b;
      if (!dx.next(a)) {
        break;
      }
      // Tested after a record is read and before a pair is added: once 150000 points are held, any
      // further record stops the pass, even an end marker.
      if (lv.x.size() > kMaxPoints) {
        return PassEnd::TooManyPoints;
      }
      // The order matters: when a is the end marker, b is not read, which leaves the reader at the
      // first record of the next level.
      if (a.x > 99990.0f || !dx.next(b) || b.x > 99990.0f) {
        break;
      }
      if (std::abs(a.y - b.y) < 0.01f) {
        continue;
      }
      lv.add(a);
      lv.add(b);
      if (a.code != 1 || b.code != 2) {
        return PassEnd::SenseX;
      }
      zl = a.z;
    }
    // Y crossings of the same height.
    for (;;) {
      Crossing a, b;
      if (!dy.next(a)) {
        break;
      }
      if (lv.x.size() > kMaxPoints) {
        return PassEnd::TooManyPoints;
      }
      if (a.x > 99990.0f || a.z != zl || !dy.next(b) || b.x > 99990.0f || b.z != zl) {
        break;
      }
      // Dropping these pairs also ensures that a stored Y pair never has two equal x values, which
      // is how the cutting loop tells the directions apart.
      if (std::abs(a.x - b.x) < 0.01f) {
        continue;
      }
      if (a.code != 1 || b.code != 2) {
        return PassEnd::SenseY;
      }
      lv.add(a);
      lv.add(b);
    }
    // A turn that keeps no pair ends the whole pass; exhausted readers end it this way too.
    if (lv.x.empty()) {
      return PassEnd::Done;
    }
    if (hooks.level_done) {
      hooks.level_done();
    }
    const auto n = static_cast<std::int32_t>(lv.x.size());
    if (radius) {
      // Lines nearer than r - 1 to the level's extent are passed over later. With r = 5 and x from
      // 0 to 100, only positions from 4 to 96 are cut.
      lv.xmin = lv.xmin + r - 1.0f;
      lv.ymin = lv.ymin + r - 1.0f;
      lv.xmax = lv.xmax - r + 1.0f;
      lv.ymax = lv.ymax - r + 1.0f;
      mark.assign(static_cast<std::size_t>(n), 0);
      marqvois(n, lv.x.data(), lv.y.data(), mark.data());
    }
    for (std::int32_t k = 0; k + 1 < n; k += 2) {
      const auto i1 = static_cast<std::size_t>(k);
      const auto i2 = i1 + 1;
      const bool x_interval = lv.x[i1] == lv.x[i2];
      float pos, lo, hi;
      if (x_interval) {
        pos = lv.x[i1];
        // The 0.01 at each end lets the circles of the interval's own end points pass the strict
        // test on cuts. For y from 0 to 20 and r = 5, the limits are 4.99 and 15.01, so cuts at 5
        // and 15 are kept.
        lo = lv.y[i1] - 0.01f;
        hi = lv.y[i2] + 0.01f;
      } else {
        pos = lv.y[i1];
        lo = lv.x[i1] - 0.01f;
        hi = lv.x[i2] + 0.01f;
      }
      const float len = std::abs(lo - hi);
      std::vector<Crossing>& out = x_interval ? dzx : dzy;
      auto write = [&](float a, float b) {
        if (x_interval) {
          out.push_back({pos, a, zl, 1});
          out.push_back({pos, b, zl, 2});
        } else {
          out.push_back({a, pos, zl, 1});
          out.push_back({b, pos, zl, 2});
        }
      };
      if (radius && hi < lo && 2.0f * r < len) {
        return PassEnd::SenseInverted;
      }
      if (!radius) {
        if (len >= 0.1f) {
          write(lo + 0.01f, hi - 0.01f);
        }
        continue;
      }
      const bool outside = x_interval ? (pos < lv.xmin || pos > lv.xmax) : (pos < lv.ymin || pos > lv.ymax);
      if (outside || len < 2.0f * r + 0.75f * half) {
        continue;
      }
      cx.clear();
      cy.clear();
      cuts.clear();
      bool abandoned = false;
      for (std::int32_t j = 0; j < n && !abandoned; ++j) {
        const auto ju = static_cast<std::size_t>(j);
        if (mark[ju] == 0) {
          continue;
        }
        const float dist = x_interval ? std::abs(lv.x[ju] - pos) : std::abs(lv.y[ju] - pos);
        if (dist > r) {
          continue;
        }
        float c1 = 0.0f, c2 = 0.0f;
        calclib::cerlig(x_interval ? 1 : 2, r, lv.x[ju], lv.y[ju], pos, c1, c2);
        // The centre is listed even when its cuts are skipped below, because its circle must still
        // be able to reject other cuts.
        cx.push_back(lv.x[ju]);
        cy.push_back(lv.y[ju]);
        const bool on_line = std::abs(c1 - c2) == 2.0f * r;
        if (on_line && !(c1 - lo <= r + 0.1f || hi - c2 <= r + 0.1f)) {
          continue;
        }
        for (float c : {c1, c2}) {
          if (lo + r < c && c < hi - r) {
            cuts.push_back(c);
            if (cuts.size() > kMaxCuts) {
              if (hooks.overflow) {
                hooks.overflow(static_cast<std::int32_t>(cuts.size()), zl);
              }
              abandoned = true;
              break;
            }
          }
        }
      }
      if (abandoned || cuts.size() < 2) {
        continue;
      }
      std::sort(cuts.begin(), cuts.end());  // the order trisens gives, in n log n
      flags.assign(cuts.size(), 0);
      // Narrowest gap worth writing. With r = 5 and m = 2, a length of 12 gives 0.02, and a length
      // of 20 gives the smaller of 5 and 1.
      const float gmin = 3.0f * r > len ? 0.02f : std::min((len - 2.0f * r) * 0.5f, half);
      const auto ncircles = static_cast<std::int32_t>(cx.size());
      auto inside = [&](float c) {
        std::int32_t found = 0;
        const float px = x_interval ? pos : c;
        const float py = x_interval ? c : pos;
        procpt(found, px, py, r, ncircles, cx.data(), cy.data());
        return found != 0;
      };
      std::int32_t last = -999;
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i) + 1;  // positions count from 1
        if (flags[i] || flags[i + 1] || cuts[i + 1] - cuts[i] < gmin) {
          continue;
        }
        // After a written gap longer than dbl, the next gap to get this far within reach is passed
        // over once. If gap 1 was written, last is 2, so gap 2 is skipped and gap 3 is examined
        // again.
        if (std::abs(index - last) <= 2) {
          last = -999;
          continue;
        }
        if (inside(cuts[i])) {
          flags[i] = 1;
          continue;
        }
        if (inside(cuts[i + 1])) {
          flags[i + 1] = 1;
          continue;
        }
        write(cuts[i], cuts[i + 1]);
        last = cuts[i + 1] - cuts[i] > dbl ? index + 1 : -999;
      }
    }
    // Both lists get an end marker for every finished level, even one without cuts, so their
    // levels stay in step.
    dzx.push_back({99999.0f, 99999.0f, 99999.0f, 0});
    dzy.push_back({99999.0f, 99999.0f, 99999.0f, 0});
  }
}

}  // namespace zlslice
