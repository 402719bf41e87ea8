// Part base: basepart.bas (12 reals a record) and a companion sequence base
// (basevisu.bas), opened read-only and walked by every reader: header words,
// entity attributes, sequence starts, sequence points and boxes.
#include <string>

#include "calclib/partbase.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::zone_file("basepart.bas"), fuzz::zone_file("basevisu.bas")}, [&] {
    using namespace calclib;
    modpart(1);
    std::int32_t st = 0;
    ouvpart(st);
    if (st != 0) return;
    std::int32_t iv = 0;
    float rv = 0.0f;
    for (std::int32_t k = 1; k <= 12; ++k) lientet(k, iv, st);
    float rec[12];
    float box[6];
    for (std::int32_t e = 1; e < 40; ++e) {
      std::int32_t n = 0;
      numpart(e, n, st);
      lipart(e, rec, st);
      for (std::int32_t k = 1; k <= 12; ++k) liatt(e, k, iv, rv, st);
      lietat(e, iv, st);
      licode(e, iv, st);
      lival(e, rv, st);
      lideb8(e, iv, st);
      lideb10(e, iv, st);
      libox(e, box, st);
      debvisu(e, st);
      float x = 0.0f, y = 0.0f, z = 0.0f;
      for (std::int32_t i = 1; i < 30; ++i) {
        livisu(i, x, y, z, st);
        if (st != 0) break;
      }
    }
    boitpart(1, box, st);
    boitsel(1, box);
    float vmin = 0.0f, vmax = 0.0f;
    minmaxv(vmin, vmax);
    std::int32_t a = 0, b = 0, c = 0, d = 0;
    liregl(a, b, c, d);
    fermpart();
  });
}
