// The level-curve export: section box, project frame, one curve file per
// level and the all-levels file.
#include "programs/zlclose/export.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "calclib/params.h"
#include "calclib/units.h"
#include "programs/zlclose/closer.h"
#include "services/channels.h"
#include "services/field.h"
#include "services/fichfuns.h"
#include "services/reperes.h"

namespace zlclose {

namespace {

using services::In;
using services::IoStatus;
using services::kConsoleOutput;

// x from which a record of usict.tmp or nivN.tmp is not a point.
constexpr float kNotPoint = 90000.0f;
// The empty section box.
constexpr float kBoxEmpty = 1e7f;
// Tail of every curve header.
constexpr const char* kCurveTail = "  1 22 0.0 * ";
constexpr const char* kFrameFile = "$TMP/bramel.kvl";

std::string curve_file(std::int32_t N) {
  char name[kCurveNameLen];
  nomccv(N, name, kCurveNameLen);
  return "$KVLZONE/" + std::string(services::trimmed(services::field_view(name, kCurveNameLen)));
}

bool exists(std::string_view name) {
  std::int32_t flag = 0;
  services::fexist(name, flag);
  return flag == 1;
}

// A text file created new on a free channel; a file that cannot be created is
// the run-time failure of its first write.
std::int32_t create_text(std::string_view name) {
  const std::int32_t ch = services::freeunit();
  std::int32_t status = 0;
  services::openfi(ch, name, 2, status);
  return ch;
}

// Writes the curve lines to every channel of the list.
struct Curves {
  std::vector<std::int32_t> channels;

  void header(std::int32_t count) const {
    for (std::int32_t ch : channels) services::io_must(services::write_free(ch, {count, kCurveTail}), ch);
  }
  // The point (x, y, z) of CALCUL, written in CAD.
  void point(float x, float y, float z) const {
    const float in[3] = {x, y, z};
    float out[3];
    std::int32_t status = 0;
    const std::int32_t axis = services::kAxisCad;
    services::axis_point_from_calc_f(axis, in, out, status);
    for (std::int32_t ch : channels) services::io_must(services::write_free(ch, {out[0], out[1], out[2]}), ch);
  }
};

}  // namespace

void nomccv(const std::int32_t& N, char* name, std::int32_t name_len) {
  if (N < 1 || N > kMaxLevel) {
    services::field_set(name, name_len, "");
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "niv%d.ccv", static_cast<int>(N));
  services::field_set(name, name_len, text);
}

void excourbe(const std::int32_t& nlev, const std::int32_t& written) {
  (void)services::write_free(kConsoleOutput, {"    "});
  (void)services::write_formatted(kConsoleOutput, "(a)", {" Korvel for BRAMEL project 12-1998"});
  (void)services::write_free(kConsoleOutput, {"    "});

  std::vector<float> rdata(calclib::kParamCount, 0.0f);
  std::string texts(static_cast<std::size_t>(calclib::kParamCount * calclib::kParamTextLen), ' ');
  calclib::liparam(rdata.data(), texts.data(), calclib::kParamTextLen);
  const float zoff = rdata[2];

  float xmin = kBoxEmpty, ymin = kBoxEmpty, xmax = -kBoxEmpty, ymax = -kBoxEmpty;
  {
    const std::int32_t ch = services::freeunit();
    std::int32_t status = 0;
    services::openuf(ch, "$TMP/usict.tmp", 1, status);
    if (status == 0) {
      for (;;) {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        if (services::read_record(ch, {In(x), In(y), In(z)}) != IoStatus::Done) break;
        if (!(x < kNotPoint)) continue;
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
      }
      (void)services::channel_close(ch);
    }
  }

  {
    float scale = 1.0f;
    calclib::unitech(scale);
    std::int32_t axis = services::kAxisCalcul;
    std::int32_t status = 0;
    const std::string frame(kFrameFile);
    services::axis_define_resolved_scaled_f(axis, scale, frame.data(), static_cast<std::int32_t>(frame.size()),
                                            status);
  }

  const std::int32_t all = create_text(curve_file(kAllLevels));
  // Height of the last point record read. A level without a point takes its
  // own height from the level list, else keeps the height of the level
  // before it.
  const std::vector<LevelLine> list = read_level_list();
  float zlast = 0.0f;
  std::vector<float> x, y;
  std::vector<std::int32_t> last;
  for (std::int32_t N = 1; N <= nlev && N <= kMaxLevel; ++N) {
    // Level 999 has the all-levels file as its curve file: its lines go
    // there once, and the file is never created again while it is open.
    const bool own_file = N != kAllLevels;
    char niv[kLevelNameLen];
    nomniv(N, niv, kLevelNameLen);
    const std::string niv_name(services::trimmed(services::field_view(niv, kLevelNameLen)));
    const std::int32_t ch = services::freeunit();
    std::int32_t status = 0;
    const bool present = N <= written && exists(niv_name);
    if (present) services::openuf(ch, niv_name, 1, status);
    if (!present || status != 0) {
      if (own_file) {
        const std::int32_t empty = create_text(curve_file(N));
        (void)services::channel_close(empty);
      }
      continue;
    }
    x.clear();
    y.clear();
    last.clear();
    bool holds = false;
    for (;;) {
      float px = 0.0f, py = 0.0f, pz = 0.0f;
      std::int32_t v = 0;
      if (services::read_record(ch, {In(px), In(py), In(pz), In(v)}) != IoStatus::Done) break;
      if (!(px < kNotPoint)) {
        holds = false;
        continue;
      }
      if (!holds) last.push_back(0);
      holds = true;
      x.push_back(px);
      y.push_back(py);
      last.back() = static_cast<std::int32_t>(x.size());
      zlast = pz;
    }
    (void)services::channel_close(ch);
    if (x.empty()) {
      for (const LevelLine& line : list) {
        if (line.level == N) zlast = line.z;
      }
    }
    const float zl = zlast - zoff;

    Curves out;
    if (own_file) out.channels.push_back(create_text(curve_file(N)));
    out.channels.push_back(all);
    out.header(5);
    out.point(xmin, ymin, zl);
    out.point(xmax, ymin, zl);
    out.point(xmax, ymax, zl);
    out.point(xmin, ymax, zl);
    out.point(xmin, ymin, zl);
    for (std::size_t k = 0; k < last.size(); ++k) {
      const std::int32_t first = k == 0 ? 1 : last[k - 1] + 1;
      out.header(last[k] - first + 1);
      for (std::int32_t i = last[k]; i >= first; --i) {
        const auto u = static_cast<std::size_t>(i - 1);
        out.point(x[u], y[u], zl);
      }
    }
    if (own_file) (void)services::channel_close(out.channels.front());
  }
  (void)services::channel_close(all);
}

}  // namespace zlclose
