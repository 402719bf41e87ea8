// The slicer's file-bound routines: section files, point store, crossing
// files, flat-spot merge, stock top and the cross-cut pass, over channels.
// Direction 1 is X, 2 is Y in every call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/zlslice/sections.h"

namespace zlslice {

/// The level list that the loader thins against and the cutting loop cuts
/// at: V(1..U) relative to c.
struct SlicerLevels {
  std::vector<float> V;
  float c = 0.0f;
  /// Cut heights V(L) + c in level order.
  std::vector<float> cut_heights() const;
};
SlicerLevels& slicer_levels();

/// The point store and section index of the direction being cut.
PointStore& point_store();
SectionIndex& section_index();
/// The level index built as the direction was loaded (empty when it was not).
std::vector<IndexBlock>& index_blocks();

/// Takes a free channel and opens $TMP/usi.x or $TMP/usi.y for reading.
void ouvsec(const std::int32_t& direction, std::int32_t& channel);
/// Scans one open section file: ranges, section ends onto usict, flat spots
/// into the zplat file; closes the section file.
void scansect(float& zmin, float& zmax, const std::int32_t& usict, const std::int32_t& channel, float& pmin,
              float& pmax);
/// ouvsec and scansect for direction 1, then 2, with `after(direction)`
/// called after each; the files are read whole and scanned on worker threads
/// meanwhile, and a file that cannot be is read and scanned in its turn.
void scan_both(float zmin[2], float zmax[2], std::int32_t usict, float pmin[2], float pmax[2],
               const std::function<void(std::int32_t direction)>& after);
/// Opens the section file for reading and creates the crossing file with its
/// header, each on a free channel.
void ouvcoup(const std::int32_t& direction, std::int32_t& crossing, std::int32_t& channel);
/// Opens $TMP/kvlfic.tmp on a free channel (created when missing).
void open_point_store(std::int32_t& channel);
/// Loads every section of the open section file into the point store;
/// closes the section file.
void lisect(std::int32_t& sections, const float& c, const std::int32_t& store, const std::int32_t& channel);
/// The bytes of a point store record: x, y and z as 4-byte floats.
inline constexpr std::size_t kPointBytes = 12;
/// The records of points p[0 .. n-1] as the store's file holds them, in
/// `bytes` (what it held is replaced).
void encode_points(const Point3* p, std::size_t n, std::string& bytes);
/// The same records: the points' own bytes where they are laid out so, else
/// encoded into `scratch` (and so with the plain reading for tests).
std::string_view point_bytes(const Point3* p, std::size_t n, std::string& scratch);
/// Point i of the store.
void lipoint(const std::int32_t& store, const std::int32_t& i, float& x, float& y, float& z);
/// Stores point i (a scratch-file record when i > 800000).
void ecpoint(const std::int32_t& store, const std::int32_t& i, const float& x, const float& y, const float& z);

/// Merges $TMP/zplat.x and $TMP/zplat.y into the flat list and $TMP/zrep.tmp.
void flatniv(const std::int32_t& L);
/// Highest stock height inside the window; -1e7 without a stock file.
void zstock(const std::int32_t& tool, const float& xmin, const float& xmax, const float& ymin, const float& ymax,
            float& top);
/// The cross-cut pass over $TMP/dx.x and $TMP/dy.y into $TMP/dz.x and $TMP/dz.y.
void passdz(float& p3, float& p4, const float& m, const std::int32_t& levels);

/// The crossing records as a crossing file holds them, appended to `bytes`.
void encode_crossings(const std::vector<Crossing>& crossings, std::string& bytes);
/// Cuts levels 1 .. levels, a group of 16 at a time through cut_levels, on
/// worker threads, and gives each level's records with its end record,
/// encoded, to `write` on the calling thread in level order. A group a
/// worker cannot finish is cut on the calling thread in its turn.
/// `meanwhile`, when given, is done on a worker as the first groups are cut.
void cut_direction(const DirectionCutter& cutter, std::int32_t levels,
                   const std::function<void(std::int32_t level, std::string_view bytes)>& write,
                   const std::function<void()>& meanwhile = {});
/// Frees, when called, the bytes of the section files loaded so far (for
/// `meanwhile` of cut_direction, on a worker while the calling thread writes).
std::function<void()> free_loaded_files();

/// Writes one crossing record.
void write_crossing(std::int32_t channel, const Crossing& c);
/// Writes the crossing records in order.
void write_crossings(std::int32_t channel, const std::vector<Crossing>& crossings);

}  // namespace zlslice

namespace zlslice::slicer_files {
/// Test only: empties the level list and the point store.
void reset_for_tests();
/// Test only: true reads the section files record by record through their
/// channels, scanning and loading them in turn on the calling thread (the
/// plain reading, the oracle of the files read whole).
void set_plain_reading_for_tests(bool on);
}  // namespace zlslice::slicer_files
