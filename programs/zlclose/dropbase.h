// The tool-on-base drop: the height at which a ball or torus tool, standing
// at a point or moving along a straight segment, touches the face base
// without cutting it.
//
// Heights are those of the tool's centre plane (the ball centre, or the
// plane of the torus's tube-centre circle) in the calculation frame CALCUL;
// -99999 when the tool met nothing. A gathering cuts every face near the
// vertical plane x = x0 (in the drop's coordinates), offset by the tool,
// into section segments, and samples the face edges near that plane into
// contact samples; the height is the highest contact with either.
//
// Drop coordinates: CAD mapped into CALCUL, then the view rotation (9 reals,
// row by row, applied to points and normals; a first value of -9999 means
// none). A segment drop turns the segment onto the line X = X0.
#pragma once

#include <cstdint>
#include <vector>

namespace zlclose {

/// Capacities: contact samples (overflow ends the drop) and the section
/// segments above which each further polygon pauses on the console.
inline constexpr std::int32_t kSampleCapacity = 150000;
inline constexpr std::int32_t kSegmentPause = 19000;
/// Points of one segment drop beyond which it counts as an overflow.
inline constexpr std::int64_t kSegmentPointCapacity = 4000000;
/// Intervals of one face edge beyond which its samples count as an overflow.
inline constexpr float kEdgeIntervalLimit = 4.0e18f;
/// Height of a drop that met nothing, and the first value of "no rotation".
inline constexpr float kNothing = -99999.0f;
inline constexpr float kNoRotation = -9999.0f;

/// A contact sample: a face-edge point (ys, zs) near the plane, its radius
/// (torus: L; ball: the circle radius where the sphere L meets the plane)
/// and, for a torus, q = e^2 (e: the point's distance from the plane).
struct ContactSample {
  float ys = 0.0f;
  float zs = 0.0f;
  float r = 0.0f;
  float q = 0.0f;
};

/// Stores the tool (corner radius rc, torus radius a, 0 for a ball) and loads
/// CALCUL from the frame file of tool N; the view rotation becomes none.
void initob(const float& rc, const float& a, const std::int32_t& N);

/// Point drop at (x, y) with the offset d: z the centre height; stop 1 when
/// the sample table overflowed (z then unchanged).
void descpt(const float& x, const float& y, const float& d, float& z, std::int32_t& stop);

/// Segment drop: count points (x, y, z) along the segment (the list grows);
/// count 0 after an overflow; a step of 0 becomes 1.
void descseg(const float& x1, const float& y1, const float& x2, const float& y2, const float& d, float& step,
             std::vector<float>& points, std::int32_t& count);

/// Highest centre height along the segment; heights below -90000 become zdef
/// in the list; zdef when the drop gives no point.
void zmaxseg(const float& x1, const float& y1, const float& x2, const float& y2, float& zmax, const float& zdef,
             const float& d, float& step, std::vector<float>& points);

// ---- the drop's own routines ----------------------------------------------

/// Gathers the section segments (y1, z1, y2, z2) and contact samples of the
/// plane x = x0 and the band [ymin, ymax]; stop 1 on a sample overflow.
void candfac(const float& Reff, const float& a, const float& x0, std::vector<float>& segs, std::int32_t& nseg,
             std::vector<ContactSample>& samples, std::int32_t& nsamp, const float& ymin, const float& ymax,
             const float* view, std::int32_t& stop);
/// Samples the polygon's edges that meet the band [xlo, xhi] x [ylo, yhi];
/// met 1 when one meets it.
void echarete(const float* points, const std::int32_t& n, const float& xlo, const float& xhi, const float& ylo,
              const float& yhi, const float& off, const float& Reff, const float& a, const float& x0,
              std::vector<ContactSample>& samples, std::int32_t& nsamp, std::int32_t& met, std::int32_t& stop);
/// Offsets the polygon by off + Reff along its upward normal (and a along its
/// horizontal direction for a torus); the normal is turned upward in place.
void decpoly(float* points, const std::int32_t& n, float* normal, const float& off, const float& Reff,
             const float& a);
/// Height at (x0, y) over the segments and samples; -99999 when none reaches.
void zcontact(const float& Reff, const float& a, const std::vector<float>& segs, const std::int32_t& nseg,
              const std::vector<ContactSample>& samples, const std::int32_t& nsamp, const float& x, const float& y,
              float& z);
/// Moves the samples that can reach the window [Ys, Ye] to the front (nsel of
/// them) and removes those left behind it.
void trisect(std::vector<ContactSample>& samples, std::int32_t& nsamp, const float& Ys, const float& Ye,
             const float& a, std::int32_t& nsel);
/// Bounding box of a mapped element box (xmin, xmax, ymin, ymax, zmin, zmax).
void boitrect(const float* box, const float* view, float* mapped);
/// Grows the box by the point.
void majboite(float* box, const float* p);
/// A face-base point (in place) into the drop's coordinates.
void versvue(float* p, const float* view);
/// A face normal (in place) into the drop's coordinates.
void devue(float* v, const float* view);
/// Direction (ux, uy) and length of a segment and the rotation that turns it
/// onto the line X = X0 (rows (uy, -ux, 0), (ux, uy, 0), (0, 0, 1)).
void repseg(const float& x1, const float& y1, const float& x2, const float& y2, float& ux, float& uy,
            float& len, float* view);
/// (x, y) into the rotated coordinates, and back.
void rotpt(const float& ux, const float& uy, const float& x, const float& y, float& X, float& Y);
void rotinv(const float& ux, const float& uy, const float& X, const float& Y, float& x, float& y);

// ---- routines no program calls --------------------------------------------

/// Writes the active elements' offset polygons to "outil900.res" on the channel.
void ecbase(const std::int32_t& channel, std::vector<float>& points, const float& rc, const float& a);
/// Raises a height profile to a reference height (see the source).
void relprof(const float& zref, float* points, const std::int32_t& n, std::int32_t& changed,
             const std::int32_t& swap);
void relprof2(const float& zref, float* points, const std::int32_t& n, std::int32_t& changed,
              const std::int32_t& swap);

}  // namespace zlclose

namespace zlclose::dropbase {
/// Test only: forgets the tool and the tables.
void reset_for_tests();
}  // namespace zlclose::dropbase
