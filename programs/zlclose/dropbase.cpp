/*
 * Works out how high a tool stands on the face base by gathering, for one vertical plane, the
 * sections of the offset faces and samples of their edges, then taking the highest contact at each
 * y. initob must come first, because the drops read tool and view from one shared state whose
 * tables each gathering refills. A point drop gathers once and asks for one height. A segment drop
 * turns the segment parallel to Y, gathers chunk by chunk, narrows the samples to a moving window
 * and turns every point back. A full sample table travels up as a stop flag, which the segment
 * drop turns into an empty list. The routines at the end export offset polygons and lift finished
 * height profiles.
 */
#include "programs/zlclose/dropbase.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "calclib/maths.h"
#include "calclib/units.h"
#include "programs/zlclose/facebase.h"
#include "services/channels.h"
#include "services/console.h"
#include "services/reperes.h"

// (1) The section-segment table grows as needed: a drop never loses a face
//     because the table is full (the console pause above 19000 stays).
// (2) The contact-sample table never passes 150000 entries: one more ends
//     the drop with "ncermax " and stop 1.
// (3) A segment drop never makes more than kSegmentPointCapacity points; a
//     longer list, or a segment whose ends are not finite, counts as an
//     overflow (count 0).
// (4) Sample, chunk and point numbers are counted in 64 bits and checked
//     against their table before they are used.

