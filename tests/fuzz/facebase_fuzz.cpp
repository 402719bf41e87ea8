// Face base: base.dim (15 reals a record: the element headers) and base.res
// (1 real a record: the words), with the part base whose entity states the
// reader consults. Every element header and polygon is read back.
#include <string>
#include <vector>

#include "programs/zlclose/facebase.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::zone_file("base.dim"), fuzz::zone_file("base.res"), fuzz::zone_file("basepart.bas")}, [&] {
    std::int32_t u1 = 0, u2 = 0, status = 0;
    zlclose::ouvbase(u1, u2, status);
    if (status != 0) return;
    const std::int32_t ne = zlclose::face_element_count();
    std::vector<float> points;
    for (std::int32_t e = 2; e <= ne && e < 2000; ++e) {
      std::int32_t first = 0, end = 0, value10 = 0, entity = 0;
      float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f, zmin = 0.0f, zmax = 0.0f, offset = 0.0f;
      zlclose::lielem(e, first, end, xmin, xmax, ymin, ymax, zmin, zmax, offset, value10, entity);
      std::int32_t pos = first;
      for (int p = 0; p < 100 && first > 0 && pos < end; ++p) {
        std::int32_t n = 0;
        float normal[3];
        const std::int32_t before = pos;
        zlclose::lipoly(points, n, pos, normal);
        if (pos <= before) break;
      }
    }
    float v = 0.0f;
    std::int32_t n = 0;
    for (std::int32_t i : {-1, 0, 1, 2, 1000000}) {
      zlclose::limot(v, i);
      zlclose::lireel(n, i);
    }
  });
}
