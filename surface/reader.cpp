/*
 * Reads surfaces and curves from text channels, each from a header that gives counts and a type,
 * followed by a body laid out for that type. Surfaces, arcs, segments and composites go into heap
 * blocks; polylines, coefficient lists and B-splines go into one shared CurveStore, with a single
 * slot per kind. A curve reference carries the difference in its sign: positive for a heap
 * address, minus the type for a stored file curve. lisrfa reads a surface and calls licrba for its
 * curves, which reads the header and passes it to licorb or liccmp. File curve bodies come from
 * kCurveChannel, whatever channel held the header.
 */
#include "surface/reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calclib/partbase.h"
#include "services/channels.h"
#include "services/errfuns.h"
#include "services/exits.h"
#include "services/field.h"
#include "services/formats.h"
#include "services/trterror.h"
#include "surface/evaluate.h"
#include "surface/geomutil.h"
#include "surface/heap.h"

namespace surface {

namespace {

// One instance serves the whole program, so reading a file curve replaces the previous one of the
// same kind.
struct Tables {
  CurveStore store;
  ModelState state;
  float convert = 1.0f;
};

Tables& tables() {
  static Tables* t = new Tables;
  return *t;
}

[[noreturn]] void fatal(std::string_view routine, std::string_view message, std::initializer_list<std::int32_t> v) {
  services::fatal_report(routine, message, std::span<const std::int32_t>(v.begin(), v.size()));
}

// A read of a file-curve body: no branch of its own, so any failure is the
// run-time failure.
void body_read(std::initializer_list<services::In> targets) {
  services::io_must(services::read_free(kCurveChannel, targets), kCurveChannel);
}

// Reads an entity header. The end of the data after part of a header was
// read is a cut file, not the end of the data: it reads as a bad value.
services::IoStatus read_header(std::int32_t channel, std::int32_t& na, std::int32_t& nb, std::int32_t& type,
                               float& value) {
  bool started = false;
  const services::RecordSource next = [channel, &started](std::string& record) {
    const services::IoStatus st = services::read_line(channel, record);
    // Blank records do not count as a start, so trailing empty lines still give a plain end of
    // data. A channel that ends after "12 1" has started a header and gives BadValue.
    if (st == services::IoStatus::Done && record.find_first_not_of(" \t\r") != std::string::npos) started = true;
    return st;
  };
  const services::In targets[] = {na, nb, type, value};
  const services::IoStatus st = services::read_free(std::span<const services::In>(targets), next);
  if (st == services::IoStatus::End && started) return services::IoStatus::BadValue;
  return st;
}

// The store slot a file curve of the type occupies: 1 polyline, 2
// coefficient list, 3 B-spline.
std::int32_t store_kind(std::int32_t type) {
  // Types 2 and 22 share the polyline slot even though their bodies differ; types 1, 4, 5 and 6
  // share the coefficient slot.
  if (type == 2 || type == 22) return 1;
  if (type == 9) return 3;
  return 2;
}

// One entity cannot hold two file curves of one kind: the second would
// replace the first in the store, and both would evaluate as the second.
void refuse_second_file_curve(std::string_view routine, std::int32_t earlier, std::int32_t ref) {
  // Heap curves have positive references and pass. References -2 and -22 are both kind 1 and are
  // refused, while -2 and -9 can live side by side.
  if (earlier < 0 && ref < 0 && store_kind(-earlier) == store_kind(-ref)) {
    fatal(routine, "Two file curves of one kind (types % and %)", {-earlier, -ref});
  }
}

// Reads one record and drops it, to step over a line whose content is not used.
void skip_body_record() {
  std::string skipped;
  services::io_must(services::read_line(kCurveChannel, skipped), kCurveChannel);
}

// While it lives, the free blocks below an owner are marked in use, so that
// the blocks of its sub-curves land above it: a sub-curve's address relative
// to its owner must be positive, a non-positive one naming a file curve.
class HolesBelow {
 public:
  // allpil takes the first block that fits, so with an owner at 50 and a free block at 1 a
  // sub-curve could land at 1. Its offset would be -49, which reads as a file curve. Marking the
  // holes in use forces the search past the owner.
  explicit HolesBelow(std::int32_t owner) {
    std::int32_t b = 1;
    while (b >= 1 && b < owner) {
      std::int32_t prev = 0;
      std::int32_t next = 0;
      get_link_magnitudes(b, prev, next);
      // Guards nest when a sub-curve has blocks of its own. The inner guard finds the outer one's
      // holes already in use and skips them, so each hole is released once, by the guard that
      // marked it.
      if (is_free_block(b)) {
        set_block_state(b, false);
        holes_.push_back(b);
      }
      if (next <= b) break;
      b = next;
    }
  }
  ~HolesBelow() {
    // libpil is used instead of a plain state change so that a hole also merges with a neighbour
    // that is free by now.
    for (const std::int32_t b : holes_) libpil(b);
  }
  // A copy would release the same holes a second time.
  HolesBelow(const HolesBelow&) = delete;
  HolesBelow& operator=(const HolesBelow&) = delete;

