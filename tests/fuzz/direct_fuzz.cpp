// Direct-access channel files without framing: fixed records read by
// number, forward and backward, past the end too.
#include <algorithm>
#include <string>

#include "services/channels.h"
#include "tests/fuzz/fuzz_support.h"

using services::In;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::tmp_file("in.dir");
  return fuzz::run_files(data, size, {file}, [&] {
    for (std::int32_t length : {8, 12, 16}) {
      const std::int32_t ch = 31;
      if (services::channel_open_direct(ch, file, length, services::OpenAs::Keep)) return;
      float x = 0.0f, y = 0.0f, z = 0.0f;
      std::int32_t a = 0, b = 0;
      // The size is capped before the cast so that it fits 32 bits. The 2 extra records reach past
      // the end: 20 bytes at length 8 give 4, where record 3 is partial and record 4 lies wholly
      // outside.
      const auto records = static_cast<std::int32_t>(std::min<std::size_t>(size, 1 << 20)) / length + 2;
      for (std::int32_t n = 1; n <= records && n < 5000; ++n) {
        if (length == 8) (void)services::read_direct(ch, n, {In(x), In(y)});
        // Runs downward, so the first read is already past the end; from 5000 records on, the loop
        // limit stops it before record 1.
        if (length == 12) (void)services::read_direct(ch, records - n + 1, {In(x), In(y), In(z)});
        if (length == 16) (void)services::read_direct(ch, n, {In(x), In(a), In(b)});
      }
      (void)services::read_direct(ch, 0, {In(x)});
      (void)services::read_direct(ch, -1, {In(x)});
      (void)services::channel_close(ch);
    }
  });
}
