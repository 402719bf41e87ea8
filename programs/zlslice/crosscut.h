// The cross-cut pass: the entry and exit crossings of each level paired into
// material intervals, written as cross cuts (plain mode) or cut into the
// stretches farther than a radius from every nearby crossing (radius mode).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "programs/zlslice/sections.h"

namespace zlslice {

/// found = 1 when some point i has |x - xs(i)| <= r, |y - ys(i)| <= r and a
/// distance of at most r - 0.001; else 0.
void procpt(std::int32_t& found, const float& x, const float& y, const float& r, const std::int32_t& n,
            const float* xs, const float* ys);

/// Insertion sort in place: ascending when s < 0, descending when s > 0.
void trisens(const std::int32_t& n, float* a, const std::int32_t& s);

/// mark(i) = 1 when another point lies within 2.0 in x and in y, else 0.
void marqvois(const std::int32_t& n, const float* x, const float* y, std::int32_t* mark);

/// Crossing records read one by one; false at the end of the file or on a
/// read error.
class CrossingReader {
 public:
  virtual ~CrossingReader() = default;
  virtual bool next(Crossing& c) = 0;
};

class MemoryCrossings : public CrossingReader {
 public:
  explicit MemoryCrossings(std::vector<Crossing> records) : records_(std::move(records)) {}
  bool next(Crossing& c) override;

 private:
  std::vector<Crossing> records_;
  std::size_t next_ = 0;
};

/// How the pass ended: normally, or at one of its stops.
enum class PassEnd { Done, TooManyPoints, SenseX, SenseY, SenseInverted };

/// The stop text of an end ("n>150000", "bug-zlslice sens x", ...); empty for Done.
const char* pass_stop_text(PassEnd end);

/// What the pass reports on the way.
struct PassHooks {
  std::function<void()> level_done;                           // a level with pairs is being cut
  std::function<void(std::int32_t count, float zl)> overflow;  // an interval abandoned
};

/// Runs the pass over the crossing records after the headers. p4 receives r
/// in radius mode.
PassEnd cross_cut_pass(float p3, float& p4, float m, CrossingReader& dx, CrossingReader& dy,
                       std::vector<Crossing>& dzx, std::vector<Crossing>& dzy, const PassHooks& hooks);

}  // namespace zlslice
