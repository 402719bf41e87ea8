// Section files of the slicer ($TMP/usi.x and $TMP/usi.y): the scan of both
// directions (height and position ranges, section ends, flat spots) and the
// loading of each into the point store, the cut of every level and the
// cross-cut pass over the crossings (radius mode).
#include <string>
#include <vector>

#include "programs/zlslice/slicer_files.h"
#include "services/channels.h"
#include "services/fichfuns.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::tmp_file("usi.x"), fuzz::tmp_file("usi.y")}, [&] {
    const std::int32_t usict = services::freeunit();
    std::int32_t status = 0;
    services::openuf(usict, "$TMP/usict.tmp", 2, status);
    zlslice::SlicerLevels& lv = zlslice::slicer_levels();
    lv.V = {8.0f, 5.0f, 2.0f, 0.5f};
    std::int32_t store = 0;
    zlslice::open_point_store(store);
    for (std::int32_t d = 1; d <= 2; ++d) {
      std::int32_t ch = 0;
      float zmin = 0.0f, zmax = 0.0f, pmin = 0.0f, pmax = 0.0f;
      zlslice::ouvsec(d, ch);
      zlslice::scansect(zmin, zmax, usict, ch, pmin, pmax);
      std::int32_t crossing = 0, sections = 0;
      zlslice::ouvcoup(d, crossing, ch);
      zlslice::lisect(sections, 0.0f, store, ch);
      const zlslice::DirectionCutter cutter(zlslice::point_store(), zlslice::section_index(), lv.cut_heights(),
                                            false, d == 2);
      std::vector<zlslice::Crossing> out;
      for (std::int32_t L = 1; L <= static_cast<std::int32_t>(lv.V.size()); ++L) {
        out.clear();
        cutter.cut_level(L, out);
        for (const zlslice::Crossing& c : out) zlslice::write_crossing(crossing, c);
        zlslice::write_crossing(crossing, {99999.0f, 99999.0f, 99999.0f, 999});
      }
      (void)services::channel_close(crossing);
    }
    (void)services::channel_close(usict);
    float p3 = 0.0f, p4 = 0.4f;
    zlslice::passdz(p3, p4, 1.0f, static_cast<std::int32_t>(lv.V.size()));
  });
}
