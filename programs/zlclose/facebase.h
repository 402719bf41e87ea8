// The face base: the part's polygonal face model in the zone directory, and
// the plane geometry that the tool-on-base drop applies to its polygons.
//
// Files (direct record files of reals in $KVLZONE, opened read-only):
//   base.dim "15R": record 1 word 1 the record count Ne; records 2..Ne the
//     face elements: words 1 and 2 the first and end word index of the
//     element's polygons in base.res (encoded pairs with words 12 and 13 when
//     either is negative), 3-8 the box in the part frame (xmin, xmax, ymin,
//     ymax, zmin, zmax), 9 the element offset (file units), 10 a value, 11 the
//     part-base entity; record Ne word 2 (with 13) also holds the word count
//     of base.res plus 1.
//   base.res "1R": record i holds word i. A polygon is n, the normal (3
//     words) and n vertices (3 n words); a vertex whose x exceeds 90000 is a
//     break marker.
// An element takes part only when the third word of its part-base entity is
// 1.0; any other element has first word index 0 and is skipped by every user.
//
// Headers of elements 2..10000 and words 1..1500000 are cached at open;
// the others are read from the files at each request. The state lasts for
// the run; nothing is freed and there is no close.
//
// Point lists are (x, y, z) triples, point i at [3 (i - 1)]. Matrices are
// 3 x 3, column by column: element (i, j) at [(j - 1) * 3 + i - 1].
#pragma once

#include <cstdint>
#include <vector>

namespace zlclose {

/// Capacities of the header and word caches.
inline constexpr std::int32_t kHeaderCache = 10000;
inline constexpr std::int32_t kWordCache = 1500000;
/// x above which a face-base vertex is a break marker.
inline constexpr float kBreak = 90000.0f;

/// Opens and caches the face base on the record units u1 (base.dim) and u2
/// (base.res), 0 asking for a free unit; status 0 ready, 1 not (also, after a
/// console line, when a cached box or word is not a number it can use).
void ouvbase(std::int32_t& u1, std::int32_t& u2, std::int32_t& status);

/// Header of element e (2 <= e <= Ne): word indices (first 0 for an inactive
/// element), box, offset times the scale factor, word 10 and the entity.
void lielem(const std::int32_t& e, std::int32_t& first, std::int32_t& end, float& xmin, float& xmax,
            float& ymin, float& ymax, float& zmin, float& zmax, float& offset, std::int32_t& value10,
            std::int32_t& entity);

/// The polygon that begins at word pos: its vertex count, normal (3 floats)
/// and vertices (the list grows to hold them); pos moves past the polygon.
void lipoly(std::vector<float>& points, std::int32_t& n, std::int32_t& pos, float* normal);

/// Word i of base.res (0 when the base holds no such word).
void limot(float& value, const std::int32_t& i);
/// Word i truncated toward zero.
void lireel(std::int32_t& n, const std::int32_t& i);

/// Sets the sampling tolerance of the edge sampling.
void fixtol(const float& t);

/// Section of a polyline by the plane x = value: appends segments
/// (y1, z1, y2, z2) to segs (which grows), count by one each. Ends within
/// 0.001 of the plane are moved to value + 0.001 in the caller's list.
void sectpoly(float* points, const std::int32_t& n, const float& value, std::vector<float>& segs,
              std::int32_t& count);
/// Crossing (y, z) of one edge with the plane x = value; found 1 or 0.
void coupar(float& x1, const float& y1, const float& z1, float& x2, const float& y2, const float& z2,
            const float& value, float& y, float& z, std::int32_t& found);

/// Frame of a direction: columns v, its horizontal normal and their cross product.
void repdir(const float& vx, const float& vy, const float& vz, float* M);
/// Transposes a 3 x 3 matrix.
void transp3(const float* M, float* Mt);
/// Points into the plane coordinates of a frame: (a2, a3, 100), breaks (99999, 99999, 99999).
void applrep(float* points, const std::int32_t& n, const float* Mt);
/// Projects p0 on the polygon's plane (foot3, dist, foot2 in plane coordinates)
/// and converts the polygon in place.
void projpoly(const float& vx, const float& vy, const float& vz, float* points, const std::int32_t& n,
              const float* p0, float* foot2, float& dist, float* foot3);

/// Loads axis system CALCUL from the frame file of tool N; view(1) := -9999 (none).
void livue(const std::int32_t& N, float* view);

/// Nearest face point within a radius of (x, y, z): best, the entity and the point.
void facproch(const float& x, const float& y, const float& z, const float& radius, float& best,
              std::int32_t& entity, float* point, std::vector<float>& points, std::vector<float>& segs);
/// Nearest point of the polygon's edges inside the box; replaces best and point when nearer.
void arproch(const float* points, const std::int32_t& n, const float& xmin, const float& xmax,
             const float& ymin, const float& ymax, const float& x, const float& y, const float& z,
             float& best, float* point);
/// Euclidean distance.
void distpt(const float& x1, const float& y1, const float& z1, const float& x2, const float& y2,
            const float& z2, float& d);
/// Highest z of the segments over y = value; zmax only grows.
void zsect(const float* segs, const std::int32_t& count, const float& value, float& zmax);

/// Ne (0 before a successful open) and the sampling tolerance.
std::int32_t face_element_count();
float sampling_tolerance();

}  // namespace zlclose

namespace zlclose::facebase {
/// Test only: forgets the open base and its caches.
void reset_for_tests();
}  // namespace zlclose::facebase