namespace zlclose {
namespace {

// The vectors keep their storage from drop to drop, so their sizes say nothing about valid
// content; the counts nseg and nsamp held by the running drop do. The view starts as "no
// rotation".
struct Drop {
  float rc = 0.0f;
  float a = 0.0f;
  float view[9] = {kNoRotation, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<float> segs;
  std::vector<ContactSample> samples;
  std::vector<float> polygon;
};

// One heap object, created on first use and never deleted, serves every drop. Two drops must
// therefore not overlap: the second would overwrite the tables and the polygon buffer of the
// first.
Drop& state() {
  static Drop* d = new Drop;
  return *d;
}

// The rotation's rows applied to the vector, in place.
void apply_rows(const float* view, float* p) {
  // Only the first value is tested. An entry of a true rotation lies between -1 and 1, so the
  // marker cannot be mistaken for one.
  if (view[0] == kNoRotation) return;
  const float x = p[0], y = p[1], z = p[2];
  p[0] = view[0] * x + view[1] * y + view[2] * z;
  p[1] = view[3] * x + view[4] * y + view[5] * z;
  p[2] = view[6] * x + view[7] * y + view[8] * z;
}

}  // namespace

// ---- coordinates -----------------------------------------------------------

void versvue(float* p, const float* view) {
  const std::int32_t cad = 1;
  std::int32_t st = 0;
  float out[3];
  services::axis_point_to_calc_f(cad, p, out, st);
  std::copy(out, out + 3, p);
  apply_rows(view, p);
}

// Unlike a point, the mapped vector is divided by the factor from unitech before the view
// rotation. decpoly multiplies the normal by the offset distance without normalising it, so any
// scale left in it would change the offset.
void devue(float* v, const float* view) {
  const std::int32_t cad = 1;
  std::int32_t st = 0;
  float out[3];
  services::axis_vector_to_calc_f(cad, v, out, st);
  float scale = 1.0f;
  calclib::unitech(scale);
  for (int k = 0; k < 3; ++k) v[k] = out[k] / scale;
  apply_rows(view, v);
}

void majboite(float* box, const float* p) {
  box[0] = std::min(box[0], p[0]);
  box[1] = std::max(box[1], p[0]);
  box[2] = std::min(box[2], p[1]);
  box[3] = std::max(box[3], p[1]);
  box[4] = std::min(box[4], p[2]);
  box[5] = std::max(box[5], p[2]);
}

// Starts from an inverted box, so the first corner mapped sets both limits on each axis.
void boitrect(const float* box, const float* view, float* mapped) {
  const float x0 = box[0], x1 = box[1], y0 = box[2], y1 = box[3], z0 = box[4], z1 = box[5];
  for (int k = 0; k < 6; k += 2) {
    mapped[k] = 999999.0f;
    mapped[k + 1] = -999999.0f;
  }
  // These four corners already hold every (x, y) pair and both heights. While the mapping leaves z
  // alone they give the exact box, and the other four are mapped only when some height moves by
  // more than 0.001.
  const float first[4][3] = {{x0, y0, z1}, {x1, y0, z0}, {x1, y1, z1}, {x0, y1, z0}};
  const float other[4][3] = {{x0, y0, z0}, {x1, y0, z1}, {x1, y1, z0}, {x0, y1, z1}};
  bool tilted = false;
  for (const auto& c : first) {
    float p[3] = {c[0], c[1], c[2]};
    versvue(p, view);
    majboite(mapped, p);
    if (std::abs(p[2] - c[2]) > 0.001f) tilted = true;
  }
  if (!tilted) return;
  for (const auto& c : other) {
    float p[3] = {c[0], c[1], c[2]};
    versvue(p, view);
    majboite(mapped, p);
  }
}

// A segment of zero length gets the direction (0, 1), which makes the rotation the identity and
// avoids dividing by zero. Example: (0, 0) to (3, 4) gives ux 0.6, uy 0.8 and len 5; the end then
// maps to X = 0.8*3 - 0.6*4 = 0 and Y = 0.6*3 + 0.8*4 = 5.
void repseg(const float& x1, const float& y1, const float& x2, const float& y2, float& ux, float& uy,
            float& len, float* view) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  len = std::sqrt(dx * dx + dy * dy);
  ux = len > 0.0f ? dx / len : 0.0f;
  uy = len > 0.0f ? dy / len : 1.0f;
  const float rows[9] = {uy, -ux, 0.0f, ux, uy, 0.0f, 0.0f, 0.0f, 1.0f};
  std::copy(rows, rows + 9, view);
}

// The inputs are copied first, so the outputs may be the same variables as the inputs. rotinv does
// likewise and applies the transposed matrix.
void rotpt(const float& ux, const float& uy, const float& x, const float& y, float& X, float& Y) {
  const float xx = x, yy = y;
  X = uy * xx - ux * yy;
  Y = ux * xx + uy * yy;
}

void rotinv(const float& ux, const float& uy, const float& X, const float& Y, float& x, float& y) {
  const float xx = X, yy = Y;
  x = uy * xx + ux * yy;
  y = -ux * xx + uy * yy;
}

// ---- gathering -------------------------------------------------------------

void echarete(const float* points, const std::int32_t& n, const float& xlo, const float& xhi, const float& ylo,
              const float& yhi, const float& off, const float& Reff, const float& a, const float& x0,
              std::vector<ContactSample>& samples, std::int32_t& nsamp, std::int32_t& met, std::int32_t& stop) {
  stop = 0;
  met = 0;
  // Each sample stands for a sphere of radius L, slightly larger than the true radius R. With
  // spacing s, neighbouring spheres still reach R midway between their centres, so the row covers
  // the whole edge. Example: R = 5 and L = 5.1 give s = 2*sqrt(1.01), about 2.01; an edge of
  // length 10 then gets 5 intervals and 6 samples.
  const float R = off + Reff;
  float L = sampling_tolerance() + off + Reff;
  if (L < 0.2f) L = 0.2f;
  // A radius beyond L leaves no band between the samples: the ends only.
  const float s = 2.0f * std::sqrt(std::max(L * L - R * R, 0.0f));
  auto overflow = [&stop] {
    services::console_line("ncermax ");
    stop = 1;
  };
  for (std::int32_t i = 1; i < n; ++i) {
    const float* p = points + 3 * (i - 1);
    const float* q = p + 3;
    // A point with x above kBreak is a separator, not a vertex, so no edge runs to or from it.
    if (p[0] > kBreak || q[0] > kBreak) continue;
    if (!(p[0] >= xlo || q[0] >= xlo) || (p[0] > xhi && q[0] > xhi)) continue;
    // Set from the x range alone, before any y test. A polygon can thus be reported as met without
    // leaving a single sample in the table.
    met = 1;
    const float dx = q[0] - p[0];
    const float dy = q[1] - p[1];
    const float dz = q[2] - p[2];
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The number of intervals in 64 bits; an edge that is not finite, or
    // whose samples cannot be numbered, overflows the table.
    std::int64_t m = 1;
    if (s > 0.0f) {
      const float intervals = len / s;
      // The limit lies below the largest 64-bit integer, so the cast that follows is always
      // defined. Adding 1 after truncation keeps the real spacing below s.
      if (std::isnan(intervals) || !(intervals < kEdgeIntervalLimit)) {
        overflow();
        return;
      }
      m = static_cast<std::int64_t>(intervals) + 1;
    }
    const float fm = static_cast<float>(m);
    auto at = [&](std::int64_t k, float& x, float& y, float& z) {
      const float t = static_cast<float>(k) / fm;
      x = p[0] + t * dx;
      y = p[1] + t * dy;
      z = p[2] + t * dz;
    };
    // x and y move monotonically with k, so the samples inside the band are
    // one run of k: its ends are found by bisection, and only that run is
    // walked (a long edge crossing a narrow band has few samples in it).
    std::int64_t k0 = 0, k1 = m;
    // Cuts the run [k0, k1] down by one side of the band. The bisection keeps lo on the starting
    // side of the change and hi on the other. Example: with k 0..8 and 0..2 outside, (lo, hi) goes
    // (0, 8), (0, 4), (2, 4), (2, 3), and k0 becomes 3. An empty run has k1 = k0 - 1, and later
    // calls leave it so.
    auto narrow = [&](auto outside) {
      if (k0 > k1) return;
      const bool at0 = outside(k0), at1 = outside(k1);
      if (at0 == at1) {
        if (at0) k1 = k0 - 1;  // every sample of the run outside
        return;
      }
      // The first k of [k0, k1] at which the test changes.
      std::int64_t lo = k0, hi = k1;
      while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (outside(mid) == at0 ? lo : hi) = mid;
      }
      if (at0) {
        k0 = hi;
      } else {
        k1 = lo;
      }
    };
    float x = 0.0f, y = 0.0f, z = 0.0f;
    narrow([&](std::int64_t k) { at(k, x, y, z); return x < xlo; });
    narrow([&](std::int64_t k) { at(k, x, y, z); return x > xhi; });
    narrow([&](std::int64_t k) { at(k, x, y, z); return y < ylo; });
    narrow([&](std::int64_t k) { at(k, x, y, z); return y > yhi; });
    for (std::int64_t k = k0; k <= k1; ++k) {
      at(k, x, y, z);
      if (x < xlo || x > xhi || y < ylo || y > yhi) continue;
      if (nsamp + 1 > kSampleCapacity) {
        overflow();
        return;
      }
      // The table only grows here; entries from nsamp on are leftovers of earlier gatherings and
      // must not be read.
      if (samples.size() < static_cast<std::size_t>(nsamp) + 1) samples.resize(static_cast<std::size_t>(nsamp) + 1);
      ContactSample& c = samples[static_cast<std::size_t>(nsamp)];
      const float e = x - x0;
      c.ys = y;
      c.zs = z;
      // For a torus the sphere radius and the squared distance to the plane are kept, since the
      // height depends on the full horizontal distance. For a ball the sphere can be cut by the
      // plane at once: L = 5 and e = 3 leave a circle of radius 4, and a sphere that misses the
      // plane gets 0.
      if (a != 0.0f) {
        c.r = L;
        c.q = e * e;
      } else {
        c.r = std::sqrt(std::max(L * L - e * e, 0.0f));
        c.q = 0.0f;
      }
      ++nsamp;
    }
  }
}

