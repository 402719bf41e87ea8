/*
 * Tests the reading of an element base from files that a test writes itself, and the geometry that
 * works on polygons: plane sections, projection frames and the nearest face point. A base test
 * fills a FaceBaseFiles, writes it and calls open_base before it uses a reader, because the
 * readers work on the base that was opened last. header fetches the word range of an element and
 * walk follows that range polygon by polygon, so the two are checked together. The section and
 * frame tests take their points from plain vectors and need no base.
 */
#include "programs/zlclose/facebase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/programs/zlclose/facebase_fixture.h"

namespace zlclose::testing {
namespace {

// What lielem returns for one element. Its words run from first up to, but not including, end. A
// first of 0 means that there is no usable element: it is inactive, cut off or outside the base.
struct Header {
  std::int32_t first = 0, end = 0, value10 = 0, entity = 0;
  // Lowest and highest value per axis: x in 0 and 1, y in 2 and 3, z in 4 and 5.
  float box[6] = {};
  float offset = 0.0f;
};

Header header(std::int32_t e) {
  Header h;
  lielem(e, h.first, h.end, h.box[0], h.box[1], h.box[2], h.box[3], h.box[4], h.box[5], h.offset, h.value10,
         h.entity);
  return h;
}

// The polygons of an element as the walk gives them: vertex counts and first vertices.
std::vector<std::vector<float>> walk(const Header& h) {
  std::vector<std::vector<float>> out;
  std::vector<float> points;
  std::int32_t pos = h.first;
  int guard = 0;
  // lipoly moves pos on to the next polygon itself. If pos ever stopped advancing, the guard would
  // end the loop and fail the check below instead of letting the test hang.
  while (pos < h.end && ++guard < 1000) {
    std::int32_t n = 0;
    float normal[3];
    lipoly(points, n, pos, normal);
    // The buffer is reused between calls, so just the first 3 * n floats belong to this polygon. A
    // polygon with n = 0 still adds an empty entry, which BadVertexCountEndsTheWalk relies on.
    out.emplace_back(points.begin(), points.begin() + 3 * n);
  }
  EXPECT_LT(guard, 1000) << "the walk must end";
  return out;
}

TEST_F(FaceBaseTest, OpenReadsHeadersAndWalksPolygons) {
  FaceBaseFiles f;
  f.entity_states = {1.0f, 1.0f};
  Element a;
  a.offset = 0.25f;
  // The fraction shows that the value is cut to 7 and not rounded to 8.
  a.value10 = 7.9f;
  a.polygons = {rectangle(0, 2, 0, 3, 5), rectangle(-1, 1, -1, 1, 4)};
  Element b;
  b.entity = 11;
  b.polygons = {Polygon{{0, 0, 1}, {{0, 0, 1}, {99999, 99999, 99999}, {1, 1, 1}}}};
  f.elements = {a, b};
  write(f);
  ASSERT_EQ(open_base(), 0);
  // Elements are numbered from 2, so two elements give 3, the highest number in use. That is also
  // why header(1) is empty below.
  EXPECT_EQ(face_element_count(), 3);
  EXPECT_FLOAT_EQ(sampling_tolerance(), 0.06f);

  const Header h = header(2);
  EXPECT_EQ(h.first, 1);
  // A polygon takes one word for the vertex count, three for the normal and 15 for five vertices.
  // Two polygons of 19 words put end at 39.
  EXPECT_EQ(h.end, 1 + 2 * (4 + 15));
  EXPECT_FLOAT_EQ(h.box[0], -1.0f);
  EXPECT_FLOAT_EQ(h.box[1], 2.0f);
  EXPECT_FLOAT_EQ(h.box[3], 3.0f);
  EXPECT_FLOAT_EQ(h.box[4], 4.0f);
  EXPECT_FLOAT_EQ(h.box[5], 5.0f);
  EXPECT_FLOAT_EQ(h.offset, 0.25f);
  EXPECT_EQ(h.value10, 7);
  EXPECT_EQ(h.entity, 10);
  const auto polys = walk(h);
  ASSERT_EQ(polys.size(), 2u);
  ASSERT_EQ(polys[0].size(), 15u);
  EXPECT_FLOAT_EQ(polys[0][3], 2.0f);    // second vertex x
  EXPECT_FLOAT_EQ(polys[1][2], 4.0f);    // first vertex z

  const Header h3 = header(3);
  EXPECT_EQ(h3.first, h.end);
  EXPECT_EQ(h3.entity, 11);
  const auto p3 = walk(h3);
  ASSERT_EQ(p3.size(), 1u);
  EXPECT_FLOAT_EQ(p3[0][3], 99999.0f);   // the break marker comes through

  float w = 0.0f;
  limot(w, 2);
  EXPECT_FLOAT_EQ(w, 0.0f);   // normal x
  std::int32_t n = 0;
  lireel(n, 1);
  EXPECT_EQ(n, 5);
  limot(w, 100000);   // beyond the base
  EXPECT_FLOAT_EQ(w, 0.0f);
  EXPECT_EQ(header(4).first, 0);   // beyond Ne
  EXPECT_EQ(header(1).first, 0);
}

TEST_F(FaceBaseTest, EncodedPairsGiveTheSameRun) {
  for (bool encoded : {false, true}) {
    SCOPED_TRACE(encoded);
    // The framework sets the fixture up once per test, so the loop renews it by hand. Otherwise
    // the encoded round would start on the base of the plain one.
    TearDown();
    SetUp();
    FaceBaseFiles f;
    f.first_word = 1005;
    Element a;
    a.encoded = encoded;
    a.polygons = {rectangle(0, 1, 0, 1, 2)};
    f.elements = {a};
    write(f);
    ASSERT_EQ(open_base(), 0);
    const Header h = header(2);
    // Word positions keep the numbering of the file, which starts at 1005 here, and lipoly must
    // accept positions in that numbering.
    EXPECT_EQ(h.first, 1005);
    EXPECT_EQ(h.end, 1005 + 19);
    const auto polys = walk(h);
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_FLOAT_EQ(polys[0][5], 2.0f);
  }
}

TEST_F(FaceBaseTest, EntityFilter) {
  FaceBaseFiles f;
  f.entity_states = {1.0f, 0.0f};
  // on keeps the default entity 10, so the three elements meet an active, an inactive and an
  // absent entity.
  Element on, off, missing;
  on.polygons = off.polygons = missing.polygons = {rectangle(0, 1, 0, 1, 0)};
  off.entity = 11;
  missing.entity = 40;   // beyond the part base
  f.elements = {on, off, missing};
  write(f);
  // The open reports the face base files only: a missing entity makes its
  // elements inactive and does not make the base unusable.
  ASSERT_EQ(open_base(), 0);
  EXPECT_NE(header(2).first, 0);
  EXPECT_EQ(header(3).first, 0);
  EXPECT_EQ(header(4).first, 0);
}

TEST_F(FaceBaseTest, BaseNotReady) {
  EXPECT_EQ(open_base(), 1);   // no files at all
  EXPECT_EQ(face_element_count(), 0);
  FaceBaseFiles f;
  f.elements = {Element{10, 0.0f, {rectangle(0, 1, 0, 1, 0)}}};
  // As numbering starts at 2, a count of 1 means a base without elements, which open_base reports
  // like missing files.
  f.header_count = 1.0f;
  write(f);
  // Both resets come before the second open, so that nothing left by the first attempt can decide
  // its result.
  facebase::reset_for_tests();
  records::recfile::reset_for_tests();
  EXPECT_EQ(open_base(), 1);
  EXPECT_EQ(face_element_count(), 0);
  EXPECT_EQ(header(2).first, 0);
}

TEST_F(FaceBaseTest, TruncatedBaseEndsTheElementsAndWords) {
  FaceBaseFiles f;
  for (int k = 0; k < 3; ++k) {
    Element e;
    e.polygons = {rectangle(0, 1, 0, 1, static_cast<float>(k))};
    f.elements.push_back(e);
  }
  f.header_count = 9.0f;   // more elements than the file holds
  write(f);
  // base.dim loses half of its last record, base.res its last 10 words.
  testsupport::write_file(zone("base.dim"), f.dim.substr(0, f.dim.size() - 30));
  // Three polygons of 19 words make 57 words, and 47 remain. Elements 2 (words 1 to 19) and 3 (20
  // to 38) stay whole, while element 4 loses its end.
  testsupport::write_file(zone("base.res"), f.res.substr(0, f.res.size() - 40));
  ASSERT_EQ(open_base(), 0);
  // The half record still counts, so a number within the count can lack a usable element. Callers
  // have to look at first as well.
  EXPECT_EQ(face_element_count(), 4);   // the records base.dim holds
  EXPECT_NE(header(2).first, 0);
  EXPECT_NE(header(3).first, 0);
  EXPECT_EQ(header(4).first, 0);   // the cut record
  EXPECT_EQ(header(9).first, 0);
  const auto polys = walk(header(3));
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].size(), 15u);
  // Element 4's polygon (words 39..57) runs past the words left: a walk
  // from it ends at once.
  std::vector<float> points;
  // The 7 proves that lipoly sets n itself. For a polygon it can't read whole it also sets pos to
  // the largest integer, which ends any loop that runs while pos < end.
  std::int32_t n = 7, pos = 39;
  float normal[3];
  lipoly(points, n, pos, normal);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(pos, std::numeric_limits<std::int32_t>::max());
  float w = -1.0f;
  limot(w, 50);
  EXPECT_FLOAT_EQ(w, 0.0f);
}

