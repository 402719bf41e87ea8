// The heights of a tool: the descending list of z-levels at which a part is
// cut, and the tool's safety height.
//
// Divisions:
//   - level list cores: the uniform list, and the list built from the
//     triplets (top, bottom, step) of a level file;
//   - safety-height cores: the tool number it belongs to, and the text of
//     tool-journal numeric key 41;
//   - the fixed routines: calniv and calniv0 over the tool's level file
//     outil<N>.niv, lizsec and eczsec over key 41 and the older file
//     outil<N>.zma.
//
// Level lists are written from the first element of the caller's array
// (level 1 at index 0), never past the capacity the caller gives.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace calclib {

/// Levels that the slicer's array holds.
inline constexpr std::int32_t kSlicerLevels = 2000;
/// Tool-journal numeric key of the safety height, and the width of its text.
inline constexpr std::int32_t kSafetyKey = 41;
inline constexpr std::int32_t kSafetyTextLen = 40;
/// What follows the value in the key-41 text.
inline constexpr std::string_view kSafetyTag = "   outil.zma";

// ---- Level list cores ----

/// How the uniform list ends: calniv lets a last level close above zmin stand
/// in for it; the older calniv0 puts zmin in place of a last level within 1.0.
enum class UniformEnd { Current, Older };

/// Uniform levels zmax, zmax - P, ... (P = step, or zmax - zmin when step is
/// not positive) down to about zmin, then zmin when the last lies well above
/// it. Returns the count written into `levels` (at most its size).
std::int32_t uniform_levels(float zmax, float zmin, float step, std::span<float> levels, UniformEnd end);

/// One line of a level file, already scaled into internal units.
struct LevelTriplet {
  float top;
  float bottom;
  float step;
};

/// Builds the list of a level file, triplet by triplet: strictly descending,
/// zmax first when a triplet reaches it, no level below zmin and, apart from
/// the first, none less than mingap below the one before.
class LevelFileList {
 public:
  LevelFileList(float zmax, float zmin, float mingap, std::span<float> levels);
  /// Adds the levels of one triplet; false once the array is full.
  bool add(const LevelTriplet& t);
  std::int32_t count() const { return n_; }
  bool full() const { return static_cast<std::size_t>(n_) >= levels_.size(); }

 private:
  /// Appends c when it lies below the last level (and, unless `first_free`
  /// and the list is empty, at least mingap below it).
  void offer(float c, bool first_free);

  float zmax_;
  float zmin_;
  float mingap_;
  std::span<float> levels_;
  std::int32_t n_ = 0;
  float last_;
};

/// The list of a level file's triplets (in memory); the count written.
std::int32_t file_levels(float zmax, float zmin, float mingap, std::span<const LevelTriplet> triplets,
                         std::span<float> levels);

// ---- Safety-height cores ----

/// The tool whose safety height tool number N uses: above 1000, its
/// remainder modulo 10000 (the variant dropped).
std::int32_t safety_tool(std::int32_t tool);
/// The 40-character key-41 text of a safety height: the value written free
/// format, "   outil.zma", blanks.
std::string safety_key_text(float zsafe);
/// The first value of a key-41 text (or of a .zma line), free format; false
/// when it does not read as a number.
bool read_safety_value(std::string_view text, float& zsafe);

// ---- Channel cores ----

/// Reads the triplets of a level file open on `channel` (top, bottom, step,
/// free format, in file units, each multiplied by `scale`) into the list,
/// until the end of the file, a line that cannot be read or a full list. The
/// channel stays open.
void read_level_triplets(std::int32_t channel, float scale, LevelFileList& list);
/// Reads the safety height of a .zma file open on `channel` after the console
/// warning that names `name`, then closes the channel. A value that is not a
/// number ends the run (run-time failure).
float read_zma(std::int32_t channel, std::string_view name);

// ---- Fixed routines ----

/// Levels of tool N from zmax down to zmin into levels[0..n-1], at most
/// `capacity` of them: from the tool's level file, read on `channel` and
/// closed, else in uniform steps.
void calniv(const float& zmax, const float& zmin, const float& step, std::int32_t& n, float* levels,
            const std::int32_t& tool, const std::int32_t& channel, const float& mingap,
            const std::int32_t& capacity);
/// Older form of calniv, differing in the end of the uniform list.
void calniv0(const float& zmax, const float& zmin, const float& step, std::int32_t& n, float* levels,
             const std::int32_t& tool, const std::int32_t& channel, const float& mingap,
             const std::int32_t& capacity);
/// The tool's safety height from key 41 of its journal, else from its .zma
/// file (read on `channel`, then stored into key 41); found 1 when there was
/// one, 0 and zsafe untouched otherwise.
void lizsec(const std::int32_t& channel, const std::int32_t& tool, float& zsafe, std::int32_t& found);
/// Writes the tool's .zma file and key 41 of its journal; status 1 when key
/// 41 was stored, else 0.
void eczsec(const std::int32_t& tool, const float& zsafe, std::int32_t& status);

/// eczsec that names what failed: the .zma file is replaced whole (written
/// under a scratch name, then renamed), key 41 is looked up and stored under
/// one hold of the journal. True when key 41 was stored; `failure` is empty
/// when every file was written, else a text naming the first file that was
/// not ("write error on file '...' : ...").
bool store_safety_height(std::int32_t tool, float zsafe, std::string& failure);
/// The failure text of the last safety-height store of this process (by
/// eczsec, lizsec's conversion of a .zma or store_safety_height); empty when
/// it wrote every file. A program that must stop on it reports this text.
const std::string& safety_store_failure();

}  // namespace calclib