// Example for a torus: off + Reff = 2, a = 3 and normal (0.6, 0, 0.8) move the points by (1.2 + 3,
// 0, 1.6). On a nearly level face the horizontal direction is ill-defined, so a adds nothing
// there. The normal must have unit length for the offset to be right.
void decpoly(float* points, const std::int32_t& n, float* normal, const float& off, const float& Reff,
             const float& a) {
  const float dn = off + Reff;
  if (normal[2] < 0.0f) {
    for (int k = 0; k < 3; ++k) normal[k] = -normal[k];
  }
  float hx = 0.0f;
  float hy = 0.0f;
  if (a > 0.0f) {
    const float h = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1]);
    if (h > 0.001f) {
      hx = normal[0] / h;
      hy = normal[1] / h;
    }
  }
  const float mx = dn * normal[0] + a * hx;
  const float my = dn * normal[1] + a * hy;
  const float mz = dn * normal[2];
  for (std::int32_t i = 0; i < n; ++i) {
    float* p = points + 3 * i;
    if (p[0] > kBreak) continue;
    p[0] += mx;
    p[1] += my;
    p[2] += mz;
  }
}

void candfac(const float& Reff, const float& a, const float& x0, std::vector<float>& segs, std::int32_t& nseg,
             std::vector<ContactSample>& samples, std::int32_t& nsamp, const float& ymin, const float& ymax,
             const float* view, std::int32_t& stop) {
  nseg = 0;
  nsamp = 0;
  stop = 0;
  // The band reaches as far as the tool's outermost radius, Reff + a, on both sides of the plane.
  // Each element widens it further by its own off.
  const float xlo = x0 - Reff - a;
  const float xhi = x0 + Reff + a;
  std::vector<float>& points = state().polygon;
  const std::int32_t ne = face_element_count();
  for (std::int32_t e = 2; e <= ne; ++e) {
    std::int32_t first = 0, end = 0, value10 = 0, entity = 0;
    float box[6];
    float off = 0.0f;
    lielem(e, first, end, box[0], box[1], box[2], box[3], box[4], box[5], off, value10, entity);
    if (first == 0) continue;
    float mb[6];
    boitrect(box, view, mb);
    // Compares boxes in drop coordinates, so the element's box must be mapped first. An element
    // rejected here costs no polygon reading.
    if (!(off + mb[1] >= xlo && mb[0] - off <= xhi && off + mb[3] >= ymin && mb[2] - off <= ymax)) continue;
    const float bxlo = xlo - off;
    const float bxhi = xhi + off;
    const float bylo = ymin - off;
    const float byhi = ymax + off;
    std::int32_t pos = first;
    // lipoly has to move pos forward, also when it returns no points, or this loop would not end.
    while (pos < end) {
      std::int32_t n = 0;
      float normal[3];
      lipoly(points, n, pos, normal);
      if (n == 0) continue;
      for (std::int32_t i = 0; i < n; ++i) {
        float* p = points.data() + 3 * i;
        if (p[0] <= kBreak) versvue(p, view);
      }
      devue(normal, view);
      std::int32_t met = 0;
      // The edges must be sampled before decpoly, which shifts the same buffer in place: samples
      // belong to the true edges, sections to the offset face.
      echarete(points.data(), n, bxlo, bxhi, bylo, byhi, off, Reff, a, x0, samples, nsamp, met, stop);
      if (stop == 1) return;
      // With a unit normal the offset moves a polygon sideways by at most off + Reff + a, the
      // half-width of the band. If no edge meets that range, the shifted polygon cannot reach the
      // plane and needs no section.
      if (met == 0) continue;
      decpoly(points.data(), n, normal, off, Reff, a);
      if (nseg > kSegmentPause) services::console_pause("");
      sectpoly(points.data(), n, x0, segs, nseg);
    }
  }
}

