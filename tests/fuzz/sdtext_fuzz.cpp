// Surface data text: header records (three integers and a real) and value
// records of integers and reals, comment lines skipped, as the readers of
// the surface data take them.
#include <string>

#include "services/channels.h"
#include "surface/sdtext.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::tmp_file("surface.dat");
  return fuzz::run_files(data, size, {file}, [&] {
    const std::int32_t ch = 8;
    if (services::channel_open_text(ch, file, services::OpenAs::Existing)) return;
    for (int r = 0; r < 2000; ++r) {
      std::int32_t i1 = 0, i2 = 0, i3 = 0, eof = 0;
      float value = 0.0f;
      surface::sdskip(ch);
      surface::sdrsep(ch, i1, i2, i3, value, eof);
      if (eof == 1) break;
      // i2 values follow, integers for an odd type, reals otherwise.
      std::int32_t iv[9];
      float rv[9];
      std::int32_t left = i2 < 0 ? 0 : (i2 > 40 ? 40 : i2);
      while (left > 0) {
        const std::int32_t k = left > 9 ? 9 : left;
        if (i1 % 2 != 0) {
          surface::sdrni(ch, iv, k);
        } else {
          surface::sdrnr(ch, rv, k);
        }
        left -= k;
      }
    }
  });
}