 private:
  std::vector<std::int32_t> holes_;
};

// Thinning of the polyline 1..n: a point is dropped while every point
// between the anchor and the candidate end lies within t of their chord and
// the chord spans at most 20 points.
void thin(PolylineStore& p, std::int32_t& n, float t) {
  if (n <= 1) return;
  std::vector<std::int32_t> kept{1};
  std::int32_t a = 1;
  // The first candidate end is two past the anchor, since a chord needs at least one point between
  // its ends to test.
  std::int32_t e = a + 2;
  while (e <= n) {
    // Limits the gap between kept points to 20 even on a straight line: 50 collinear points keep
    // 1, 21, 41 and 50.
    bool ends = e - a > 20;
    const auto ai = static_cast<std::size_t>(a - 1);
    const auto ei = static_cast<std::size_t>(e - 1);
    for (std::int32_t m = a + 1; !ends && m <= e - 1; ++m) {
      const auto mi = static_cast<std::size_t>(m - 1);
      const float d = dstseg(p.x[mi], p.y[mi], p.z[mi], p.x[ai], p.y[ai], p.z[ai], p.x[ei], p.y[ei], p.z[ei]);
      if (d > t) ends = true;
    }
    if (ends) {
      // Point e-1 was the last end that held, or the direct neighbour of the anchor, so it is kept
      // and becomes the new anchor.
      kept.push_back(e - 1);
      a = e - 1;
      e = a + 2;
    } else {
      ++e;
    }
  }
  // The last point is always kept. It cannot be in the list yet, because the loop adds e-1, which
  // is at most n-1.
  kept.push_back(n);
  std::int32_t out = 0;
  for (const std::int32_t k : kept) {
    const auto s = static_cast<std::size_t>(k - 1);
    const auto o = static_cast<std::size_t>(out);
    // Compacting in place works because the kept numbers rise, so a source index is never below
    // its destination.
    p.x[o] = p.x[s];
    p.y[o] = p.y[s];
    p.z[o] = p.z[s];
    ++out;
  }
  n = out;
}

// More points than a polyline store holds: the software-error lines on the
// console and the log channel, the part base closed, the plain stop.
void polyline_overflow(std::int32_t n) {
  // Must run before the points are read, because the count comes from the file and the read loops
  // index the store with it.
  if (n <= kPolylineStorePoints) return;
  const std::int32_t max = kPolylineStorePoints;
  for (const std::int32_t ch : {services::kConsoleOutput, log_channel()}) {
    // The console gets the message in any case; the log channel is skipped when it is 0 or not
    // open.
    if (ch != services::kConsoleOutput && (ch == 0 || !services::channel_is_open(ch))) continue;
    (void)services::write_free(ch, {"Software error in subroutine litype2 "});
    (void)services::write_free(ch, {n, " : >", max});
  }
  calclib::fermpart();
  services::stop();
}

void read_coefficients(Coefficients& c, std::int32_t n) {
  services::tabcheck("licoef", 6, "coefficients", 12, kCoefficientPoints, n);
  for (std::int32_t k = 0; k < n; ++k) {
    // Coefficients are stored as consecutive triples, so the group k starts at 3k.
    const auto i = static_cast<std::size_t>(3 * k);
    body_read({c[i], c[i + 1], c[i + 2]});
  }
}

// The order of the reads is the order of the data: range, word 4, words 5 to 7, then the frame.
// Called from licorb, h is last_reference itself, so the frame address needs its own variable.
void read_arc(std::int32_t channel, std::int32_t& h) {
  alltyp(14, h);
  ModelState& s = tables().state;
  float start = 0.0f;
  float end = 0.0f;
  lirel2(channel, start, end);
  set_rtab(h + 2, start);
  set_rtab(h + 3, end);
  s.arc_range_start = start;
  s.arc_range_end = end;
  float r = 0.0f;
  lirel1(channel, r);
  set_rtab(h + 4, r);
  float c[3] = {0.0f, 0.0f, 0.0f};
  lirel3(channel, c[0], c[1], c[2]);
  for (std::int32_t i = 0; i < 3; ++i) set_rtab(h + 5 + i, c[i]);
  std::int32_t f = 0;
  {
    HolesBelow guard(h);
    alltyp(40, f);
  }
  // Kept relative to the arc, which is how libarc finds the frame again. The guard above makes
  // this offset positive.
  set_rtab(h + 8, static_cast<float>(f - h));
  for (std::int32_t row = 0; row < 3; ++row) {
    lirel3(channel, c[0], c[1], c[2]);
    // Read by rows but stored by columns: the value in row 1, column 2, counting from 0, goes to f
    // + 2 + 1 + 6 = f+9. The nine values fill f+2 to f+10, and the last triple fills f+11 to f+13.
    for (std::int32_t col = 0; col < 3; ++col) set_rtab(f + 2 + row + 3 * col, c[col]);
  }
  lirel3(channel, c[0], c[1], c[2]);
  for (std::int32_t i = 0; i < 3; ++i) set_rtab(f + 11 + i, c[i]);
}

void read_segment(std::int32_t channel, std::int32_t& h) {
  // The range goes into words 2 and 3, the same place as in an arc and a composite, so callers can
  // read it without knowing the type.
  alltyp(27, h);
  float v[3] = {0.0f, 0.0f, 0.0f};
  lirel2(channel, v[0], v[1]);
  set_rtab(h + 2, v[0]);
  set_rtab(h + 3, v[1]);
  lirel3(channel, v[0], v[1], v[2]);
  for (std::int32_t i = 0; i < 3; ++i) set_rtab(h + 4 + i, v[i]);
  lirel3(channel, v[0], v[1], v[2]);
  for (std::int32_t i = 0; i < 3; ++i) set_rtab(h + 7 + i, v[i]);
}

void read_revolution(std::int32_t channel, std::int32_t& h) {
  alltyp(11, h);
  float v[3] = {0.0f, 0.0f, 0.0f};
  lirel2(channel, v[0], v[1]);
  set_rtab(h + 5, v[0]);
  set_rtab(h + 6, v[1]);
  // Fills three triples at words 7, 10 and 13, which are passed to reprev further down.
  for (std::int32_t w = 7; w <= 13; w += 3) {
    lirel3(channel, v[0], v[1], v[2]);
    for (std::int32_t i = 0; i < 3; ++i) set_rtab(h + w + i, v[i]);
  }
  std::int32_t c = 0;
  {
    HolesBelow guard(h);
    licrba(channel, c);
  }
  // Word 41 is the one libsrv reads to free the profile: an offset for a heap curve, minus the
  // type for a file curve. A surface at 1 with its curve at 49 stores 48.
  set_rtab(h + 41, static_cast<float>(c > 0 ? c - h : c));
  if (c <= 0) {
    // Word 40 is negative for a file curve and holds the positive type for a heap curve. The range
    // of a file curve is not in a block, so rngfic is asked for it.
    set_rtab(h + 40, static_cast<float>(c));
    float s = 0.0f;
    float e = 1.0f;
    rngfic(-c, s, e);
    set_rtab(h + 3, s);
    set_rtab(h + 4, e);
  } else {
    const std::int32_t type = btbtyp(c);
    set_rtab(h + 40, static_cast<float>(type));
    // Arcs, segments and composites all keep their range in words 2 and 3, so it is copied without
    // a test on the type.
    set_rtab(h + 3, rtab(c + 2));
    set_rtab(h + 4, rtab(c + 3));
    if (type == 14) {
      tables().state.arc_profile = 1;
      tables().state.arc_start = rtab(c + 2);
    }
  }
  float a[3];
  float d[3];
  float r[3];
  for (std::int32_t i = 0; i < 3; ++i) {
    a[i] = rtab(h + 7 + i);
    d[i] = rtab(h + 10 + i);
    r[i] = rtab(h + 13 + i);
  }
  float to_local[12];
  float to_part[12];
  reprev(a, d, r, to_local, to_part);
  // The two sets of 12 values fill words 16 to 27 and 28 to 39, ending just before the curve words
  // 40 and 41.
  for (std::int32_t i = 0; i < 12; ++i) {
    set_rtab(h + 16 + i, to_local[i]);
    set_rtab(h + 28 + i, to_part[i]);
  }
}

// Reads one curve of a surface and stores its reference in word w of h: the
// address relative to h for a heap curve, minus the type for a file curve.
std::int32_t read_rail(std::int32_t channel, std::int32_t h, std::int32_t w) {
  std::int32_t c = 0;
  {
    HolesBelow guard(h);
    licrba(channel, c);
  }
  set_rtab(h + w, static_cast<float>(c > 0 ? c - h : c));
  // Returns the absolute reference, not the stored offset, so the caller can compare the signs and
  // types of its two curves.
  return c;
}

void read_ruled(std::int32_t channel, std::int32_t& h) {
  alltyp(13, h);
  std::int32_t i = 0;
  liint1(channel, i);
  set_rtab(h + 9, static_cast<float>(i));
  liint1(channel, i);
  set_rtab(h + 10, static_cast<float>(i));
  float s = 0.0f;
  float e = 0.0f;
  lirel2(channel, s, e);
  set_rtab(h + 3, s);
  set_rtab(h + 4, e);
  // Each curve is preceded by its own pair of range values, so the reads must alternate in this
  // order. The references go to words 7 and 8, where libsrr looks for them.
  const std::int32_t c1 = read_rail(channel, h, 7);
  lirel2(channel, s, e);
  set_rtab(h + 5, s);
  set_rtab(h + 6, e);
  const std::int32_t c2 = read_rail(channel, h, 8);
  refuse_second_file_curve("lisrfa", c1, c2);
}

}  // namespace

CurveStore& srfcourb() { return tables().store; }
ModelState& model_state() { return tables().state; }
float& convert() { return tables().convert; }
void setcnv(const float& factor) { tables().convert = factor; }

void lisrfa(const std::int32_t& channel, const std::int32_t& type, const std::int32_t& attribute, std::int32_t& h) {
  if (type == 11) {
    read_revolution(channel, h);
  } else if (type == 13) {
    read_ruled(channel, h);
  } else {
    fatal("lisrfa", "Surface type % unknown", {type});
  }
  // Written last because h is known only after the body is read. The bits are stored unconverted,
  // since a float cannot hold every integer above 16777216; rtab_bits reads them back.
  set_rtab_bits(h + 2, std::bit_cast<std::uint32_t>(attribute));
}

void licrba(const std::int32_t& channel, std::int32_t& ref) {
  std::int32_t na = 0;
  std::int32_t nb = 0;
  std::int32_t type = 0;
  float value = 0.0f;
  std::int32_t eof = 0;
  litete(channel, na, nb, type, value, eof);
  // A curve is required here, so the end of the data is fatal, while litete itself only reports
  // it.
  if (eof == 1) {
    montrl(channel);
    fatal("licrba", "Unexpected EOF unit %", {channel});
  }
  if (type == 15) {
    liccmp(channel, na, ref);
  } else {
    licorb(channel, na, nb, type, value);
    // licorb has no output for the reference and leaves it in the shared state, so it must be
    // picked up before another curve is read.
    ref = tables().state.last_reference;
  }
}

void licorb(const std::int32_t& channel, const std::int32_t& na, const std::int32_t& nb, std::int32_t& type,
            const float& value) {
  (void)nb;
  (void)value;
  CurveStore& st = tables().store;
  std::int32_t& ref = tables().state.last_reference;
  switch (type) {
    case 14: read_arc(channel, ref); return;
    case 27: read_segment(channel, ref); return;
    case 2:
      st.polyline.n = na;
      // The count is passed by reference and shrinks when the points are thinned, so polyline.n
      // ends up as the number kept, not the number in the header.
      litype2(st.polyline, st.polyline.n);
      ref = -2;
      return;
    case 22:
      st.polyline.n = na;
      litype22(st.polyline, st.polyline.n);
      ref = -22;
      // The caller's type changes to 1 while the reference stays -22, so the two no longer match
      // after this call.
      type = 1;
      return;
    case 1:
    case 4:
    case 6:
      licoef(st.coefficients.c, na);
      st.coefficients.n = na;
      ref = -type;
      return;
    case 5:
      // Differs from the other coefficient types in that a start and an end value come before the
      // coefficients.
      licofr(st.coefficients.c, na, st.coefficients.start, st.coefficients.end);
      st.coefficients.n = na;
      ref = -5;
      return;
    case 9: {
      BsplineStore& b = st.bspline;
      b.n = na;
      libspl(0, na, b.control.data(), b.weights.data(), b.knots.data(), b.degree, b.rational, b.u0, b.u1);
      ref = -9;
      return;
    }
    default: fatal("licorb", "Type de courbe % inconnu", {type});
  }
}

void liccmp(const std::int32_t& channel, const std::int32_t& n, std::int32_t& h) {
  const std::int32_t size = 3 * n + 4;
  h = 0;
  // A negative count skips the allocation and leaves h at 0, so it ends in the same fatal report
  // as a full heap. A count of 0 gives a valid block of 4 words.
  if (n >= 0) allpil(size, h);
  if (h == 0) fatal("liccmp", "Not enough memory (% needed) for % curves", {size, n});
  set_rtab(h + 1, 15.0f);
  set_rtab(h + 4, static_cast<float>(n));
  set_rtab(h + 2, 0.0f);
  set_rtab(h + 3, 0.0f);
  float sum = 0.0f;
  std::vector<std::int32_t> file_refs;
  for (std::int32_t k = 1; k <= n; ++k) {
    std::int32_t c = 0;
    {
      // The guard is renewed for each component, so the holes below the composite are free again
      // between two reads.
      HolesBelow guard(h);
      licrba(channel, c);
    }
    float start = 0.0f;
    float end = 1.0f;
    // Compared with every earlier file curve, not just the previous one, because any of them may
    // occupy the same slot.
    for (const std::int32_t earlier : file_refs) refuse_second_file_curve("liccmp", earlier, c);
    if (c < 0) {
      file_refs.push_back(c);
      set_rtab(h + 3 * k + 2, static_cast<float>(c));
      // The type word is positive for both sorts of component; the sign of the reference word
      // tells them apart.
      set_rtab(h + 3 * k + 3, static_cast<float>(-c));
    } else {
      const std::int32_t type = btbtyp(c);
      // A composite inside a composite could be neither freed nor evaluated.
      if (type == 15) fatal("lbccmp", "Composite curve @% in a composite curve @%", {k, h});
      set_rtab(h + 3 * k + 2, static_cast<float>(c - h));
      set_rtab(h + 3 * k + 3, static_cast<float>(type));
      start = rtab(c + 2);
      end = rtab(c + 3);
    }
    // A file curve keeps the preset range 0 to 1 and adds 1. The running sum closes each triple:
    // ranges 0 to 1 and 2 to 5 give 1 in h+7 and 4 in h+10, and the total 4 becomes the end of the
    // composite's own range in h+3.
    sum = sum + (end - start);
    set_rtab(h + 3 * k + 4, sum);
  }
  set_rtab(h + 2, 0.0f);
  set_rtab(h + 3, sum);
}

void litete(const std::int32_t& channel, std::int32_t& na, std::int32_t& nb, std::int32_t& type, float& value,
            std::int32_t& eof) {
  eof = 0;
  const services::IoStatus st = read_header(channel, na, nb, type, value);
  // The end of the data before a header is normal and goes to the caller through eof. Any other
  // failure, a header cut short included, stops here.
  if (st == services::IoStatus::End) {
    eof = 1;
  } else if (st != services::IoStatus::Done) {
    montrl(channel);
    fatal("litete", "Erreur de lecture", {0});
  }
}

void liints(const std::int32_t& channel, std::int32_t* values, const std::int32_t& n) {
  std::vector<services::In> targets;
  for (std::int32_t i = 0; i < n; ++i) targets.emplace_back(values[i]);
  // Unlike in litete, the end of the data is an error here, because these values belong to a body
  // already begun.
  if (services::read_free(channel, targets) != services::IoStatus::Done) {
    montrl(channel);
    fatal("liints", "erreur de lecture de % entiers", {n});
  }
}

void lirels(const std::int32_t& channel, float* values, const std::int32_t& n) {
  std::vector<services::In> targets;
  for (std::int32_t i = 0; i < n; ++i) targets.emplace_back(values[i]);
  if (services::read_free(channel, targets) != services::IoStatus::Done) {
    montrl(channel);
    fatal("lirels", "erreur de lecture de % reels", {n});
  }
}

void liint1(const std::int32_t& channel, std::int32_t& a) { liints(channel, &a, 1); }
void liint2(const std::int32_t& channel, std::int32_t& a, std::int32_t& b) {
  // The array starts from the caller's values, so an item that the read leaves untouched comes
  // back unchanged. The functions for two and three reals do the same.
  std::int32_t v[2] = {a, b};
  liints(channel, v, 2);
  a = v[0];
  b = v[1];
}
void lirel1(const std::int32_t& channel, float& a) { lirels(channel, &a, 1); }
void lirel2(const std::int32_t& channel, float& a, float& b) {
  float v[2] = {a, b};
  lirels(channel, v, 2);
  a = v[0];
  b = v[1];
}
void lirel3(const std::int32_t& channel, float& a, float& b, float& c) {
  float v[3] = {a, b, c};
  lirels(channel, v, 3);
  a = v[0];
  b = v[1];
  c = v[2];
}

void litype2(PolylineStore& points, std::int32_t& n) {
  polyline_overflow(n);
  float xmin = 999999.0f;
  float xmax = -999999.0f;
  float ymin = 999999.0f;
  float ymax = -999999.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    body_read({points.x[k], points.y[k]});
    // The body has two coordinates per point; the third is set to 0 so that thin can use the same
    // distance for both polyline types.
    points.z[k] = 0.0f;
    xmin = std::min(xmin, points.x[k]);
    xmax = std::max(xmax, points.x[k]);
    ymin = std::min(ymin, points.y[k]);
    ymax = std::max(ymax, points.y[k]);
  }
  // The tolerance follows the smaller side of the bounding box, with a ceiling of 0.0001. A box of
  // 2 by 5 gives 0.00002, while 100 by 50 would give 0.0005 and is capped. A line parallel to an
  // axis has a side of 0, so the tolerance is 0.
  const float t = std::min(0.00001f * std::min(xmax - xmin, ymax - ymin), 0.0001f);
  thin(points, n, t);
}