// ---- heights ---------------------------------------------------------------

void zcontact(const float& Reff, const float& a, const std::vector<float>& segs, const std::int32_t& nseg,
              const std::vector<ContactSample>& samples, const std::int32_t& nsamp, const float& x, const float& y,
              float& z) {
  (void)Reff;
  (void)x;
  // The x argument is not consulted: the tables hold only for the plane they were gathered on. The
  // result stays kNothing unless something reaches y.
  float h = kNothing;
  for (std::int32_t k = 0; k < nseg; ++k) {
    const float* g = segs.data() + 4 * k;
    const float y1 = g[0], z1 = g[1], y2 = g[2], z2 = g[3];
    if (y < y1 || y > y2) continue;
    // A section shorter than 0.001 in y is close to vertical, so its higher end is taken instead
    // of dividing by a tiny length. The interval test above relies on y1 not exceeding y2.
    const float zf = y2 - y1 >= 0.001f ? z1 + (y - y1) * (z2 - z1) / (y2 - y1) : std::max(z1, z2);
    h = std::max(h, zf);
  }
  for (std::int32_t k = 0; k < nsamp; ++k) {
    const ContactSample& c = samples[static_cast<std::size_t>(k)];
    const float o = std::abs(c.ys - y);
    if (a > 0.0f) {
      const float L = c.r;
      // A sample whose sphere top is not above the current height cannot raise it, which saves the
      // square roots.
      if (!(c.zs + L > h)) continue;
      const float reach = L + a - 0.002f;
      if (o > reach) continue;
      const float hd = std::sqrt(o * o + c.q);
      if (!(hd < reach)) continue;
      // Within a of the tool axis the tube circle passes over the sample at full height L; beyond
      // it the height falls off along the tube. Example: L = 5, a = 3 and hd = 6 give sqrt(25 - 9)
      // = 4. The 0.002 taken off reach keeps hd - a below L and the root real.
      const float dz = hd <= a ? L : std::sqrt(L * L - (hd - a) * (hd - a));
      h = std::max(h, c.zs + dz);
    } else {
      const float rho = c.r;
      if (!(o < rho) || !(c.zs + rho > h)) continue;
      h = std::max(h, c.zs + std::sqrt(rho * rho - o * o + 0.000004f));
    }
  }
  z = h;
}