TEST_F(FaceBaseTest, BadVertexCountEndsTheWalk) {
  // One count is negative and the other asks for three million floats. Neither may be used as a
  // length.
  for (float count : {-3.0f, 1e6f}) {
    SCOPED_TRACE(count);
    TearDown();
    SetUp();
    FaceBaseFiles f;
    Element e;
    e.polygons = {rectangle(0, 1, 0, 1, 0), rectangle(0, 1, 0, 1, 1)};
    f.elements = {e};
    write(f);
    // The second polygon's count word (word 20) is damaged.
    std::string res = f.res;
    const std::size_t at = res.size() - 19 * 4;
    std::memcpy(res.data() + at, &count, 4);
    testsupport::write_file(zone("base.res"), res);
    ASSERT_EQ(open_base(), 0);
    const auto polys = walk(header(2));
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0].size(), 15u);
    EXPECT_TRUE(polys[1].empty());
  }
}

TEST_F(FaceBaseTest, HeadersAboveTheCacheMatchTheCache) {
  FaceBaseFiles f;
  f.entity_states = {1.0f, 0.0f};
  Element e;
  e.offset = 1.5f;
  e.polygons = {rectangle(0, 1, 0, 1, 0)};
  for (int k = 0; k < kHeaderCache; ++k) f.elements.push_back(e);   // elements 2..10001
  // The element number is the list index plus 2. The inactive element stands directly before
  // 10001, so a state remembered from entity 11 would show up there.
  f.elements[kHeaderCache - 2].entity = 11;   // element 10000: inactive
  write(f);
  ASSERT_EQ(open_base(), 0);
  const Header cached = header(9999);
  const Header read = header(10001);
  // The two elements lie at different words, so their lengths are compared and not their
  // positions.
  EXPECT_EQ(read.end - read.first, cached.end - cached.first);
  EXPECT_FLOAT_EQ(read.offset, 1.5f);
  EXPECT_FLOAT_EQ(read.box[1], cached.box[1]);
  EXPECT_EQ(read.entity, 10);
  EXPECT_NE(read.first, 0);   // entity 10 read again for 10001
  EXPECT_EQ(header(10000).first, 0);
}