void litype22(PolylineStore& points, std::int32_t& n) {
  polyline_overflow(n);
  for (std::int32_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    body_read({points.x[k], points.y[k], points.z[k]});
  }
  // The spatial polyline uses a fixed tolerance, independent of its extent.
  thin(points, n, 0.001f);
}

void licofr(Coefficients& coefficients, const std::int32_t& n, float& start, float& end) {
  body_read({start, end});
  read_coefficients(coefficients, n);
}

void licoef(Coefficients& coefficients, const std::int32_t& n) { read_coefficients(coefficients, n); }

void libspl(const std::int32_t& swap, const std::int32_t& n, float* control, float* weights, float* knots,
            std::int32_t& degree, std::int32_t& rational, float& u0, float& u1) {
  services::tabcheck("libspl", 6, "control points", 14, kBsplinePoints, n);
  for (std::int32_t i = 0; i < n; ++i) {
    float* p = control + 3 * i;
    // With swap equal to 1 the first two coordinates of each control point change places as they
    // are read.
    if (swap == 1) {
      body_read({p[1], p[0], p[2], weights[i]});
    } else {
      body_read({p[0], p[1], p[2], weights[i]});
    }
  }
  body_read({degree});
  body_read({rational});
  // A degree the basis table cannot hold, or fewer control points than the
  // order, leaves no knot span to evaluate (and a zero knot step).
  if (degree < 0 || degree > kMaxDegree || n < degree + 1) {
    fatal("libspl", "Degree % invalid for % control points", {degree, n});
  }
  if (rational != 1) {
    // The weight column is present in the data either way and has to be read; it is replaced by 1
    // unless the curve is marked rational.
    for (std::int32_t i = 0; i < n; ++i) weights[i] = 1.0f;
  }
  body_read({u0, u1});
  float scale = 1.0f;
  if (tables().state.no_surface == 0) {
    const float w = u1 - u0;
    // Widens a short parameter range by a power of ten: 0 to 1 becomes 0 to 100, 0 to 20 becomes 0
    // to 200, and a width of 100 or more stays. Knots read below are multiplied by the same
    // factor, so they still match u0 and u1.
    scale = w >= 100.0f ? 1.0f : (w >= 10.0f ? 10.0f : 100.0f);
  }
  u0 = u0 * scale;
  u1 = u1 * scale;
  skip_body_record();
  std::int32_t m = 0;
  body_read({m});
  const std::int32_t p = degree;
  bool unclamped = false;
  // A count of 0 means that no knots follow and a uniform set is built instead.
  if (m != 0) {
    services::tabcheck("libspl", 6, "knots", 5, kBsplinePoints, m);
    if (m < n + p + 1) fatal("libspl", "Knot count % < %", {m, n + p + 1});
    float before = -100000000.0f;
    for (std::int32_t i = 0; i < m; ++i) {
      float k = 0.0f;
      body_read({k});
      knots[i] = k;
    }
    // Tested on the values as read, before scaling; with a scale of 100 the first knot would
    // already be -300.
    unclamped = m >= 4 && knots[0] == -3.0f && knots[1] == -2.0f && knots[2] == -1.0f && knots[3] == 0.0f;
    for (std::int32_t i = 0; i < m; ++i) {
      knots[i] = knots[i] * scale;
      // Forces the sequence to be non-decreasing by raising a knot that falls below its
      // predecessor: 0, 2, 1 becomes 0, 2, 2.
      if (knots[i] < before) knots[i] = before;
      before = knots[i];
    }
  } else {
    m = p + n + 1;
    services::tabcheck("libspl", 6, "knots", 5, kBsplinePoints, m);
    // n is at least p + 1 after the degree check, so the divisor is not 0. With p = 3, n = 5 and a
    // range of 0 to 100 the step is 50 and the 9 knots are four times 0, then 50, then four times
    // 100.
    const float step = (u1 - u0) / static_cast<float>(n - p);
    for (std::int32_t i = 0; i <= p; ++i) knots[i] = u0;
    for (std::int32_t i = p + 1; i <= n - 1; ++i) knots[i] = u0 + static_cast<float>(i - p) * step;
    for (std::int32_t i = n; i <= n + p; ++i) knots[i] = u1;
  }
  if (u1 > knots[m - 1]) u1 = knots[m - 1];
  // Repeats the end knots p + 1 times, which makes the curve start and end at its outer control
  // points. With p = 3 and 9 knots, entries 0 to 3 take the value of entry 3 and entries 5 to 8
  // that of entry 5. Knots starting -3, -2, -1, 0 are left as read, as are all knots when nurbsopt
  // is 1.
  if (!unclamped && tables().state.nurbsopt != 1) {
    const float lo = knots[p];
    for (std::int32_t i = 0; i <= p; ++i) knots[i] = lo;
    const float hi = knots[m - p - 1];
    for (std::int32_t i = m - p - 1; i < m; ++i) knots[i] = hi;
  }
  skip_body_record();
}