// Sorts in place: chosen samples fill 0..nsel-1, those still ahead of the window follow. Example
// with window 10..20 and reach 3: ys = 5 is dropped (8 < 10), 22 is chosen (19 <= 20), 24 is kept
// for later (21 > 20). Windows must be passed in ascending order within one gathering.
void trisect(std::vector<ContactSample>& samples, std::int32_t& nsamp, const float& Ys, const float& Ye,
             const float& a, std::int32_t& nsel) {
  nsel = 0;
  std::int32_t i = 0;
  while (i < nsamp) {
    ContactSample& c = samples[static_cast<std::size_t>(i)];
    const float reach = a != 0.0f ? c.r + a : c.r;
    if (c.ys + reach < Ys) {
      // Left behind for good: windows only move forward.
      c = samples[static_cast<std::size_t>(nsamp - 1)];
      --nsamp;
      continue;
    }
    if (!(c.ys - reach > Ye)) {
      ++nsel;
      if (i > nsel - 1) std::swap(samples[static_cast<std::size_t>(nsel - 1)], c);
    }
    ++i;
  }
}

// ---- drops -------------------------------------------------------------------

void initob(const float& rc, const float& a, const std::int32_t& N) {
  Drop& d = state();
  d.rc = rc;
  d.a = a;
  livue(N, d.view);
}

// The y band is the tool's full radius on either side of the point, and the stored view is used,
// whereas descseg builds its own rotation.
void descpt(const float& x, const float& y, const float& d, float& z, std::int32_t& stop) {
  Drop& s = state();
  const float Reff = s.rc + d;
  const float ylo = y - Reff - s.a;
  const float yhi = y + s.a + Reff;
  std::int32_t nseg = 0;
  std::int32_t nsamp = 0;
  candfac(Reff, s.a, x, s.segs, nseg, s.samples, nsamp, ylo, yhi, s.view, stop);
  if (stop == 0) zcontact(Reff, s.a, s.segs, nseg, s.samples, nsamp, x, y, z);
}