// ---- plane section ------------------------------------------------------------

std::vector<float> section(std::vector<float> pts, float v, std::int32_t* count_out = nullptr) {
  std::vector<float> segs;
  std::int32_t count = 0;
  // pts is a copy, because sectpoly may move vertices in the list it is given.
  sectpoly(pts.data(), static_cast<std::int32_t>(pts.size() / 3), v, segs, count);
  if (count_out) *count_out = count;
  segs.resize(4 * static_cast<std::size_t>(count));
  return segs;
}

TEST(FaceBaseSection, Cases) {
  struct Case {
    const char* name;
    std::vector<float> pts;
    float v;
    std::vector<float> want;
  };
  // In the square, x = 1 meets one edge at y 0, z 1 and the opposite edge at y 2, z 3, which gives
  // one segment. In the cancelling case the edges are met at y 0, 0.0005, 5 and 5.5; the first two
  // drop out and the rest form the segment.
  const std::vector<Case> cases = {
      {"square", {0, 0, 1, 4, 0, 1, 4, 2, 3, 0, 2, 3, 0, 0, 1}, 1.0f, {0, 1, 2, 3}},
      {"open polyline: odd crossings give nothing", {0, 0, 0, 4, 0, 0, 4, 2, 0}, 1.0f, {}},
      {"break edges give no crossing", {0, 0, 1, 4, 0, 1, 99999, 99999, 99999, 4, 2, 3, 0, 2, 3, 0, 0, 1}, 1.0f, {0, 1, 2, 3}},
      {"no crossing", {0, 0, 0, 4, 0, 0, 4, 2, 0, 0, 0, 0}, 5.0f, {}},
      // Two crossings 0.001 apart in y cancel: the other two remain.
      {"near crossings cancel",
       {0, 0, 0, 2, 0.0f, 0, 0, 0.001f, 0, 0, 5, 0, 2, 5, 0, 0, 6, 0},
       1.0f,
       {5, 0, 5.5f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = section(c.pts, c.v);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.want[k], 1e-5f) << k;
  }
}

TEST(FaceBaseSection, EndOnThePlaneIsMovedInTheCallersList) {
  // Triangle with a vertex exactly on x = 2.
  std::vector<float> pts = {0, 0, 0, 2, 1, 0, 0, 2, 0, 0, 0, 0};
  std::vector<float> segs;
  std::int32_t count = 0;
  sectpoly(pts.data(), 4, 2.0f, segs, count);
  EXPECT_FLOAT_EQ(pts[3], 2.001f);
  EXPECT_EQ(count, 0);   // the plane now misses the triangle
  float x1 = 0.0f, x2 = 4.0f, y = 0, z = 0;
  std::int32_t found = 0;
  // The plane lies a quarter of the way from 0 to 4, so y = 0.25 * 4 and z = 0.25 * 8.
  coupar(x1, 0.0f, 0.0f, x2, 4.0f, 8.0f, 1.0f, y, z, found);
  EXPECT_EQ(found, 1);
  EXPECT_FLOAT_EQ(y, 1.0f);
  EXPECT_FLOAT_EQ(z, 2.0f);
  float a = 1.0f, b = 1.00005f;   // both moved: no crossing
  coupar(a, 0, 0, b, 1, 1, 1.0f, y, z, found);
  EXPECT_EQ(found, 0);
}

// ---- frames -------------------------------------------------------------------

TEST(FaceBaseFrames, DirectionFrameIsOrthonormal) {
  for (const auto& v : std::vector<std::array<float, 3>>{{0.6f, 0.0f, 0.8f}, {0.48f, 0.6f, 0.64f}, {-1, 0, 0}}) {
    float M[9], Mt[9];
    repdir(v[0], v[1], v[2], M);
    transp3(M, Mt);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // The product of rows i and j must be 1 for a row with itself and 0 for two different
        // rows.
        const float dot = M[3 * i] * M[3 * j] + M[3 * i + 1] * M[3 * j + 1] + M[3 * i + 2] * M[3 * j + 2];
        EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(Mt[3 * j + i], M[3 * i + j]);
      }
    }
  }
  float M[9];
  repdir(0.0f, 0.0f, -1.0f, M);
  // Orthonormal rows leave the turn about the direction open, so one matrix is fixed in full. Its
  // first row is the direction and its third is the cross product of the other two.
  const float want[9] = {0, 0, -1, 0, -1, 0, -1, 0, 0};
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(M[k], want[k]) << k;
}

