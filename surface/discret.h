// The curve discretiser: every curve of a curve file (channel 15) turned
// into a polyline whose chords keep within a chordal tolerance, all curves
// returned as one list of points, separated by the point (100000, 100000,
// 100000), touching curves joined. Each span of a curve is sampled first
// with 10 samples (4 for a polyline segment), refined up to 98 while the
// step count asks for more, then sampled finally with at most 500 points.
//
// In surface mode (surface not 0) the curve's points are parameter pairs of
// a surface and the discretised curve is returned in its parameter plane;
// the file entry always works without a surface.
#pragma once

#include <array>
#include <cstdint>

#include "surface/reader.h"

namespace surface {

/// Points of the discretised curve.
inline constexpr std::int32_t kDimcourPoints = 30000;
/// The separator written after each curve.
inline constexpr float kSeparator = 100000.0f;

/// The points of the current curve (point i at index i - 1), a trace switch
/// (samples to channel 25) and the swap switch of surface mode. The chordal
/// tolerance is chordal_tolerance() (geomutil.h).
struct Dimcour {
  std::array<float, kDimcourPoints> x{};
  std::array<float, kDimcourPoints> y{};
  std::array<float, kDimcourPoints> z{};
  std::int32_t n = 0;
  std::int32_t trace = 0;
  std::int32_t swap = 0;
};
Dimcour& dimcour();

/// The parameter mapping of every final sample: ((x + du) su, (y + dv) sv, z).
struct Transuv {
  float du = 0.0f;
  float dv = 0.0f;
  float su = 1.0f;
  float sv = 1.0f;
};
Transuv& transuv();

/// Settings of the surface mode (nothing in the system changes them) and the
/// alternate output arrays.
struct SurfaceSettings {
  std::int32_t swap_uv = 0;
  std::int32_t arc_mapping = 0;
  std::int32_t mode17 = 0;
  float a17 = 1.0f;
  float b17 = 1.0f;
  std::int32_t alternate = 0;
  std::array<float, kPolylineStorePoints> alt_x{};
  std::array<float, kPolylineStorePoints> alt_y{};
  std::array<float, kPolylineStorePoints> alt_z{};
  std::array<float, kPolylineStorePoints> alt_u{};
  std::int32_t alt_n = 0;
  float param_offset = 0.0f;
  float param_base = -99999.0f;
  float last_param = 0.0f;
  std::int32_t range_clip = 0;
};
SurfaceSettings& surface_settings();

/// Reads the curve file and returns its discretised curves in points (three
/// floats a point, n points) with the chordal tolerance 0.001. status 0:
/// done; 1: the file did not open; 2: the list is full; 3: a tolerance that
/// is not a number (n = 0, the file is not opened), or a curve whose points
/// are not numbers (the curves before it stay). The name is left-justified in
/// place.
void crbfic(const float& scale, char* name, std::int32_t name_len, const std::int32_t& capacity, float* points,
            std::int32_t& n, std::int32_t& status);
/// The same with the caller's tolerance.
void crbtol(const float& scale, char* name, std::int32_t name_len, const std::int32_t& capacity, float* points,
            std::int32_t& n, const float& tolerance, std::int32_t& status);
/// Reads the next curve of the file, applying scale records, and
/// discretises it into dimcour; eof = 1 at the end of the file.
void crbsui(const float& scale, std::int32_t& eof);
/// Discretises one curve whose header has been read (surface 0: none).
void dsccrb(const std::int32_t& na, const std::int32_t& type, const std::int32_t& surface, const std::int32_t& mode);
void dsccr0(const std::int32_t& na, const std::int32_t& type);
/// The current curve at u.
void calpoc(const std::int32_t& type, const float& u, float* point);
/// Compacts the list 1..n in place, joining curves that touch.
void joncrb(float* points, std::int32_t& n);
/// Sets the nurbsopt switch: 1 when "?CFG/nurbsopt.dat" resolves.
void optnrb();

}  // namespace surface

namespace surface::discret {
/// Test only: dimcour, the settings, the own store and the once-per-run
/// marker back to their start.
void reset_for_tests();
}  // namespace surface::discret