void descseg(const float& x1, const float& y1, const float& x2, const float& y2, const float& d, float& step,
             std::vector<float>& points, std::int32_t& count) {
  Drop& s = state();
  std::int32_t stop = 0;
  const float Reff = s.rc + d;
  count = 0;
  if (step == 0.0f) step = 1.0f;
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
  const float window = 10.0f * step;
  const float dx = x1 - x2;
  const float dy = y1 - y2;
  const float len0 = std::sqrt(dx * dx + dy * dy);
  // Too short for a dependable direction: one point drop serves both ends. The list is only
  // enlarged here, never cut, so callers must go by count and not by the size of the list.
  if (len0 < 0.01f) {
    float z = kNothing;
    descpt(x1, y1, d, z, stop);
    if (stop != 0) return;
    if (points.size() < 6) points.resize(6);
    const float two[6] = {x1, y1, z, x2, y2, z};
    std::copy(two, two + 6, points.begin());
    count = 2;
    return;
  }
  float ux = 0.0f, uy = 0.0f, len = 0.0f;
  float view[9];
  repseg(x1, y1, x2, y2, ux, uy, len, view);
  // After the rotation the whole segment lies at X = X0, with Y running from Y1 to Y1 + len, so
  // one plane serves all its points.
  float X0 = 0.0f, Y1 = 0.0f;
  rotpt(ux, uy, x1, y1, X0, Y1);
  // Every chunk adds at least one point, so a segment of more chunks than
  // the point list holds is an overflow before any gathering.
  const float chunks = len / 100.0f;
  if (!(chunks < static_cast<float>(kSegmentPointCapacity))) return;
  // Short chunks keep each gathering small. Example: a length of 250 gives 3 chunks of about 83.3.
  const std::int64_t nc = static_cast<std::int64_t>(chunks) + 1;
  const float fnc = static_cast<float>(nc);
  for (std::int64_t g = 0; g < nc; ++g) {
    const float Ya = Y1 + static_cast<float>(g) * len / fnc;
    const float Yb = Y1 + static_cast<float>(g + 1) * len / fnc;
    std::int32_t nseg = 0;
    std::int32_t nsamp = 0;
    candfac(Reff, s.a, X0, s.segs, nseg, s.samples, nsamp, Ya - Reff - s.a, Yb + s.a + Reff, view, stop);
    if (stop != 0) {
      count = 0;
      return;
    }
    // At least the two ends of the chunk, whatever the step.
    const float steps = (Yb - Ya) / step;
    if (!std::isnan(steps) && steps >= static_cast<float>(kSegmentPointCapacity)) {
      count = 0;
      return;
    }
    // One interval more than the truncated quotient keeps the spacing within a positive step.
    // Example: 83.3 at step 1 gives 85 points, 84 intervals of about 0.99.
    const std::int64_t ns = std::max<std::int64_t>(std::int64_t{calclib::trunc_int(steps)} + 2, 2);
    if (count + ns > kSegmentPointCapacity) {
      count = 0;
      return;
    }
    points.resize(static_cast<std::size_t>(count + ns) * 3);
    const float fns1 = static_cast<float>(ns - 1);
    // Reset for every chunk because the sample table is new; the first Y then lies beyond Ye and
    // forces a selection.
    float Ys = -999999.0f;
    float Ye = -999999.0f;
    std::int32_t nsel = 0;
    for (std::int64_t v = 0; v < ns; ++v) {
      const float Y = Ya + static_cast<float>(v) * (Yb - Ya) / fns1;
      if (Y < Ys || Y > Ye) {
        Ys = Y;
        Ye = Y + window;
        trisect(s.samples, nsamp, Ys, Ye, s.a, nsel);
      }
      float z = kNothing;
      zcontact(Reff, s.a, s.segs, nseg, s.samples, nsel, X0, Y, z);
      float* p = points.data() + 3 * count;
      rotinv(ux, uy, X0, Y, p[0], p[1]);
      p[2] = z;
      ++count;
    }
    // The last point of a chunk is also the first of the next, which overwrites it. Three chunks
    // of 85 points thus give 85 + 84 + 84 = 253, the increment after the loop restoring the final
    // end point.
    --count;
  }
  ++count;
  points.resize(static_cast<std::size_t>(count) * 3);
}

// Points that met nothing count as zdef, so a single one of them keeps zmax from falling below
// zdef.
void zmaxseg(const float& x1, const float& y1, const float& x2, const float& y2, float& zmax, const float& zdef,
             const float& d, float& step, std::vector<float>& points) {
  zmax = -999999.0f;
  std::int32_t count = 0;
  descseg(x1, y1, x2, y2, d, step, points, count);
  if (count <= 0) {
    zmax = zdef;
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    float& z = points[static_cast<std::size_t>(3 * i + 2)];
    if (z < -90000.0f) z = zdef;
    zmax = std::max(zmax, z);
  }
}

// ---- routines no program calls ---------------------------------------------

