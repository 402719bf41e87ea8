// Tool-path result file ($KVLZONE/outil1.res): the header line, then point
// lines of x, y, z and a code, read until the end or a damaged line.
#include <string>

#include "calclib/outilres.h"
#include "services/fichfuns.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::zone_file("outil1.res")}, [&] {
    const std::int32_t unit = services::freeunit(), tool = 1;
    std::int32_t n = 0;
    float value = 0.0f;
    calclib::ouvres(unit, tool, n, value);
    if (n < 0) return;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    std::int32_t code = 0;
    bool end = false;
    for (int k = 0; k < 100000 && !end; ++k) calclib::lecres(unit, x, y, z, code, end);
  });
}
