/*
 * Turns the curves of a file, or of a surface's parameter plane, into lists of points that keep to
 * a chordal tolerance. crbtol sets the tolerance and the unit factor and then takes one curve at a
 * time: crbsui reads its header, dsccrb reads its body and samples it span by span, and crbtol
 * copies the result to the caller and joins curves that touch. Each span is sampled twice, first
 * to find how many points it needs and then to store them, and both passes go through calpoc. The
 * steps pass data through one set of static tables, so calls must not overlap or nest. A point
 * whose z exceeds 90000 is a separator between curves.
 */
#include "surface/discret.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "services/channels.h"
#include "services/charfuns.h"
#include "services/errfuns.h"
#include "services/fichfuns.h"
#include "services/forfile.h"
#include "surface/evaluate.h"
#include "surface/geomutil.h"
#include "surface/heap.h"

namespace surface {

namespace {

constexpr std::int32_t kTraceChannel = 25;
// Upper limit on the stored points of one span, whatever count the first sampling asks for.
constexpr std::int32_t kMaxSpanPoints = 500;

// The discretiser's own curves and its current span.
struct Own {
  PolylineStore polyline;
  CoefficientList coefficients;
  Coefficients segment{};  // two-point form of a polyline segment
  BsplineStore bspline;
  BasisTable basis{};
  std::int32_t arc = 0;
  float arc_start = 0.0f;
  float arc_end = 0.0f;
};

// State that outlives a call. The two sample arrays hold 99 points, which is why a first sampling
// may not go beyond k = 98 intervals.
struct Tables {
  Dimcour dimcour;
  Transuv transuv;
  SurfaceSettings settings;
  Own own;
  // 12345 once optnrb has run in this process; crbtol tests it.
  std::int32_t marker = 0;
  // Set by dsccrb when a span's samples are not numbers (a radius or a
  // coordinate that is NaN, or overflowed): the curve has no polyline.
  bool not_a_number = false;
  // Sampled points (3-D and parameter plane) of a first sampling, k <= 98.
  std::array<float, 3 * 99> sampled{};
  // Point i here belongs to point i of sampled. It is filled only when the curve lies on a
  // surface.
  std::array<float, 3 * 99> params{};
};

// Allocated once and never destroyed, so the references handed out by dimcour, transuv and
// surface_settings stay valid until the process ends.
Tables& tables() {
  static Tables* t = new Tables;
  return *t;
}

[[noreturn]] void fatal(std::string_view routine, std::string_view message, std::initializer_list<std::int32_t> v) {
  services::fatal_report(routine, message, std::span<const std::int32_t>(v.begin(), v.size()));
}

bool is_separator_z(float z) { return z > 90000.0f; }

// Appends a point to dimcour; past its capacity the table overflow is fatal.
void store(float x, float y, float z) {
  Dimcour& d = tables().dimcour;
  const std::int32_t next = d.n + 1;
  // Checked with the new count before anything is written, so a full table is never overrun.
  services::tabcheck("dsccrb", 6, "dimcour", 7, kDimcourPoints, next);
  const auto i = static_cast<std::size_t>(d.n);
  d.x[i] = x;
  d.y[i] = y;
  d.z[i] = z;
  d.n = next;
}

void store_separator() { store(kSeparator, kSeparator, kSeparator); }

void swap_xy(float* p) { std::swap(p[0], p[1]); }

// The arc-profile mapping of a parameter pair: the profile's u from the
// arc's own angles.
void arc_profile_map(float* p) {
  // With arc_mapping 0 the profile's u in 0..1 is stretched to the arc range and then shifted:
  // range 0.5 to 1.5, arc_start 0.2 and u 0.5 give 0.7. With 2 it is only shifted; other values
  // leave it alone. The second parameter is never touched.
  const ModelState& m = model_state();
  if (m.arc_profile == 0) return;
  const SurfaceSettings& s = tables().settings;
  if (s.arc_mapping == 0) {
    p[0] = (m.arc_range_end - m.arc_range_start) * p[0] + m.arc_start;
  } else if (s.arc_mapping == 2) {
    p[0] = p[0] + m.arc_start;
  }
}

// The offset is added before the scale is applied: p = 3, du = 1, su = 2 gives 8, not 7.
void param_map(float* p) {
  const Transuv& t = tables().transuv;
  p[0] = (p[0] + t.du) * t.su;
  p[1] = (p[1] + t.dv) * t.sv;
}

// The divisor runs linearly from a17 at p[1] = 0 to b17 at p[1] = 1. With a17 = 4, b17 = 2 and
// p[1] = 0.5 it is 3, so 6 becomes 2.
void surface17(std::int32_t surface, float* p) {
  const SurfaceSettings& s = tables().settings;
  if (surface == 17 && s.mode17 == 2) p[0] = p[0] / (s.a17 - (s.a17 - s.b17) * p[1]);
}

struct Span {
  std::int32_t type;
  std::int32_t surface;
  std::int32_t mode;
  float start;
  float end;
};

// The k + 1 samples of a first sampling into the sampled polyline (and, with
// a surface, the parameter polyline).
void first_sampling(const Span& sp, std::int32_t k) {
  Tables& t = tables();
  for (std::int32_t i = 0; i <= k; ++i) {
    const float u = sp.start + static_cast<float>(i) * (sp.end - sp.start) / static_cast<float>(k);
    float p[3];
    calpoc(sp.type, u, p);
    float* out = t.sampled.data() + 3 * i;
    if (sp.surface == 0) {
      std::copy(p, p + 3, out);
    } else {
      if (t.settings.swap_uv != 0) swap_xy(p);
      surface17(sp.surface, p);
      if (sp.mode == 1) uvsrf(p[0], p[1]);
      // A second exchange, independent of swap_uv. With both set the pair is back in its first
      // order, but the steps in between saw it exchanged.
      if (t.dimcour.swap == 1) swap_xy(p);
      arc_profile_map(p);
      param_map(p);
      float* q = t.params.data() + 3 * i;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = 0.0f;
      // The point-on-surface entry may leave the point as it stands.
      out[0] = 0.0f;
      out[1] = 0.0f;
      out[2] = 0.0f;
      pntsrf(sp.surface, p[0], p[1], out);
    }
    // Samplings finer than 10 intervals are left out of the trace.
    if (t.dimcour.trace != 0 && k <= 10) {
      services::io_must(services::write_formatted(kTraceChannel, "(3f10.2,i6)", {out[0], out[1], out[2], -1003}),
                        kTraceChannel);
    }
  }
  if (t.dimcour.trace != 0 && k <= 10) {
    services::io_must(services::write_formatted(kTraceChannel, "(3f10.2,i6)", {99999.0f, 99999.0f, 99999.0f, 9999}),
                      kTraceChannel);
  }
}

// The final sampling of a span with c points into dimcour (or the
// alternate arrays).
void final_sampling(const Span& sp, std::int32_t c) {
  // The divisor is c - 1, so c must be at least 2; dsccrb sees to that. Five points on 0..1 fall
  // at 0, 0.25, 0.5, 0.75 and 1.
  Tables& t = tables();
  Dimcour& d = t.dimcour;
  SurfaceSettings& s = t.settings;
  for (std::int32_t i = 0; i < c; ++i) {
    const float u = sp.start + static_cast<float>(i) * (sp.end - sp.start) / static_cast<float>(c - 1);
    float p[3];
    calpoc(sp.type, u, p);
    param_map(p);
    surface17(sp.surface, p);
    if (sp.surface == 0) {
      if (s.alternate != 0) {
        // A base below -90000 means none is set yet: the first u stored becomes the base. With
        // base 2 and offset 10, u = 2.5 is then recorded as 10.5.
        if (s.param_base < -90000.0f) s.param_base = u;
        const std::int32_t next = s.alt_n + 1;
        services::tabcheck("dsccrb", 6, "alternate", 9, kPolylineStorePoints, next);
        const auto k = static_cast<std::size_t>(s.alt_n);
        s.alt_x[k] = p[0];
        s.alt_y[k] = p[1];
        s.alt_z[k] = p[2];
        s.alt_u[k] = u - s.param_base + s.param_offset;
        s.last_param = s.alt_u[k];
        s.alt_n = next;
      } else {
        store(p[0], p[1], p[2]);
      }
      continue;
    }
    if (s.swap_uv != 0) swap_xy(p);
    arc_profile_map(p);
    // When the new span starts where the curve before the separator ended, the separator is
    // removed and this first point skipped, so both run on as one line. With n = 6 and the
    // separator last, n becomes 5 and the next point takes the separator's place.
    if (i == 0 && d.n >= 2 && is_separator_z(d.z[static_cast<std::size_t>(d.n - 1)])) {
      const auto b = static_cast<std::size_t>(d.n - 2);
      const float dx = p[0] - d.x[b];
      const float dy = p[1] - d.y[b];
      if (std::sqrt(dx * dx + dy * dy) < 0.00001f) {
        d.n = d.n - 1;
        continue;
      }
    }
    store(p[0], p[1], p[2]);
  }
}

}  // namespace

Dimcour& dimcour() { return tables().dimcour; }
Transuv& transuv() { return tables().transuv; }
SurfaceSettings& surface_settings() { return tables().settings; }

// Only the status of resolving the name counts here; the file itself is not read.
void optnrb() {
  static const char kName[] = "?CFG/nurbsopt.dat";
  char resolved[384];
  std::int32_t status = 0;
  services::resolve_file_name_f(kName, static_cast<std::int32_t>(sizeof kName - 1), resolved,
                                static_cast<std::int32_t>(sizeof resolved), status);
  model_state().nurbsopt = status == 0 ? 1 : 0;
}

// crbtol with a fixed tolerance of 0.001. The name is changed here too, as crbtol left-justifies
// it in place.
void crbfic(const float& scale, char* name, std::int32_t name_len, const std::int32_t& capacity, float* points,
            std::int32_t& n, std::int32_t& status) {
  crbtol(scale, name, name_len, capacity, points, n, 0.001f, status);
}

// points must hold 3 x capacity floats. Status is 0 when all curves were read, 1 when the file
// does not open, 2 when the list is full, 3 for a tolerance or a curve that is not a number. With
// 2, and with 3 from a curve, the n points gathered so far remain usable.
void crbtol(const float& scale_in, char* name, std::int32_t name_len, const std::int32_t& capacity, float* points,
            std::int32_t& n, const float& tolerance, std::int32_t& status) {
  Tables& t = tables();
  if (t.marker != 12345) {
    optnrb();
    t.marker = 12345;
  }
  n = 0;
  // A tolerance that is not a number gives no step count: every curve would
  // come out as its ends alone.
  if (std::isnan(tolerance)) {
    status = 3;
    return;
  }
  // A negative tolerance has no chord; a scale of 0 would divide every point.
  if (tolerance < 0.0f) fatal("crbtol", "Negative chordal tolerance", {0});
  chordal_tolerance() = tolerance;
  status = 0;
  const float scale = scale_in == 0.0f ? 1.0f : scale_in;
  services::leftjust(name, name_len);
  std::int32_t open_status = 0;
  services::opensq(kCurveChannel, name, name_len, 1, open_status);
  if (open_status != 0) {
    status = 1;
  } else {
    setcnv(scale);
    bool full = false;
    while (!full) {
      // dimcour holds one curve at a time here; joining across curves is left to joncrb.
      t.dimcour.n = 0;
      std::int32_t eof = 0;
      t.not_a_number = false;
      crbsui(scale, eof);
      if (eof == 1) break;
      // A curve that cannot be sampled ends the list with its own status;
      // the curves before it stay.
      if (t.not_a_number) {
        status = 3;
        break;
      }
      for (std::int32_t s = 0; s < t.dimcour.n; ++s) {
        // Catches a capacity of 0 or less; for larger ones the test near the end of the list stops
        // the loop first.
        if (n >= capacity) {
          status = 2;
          full = true;
          break;
        }
        const auto k = static_cast<std::size_t>(s);
        float* p = points + 3 * n;
        n = n + 1;
        // Separators are copied undivided: with scale 10, a z of 95000 would become 9500 and
        // joncrb would no longer recognise it.
        if (std::abs(t.dimcour.z[k]) >= 90000.0f) {
          p[0] = t.dimcour.x[k];
          p[1] = t.dimcour.y[k];
          p[2] = t.dimcour.z[k];
        } else {
          p[0] = t.dimcour.x[k] / scale;
          p[1] = t.dimcour.y[k] / scale;
          p[2] = t.dimcour.z[k] / scale;
        }
        // Close to the end, joining is tried to win back room. With capacity 1000 this happens at
        // n = 991, and reading goes on only if n falls to 980 or less.
        if (n > capacity - 10) {
          joncrb(points, n);
          if (n > capacity - 20) {
            status = 2;
            full = true;
            break;
          }
        }
      }
    }
  }
  // Lists of ten points or fewer keep their separators even where curves touch.
  if (n > 10) joncrb(points, n);
  (void)services::channel_close(kCurveChannel);
}

// Reads up to and including the next curve, or sets eof to 1. A record of type 100 is no curve: it
// carries a unit factor for the curves after it.
void crbsui(const float& scale, std::int32_t& eof) {
  for (;;) {
    std::int32_t na = 0;
    std::int32_t nb = 0;
    std::int32_t type = 0;
    float value = 0.0f;
    li15(na, nb, type, value, eof);
    if (eof == 1) return;
    if (type == 100) {
      float f = 0.0f;
      services::io_must(services::read_free(kCurveChannel, {f}), kCurveChannel);
      // Built from the caller's scale each time, so a later factor does not multiply an earlier
      // one: 25.4 with scale 2 gives 50.8.
      setcnv(f * scale);
      continue;
    }
    // In a curve file both types are coefficient lists, so dsccrb's own reading of type 2 as a
    // polyline is not reached from here.
    if (type == 2 || type == 1) type = 6;
    dsccr0(na, type);
    return;
  }
}

void dsccr0(const std::int32_t& na, const std::int32_t& type) { dsccrb(na, type, 0, 0); }

// Reads the body that matches the type, then walks the spans: one per polyline segment, one per
// knot interval of a B-spline, a single one for the rest. The curve is closed with a separator
// unless the alternate arrays are in use.
void dsccrb(const std::int32_t& na, const std::int32_t& type_in, const std::int32_t& surface,
            const std::int32_t& mode) {
  Tables& t = tables();
  Own& own = t.own;
  Dimcour& d = t.dimcour;
  const SurfaceSettings& set = t.settings;
  // Tells calpoc whether to convert units: 3-D points are converted, parameter pairs are not.
  model_state().no_surface = surface == 0 ? 1 : 0;
  // A coefficient list of type 1 is a Bezier list, as crbsui reads it.
  std::int32_t type = type_in == 1 ? 6 : type_in;
  float start = 0.0f;
  float end = 1.0f;
  std::int32_t count = na;
  switch (type) {
    case 14: liarc(kCurveChannel, own.arc, own.arc_start, own.arc_end);
      start = own.arc_start;
      end = own.arc_end;
      break;
    case 22:
      count = na;
      litype22(own.polyline, count);
      own.polyline.n = count;
      // Free to mean polyline from here on, since an incoming type 1 has already become 6.
      type = 1;
      break;
    case 2:
      count = na;
      litype2(own.polyline, count);
      own.polyline.n = count;
      break;
    case 6:
    case 4:
      licoef(own.coefficients.c, na);
      own.coefficients.n = na;
      break;
    case 5:
      licofr(own.coefficients.c, na, own.coefficients.start, own.coefficients.end);
      own.coefficients.n = na;
      start = own.coefficients.start;
      end = own.coefficients.end;
      // Differs from type 4 only in bringing its own parameter limits, so calpoc evaluates both
      // alike.
      type = 4;
      break;
    case 9: {
      std::int32_t swap = surface != 0 ? 1 : 0;
      if (surface == 4 && mode == 0 && d.swap == 0 && set.alt_x[0] == 1.0f) swap = 0;
      BsplineStore& b = own.bspline;
      b.n = na;
      libspl(swap, na, b.control.data(), b.weights.data(), b.knots.data(), b.degree, b.rational, b.u0, b.u1);
      break;
    }
    default: break;
  }
  // Only the polyline bodies read above fill the polyline store; any other
  // type takes the single span and meets calpoc's unknown-type error.
  const bool polyline = type == 1 || type == 2;
  const bool bspline = type == 9;
  bool first_span = true;
  bool pending = false;
  std::int32_t j = 0;
  for (;;) {
    if (polyline) {
      j = j + 1;
      // j counts from 1 and segment j joins points j and j + 1: three points give two segments,
      // one point gives none.
      if (count < j + 1) break;
      own.segment.fill(0.0);
      for (std::int32_t e = 0; e < 2; ++e) {
        const auto s = static_cast<std::size_t>(j - 1 + e);
        own.segment[static_cast<std::size_t>(3 * e)] = own.polyline.x[s];
        own.segment[static_cast<std::size_t>(3 * e + 1)] = own.polyline.y[s];
        own.segment[static_cast<std::size_t>(3 * e + 2)] = own.polyline.z[s];
      }
      start = 0.0f;
      end = 1.0f;
    } else if (bspline) {
      const BsplineStore& b = own.bspline;
      j = j + 1;
      // degree + n is used as the number of knots: 4 + 5 gives 9 knots and at most 8 intervals.
      if (b.degree + b.n < j + 1) break;
      const float kj = b.knots[static_cast<std::size_t>(j - 1)];
      const float kj1 = b.knots[static_cast<std::size_t>(j)];
      // Relies on ascending knots: once an interval starts beyond u1, no later one can matter.
      if (kj > b.u1) break;
      if (kj1 < b.u0) continue;
      start = kj;
      end = kj1;
      // Intervals are cut to the curve's limits: 0..1 with u0 = 0.3 and u1 = 0.8 becomes 0.3..0.8.
      // One that ends exactly at u0 shrinks to nothing and is dropped by the next test.
      if (!(set.alternate != 0 && set.range_clip != 0)) {
        start = std::max(start, b.u0);
        end = std::min(end, b.u1);
      }
    }
    // Repeated knots give empty intervals, which have no points to add.
    if (start != end) {
      const Span sp{type, surface, mode, start, end};
      std::int32_t k = polyline ? 4 : 10;
      first_sampling(sp, k);
      std::int32_t c = 0;
      float length = 0.0f;
      nbpcrb(t.sampled.data(), c, length, k);
      if (!std::isfinite(length)) {
        t.not_a_number = true;
        break;
      }
      // Samples again, more finely, while the count asked for exceeds the intervals used. From k =
      // 10, a count of 40 gives k = 40; a count of 120 then gives 98, the most the arrays hold,
      // and the loop ends. k rises on each pass, so it cannot run forever.
      while (c > k && k <= 94) {
        k = std::min(c, 98);
        first_sampling(sp, k);
        nbpcrb(t.sampled.data(), c, length, k);
      }
      if (surface != 0) {
        std::int32_t c2 = 0;
        nbpsrf(t.params.data(), c2, length, k);
        // On a surface the parameter curve may need more points than its 3-D image; the larger
        // count wins.
        if (c2 > c) c = c2;
      }
      c = std::min(c, kMaxSpanPoints);
      // Spans shorter than 0.003 are dropped, except the first of a polyline or B-spline and all
      // spans bound for the alternate arrays.
      float threshold = 0.003f;
      if ((polyline || bspline) && first_span) threshold = 0.0f;
      if (set.alternate != 0) threshold = 0.0f;
      first_span = false;
      if (length >= threshold) {
        final_sampling(sp, std::max(c, 2));
        if (polyline || bspline) {
          // The span's last point is held back, since the next span starts with the same one and
          // overwrites it. Spans of 5 and 3 points give n = 5, 4, 7, 6, and the end of the curve
          // restores it to 7.
          d.n = d.n - 1;
          pending = true;
        } else if (set.alternate == 0) {
          store_separator();
        }
      } else if ((polyline || bspline) && pending) {
        // After a dropped span the next one starts elsewhere, so the point held back is kept for
        // good.
        d.n = d.n + 1;
        pending = false;
      }
    }
    if (!polyline && !bspline) break;
  }
  // Also reached after the break for samples that are not finite, so the arc read by liarc is
  // always handed to libblc.
  if (type == 14) libblc(own.arc);
  if (polyline || bspline) {
    if (pending) d.n = d.n + 1;
    if (set.alternate == 0) store_separator();
  }
}

// Evaluates the curve dsccrb has just loaded, so the store for this type must be filled first.
// Types 1 and 2 use the two-point segment, not the whole polyline. An unknown type is fatal.
void calpoc(const std::int32_t& type, const float& u, float* point) {
  Own& own = tables().own;
  double vw[kCoefficientPoints];
  if (type == 9) {
    const BsplineStore& b = own.bspline;
    std::int32_t first = 0;
    std::int32_t span = 0;
    bspbas(own.basis, b.knots.data(), b.degree, b.n, u, first, span);
    bspevl(own.basis, b.control.data(), b.weights.data(), point, b.rational, b.degree, b.n, first, span);
  } else if (type == 4) {
    puisv(0.0f, 1, vw);
    evpuis(own.coefficients.c, own.coefficients.n, 1, 0.0f, u, point, vw);
  } else if (type == 14) {
    evcrb(own.arc, u, point);
  } else if (type == 1 || type == 2) {
    bernst(0.0f, 1, vw);
    evbern(own.segment, 2, 1, u, 0.0f, point, vw);
  } else if (type == 6) {
    bernst(0.0f, 1, vw);
    evbern(own.coefficients.c, own.coefficients.n, 1, u, 0.0f, point, vw);
  } else {
    fatal("calpoc", "type de courbe % inconnu", {type});
  }
  if (model_state().no_surface != 0) {
    const float f = convert();
    for (std::int32_t i = 0; i < 3; ++i) point[i] = point[i] * f;
  }
}

// Compacts the list in place. A separator is dropped together with the point before it when the
// point after it lies within 0.001 on each axis: A B sep B C becomes A B C, n going from 5 to 3.
// Writing never overtakes reading, as kept stays below i.
void joncrb(float* points, std::int32_t& n) {
  // One or two points have nothing to join (and one must not be doubled).
  if (n <= 2) return;
  auto at = [points](std::int32_t i) { return points + 3 * (i - 1); };
  std::int32_t kept = 1;
  for (std::int32_t i = 2; i <= n - 1; ++i) {
    const float* p = at(i);
    // kept can fall to 0 when the only point kept so far is dropped; the test stops a read before
    // the array.
    if (kept >= 1 && is_separator_z(p[2])) {
      const float* q = at(i + 1);
      const float* last = at(kept);
      if (std::abs(q[0] - last[0]) <= 0.001f && std::abs(q[1] - last[1]) <= 0.001f &&
          std::abs(q[2] - last[2]) <= 0.001f) {
        kept = kept - 1;
        continue;
      }
    }
    kept = kept + 1;
    std::copy(p, p + 3, at(kept));
  }
  // The last point has no successor to compare with, so it is kept as it is.
  kept = kept + 1;
  const float* last = at(n);
  float* to = at(kept);
  to[0] = last[0];
  to[1] = last[1];
  to[2] = last[2];
  n = kept;
}

}  // namespace surface

namespace surface::discret {
// Clears the marker too, so the next crbtol runs optnrb again. The model state is not reset.
void reset_for_tests() {
  Tables& t = tables();
  static const Tables* blank = new Tables;
  t = *blank;
}
}  // namespace surface::discret