void ecbase(const std::int32_t& channel, std::vector<float>& points, const float& rc, const float& a) {
  using services::Out;
  if (services::channel_open_text(channel, "outil900.res", services::OpenAs::New)) return;
  services::io_must(services::write_formatted(channel, "(f10.3,2i10,i6)",
                                              {Out(2.0f), Out(std::int32_t{0}), Out(std::int32_t{0}),
                                               Out(std::int32_t{0})}),
                    channel);
  const std::int32_t ne = face_element_count();
  const std::int32_t code = -2;
  const std::int32_t mark = 9999;
  const float brk = 99999.0f;
  for (std::int32_t e = 2; e <= ne; ++e) {
    std::int32_t first = 0, end = 0, value10 = 0, entity = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0, off = 0;
    lielem(e, first, end, xmin, xmax, ymin, ymax, zmin, zmax, off, value10, entity);
    if (first == 0) continue;
    (void)services::write_free(services::kConsoleOutput,
                               {Out(xmin), Out(xmax), Out(ymin), Out(ymax), Out(first), Out(end), Out(entity), Out(e)});
    std::int32_t pos = first;
    while (pos < end) {
      std::int32_t n = 0;
      float normal[3];
      lipoly(points, n, pos, normal);
      if (n == 0) continue;
      decpoly(points.data(), n, normal, off, rc, a);
      for (std::int32_t i = 0; i < n; ++i) {
        const float* p = points.data() + 3 * i;
        if (p[0] > kBreak) {
          services::io_must(services::write_formatted(channel, "(3F10.3,I6)", {Out(brk), Out(brk), Out(brk), Out(mark)}),
                            channel);
        } else {
          services::io_must(services::write_formatted(channel, "(3F10.3,I6)", {Out(p[0]), Out(p[1]), Out(p[2]), Out(code)}),
                            channel);
        }
      }
      services::io_must(services::write_formatted(channel, "(3F10.3,I6)", {Out(brk), Out(brk), Out(brk), Out(mark)}),
                        channel);
    }
  }
  services::io_must(services::channel_close(channel), channel);
}

namespace {

// The first steps of both profile routines: missing heights take zref; true
// when zref lies above every height that was there.
bool profile_start(const float& zref, float* points, std::int32_t n) {
  // The loop runs to the end even once the answer is false, so every missing height is filled. A
  // height equal to zref also makes the answer false.
  bool above = true;
  for (std::int32_t i = 0; i < n; ++i) {
    float& z = points[3 * i + 2];
    if (z < -90000.0f) {
      z = zref;
    } else if (!(zref > z)) {
      above = false;
    }
  }
  return above;
}

// True when two successive heights differ by more than 2 or a height passes high + 5.
bool profile_rough(const float* points, std::int32_t n, float high) {
  for (std::int32_t i = 0; i < n; ++i) {
    const float z = points[3 * i + 2];
    if (z > high + 5.0f) return true;
    if (i > 0 && std::abs(z - points[3 * (i - 1) + 2]) > 2.0f) return true;
  }
  return false;
}

void profile_swap(float* points, std::int32_t n, std::int32_t swap) {
  if (swap != 1) return;
  for (std::int32_t i = 0; i < n; ++i) std::swap(points[3 * i], points[3 * i + 1]);
}

}  // namespace

// Lifts every height to at least the last one, then adds 0.1 at the ends and 0.2 between. Example:
// zref 12 and heights 10, 6, 8 become 10, 8, 8 and finally 10.1, 8.2, 8.1. When changed is 0, x
// and y are as before, but heights may already have been filled or lifted.
void relprof(const float& zref, float* points, const std::int32_t& n, std::int32_t& changed,
             const std::int32_t& swap) {
  changed = 0;
  if (n < 1 || !profile_start(zref, points, n)) return;
  const float last = points[3 * (n - 1) + 2];
  for (std::int32_t i = 0; i < n; ++i) points[3 * i + 2] = std::max(points[3 * i + 2], last);
  const float high = std::max(points[2], last);
  if (profile_rough(points, n, high)) return;
  for (std::int32_t i = 0; i < n; ++i) points[3 * i + 2] += (i == 0 || i == n - 1) ? 0.1f : 0.2f;
  profile_swap(points, n, swap);
  changed = 1;
}

// Here the end heights stay as they are, and roughness is judged before any lifting. Inner heights
// rise to the lower end plus 0.1: with zref 12, heights 10, 8.5, 9 become 10, 9.1, 9.
void relprof2(const float& zref, float* points, const std::int32_t& n, std::int32_t& changed,
              const std::int32_t& swap) {
  changed = 0;
  if (n < 1 || !profile_start(zref, points, n)) return;
  const float low = std::min(points[2], points[3 * (n - 1) + 2]);
  const float high = std::max(points[2], points[3 * (n - 1) + 2]);
  if (profile_rough(points, n, high)) return;
  for (std::int32_t i = 1; i + 1 < n; ++i) points[3 * i + 2] = std::max(points[3 * i + 2], low) + 0.1f;
  profile_swap(points, n, swap);
  changed = 1;
}

}  // namespace zlclose

namespace zlclose::dropbase {
// Assigns a fresh value to the same object, so references obtained from state() stay valid.
void reset_for_tests() {
  Drop& d = state();
  d = Drop{};
}
}  // namespace zlclose::dropbase