TEST(FaceBaseFrames, ProjectionOnATiltedPlane) {
  // Plane through the origin with normal (0.6, 0, 0.8); p0 = (3, 1, 9).
  std::vector<float> pts = {0, 0, 0, 99999, 0, 0, 4, 0, -3};
  const float p0[3] = {3, 1, 9};
  float foot2[3], foot3[3], dist = 0;
  // projpoly overwrites pts with coordinates in the plane. The middle vertex carries the break
  // marker in x alone and comes back with it in x and y, so it is not projected as a point.
  projpoly(0.6f, 0.0f, 0.8f, pts.data(), 3, p0, foot2, dist, foot3);
  // t = -(0.6*3 + 0.8*9) = -9: foot3 = (3 - 5.4, 1, 9 - 7.2).
  EXPECT_NEAR(dist, 9.0f, 1e-4f);
  EXPECT_NEAR(foot3[0], -2.4f, 1e-4f);
  EXPECT_NEAR(foot3[2], 1.8f, 1e-4f);
  EXPECT_NEAR(foot2[0], 1.0f, 1e-4f);    // along (0, 1, 0)
  // From foot3: -0.8 * -2.4 + 0.6 * 1.8 = 3. The last vertex (4, 0, -3) gives -3.2 - 1.8 = -5 in
  // the same way.
  EXPECT_NEAR(foot2[1], 3.0f, 1e-4f);    // along (-0.8, 0, 0.6)
  EXPECT_FLOAT_EQ(foot2[2], 100.0f);
  EXPECT_FLOAT_EQ(pts[3], 99999.0f);
  EXPECT_FLOAT_EQ(pts[4], 99999.0f);
  EXPECT_NEAR(pts[6], 0.0f, 1e-5f);
  EXPECT_NEAR(pts[7], -5.0f, 1e-5f);
  EXPECT_FLOAT_EQ(pts[8], 100.0f);
}

