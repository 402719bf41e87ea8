// The corner phase: level contours read back, closed contours turned to a
// start vertex with long neighbours, chamfer corners rebuilt and confirmed by
// a tool drop, sharp vertices tested, corners appended to $TMP/corner.res.
#include "programs/zlclose/corners.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "calclib/maths.h"
#include "calclib/params.h"
#include "calclib/texts.h"
#include "programs/zlclose/chaining.h"
#include "programs/zlclose/closer.h"
#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "services/channels.h"
#include "services/field.h"
#include "services/fichfuns.h"
#include "services/progress.h"

namespace zlclose {

namespace {

using services::In;
using services::IoStatus;
using services::kConsoleOutput;

// Chamfer: least turn at either end, least sum of both turns, length range
// (in D for the upper bound), largest distance of the rebuilt corner (in D).
constexpr float kChamferTurn = 0.017f;
constexpr float kChamferTurns = 0.75f;
constexpr float kChamferShortest = 0.001f;
constexpr float kChamferLongest = 1.5f;
constexpr float kCornerReach = 1.5f;
// Tool drop at a rebuilt corner: offset, sampling tolerance, and the snap of
// a corner next to a chamfer end.
constexpr float kDropOffset = -0.05f;
constexpr float kDropTolerance = 0.02f;
constexpr float kEndSnapReach = 0.03f;
constexpr float kEndSnapDepth = 0.02f;
// Vertex: turn range, short segment (in D), largest turn at a short neighbour.
constexpr float kVertexLeast = 0.35f;
constexpr float kVertexMost = 2.79f;
constexpr float kShortSide = 2.0f;
constexpr float kNeighbourTurn = 0.25f;
// Lines closer to parallel than this have no rebuilt corner.
constexpr float kParallel = 0.00001f;
// General message text of the phase's title.
constexpr std::int32_t kTitleText = 144;

float dist2(const float* a, const float* b) {
  float d = 0.0f;
  calclib::dist3d(a[0], a[1], 0.0f, b[0], b[1], 0.0f, d);
  return d;
}

// Compares the directions p1p2 and p3p4, so the turn at a vertex is asked for by passing that
// vertex twice, as in angle(Pp, A, A, B).
float angle(const float* p1, const float* p2, const float* p3, const float* p4) {
  float a = 0.0f;
  calclib::angseg(p1[0], p1[1], 0.0f, p2[0], p2[1], 0.0f, p3[0], p3[1], 0.0f, p4[0], p4[1], 0.0f, a);
  return a;
}

// Callers use only the sign, which tells to which side the path p1, p2, p3 turns.
float area(const float* p1, const float* p2, const float* p3) {
  float a = 0.0f;
  calclib::airtri(p1[0], p1[1], p2[0], p2[1], p3[0], p3[1], a);
  return a;
}

// Projection of q on the segment ab; true when the foot lies on it.
bool projects(const float* q, const float* a, const float* b, float* foot) {
  std::int32_t found = 0;
  float fz = 0.0f;
  calclib::projseg(found, q[0], q[1], 0.0f, a[0], a[1], 0.0f, b[0], b[1], 0.0f, foot[0], foot[1], fz);
  return found == 1;
}

std::string general_text(std::int32_t n) {
  char text[calclib::kTextWidth];
  std::int32_t len = 0;
  calclib::chtxtg(n, text, calclib::kTextWidth, len);
  return std::string(text, static_cast<std::size_t>(std::clamp(len, 0, calclib::kTextWidth)));
}

// One level's contours: points (x, y) and per contour its last point number
// and height.
struct Level {
  // Points of all contours lie end to end and are numbered from 1. With contours of 5 and 4
  // points, last is {5, 9}, so the second contour runs from point 6 to point 9.
  std::vector<float> x, y;
  std::vector<std::int32_t> last;
  std::vector<float> z;
};

// Reads $TMP/nivN.tmp; false when it cannot be opened.
bool read_level(std::string_view name, Level& lv) {
  lv = Level{};
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(ch, name, 1, status);
  if (status != 0) return false;
  bool holds = false;   // the current contour holds points
  for (;;) {
    float px = 0.0f, py = 0.0f, pz = 0.0f;
    std::int32_t v = 0;
    // The end of the file and a read error both end the loop, and what was read so far is kept as
    // the level.
    if (services::read_record(ch, {In(px), In(py), In(pz), In(v)}) != IoStatus::Done) break;
    // A break record only ends the current contour. The next one is opened by its first point, so
    // breaks in a row never leave an empty contour.
    if (px >= kBreakX) {
      holds = false;
      continue;
    }
    // A point equal to its predecessor would make a segment of zero length, which has no direction
    // for the turn tests.
    if (holds && px == lv.x.back() && py == lv.y.back()) continue;
    if (!holds) {
      lv.last.push_back(0);
      lv.z.push_back(0.0f);
      holds = true;
    }
    lv.x.push_back(px);
    lv.y.push_back(py);
    lv.last.back() = static_cast<std::int32_t>(lv.x.size());
    // The height is overwritten with each stored point, so a contour carries the height of its
    // last one.
    lv.z.back() = pz;
  }
  (void)services::channel_close(ch);
  return true;
}

void write_corner(std::int32_t ch, float x, float y, float z) {
  services::io_must(services::write_record(ch, {x, y, z}), ch);
}

}  // namespace

void coinseg(const float& thr, const float* Pp, const float* A, const float* B, const float* Pn, float* Q,
             float& dist) {
  // Every early return leaves this mark in Q and does not touch dist, so callers must test Q[0]
  // before they use dist.
  Q[0] = calclib::no_result;
  Q[1] = calclib::no_result;
  // Both ends of AB must turn to the same, non-negative side. A step, which turns one way and then
  // back, is no chamfer.
  if (area(Pp, A, B) < 0.0f || area(A, B, Pn) < 0.0f) return;
  const float alpha = angle(Pp, A, A, B);
  const float beta = angle(A, B, B, Pn);
  if (alpha + beta < kChamferTurns || std::min(alpha, beta) < thr) return;
  const float d1x = A[0] - Pp[0], d1y = A[1] - Pp[1];
  if (std::abs(d1x * (Pn[1] - B[1]) - (Pn[0] - B[0]) * d1y) < kParallel) return;
  // Cuts the line Pp-A with the line B-Pn, where t counts lengths of Pp-A from Pp. For Pp (0,0), A
  // (10,0), B (11,1), Pn (11,11), t is -110 / -100 = 1.1 and the corner is (11,0).
  const float t = ((Pn[0] - Pp[0]) * (B[1] - Pn[1]) - (Pn[1] - Pp[1]) * (B[0] - Pn[0])) /
                  (d1x * (B[1] - Pn[1]) - (B[0] - Pn[0]) * d1y);
  // With t from 0 to 1 the lines would meet on Pp-A itself, so there would be nothing to extend.
  // The negated form of the test also rejects a t that is not a number.
  if (!(t > 1.0f || t < 0.0f)) return;
  const float q[2] = {Pp[0] + t * d1x, Pp[1] + t * d1y};
  float foot[2];
  // The corner must lie beyond the ends of both neighbour segments yet opposite the chamfer. In
  // the example above its foot on AB is (10.5, 0.5), which gives a distance of about 0.71.
  if (projects(q, Pp, A, foot) || projects(q, B, Pn, foot)) return;
  if (!projects(q, A, B, foot)) return;
  Q[0] = q[0];
  Q[1] = q[1];
  dist = dist2(q, foot);
}

void coinsom(const float& D, const float* Ppp, const float* Pp, const float* A, const float* B,
             const float* Pnn, std::int32_t& reject) {
  reject = 1;
  const float theta = angle(Pp, A, A, B);
  // The range is in radians, about 20 to 160 degrees. Gentler bends and near reversals are no
  // corners.
  if (!(theta >= kVertexLeast && theta <= kVertexMost)) return;
  // Walks backwards from A, so that the result is the turn at Pp, as theta_n is the turn at B.
  const float theta_p = angle(A, Pp, Pp, Ppp);
  const float theta_n = angle(A, B, B, Pnn);
  const float shortest = kShortSide * D;
  const float before = dist2(Pp, A);
  const float after = dist2(A, B);
  // A side passes when its segment is long, when the segment beyond it is long, or when the
  // contour bends little at the neighbour, so that short pieces in line count as one long side.
  const bool side_before = before >= shortest || dist2(Pp, Ppp) >= shortest || theta_p <= kNeighbourTurn;
  const bool side_after = after >= shortest || dist2(B, Pnn) >= shortest || theta_n <= kNeighbourTurn;
  if (!side_before || !side_after) return;
  // Two short sides need gentle turns at both neighbours, even if the segments beyond are long.
  // With D = 10, sides of 5 and 5 and a neighbour turn of 0.5 are rejected, while sides of 5 and
  // 25 with a segment of 30 beyond the short one pass.
  if (before < shortest && after < shortest && std::max(theta_p, theta_n) > kNeighbourTurn) return;
  reject = 0;
}

void depcont(const float* X, const float* Y, const std::int32_t& s, const std::int32_t& e, const float& D,
             std::int32_t& start) {
  start = s;
  // A contour of fewer than three points has no neighbours to test.
  if (e - s < 2) return;
  auto P = [&](std::int32_t i, float* p) {
    p[0] = X[i - 1];
    p[1] = Y[i - 1];
  };
  const float reach = kShortSide * D;
  for (std::int32_t i = s; i <= e; ++i) {
    float p[2], prev[2], next[2];
    P(i, p);
    // The contour is closed and point e repeats point s, so the neighbour before s is e - 1 and
    // the one after e is s + 1.
    P(i == s ? e - 1 : i - 1, prev);
    P(i == e ? s + 1 : i + 1, next);
    // Both segments at the start are then at least 2 D long, above the 1.5 D limit for a chamfer,
    // so no chamfer touches the seam where the contour begins and ends. When no vertex qualifies,
    // the start stays s.
    if (dist2(p, prev) >= reach && dist2(p, next) >= reach) {
      start = i;
      return;
    }
  }
}

void coincont(const std::int32_t& ch, const float* X, const float* Y, const std::int32_t& s,
              const std::int32_t& e, const float& zc, const std::int32_t& N, const float& D) {
  (void)N;
  const float tol = kDropTolerance;
  fixtol(tol);
  auto P = [&](std::int32_t i, float* p) {
    p[0] = X[i - 1];
    p[1] = Y[i - 1];
  };
  const bool closed = X[e - 1] == X[s - 1] && Y[e - 1] == Y[s - 1];
  std::int32_t lastcorner = 0;
  bool skip = false;
  for (std::int32_t i = s; i <= e - 1; ++i) {
    // Set when a chamfer was recognised but its corner refused. Its first point was passed over by
    // the continue there, and this passes over its second, so neither end is taken for a sharp
    // vertex.
    if (skip) {
      skip = false;
      continue;
    }
    // An open contour has no point before s or after e, so its end segments lack a neighbour to
    // extend.
    if (!closed && (i == s || i == e - 1)) continue;
    float A[2], B[2];
    P(i, A);
    P(i + 1, B);
    bool found = false;
    const float L = dist2(A, B);
    if (L > kChamferShortest && L < kChamferLongest * D) {
      float Pp[2], Pn[2], Q[2];
      P(i == s ? e - 1 : i - 1, Pp);
      P(i == e - 1 ? s + 1 : i + 2, Pn);
      float dist = 0.0f;
      const float thr = kChamferTurn;
      coinseg(thr, Pp, A, B, Pn, Q, dist);
      if (Q[0] != calclib::no_result) {
        // A corner this far from the chamfer is refused without the cost of a tool drop.
        if (dist >= kCornerReach * D) {
          skip = true;
          continue;
        }
        float z = kNothing;
        std::int32_t stop = 0;
        const float offset = kDropOffset;
        descpt(Q[0], Q[1], offset, z, stop);
        // Within 0.03 of a chamfer end, a drop that comes out above the contour is not held
        // against the corner: z is put 0.02 below zc, so the next test accepts it.
        if (stop == 0 && z > zc && (dist2(Q, A) <= kEndSnapReach || dist2(Q, B) <= kEndSnapReach)) {
          z = zc - kEndSnapDepth;
        }
        // The corner stands only if the drop did not stop and came out no higher than the contour.
        if (stop != 0 || z > zc) {
          skip = true;
          continue;
        }
        write_corner(ch, Q[0], Q[1], zc);
        lastcorner = i;
        found = true;
      }
    }
    if (found) continue;
    if (i == lastcorner || i == lastcorner - 1) continue;
    // The vertex test looks two points back and two ahead. On an open contour of points 1 to 7
    // that leaves vertices 3 to 5.
    if (!closed && !(s + 2 <= i && i <= e - 2)) continue;
    const std::int32_t pp = i == s ? e - 1 : i - 1;
    // The vertex before this one began a rebuilt chamfer, so this one is its second end and the
    // written corner already stands for it. After a corner at i = 7, point 8 is not tested as a
    // vertex, though segment 8-9 was still tried as a chamfer.
    if (pp == lastcorner) continue;
    float Ppp[2], Pp[2], Pnn[2];
    P(pp, Pp);
    // Two steps back across the seam, without counting the repeated closing point: from s to e -
    // 2, from s + 1 to e - 1.
    P(i == s + 1 ? e - 1 : i == s ? e - 2 : i - 2, Ppp);
    P(i == e - 1 ? s + 1 : i + 2, Pnn);
    std::int32_t reject = 1;
    coinsom(D, Ppp, Pp, A, B, Pnn, reject);
    if (reject == 0) write_corner(ch, A[0], A[1], zc);
  }
}

void coinniv(const float& D, const std::int32_t& nlev, const std::int32_t& written) {
  std::vector<float> rdata(calclib::kParamCount, 0.0f);
  std::string texts(static_cast<std::size_t>(calclib::kParamCount * calclib::kParamTextLen), ' ');
  calclib::liparam(rdata.data(), texts.data(), calclib::kParamTextLen);
  const std::int32_t tool = calclib::trunc_int(rdata[1]);
  const float rc = rdata[2];
  float a = rdata[3] - rdata[2];
  // Keeps the difference from going negative, and turns a result that is not a number into 0 as
  // well.
  if (!(a > 0.0f)) a = 0.0f;

  // A face base that does not open leaves every drop finding nothing.
  std::int32_t u1 = 0, u2 = 0, base_status = 0;
  ouvbase(u1, u2, base_status);
  initob(rc, a, tool);

  (void)services::write_free(kConsoleOutput, {"     "});
  (void)services::write_free(kConsoleOutput, {general_text(kTitleText), " # 999"});
  (void)services::write_free(kConsoleOutput, {"    "});

  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openuf(ch, "$TMP/corner.res", 2, status);

  services::progress_count(nlev, 0);
  Level lv;
  std::vector<float> cx, cy;
  for (std::int32_t N = 1; N <= nlev + 1 && N <= kMaxLevel; ++N) {
    char niv[kLevelNameLen];
    nomniv(N, niv, kLevelNameLen);
    const std::string name(services::trimmed(services::field_view(niv, kLevelNameLen)));
    std::int32_t flag = 0;
    // Files of levels above written are not even looked for: flag stays 0 and the loop ends, so a
    // file left there under such a name is not read.
    if (N <= written) services::fexist(name, flag);
    if (flag != 1) break;
    services::progress_count(nlev, N);
    // A level whose file exists but does not open is passed over, whereas a missing file ends the
    // phase.
    if (!read_level(name, lv)) continue;
    for (std::size_t k = 0; k < lv.last.size(); ++k) {
      const std::int32_t s = k == 0 ? 1 : lv.last[k - 1] + 1;
      const std::int32_t e = lv.last[k];
      const float zc = lv.z[k];
      const auto at = [&](std::int32_t i) { return static_cast<std::size_t>(i - 1); };
      const bool closed = lv.x[at(e)] == lv.x[at(s)] && lv.y[at(e)] == lv.y[at(s)];
      bool copied = false;
      if (closed) {
        std::int32_t v = s;
        depcont(lv.x.data(), lv.y.data(), s, e, D, v);
        cx.clear();
        cy.clear();
        auto add = [&](std::int32_t i) {
          const float px = lv.x[at(i)], py = lv.y[at(i)];
          // Drops the repeated seam point. With s = 1, e = 5 and v = 3 the copy takes 3, 4, 5,
          // skips 1 because it equals 5, then takes 2 and 3, and is closed again with 5 points.
          if (!cx.empty() && px == cx.back() && py == cy.back()) return;
          cx.push_back(px);
          cy.push_back(py);
        };
        for (std::int32_t i = v; i <= e && static_cast<std::int32_t>(cx.size()) < kRotatedCapacity; ++i) add(i);
        for (std::int32_t i = s; i <= v && static_cast<std::int32_t>(cx.size()) < kRotatedCapacity; ++i) add(i);
        // A copy that reaches the capacity may be cut short, so it is discarded and the contour is
        // handled from its own first point instead.
        copied = static_cast<std::int32_t>(cx.size()) < kRotatedCapacity;
      }
      if (copied) {
        const std::int32_t count = static_cast<std::int32_t>(cx.size());
        // The copy stands alone, so its numbering starts at 1, while the uncopied contour below
        // keeps its place among the level's points.
        const std::int32_t one = 1;
        coincont(ch, cx.data(), cy.data(), one, count, zc, N, D);
      } else {
        coincont(ch, lv.x.data(), lv.y.data(), s, e, zc, N, D);
      }
    }
  }
  (void)services::channel_close(ch);
  (void)services::write_free(kConsoleOutput, {"    "});
}

}  // namespace zlclose
