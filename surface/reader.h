// The surface and curve reader: entities of a free-format text (a header of
// na, nb, type, value, then a body by type) read into the block heap
// (surfaces 11 and 13, arcs 14, segments 27, composites 15) or into the
// file-curve store (types 1, 2, 4, 5, 6, 9, 22; a reference to one of them
// is minus its type). Polylines are thinned as they are read.
//
// Bodies of file curves are always read from channel 15, the curve file's
// channel; headers, surfaces and heap curves from the caller's channel. A
// format error in a file-curve body ends the run as a run-time failure.
#pragma once

#include <array>
#include <cstdint>

namespace surface {

/// The curve file's channel.
inline constexpr std::int32_t kCurveChannel = 15;
/// Capacity of a polyline store.
inline constexpr std::int32_t kPolylineStorePoints = 15000;
/// Points of a coefficient list (and index range of each direction).
inline constexpr std::int32_t kCoefficientPoints = 21;
/// Control points, weights and knots of a B-spline store.
inline constexpr std::int32_t kBsplinePoints = 20000;
/// Highest B-spline degree the basis table takes.
inline constexpr std::int32_t kMaxDegree = 28;

/// A polyline: x, y, z of point i at index i - 1, and its count.
struct PolylineStore {
  std::array<float, kPolylineStorePoints> x{};
  std::array<float, kPolylineStorePoints> y{};
  std::array<float, kPolylineStorePoints> z{};
  std::int32_t n = 0;
};

/// Coefficients of 3 doubles (coordinate, index in u, index in v): the
/// value of coordinate c, u index k, v index l is at c + 3 * (k + 21 * l).
using Coefficients = std::array<double, 3 * kCoefficientPoints * kCoefficientPoints>;

/// A coefficient list of one direction (v index 0) and a type-5 range.
struct CoefficientList {
  Coefficients c{};
  std::int32_t n = 0;
  float start = 0.0f;
  float end = 1.0f;
};

/// A rational B-spline: control point i at control[3i..3i+2], knot t_i at
/// knots[i] (knot i + 1 counted from 1).
struct BsplineStore {
  std::array<float, 3 * kBsplinePoints> control{};
  std::array<float, kBsplinePoints> weights{};
  std::array<float, kBsplinePoints> knots{};
  std::int32_t degree = 0;
  std::int32_t n = 0;
  float u0 = 0.0f;
  float u1 = 1.0f;
  std::int32_t rational = 0;
};

/// The file-curve store: the last file curve of each kind.
struct CurveStore {
  PolylineStore polyline;
  CoefficientList coefficients;
  BsplineStore bspline;
};
CurveStore& srfcourb();

/// State shared between the reader and the curve discretiser.
struct ModelState {
  std::int32_t nurbsopt = 0;         // ?CFG/nurbsopt.dat exists: knots are never clamped
  std::int32_t no_surface = 0;       // the discretiser works without a surface
  std::int32_t arc_profile = 0;      // a surface of revolution with an arc profile was read
  float arc_start = 0.0f;            // that arc's start angle
  float arc_range_start = 0.0f;      // range of the last arc read
  float arc_range_end = 0.0f;
  std::int32_t last_reference = 0;   // heap address or minus the file type of the last curve
  std::int32_t element_counter = 0;  // grown by li15 while its switch is on
  std::int32_t counter_on = 0;
};
ModelState& model_state();

/// The conversion factor of curve-file coordinates (1.0 at the start).
float& convert();
/// Sets the conversion factor.
void setcnv(const float& factor);

// ---- entities ---------------------------------------------------------------

/// Reads the body of a surface of type 11 or 13 into a new block h; word
/// h+2 receives the attribute's 4 bytes unchanged.
void lisrfa(const std::int32_t& channel, const std::int32_t& type, const std::int32_t& attribute, std::int32_t& h);
/// Reads one curve, header and body: ref is its heap address, or minus its
/// file type.
void licrba(const std::int32_t& channel, std::int32_t& ref);
/// Reads the body of a non-composite curve whose header has been read; the
/// reference goes to model_state().last_reference. A type 22 becomes 1.
void licorb(const std::int32_t& channel, const std::int32_t& na, const std::int32_t& nb, std::int32_t& type,
            const float& value);
/// Reads n component curves into a new composite block h.
void liccmp(const std::int32_t& channel, const std::int32_t& n, std::int32_t& h);
/// Reads an entity header; eof = 1 at the end of the data.
void litete(const std::int32_t& channel, std::int32_t& na, std::int32_t& nb, std::int32_t& type, float& value,
            std::int32_t& eof);

// ---- records ----------------------------------------------------------------

/// Reads n integers (reals) from one record; any failure is fatal.
void liints(const std::int32_t& channel, std::int32_t* values, const std::int32_t& n);
void lirels(const std::int32_t& channel, float* values, const std::int32_t& n);
void liint1(const std::int32_t& channel, std::int32_t& a);
void liint2(const std::int32_t& channel, std::int32_t& a, std::int32_t& b);
void lirel1(const std::int32_t& channel, float& a);
void lirel2(const std::int32_t& channel, float& a, float& b);
void lirel3(const std::int32_t& channel, float& a, float& b, float& c);

// ---- file-curve bodies (read from channel 15) ---------------------------------

/// A 2-D polyline of n points, thinned; n becomes the retained count.
void litype2(PolylineStore& points, std::int32_t& n);
/// A 3-D polyline of n points, thinned with the tolerance 0.001.
void litype22(PolylineStore& points, std::int32_t& n);
/// A type-5 body: the range, then n points of 3 doubles.
void licofr(Coefficients& coefficients, const std::int32_t& n, float& start, float& end);
/// A type 1, 4 or 6 body: n points of 3 doubles.
void licoef(Coefficients& coefficients, const std::int32_t& n);
/// A type-9 body of n control points (x and y read swapped when swap is 1).
void libspl(const std::int32_t& swap, const std::int32_t& n, float* control, float* weights, float* knots,
            std::int32_t& degree, std::int32_t& rational, float& u0, float& u1);

/// Reads an arc body and gives its address and range.
void liarc(const std::int32_t& channel, std::int32_t& ref, float& start, float& end);
/// Reads a curve-file header on channel 15 with its adjustments.
void li15(std::int32_t& na, std::int32_t& nb, std::int32_t& type, float& value, std::int32_t& eof);
/// Shows the record just read on the console: " line=[<text>]".
void montrl(const std::int32_t& channel);
/// Skips records beginning with "#".
void sautcm(const std::int32_t& channel);

}  // namespace surface

namespace surface::reader {
/// Test only: empties the file-curve store and the shared state.
void reset_for_tests();
}  // namespace surface::reader