TEST(FaceBaseFrames, HighestSectionOverAValue) {
  const std::vector<float> segs = {0, 0, 4, 4, 1, 10, 1.0005f, 12, 5, 50, 6, 60};
  // z goes in below the heights in the list and is set back before the second query, so the 12
  // can't carry over.
  float z = -99990.0f;
  zsect(segs.data(), 3, 1.0f, z);
  EXPECT_FLOAT_EQ(z, 12.0f);   // the short segment takes its larger end
  z = -99990.0f;
  zsect(segs.data(), 3, 3.0f, z);
  EXPECT_FLOAT_EQ(z, 3.0f);
}

TEST_F(FaceBaseTest, NearestFacePointAgainstBruteForce) {
  FaceBaseFiles f;
  Element e;
  e.polygons = {Polygon{{0, 0, 1}, {{0, 0, 2}, {10, 0, 2}, {0, 10, 2}, {0, 0, 2}}}};
  f.elements = {e};
  write(f);
  ASSERT_EQ(open_base(), 0);
  std::vector<float> points, segs;
  struct Case {
    V3 p;
    V3 want;
  };
  // Inside: the foot on the face; outside: the nearest edge point.
  for (const Case& c : std::vector<Case>{{{2, 3, 7}, {2, 3, 2}}, {{8, 8, 2}, {5, 5, 2}}, {{-3, 4, 6}, {0, 4, 2}}}) {
    float best = 0, point[3] = {};
    std::int32_t entity = 0;
    // The three distances are 5, sqrt(18) = 4.243 and 5, so none exceeds the 5.0 passed in.
    facproch(c.p[0], c.p[1], c.p[2], 5.0f, best, entity, point, points, segs);
    const float d = std::sqrt((c.p[0] - c.want[0]) * (c.p[0] - c.want[0]) +
                              (c.p[1] - c.want[1]) * (c.p[1] - c.want[1]) +
                              (c.p[2] - c.want[2]) * (c.p[2] - c.want[2]));
    EXPECT_NEAR(best, d, 1e-4f);
    EXPECT_EQ(entity, 10);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(point[k], c.want[k], 1e-4f);
  }
  float best = 0, point[3] = {};
  std::int32_t entity = 0;
  facproch(100.0f, 100.0f, 0.0f, 5.0f, best, entity, point, points, segs);
  // With no face found, best is 999999 and entity 0, so a caller must test one of them before it
  // uses point.
  EXPECT_FLOAT_EQ(best, 999999.0f);
  EXPECT_EQ(entity, 0);
}

}  // namespace
}  // namespace zlclose::testing
