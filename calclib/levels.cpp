// Level list and safety height.
//
// Divisions: the level list cores (uniform steps, level-file triplets); the
// safety-height cores (tool number, key-41 text); the fixed routines over the
// tool's files and journal.
//
// (1) A level list never passes the caller's capacity and, from a level file,
//     is strictly descending with no level below zmin.
// (2) Every count of steps is bounded: a step that is zero, tiny or not a
//     number never divides by zero, overflows an integer or loops unbounded.
#include "calclib/levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "services/channels.h"
#include "services/exits.h"
#include "services/fichfuns.h"
#include "services/field.h"
#include "services/formats.h"
#include "services/platform.h"
#include "services/toolfile.h"

// The level list reads the scale factor, the safety height the tool journal.
#include "calclib/units.h"
#include "records/journal.h"

namespace calclib {

namespace {

/// Below zmin by this much a uniform level still counts.
constexpr float kUniformBottomMargin = 0.1f;
/// Below the bottom of a triplet by this much a level still counts.
constexpr float kTripletBottomMargin = 0.01f;
/// Largest distance above zmin at which the last uniform level stands in for it.
constexpr float kUniformEndMax = 1.0f;
/// Start value of the last level kept.
/// Width of a resolved per-tool file name.
constexpr std::int32_t kNameLen = 200;

// Integer part of a step count, truncated; 0 for a count that is not
// positive or not a number, saturated where it passes the integer range.
std::int32_t step_count(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

// ---- Level list cores ----

std::int32_t uniform_levels(float zmax, float zmin, float step, std::span<float> levels, UniformEnd end) {
  const std::size_t capacity = levels.size();
  std::size_t n = 0;
  float p = step;
  if (!(p > 0.0f)) p = zmax - zmin;
  if (p == 0.0f) {
    // Not positive with zmax = zmin: the one height there is.
    if (capacity > 0) levels[n++] = zmax;
    return static_cast<std::int32_t>(n);
  }
  const float bottom = zmin - kUniformBottomMargin;
  const std::int32_t count = step_count((zmax - bottom + p) / p);
  float z = zmax;
  for (std::int32_t k = 0; k < count && n < capacity; ++k) {
    levels[n++] = z;
    z -= p;
  }
  if (n == 0) return 0;
  const float above = levels[n - 1] - zmin;
  if (end == UniformEnd::Current) {
    const float g = std::min(std::abs(p) * 0.5f, kUniformEndMax);
    if (above > g && n < capacity) levels[n++] = zmin;
  } else {
    if (above > kUniformEndMax) {
      if (n < capacity) levels[n++] = zmin;
    } else {
      levels[n - 1] = zmin;
    }
  }
  return static_cast<std::int32_t>(n);
}

LevelFileList::LevelFileList(float zmax, float zmin, float mingap, std::span<float> levels)
    : zmax_(zmax), zmin_(zmin), mingap_(mingap), levels_(levels), last_(zmax) {}

void LevelFileList::offer(float c, bool first_free) {
  if (full()) return;
  if (!(c < last_)) return;
  if (!(last_ - c >= mingap_) && !(first_free && n_ == 0)) return;
  levels_[static_cast<std::size_t>(n_++)] = c;
  last_ = c;
}

bool LevelFileList::add(const LevelTriplet& t) {
  if (full()) return false;
  const float top = t.top;
  const float bottom = t.bottom;
  float s = t.step;
  if (n_ == 0 && top >= last_) {
    // The triplet reaches zmax: zmax is level 1 and the last level kept.
    levels_[static_cast<std::size_t>(n_++)] = zmax_;
  }
  if (!(s > 0.0f)) s = top - bottom;
  if (bottom == top) s = 1.0f;

  const std::int32_t count = step_count((top - (bottom - kTripletBottomMargin) + s) / s);
  float z = top;
  for (std::int32_t k = 0; k < count && !full(); ++k) {
    offer(std::max(z, zmin_), true);
    const float next = z - s;
    // A step too small to move z offers the same height again, which can no
    // longer be taken: the walk is over.
    if (next == z) break;
    z = next;
  }
  offer(std::max(bottom, zmin_), false);
  return !full();
}

std::int32_t file_levels(float zmax, float zmin, float mingap, std::span<const LevelTriplet> triplets,
                         std::span<float> levels) {
  LevelFileList list(zmax, zmin, mingap, levels);
  for (const LevelTriplet& t : triplets) {
    if (!list.add(t)) break;
  }
  return list.count();
}

// ---- Safety-height cores ----

std::int32_t safety_tool(std::int32_t tool) {
  if (tool > 1000) return tool - 10000 * (tool / 10000);
  return tool;
}

std::string safety_key_text(float zsafe) {
  const services::Out value(zsafe);
  std::string text = services::free_format_lines(std::span<const services::Out>(&value, 1)).front();
  text += kSafetyTag;
  text.resize(static_cast<std::size_t>(kSafetyTextLen), ' ');
  return text;
}

bool read_safety_value(std::string_view text, float& zsafe) {
  float v = 0.0f;
  if (services::read_text_free(text, {v}) != services::IoStatus::Done) return false;
  zsafe = v;
  return true;
}

// ---- Channel cores ----

void read_level_triplets(std::int32_t channel, float scale, LevelFileList& list) {
  for (;;) {
    float top = 0.0f;
    float bottom = 0.0f;
    float step = 0.0f;
    // The end of the file or a line that cannot be read ends the list quietly.
    if (services::read_free(channel, {top, bottom, step}) != services::IoStatus::Done) return;
    if (!list.add({top * scale, bottom * scale, step * scale})) return;
  }
}

float read_zma(std::int32_t channel, std::string_view name) {
  using services::kConsoleOutput;
  (void)services::write_free(kConsoleOutput, {"    "});
  (void)services::write_free(kConsoleOutput, {" !!! attention vous utilisez outil.zma !!!", services::trimmed(name)});
  (void)services::write_free(kConsoleOutput, {"    "});
  float zsafe = 0.0f;
  services::io_must(services::read_free(channel, {zsafe}), channel);
  (void)services::channel_close(channel);
  return zsafe;
}

// ---- Fixed routines ----

namespace {

[[maybe_unused]] services::FixedText<kNameLen> tool_file(std::int32_t tool, std::string_view suffix) {
  services::FixedText<kNameLen> name;
  services::toolfile(tool, name.data(), name.size(), suffix.data(), static_cast<std::int32_t>(suffix.size()));
  return name;
}

void level_list(float zmax, float zmin, float step, std::int32_t& n, float* levels, std::int32_t tool,
                std::int32_t channel, float mingap, std::int32_t capacity, UniformEnd end) {
  n = 0;
  const std::span<float> out(levels, capacity > 0 && levels != nullptr ? static_cast<std::size_t>(capacity) : 0);
  const services::FixedText<kNameLen> name = tool_file(tool, ".niv");
  std::int32_t status = 0;
  services::opensq(channel, name.trim(), 1, status);
  if (status != 0) {
    n = uniform_levels(zmax, zmin, step, out, end);
    return;
  }
  float scale = 1.0f;
  unitech(scale);
  LevelFileList list(zmax, zmin, mingap, out);
  read_level_triplets(channel, scale, list);
  (void)services::channel_close(channel);
  n = list.count();
}

}  // namespace


void calniv(const float& zmax, const float& zmin, const float& step, std::int32_t& n, float* levels,
            const std::int32_t& tool, const std::int32_t& channel, const float& mingap,
            const std::int32_t& capacity) {
  level_list(zmax, zmin, step, n, levels, tool, channel, mingap, capacity, UniformEnd::Current);
}

void calniv0(const float& zmax, const float& zmin, const float& step, std::int32_t& n, float* levels,
             const std::int32_t& tool, const std::int32_t& channel, const float& mingap,
             const std::int32_t& capacity) {
  level_list(zmax, zmin, step, n, levels, tool, channel, mingap, capacity, UniformEnd::Older);
}


namespace {
// What the last store of a safety height could not write ("" when it wrote all).
std::string& last_failure() {
  static std::string* text = new std::string;
  return *text;
}

std::string write_error(const std::string& file, const std::string& why) {
  return "write error on file '" + file + "' : " + why;
}

// The key-41 look-up and the store, under one hold of the journal so that
// parallel runs never both append. A caller's hold on this tool serves as it
// is; one on another tool moves to this tool, as every journal access moves it.
bool store_key41(std::int32_t n, float value, std::string& failure) {
  const std::string journal = records::journal::file_name_of(n);
  const std::int32_t held = records::journal::hold_tool();
  const bool own_hold = held < 0;
  if (held != n) {
    std::int32_t hs = 0;
    (void)records::journal_hold(n, hs);
    if (hs != 0) {
      failure = write_error(journal, "status " + std::to_string(hs));
      return false;
    }
  }
  services::FixedText<kSafetyTextLen> old;
  std::int32_t record = 0;
  (void)records::journal_get_f(n, record, kSafetyKey, old.data(), old.size());
  const services::FixedText<kSafetyTextLen> text(safety_key_text(value));
  std::int32_t put = record > 0 ? record : 0;
  records::journal_put(n, put, kSafetyKey, text.text, text.size());
  std::int32_t es = 0;
  // The header that counts a new record is written when the hold ends.
  if (own_hold) (void)records::journal_end_hold(es);
  if (put <= 0 || es != 0) {
    failure = write_error(journal, "status " + std::to_string(put <= 0 ? put : es));
    return false;
  }
  return true;
}
}  // namespace

void lizsec(const std::int32_t& channel, const std::int32_t& tool, float& zsafe, std::int32_t& found) {
  const std::int32_t n = safety_tool(tool);
  found = 0;
  last_failure().clear();

  services::FixedText<kSafetyTextLen> text;
  std::int32_t record = 0;
  (void)records::journal_get_f(n, record, kSafetyKey, text.data(), text.size());
  if (record >= 1) {
    // The read has no error branch: a text without a number ends the run.
    if (!read_safety_value(text.view(), zsafe)) {
      services::runtime_failure("on internal read of the safety height (journal key 41)");
    }
    found = 1;
    return;
  }

  const services::FixedText<kNameLen> name = tool_file(n, ".zma");
  std::int32_t status = 0;
  services::opensq(channel, name.trim(), 1, status);
  if (status != 0) return;
  zsafe = read_zma(channel, name.view());
  // The height was read: it is found whether or not key 41 could take it.
  std::int32_t stored = 0;
  eczsec(n, zsafe, stored);
  found = 1;
}


bool store_safety_height(std::int32_t tool, float zsafe, std::string& failure) {
  failure.clear();
  // Stored where lizsec reads it: under the tool without its variant.
  const std::int32_t n = safety_tool(tool);
  const float value = zsafe;

  // The .zma file is replaced whole: the old one stays until the new one is complete.
  const services::Out out(value);
  const std::string line =
      services::free_format_lines(std::span<const services::Out>(&out, 1)).front() + "\r\n";
  const std::string zma = services::tool_file_path(n, ".zma");
  if (const std::error_code ec = services::os::replace_file(zma, line)) {
    failure = write_error(zma, ec.message());
  }
  // Key 41 is stored whatever became of the .zma file.
  std::string journal_failure;
  const bool stored = store_key41(n, value, journal_failure);
  if (failure.empty()) failure = journal_failure;
  last_failure() = failure;
  return stored;
}

const std::string& safety_store_failure() { return last_failure(); }

void eczsec(const std::int32_t& tool, const float& zsafe, std::int32_t& status) {
  std::string failure;
  status = store_safety_height(tool, zsafe, failure) ? 1 : 0;
}


}  // namespace calclib
