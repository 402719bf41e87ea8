// Level file ($KVLZONE/outil1.niv, triplets top, bottom, step) through both
// level-list builders, and the safety-height file ($KVLZONE/outil1.zma).
#include <string>
#include <vector>

#include "calclib/levels.h"
#include "services/fichfuns.h"
#include "tests/fuzz/fuzz_support.h"

// Runs both level-list builders on the first input part, then the safety-height reader on the
// second, all for tool 1 to match the outil1 names the parts are stored under.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::zone_file("outil1.niv"), fuzz::zone_file("outil1.zma")}, [&] {
    std::vector<float> levels(calclib::kSlicerLevels);
    // The same constant sizes the vector and is passed as capacity, so the two must change
    // together.
    const std::int32_t tool = 1, capacity = calclib::kSlicerLevels;
    std::int32_t n = 0;
    calclib::calniv(100.0f, 0.0f, 1.0f, n, levels.data(), tool, services::freeunit(), 0.01f, capacity);
    calclib::calniv0(50.0f, -50.0f, 0.0f, n, levels.data(), tool, services::freeunit(), 0.0f, capacity);
    float zsafe = 0.0f;
    std::int32_t found = 0;
    calclib::lizsec(services::freeunit(), tool, zsafe, found);
  });
}
