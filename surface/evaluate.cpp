/*
 * Evaluates points of ruled surfaces, surfaces of revolution and their curves, and builds and
 * applies the 12-number frames that place them. evsurf and evcrb read the type word of a heap
 * block and hand over to the matching evaluator, which reads its data with rtab and may go back
 * through curve_point to another heap curve. A reference that is not positive leads instead to
 * crbxyz, which evaluates the one file curve held in srfcourb(). The current surface, the
 * revolution cache and the B-spline table are shared state, so evsrfc needs srfsaddr() set first
 * and results of evsrev depend on its previous call. Unknown types end in fatal.
 */
#include "surface/evaluate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "calclib/maths.h"
#include "services/channels.h"
#include "services/errfuns.h"
#include "services/field.h"
#include "surface/heap.h"

namespace surface {

namespace {

// What evsrev keeps between calls: the profile point in the surface's local axes and the cosine
// and sine of the angle, so that a sweep along one parameter recomputes only that half.
struct RevolutionCache {
  bool first = true;
  std::int32_t block = 0;
  float local[3] = {0.0f, 0.0f, 0.0f};
  float cos_v = 1.0f;
  float sin_v = 0.0f;
};

struct Tables {
  std::int32_t current_surface = 0;
  RevolutionCache revolution;
  BasisTable basis{};
};

// Created on first use and never deleted, so references handed out, such as the one from srfsaddr,
// stay valid until the program ends.
Tables& tables() {
  static Tables* t = new Tables;
  return *t;
}

[[noreturn]] void fatal(std::string_view routine, std::string_view message, std::initializer_list<std::int32_t> v) {
  services::fatal_report(routine, message, std::span<const std::int32_t>(v.begin(), v.size()));
}

// Word order is that of apprep: the images of the x, y and z axes, three words each, then the
// translation.
void frame_words(std::int32_t first_word, float* frame) {
  for (std::int32_t i = 0; i < 12; ++i) frame[i] = rtab(first_word + i);
}

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A reference stored in a surface or composite: a heap curve at h + ref
// when positive, the file curve of type -ref otherwise.
void curve_point(std::int32_t h, std::int32_t ref, std::int32_t file_type, float t, float* point) {
  // A reference of 0 also selects the file curve. Positive ones are relative to h, not absolute
  // heap addresses.
  if (ref > 0) {
    evcrb(h + ref, t, point);
  } else {
    crbxyz(file_type, t, point);
  }
}

}  // namespace

// Returned by reference so that a caller can set it; evsrfc evaluates whatever block it holds.
std::int32_t& srfsaddr() { return tables().current_surface; }

void evsurf(const std::int32_t& block, const float& u, const float& v, const std::int32_t& u_changed,
            const std::int32_t& v_changed, float* point) {
  const std::int32_t type = btbtyp(block);
  if (type == 13) {
    evsrul(block, u, v, u_changed, v_changed, point);
  } else if (type == 11) {
    evsrev(block, u, v, u_changed, v_changed, point);
  } else {
    fatal("evsurf", "type % unknown", {type});
  }
}

void evsrfc(const std::int32_t& type, const float& u, const float& v, const std::int32_t& u_changed,
            const std::int32_t& v_changed, float* point) {
  const std::int32_t h = srfsaddr();
  chktpb(h, type);
  evsurf(h, u, v, u_changed, v_changed, point);
}

// Joins two curves by straight lines: u is mapped onto each curve's own range and v blends the two
// points, 0 giving the first curve and 1 the second. Neither is clamped, so values outside 0 to 1
// extrapolate. The change flags have no effect here, as nothing is cached.
void evsrul(const std::int32_t& block, const float& u, const float& v, const std::int32_t& u_changed,
            const std::int32_t& v_changed, float* point) {
  (void)u_changed;
  (void)v_changed;
  const std::int32_t h = block;
  chktpb(h, 13);
  float p[2][3];
  for (std::int32_t i = 0; i < 2; ++i) {
    const float s = rtab(h + 3 + 2 * i);
    const float e = rtab(h + 4 + 2 * i);
    // The heap word is a float holding a whole number. A value of -9 makes curve_point evaluate
    // the file curve as type 9.
    const auto c = static_cast<std::int32_t>(rtab(h + 7 + i));
    // With a range of 2 to 6, u = 0.25 gives t = 3.
    const float t = s + (e - s) * u;
    curve_point(h, c, -c, t, p[i]);
  }
  for (std::int32_t k = 0; k < 3; ++k) point[k] = (1.0f - v) * p[0][k] + v * p[1][k];
}

// Takes the profile point at u into the local axes, turns it by v radians about the local z axis
// and brings it back with the second frame. A zero flag promises that the parameter is the same as
// in the previous call for this block: the cached half is then used and the value passed is not
// looked at.
void evsrev(const std::int32_t& block, const float& u, const float& v, const std::int32_t& u_changed,
            const std::int32_t& v_changed, float* point) {
  const std::int32_t h = block;
  chktpb(h, 11);
  RevolutionCache& c = tables().revolution;
  // The cache belongs to one surface: another surface starts afresh.
  const bool first = c.first || c.block != h;
  if (u_changed != 0 || first) {
    const auto rel = static_cast<std::int32_t>(rtab(h + 41));
    float l[3];
    // Word 41 is the offset of a heap profile; when it is not positive, the negated word 40 gives
    // the type of the file curve.
    if (rel <= 0) {
      crbxyz(-static_cast<std::int32_t>(rtab(h + 40)), u, l);
    } else {
      evcrb(h + rel, u, l);
    }
    float to_local[12];
    frame_words(h + 16, to_local);
    apprep(to_local, l);
    std::copy(l, l + 3, c.local);
  }
  if (v_changed != 0 || first) {
    c.cos_v = std::cos(v);
    c.sin_v = std::sin(v);
  }
  // A quarter turn takes local (1, 0, 2) to (0, 1, 2); the height along the axis does not change.
  float r[3] = {c.cos_v * c.local[0] - c.sin_v * c.local[1], c.sin_v * c.local[0] + c.cos_v * c.local[1],
                c.local[2]};
  float to_part[12];
  frame_words(h + 28, to_part);
  apprep(to_part, r);
  std::copy(r, r + 3, point);
  // Marked only here, when both halves of the cache belong to h.
  c.first = false;
  c.block = h;
}

// The meaning of u depends on the type: an angle in radians for an arc, a fraction of the length
// for a segment, a position among the cumulative ends for a composite. A composite can lead back
// here through curve_point.
void evcrb(const std::int32_t& block, const float& u, float* point) {
  const std::int32_t type = btbtyp(block);
  switch (type) {
    case 14: evarc(block, u, point); return;
    case 27: evseg(block, u, point); return;
    case 15: evccmp(block, u, point); return;
    default: fatal("evcrb", "Unknown curve type : %", {type});
  }
}

void evarc(const std::int32_t& block, const float& u, float* point) {
  const std::int32_t h = block;
  chktpb(h, 14);
  const float r = rtab(h + 4);
  point[0] = r * std::cos(u) + rtab(h + 5);
  point[1] = r * std::sin(u) + rtab(h + 6);
  point[2] = rtab(h + 7);
  // Offset from h to a frame block; 0 means that the arc already lies in its final position.
  const auto f = static_cast<std::int32_t>(rtab(h + 8));
  if (f != 0) aprblc(h + f, point);
}

void evseg(const std::int32_t& block, const float& u, float* point) {
  const std::int32_t h = block;
  chktpb(h, 27);
  for (std::int32_t k = 0; k < 3; ++k) {
    const float p0 = rtab(h + 4 + k);
    const float p1 = rtab(h + 7 + k);
    point[k] = p0 + (p1 - p0) * u;
  }
}

// Each component takes three words from h + 5 on: reference, file type and cumulative end. The
// ends must not decrease, since the first one that reaches u is chosen. With ends 0.5 and 1, u =
// 0.75 falls in the second component at t = 0.5.
void evccmp(const std::int32_t& block, const float& u, float* point) {
  const std::int32_t h = block;
  chktpb(h, 15);
  const auto n = static_cast<std::int32_t>(rtab(h + 4));
  float before = 0.0f;
  for (std::int32_t k = 1; k <= n; ++k) {
    const float sum = rtab(h + 3 * k + 4);
    // The slack lets a u rounded just past the last end still find a component. It applies at
    // inner ends too, so t can slightly exceed 1: end 0.5 and u = 0.5001 give t = 1.0002.
    if (sum + 0.0002f >= u) {
      // A component of no length is evaluated at its start.
      const float t = sum > before ? (u - before) / (sum - before) : 0.0f;
      const auto ref = static_cast<std::int32_t>(rtab(h + 3 * k + 2));
      curve_point(h, ref, static_cast<std::int32_t>(rtab(h + 3 * k + 3)), t, point);
      return;
    }
    before = sum;
  }
  // The report takes integers only, hence the factor: u = 1.25 is shown as 125.
  fatal("evccmp", "Component curve not found,u*100=%", {calclib::trunc_int(u * 100.0f)});
}

// A polynomial curve is evaluated as a surface with a single row in v: asking puisv or bernst for
// one value gives the weight 1, which leaves the sum over u unchanged.
void crbxyz(const std::int32_t& type, const float& u, float* point) {
  const CoefficientList& c = srfcourb().coefficients;
  double vw[kCoefficientPoints];
  switch (type) {
    case 4:
    case 5:
      puisv(0.0f, 1, vw);
      // evpuis takes v before u, whereas evbern takes u before v; swapping them would evaluate the
      // curve at 0.
      evpuis(c.c, c.n, 1, 0.0f, u, point, vw);
      return;
    case 1:
    case 2:
    case 6:
      bernst(0.0f, 1, vw);
      evbern(c.c, c.n, 1, u, 0.0f, point, vw);
      return;
    case 9: {
      const BsplineStore& b = srfcourb().bspline;
      BasisTable& table = tables().basis;
      std::int32_t first = 0;
      std::int32_t span = 0;
      // bspbas must run just before bspevl: it fills the shared table and sets the first and span
      // that tell how to read it.
      bspbas(table, b.knots.data(), b.degree, b.n, u, first, span);
      bspevl(table, b.control.data(), b.weights.data(), point, b.rational, b.degree, b.n, first, span);
      return;
    }
    default: fatal("srfeval crbxyz", "unknown type %", {type});
  }
}

void rngcrb(const std::int32_t& block, float& start, float& end) {
  start = rtab(block + 2);
  end = rtab(block + 3);
}

// Type 5 carries its own parameter range; the others run from 0 to 1.
void rngfic(const std::int32_t& type, float& start, float& end) {
  if (type == 5) {
    start = srfcourb().coefficients.start;
    end = srfcourb().coefficients.end;
  } else {
    start = 0.0f;
    end = 1.0f;
  }
}

void rngsrf(const std::int32_t& g, float* values) {
  for (std::int32_t i = 0; i < 4; ++i) values[i] = rtab(g + 3 + i);
}

// This word holds an integer's bit pattern, so it is reinterpreted, not converted as the
// float-valued references are.
void atrsrf(const std::int32_t& g, std::int32_t& value) { value = std::bit_cast<std::int32_t>(rtab_bits(g + 2)); }

// The matrix is stored by columns, with the translation in m[9] to m[11]. The coordinates are
// copied first because p is overwritten in place.
void apprep(const float* m, float* p) {
  const float x = p[0];
  const float y = p[1];
  const float z = p[2];
  p[0] = m[0] * x + m[3] * y + m[6] * z + m[9];
  p[1] = m[1] * x + m[4] * y + m[7] * z + m[10];
  p[2] = m[2] * x + m[5] * y + m[8] * z + m[11];
}

void aprblc(const std::int32_t& block, float* point) {
  chktpb(block, 40);
  float frame[12];
  frame_words(block + 2, frame);
  apprep(frame, point);
}

// The result applies f first and then g. If f shifts by (1, 0, 0) and g is a quarter turn about z,
// the combined translation is (0, 1, 0). Building in r lets result be the same array as f or g.
void prdrep(const float* f, const float* g, float* result) {
  float r[12];
  for (std::int32_t col = 0; col < 3; ++col) {
    for (std::int32_t row = 0; row < 3; ++row) {
      float s = 0.0f;
      for (std::int32_t k = 0; k < 3; ++k) s = s + g[row + 3 * k] * f[k + 3 * col];
      r[row + 3 * col] = s;
    }
  }
  for (std::int32_t row = 0; row < 3; ++row) {
    float s = g[9 + row];
    for (std::int32_t k = 0; k < 3; ++k) s = s + g[row + 3 * k] * f[9 + k];
    r[9 + row] = s;
  }
  std::copy(r, r + 12, result);
}

void imprep(const char* title, std::int32_t title_len, const float* frame) {
  const std::string t(services::field_view(title, title_len));
  (void)services::write_free(services::kConsoleOutput, {t, ":"});
  // The leading blank is the console's carriage control, so that no digit
  // or sign of the first value is taken for it.
  for (std::int32_t i = 0; i < 12; i += 3) {
    (void)services::write_formatted(services::kConsoleOutput, "(1X,3F10.6)", {frame[i], frame[i + 1], frame[i + 2]});
  }
}

// Builds both frames of an axis through a with direction d, which must be a unit vector. The
// origin o is the foot of r on the axis and local x points from there to r. For a = (0, 0, 5), d =
// (0, 0, 1) and r = (2, 0, 1), k is 4, o is (0, 0, 1) and x is (1, 0, 0).
void reprev(const float* a, const float* d, const float* r, float* to_local, float* to_part) {
  float ar[3] = {a[0] - r[0], a[1] - r[1], a[2] - r[2]};
  const float k = dot(ar, d);
  float o[3];
  for (std::int32_t i = 0; i < 3; ++i) o[i] = a[i] - k * d[i];
  float x[3] = {r[0] - o[0], r[1] - o[1], r[2] - o[2]};
  const float len = std::sqrt(dot(x, x));
  // A reference point on the axis gives no direction for the local x axis.
  if (!(len > 0.0f)) fatal("reprev", "Reference point on the axis", {0});
  for (float& c : x) c = c / len;
  float y[3];
  // d cross x, in this order, gives a right-handed set x, y, d.
  provec(d, x, y);
  for (std::int32_t i = 0; i < 3; ++i) {
    to_part[i] = x[i];
    to_part[3 + i] = y[i];
    to_part[6 + i] = d[i];
    to_part[9 + i] = o[i];
    // The axes are orthonormal, so the transposed rotation is the inverse; the translation below
    // then takes o to the local origin.
    to_local[3 * i] = x[i];
    to_local[3 * i + 1] = y[i];
    to_local[3 * i + 2] = d[i];
  }
  to_local[9] = -dot(x, o);
  to_local[10] = -dot(y, o);
  to_local[11] = -dot(d, o);
}

// Cross product a x b, finished before anything is stored, so result may be a or b.
void provec(const float* a, const float* b, float* result) {
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  result[0] = x;
  result[1] = y;
  result[2] = z;
}

// Removes the part of w along the line and measures the rest, which needs a unit direction. For
// point (3, 4, 7) and the z axis through the origin, (3, 4, 0) remains and the distance is 5.
float dstdrt(const float* point, const float* direction, const float* origin) {
  float w[3] = {point[0] - origin[0], point[1] - origin[1], point[2] - origin[2]};
  const float k = dot(w, direction);
  for (std::int32_t i = 0; i < 3; ++i) w[i] = w[i] - k * direction[i];
  return std::sqrt(dot(w, w));
}

// Rotation by angle, in radians and right-handed, about the axis through p along the unit vector
// n.
void crtmax(const float* p, const float* n, const float* spare, const float& angle, float* frame) {
  (void)spare;
  const double nx = n[0];
  const double ny = n[1];
  const double nz = n[2];
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  // A float unit vector is unit within a few units of its last place.
  if (std::abs(len - 1.0) > 1e-6) fatal("crtmax", "vector non-unitaire", {0});
  const float s = n[0] * n[0] + n[1] * n[1];
  // Only a message: a zero angle goes on and yields the identity.
  if (angle == 0.0f) (void)services::write_free(services::kConsoleOutput, {"CRTMAX - n=", s});
  // The rigid motion taking P to the origin and n onto z, the turn about z
  // and the way back compose into the rotation about the axis itself.
  const float c = std::cos(angle);
  const float sn = std::sin(angle);
  const float t = 1.0f - c;
  const float x = n[0];
  const float y = n[1];
  const float z = n[2];
  float m[12] = {t * x * x + c,     t * x * y + sn * z, t * x * z - sn * y, t * x * y - sn * z,
                 t * y * y + c,     t * y * z + sn * x, t * x * z + sn * y, t * y * z - sn * x,
                 t * z * z + c,     0.0f,               0.0f,               0.0f};
  float rp[3] = {p[0], p[1], p[2]};
  float q[12];
  std::copy(m, m + 12, q);
  // The translation of q is still zero here, so rp becomes the turned p. Adding p - rp keeps p
  // fixed: a quarter turn about z at p = (1, 0, 0) gives rp = (0, 1, 0) and translation (1, -1,
  // 0).
  apprep(q, rp);
  m[9] = p[0] - rp[0];
  m[10] = p[1] - rp[1];
  m[11] = p[2] - rp[2];
  std::copy(m, m + 12, frame);
}

// Computes the n Bernstein polynomials of degree n - 1, raising the degree one step at a time. For
// n = 3 and u = 0.5 they are 0.25, 0.5, 0.25. With n below 1 basis is left untouched.
void bernst(const float& u, const std::int32_t& n, double* basis) {
  services::tabcheck("bernst", 6, "basis", 5, kCoefficientPoints, n);
  if (n < 1) return;
  basis[0] = 1.0;
  if (n == 1) return;
  const double uu = u;
  const double w = 1.0 - uu;
  basis[0] = w;
  basis[1] = uu;
  for (std::int32_t deg = 2; deg < n; ++deg) {
    // The new top entry must come first and the loop must run downwards, because both read values
    // of the previous degree that are then overwritten.
    basis[deg] = uu * basis[deg - 1];
    for (std::int32_t i = deg - 1; i >= 1; --i) basis[i] = w * basis[i] + uu * basis[i - 1];
    basis[0] = w * basis[0];
  }
}

// The v direction enters only through v_weights, which the caller must have filled for m rows; v
// itself is not read.
void evbern(const Coefficients& coefficients, const std::int32_t& n, const std::int32_t& m, const float& u,
            const float& v, float* point, const double* v_weights) {
  (void)v;
  double b[kCoefficientPoints];
  bernst(u, n, b);
  services::tabcheck("evbern", 6, "basis", 5, kCoefficientPoints, m);
  for (std::int32_t c = 0; c < 3; ++c) {
    double s = 0.0;
    for (std::int32_t l = 0; l < m; ++l) {
      double su = 0.0;
      // Coordinates vary fastest, then k, and a row always takes 21 points whatever n is: y of the
      // first point in row 1 is at 1 + 3 * 21 = 64.
      for (std::int32_t k = 0; k < n; ++k) su += b[k] * coefficients[static_cast<std::size_t>(c + 3 * (k + 21 * l))];
      s += v_weights[l] * su;
    }
    point[c] = static_cast<float>(s);
  }
}

// Starts from 1 and multiplies, so powers[0] is 1 even for u = 0.
void puisu(const float& u, const std::int32_t& n, double* powers) {
  services::tabcheck("puisu", 5, "powers", 6, kCoefficientPoints, n);
  double p = 1.0;
  for (std::int32_t k = 0; k < n; ++k) {
    powers[k] = p;
    p *= static_cast<double>(u);
  }
}

void puisv(const float& v, const std::int32_t& m, double* powers) {
  services::tabcheck("puisv", 5, "powers", 6, kCoefficientPoints, m);
  double p = 1.0;
  for (std::int32_t k = 0; k < m; ++k) {
    powers[k] = p;
    p *= static_cast<double>(v);
  }
}

// The power-basis counterpart of evbern, with the same layout and prepared v weights; coefficient
// k belongs to the k-th power of u.
void evpuis(const Coefficients& coefficients, const std::int32_t& n, const std::int32_t& m, const float& v,
            const float& u, float* point, const double* v_weights) {
  (void)v;
  double pu[kCoefficientPoints];
  puisu(u, n, pu);
  services::tabcheck("evpuis", 6, "powers", 6, kCoefficientPoints, m);
  for (std::int32_t c = 0; c < 3; ++c) {
    double s = 0.0;
    for (std::int32_t l = 0; l < m; ++l) {
      double su = 0.0;
      for (std::int32_t k = 0; k < n; ++k) su += pu[k] * coefficients[static_cast<std::size_t>(c + 3 * (k + 21 * l))];
      s += v_weights[l] * su;
    }
    point[c] = static_cast<float>(s);
  }
}

// Fills table row by row up to the given degree, with the p + 1 functions that can be nonzero at u
// in columns 0 to p. A u outside the curve's range is moved to its nearest usable end.
void bspbas(BasisTable& table, const float* t, const std::int32_t& degree, const std::int32_t& n, const float& u_in,
            std::int32_t& first, std::int32_t& span) {
  const std::int32_t p = degree;
  if (p < 0 || p > kMaxDegree || n < p + 1) fatal("bspbas", "Degree % invalid for % control points", {p, n});
  float u = u_in;
  // Pulled below an end knot by a step that doubles until it shows.
  auto below = [&u](float end) {
    float step = 1e-7f;
    while (u >= end) {
      u = end - step;
      step = step * 2.0f;
    }
  };
  below(t[n + p]);
  if (u < t[0]) u = t[0];
  // Where the knot vector is not clamped, the basis of n control points
  // covers only t_p to t_n.
  below(t[n]);
  if (u < t[p]) u = t[p];
  if (!(t[p] < t[n])) fatal("bspbas", "No knot span for degree %", {p});
  const float* end = t + n + p + 1;
  // The last knot not above u. As u is now in t[p] to below t[n], j lies in p to n - 1 and first
  // is never negative. For degree 2, knots 0 0 0 0.5 1 1 1 and u = 0.5, j is 3 and first is 1.
  const std::int32_t j = static_cast<std::int32_t>(std::upper_bound(t, end, u) - t) - 1;
  span = j;
  first = j - p;
  // The recursion below reads one column beyond the last function, and that column must be zero.
  for (auto& row : table) row.fill(0.0f);
  for (std::int32_t i = first; i <= j; ++i) {
    table[0][static_cast<std::size_t>(i - first)] = (t[i] <= u && u < t[i + 1]) ? 1.0f : 0.0f;
  }
  // Cox-de Boor recursion, where row k - 1 holds degree k - 1. Repeated knots give zero
  // denominators, whose terms are left out. For degree 1, knots 0 0 1 1 and u = 0.25 the row
  // becomes 0.75, 0.25.
  for (std::int32_t k = 2; k <= p + 1; ++k) {
    const auto& lower = table[static_cast<std::size_t>(k - 2)];
    auto& row = table[static_cast<std::size_t>(k - 1)];
    for (std::int32_t i = first; i <= j; ++i) {
      const auto c = static_cast<std::size_t>(i - first);
      if (!(t[i] <= u && u <= t[i + k])) {
        row[c] = 0.0f;
        continue;
      }
      float v = 0.0f;
      const float d1 = t[i + k - 1] - t[i];
      if (d1 > 0.0f && lower[c] != 0.0f) v = v + (u - t[i]) / d1 * lower[c];
      const float d2 = t[i + k] - t[i + 1];
      if (d2 > 0.0f && lower[c + 1] != 0.0f) v = v + (t[i + k] - u) / d2 * lower[c + 1];
      row[c] = v;
    }
  }
}

// Sums the control points with the row of the full degree. table, first and span must come from
// the same bspbas call.
void bspevl(const BasisTable& table, const float* control, const float* weights, float* point,
            const std::int32_t& rational, const std::int32_t& degree, const std::int32_t& n,
            const std::int32_t& first, const std::int32_t& span) {
  (void)n;
  const auto& row = table[static_cast<std::size_t>(degree)];
  float s[3] = {0.0f, 0.0f, 0.0f};
  float ws = 0.0f;
  for (std::int32_t i = first; i <= span; ++i) {
    const float b = row[static_cast<std::size_t>(i - first)];
    if (b == 0.0f) continue;
    // The weight counts even when rational is not 1; without the division below, only weights of 1
    // then give the plain B-spline point.
    const float w = b * weights[i];
    for (std::int32_t k = 0; k < 3; ++k) s[k] = s[k] + w * control[3 * i + k];
    ws = ws + w;
  }
  if (rational == 1) {
    if (ws == 0.0f) fatal("bspevl", "Weighted basis sum is zero at span %", {span});
    // With basis values 0.5 and 0.5 and weights 1 and 3, ws is 2 and the second point contributes
    // 1.5 / 2 = 0.75.
    for (float& c : s) c = c / ws;
  }
  std::copy(s, s + 3, point);
}

}  // namespace surface

namespace surface::evaluate {
// The basis table needs no reset, since bspbas clears it before filling it.
void reset_for_tests() {
  Tables& t = tables();
  t.current_surface = 0;
  t.revolution = RevolutionCache{};
}
}  // namespace surface::evaluate
