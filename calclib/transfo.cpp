// Frame mapping, transformation file and machining window.
//
// Divisions: the window core; the transformation block (process-wide, read
// from the zone's transfrm.dat); the frame mapping over the axis-system
// table; fenmul over the tool's frame file.
//
// (1) The transformation block is inactive until litrans finds its file with
//     a first line of 1; an inactive block copies points unchanged.
// (2) The maps read all their inputs before they write an output, so a caller
//     may pass the same variables as input and output.
#include "calclib/transfo.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "services/channels.h"
#include "services/field.h"
#include "services/forfile.h"
#include "services/fichfuns.h"
#include "services/reperes.h"
#include "services/toolfile.h"

// fenmul reads the scale factor.
#include "calclib/units.h"

namespace calclib {

namespace {

constexpr std::int32_t kNameLen = 200;
/// Two images of the z axis that differ by more than this in x or y make a tilted frame.
constexpr float kTiltTolerance = 0.001f;
constexpr float kTiltProbeZ = 10.0f;

struct TransfoBlock {
  float direct[3][3] = {};
  float inverse[3][3] = {};
  std::int32_t active = 0;
};

TransfoBlock& block() {
  static TransfoBlock* b = new TransfoBlock;
  return *b;
}

// x * R1 + y * R2 + z * R3 with the rows of m.
void map_rows(const float (&m)[3][3], float x, float y, float z, float& xo, float& yo, float& zo) {
  const float rx = x * m[0][0] + y * m[1][0] + z * m[2][0];
  const float ry = x * m[0][1] + y * m[1][1] + z * m[2][1];
  const float rz = x * m[0][2] + y * m[1][2] + z * m[2][2];
  xo = rx;
  yo = ry;
  zo = rz;
}

// Reads one line of three reals into a matrix row; an unreadable line ends the run.
void read_row(float (&row)[3]) {
  services::io_must(services::read_free(kTransfoChannel, {row[0], row[1], row[2]}), kTransfoChannel);
}

}  // namespace

// ---- Cores ----

void read_window(std::int32_t channel, float scale, float& xmin, float& xmax, float& ymin, float& ymax) {
  for (std::int32_t line = 1; line < kWindowLine; ++line) {
    if (services::read_free(channel, std::span<const services::In>{}) != services::IoStatus::Done) return;
  }
  // Each line goes through temporaries, so a line that fails half-way leaves
  // the caller's values whole; a line that was read is scaled at once, so the
  // caller never gets file units beside internal ones.
  float a = 0.0f;
  float b = 0.0f;
  if (services::read_free(channel, {a, b}) != services::IoStatus::Done) return;
  xmin = a * scale;
  xmax = b * scale;
  if (services::read_free(channel, {a, b}) != services::IoStatus::Done) return;
  ymin = a * scale;
  ymax = b * scale;
}

// ---- Transformation block ----

void litrans() {
  TransfoBlock& t = block();
  static constexpr char kName[] = "$KVLZONE/transfrm.dat";
  services::FixedText<kNameLen> resolved;
  std::int32_t status = 0;
  // The resolver's status is not looked at: a missing file fails the open below.
  services::resolve_file_name_f(kName, static_cast<std::int32_t>(sizeof kName - 1), resolved.data(),
                                resolved.size(), status);
  if (services::channel_open_text(kTransfoChannel, resolved.trim(), services::OpenAs::Existing)) {
    t.active = 0;
    return;
  }
  std::int32_t flag = 0;
  services::io_must(services::read_free(kTransfoChannel, {flag}), kTransfoChannel);
  t.active = flag == 1 ? 1 : 0;
  if (t.active == 1) {
    for (auto& row : t.direct) read_row(row);
    for (auto& row : t.inverse) read_row(row);
  }
  (void)services::channel_close(kTransfoChannel);
}

void trdir(const float& x, const float& y, const float& z, float& xo, float& yo, float& zo) {
  const TransfoBlock& t = block();
  const float px = x;
  const float py = y;
  const float pz = z;
  if (t.active == 1) {
    map_rows(t.direct, px, py, pz, xo, yo, zo);
  } else {
    xo = px;
    yo = py;
    zo = pz;
  }
}

void trinv(const float& x, const float& y, const float& z, float& xo, float& yo, float& zo) {
  const TransfoBlock& t = block();
  const float px = x;
  const float py = y;
  const float pz = z;
  if (t.active == 1) {
    map_rows(t.inverse, px, py, pz, xo, yo, zo);
  } else {
    xo = px;
    yo = py;
    zo = pz;
  }
}

void trstop() { block().active = 0; }

// ---- Frame mapping ----

void calrep(const float& x, const float& y, const float& z, float& xo, float& yo, float& zo,
            const std::int32_t& n) {
  const float work[3] = {x, y, z};
  float out[3];
  std::int32_t status = 0;
  // The status is not passed on: a slot that cannot map leaves the copy.
  services::axis_point_from_calc_f(n, work, out, status);
  xo = out[0];
  yo = out[1];
  zo = out[2];
}

void repcal(const float& x, const float& y, const float& z, float& xo, float& yo, float& zo,
            const std::int32_t& n) {
  const float work[3] = {x, y, z};
  float out[3];
  std::int32_t status = 0;
  services::axis_point_to_calc_f(n, work, out, status);
  xo = out[0];
  yo = out[1];
  zo = out[2];
}

void boxadd(const float& x, const float& y, const float& z, float* box) {
  if (box[0] > x) box[0] = x;
  if (box[1] < x) box[1] = x;
  if (box[2] > y) box[2] = y;
  if (box[3] < y) box[3] = y;
  if (box[4] > z) box[4] = z;
  if (box[5] < z) box[5] = z;
}

void boitrep(const float* box, float* out, const std::int32_t& n) {
  // Copied first: the output may be the input box.
  const float xmin = box[0], xmax = box[1], ymin = box[2], ymax = box[3], zmin = box[4], zmax = box[5];

  float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f;
  float x1 = 0.0f, y1 = 0.0f, z1 = 0.0f;
  repcal(0.0f, 0.0f, 0.0f, x0, y0, z0, n);
  repcal(0.0f, 0.0f, kTiltProbeZ, x1, y1, z1, n);
  const bool tilted = std::abs(x1 - x0) > kTiltTolerance || std::abs(y1 - y0) > kTiltTolerance;

  out[0] = kEmptyBoxMin;
  out[1] = kEmptyBoxMax;
  out[2] = kEmptyBoxMin;
  out[3] = kEmptyBoxMax;
  out[4] = kEmptyBoxMin;
  out[5] = kEmptyBoxMax;

  // A frame whose z axis stays vertical needs the bottom face and one corner
  // of the top face; a tilted one needs all eight corners.
  struct Corner { float x, y, z; };
  const Corner corners[8] = {
      {xmin, ymin, zmin}, {xmax, ymin, zmin}, {xmax, ymax, zmin}, {xmin, ymax, zmin},
      {xmin, ymin, zmax}, {xmax, ymin, zmax}, {xmax, ymax, zmax}, {xmin, ymax, zmax},
  };
  const int count = tilted ? 8 : 5;
  for (int i = 0; i < count; ++i) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    repcal(corners[i].x, corners[i].y, corners[i].z, x, y, z, n);
    boxadd(x, y, z, out);
  }
}

// ---- Machining window ----


void fenmul(const std::int32_t& tool, float& xmin, float& xmax, float& ymin, float& ymax) {
  const std::int32_t channel = services::freeunit();
  float scale = 1.0f;
  unitech(scale);
  static constexpr char kSuffix[] = ".mul";
  services::FixedText<kNameLen> name;
  services::toolfile(tool, name.data(), name.size(), kSuffix, static_cast<std::int32_t>(sizeof kSuffix - 1));
  if (channel <= 0) return;
  std::int32_t status = 0;
  services::opensq(channel, name.trim(), 1, status);
  if (status != 0) return;
  read_window(channel, scale, xmin, xmax, ymin, ymax);
  (void)services::channel_close(channel);
}


namespace transfo {
void reset_for_tests() { block() = TransfoBlock{}; }
}  // namespace transfo

}  // namespace calclib