void liarc(const std::int32_t& channel, std::int32_t& ref, float& start, float& end) {
  read_arc(channel, ref);
  // Updates the shared reference as licorb does, so later users of last_reference see this arc.
  tables().state.last_reference = ref;
  start = rtab(ref + 2);
  end = rtab(ref + 3);
}

void li15(std::int32_t& na, std::int32_t& nb, std::int32_t& type, float& value, std::int32_t& eof) {
  eof = 0;
  const services::IoStatus st = read_header(kCurveChannel, na, nb, type, value);
  if (st == services::IoStatus::End) {
    eof = 1;
    return;
  }
  if (st != services::IoStatus::Done) {
    calclib::fermpart();
    eof = 1;
    (void)services::write_free(services::kConsoleOutput, {"   Software error in subroutine li15 "});
    (void)services::write_free(services::kConsoleOutput, {"  whilst reading surface.dat or kvl file  "});
    services::trtmsg(" Software error in subroutine li15 ");
    services::trtfat(0, " ");
  }
  // Zero counts become 1 before the type test and the products below, which both depend on them.
  if (na == 0) na = 1;
  if (nb == 0) nb = 1;
  if (type == 1 && nb != 1) type = 2;
  ModelState& s = tables().state;
  if (s.counter_on != 0) {
    // Types 20 and 8 count na * nb, the others the cells between grid lines: 4 by 3 adds 12 in the
    // first case and 3 * 2 = 6 in the second.
    if (type == 20 || type == 8) {
      s.element_counter += na * nb;
    } else if (nb >= 2 && type < 100) {
      s.element_counter += (na - 1) * (nb - 1);
    }
  }
}

