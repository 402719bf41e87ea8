// Free-format text: integers, reals, doubles and texts read list-directed.
#include <string>

#include "services/channels.h"
#include "tests/fuzz/fuzz_support.h"

using services::In;

// Reads one text file list-directed with four item lists in rotation, up to 300 times, so numbers
// and words meet each kind of variable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::tmp_file("in.txt");
  return fuzz::run_files(data, size, {file}, [&] {
    const std::int32_t ch = 13;
    if (services::channel_open_text(ch, file, services::OpenAs::Existing)) return;
    std::int32_t i1 = 0, i2 = 0;
    float r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
    double d1 = 0.0;
    std::string s;
    char text[20];
    for (int n = 0; n < 300; ++n) {
      services::IoStatus st = services::IoStatus::Done;
      switch (n % 4) {
        case 0: st = services::read_free(ch, {In(r1), In(r2), In(r3)}); break;
        case 1: st = services::read_free(ch, {In(i1), In(i2), In(r1), In(d1)}); break;
        // Takes the same kind of input into a growing string and into a fixed field of 20
        // characters, the size of text.
        case 2: st = services::read_free(ch, {In(s), In(text, 20), In(i1)}); break;
        default: st = services::read_free(ch, {In(d1)}); break;
      }
      // A bad value does not end the loop, only the end of the file does.
      if (st == services::IoStatus::End) break;
    }
    (void)services::channel_close(ch);
  });
}