void montrl(const std::int32_t& channel) {
  // Steps back one record and reads it again, which shows the line last read and leaves the
  // channel after it. If either step fails nothing is printed, so the caller's own error report
  // still follows.
  if (services::channel_backspace(channel) != services::IoStatus::Done) return;
  std::string text;
  if (services::read_line(channel, text) != services::IoStatus::Done) return;
  if (text.size() > 80) text.resize(80);
  const std::string shown(services::trimmed(text));
  (void)services::write_formatted(services::kConsoleOutput, "(' line=[',A,']')", {shown});
}

void sautcm(const std::int32_t& channel) {
  for (;;) {
    std::string text;
    if (services::read_line(channel, text) != services::IoStatus::Done) return;
    // The mark must be in the first column. The first other line, an empty one included, is put
    // back so that the next read starts with it.
    if (text.empty() || text[0] != '#') {
      (void)services::channel_backspace(channel);
      return;
    }
  }
}

}  // namespace surface

namespace surface::reader {
void reset_for_tests() {
  Tables& t = tables();
  // The blank store is built once with new and then copied, so no temporary CurveStore is placed
  // on the stack. The heap is not touched and has its own reset.
  static const CurveStore* blank = new CurveStore;
  t.store = *blank;
  t.state = ModelState{};
  t.convert = 1.0f;
}
}  // namespace surface::reader
