// Framed sequential channel files: records of reals, integers and texts read
// in the shapes the programs use, with backspace and rewind between them.
#include <string>

#include "services/channels.h"
#include "tests/fuzz/fuzz_support.h"

using services::In;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::tmp_file("in.bin");
  return fuzz::run_files(data, size, {file}, [&] {
    const std::int32_t ch = 20;
    if (services::channel_open_framed(ch, file, services::OpenAs::Existing)) return;
    float a = 0.0f, b = 0.0f, c = 0.0f;
    std::int32_t k = 0;
    char text[40];
    for (int pass = 0; pass < 2; ++pass) {
      for (int r = 0; r < 400; ++r) {
        services::IoStatus st = services::IoStatus::Done;
        // The shape follows the loop count, not the data. After a backspace the next turn uses
        // another shape: r = 3 reads one real and steps back, then r = 4 reads a real and an
        // integer.
        switch (r % 4) {
          case 0: st = services::read_record(ch, {In(a), In(k)}); break;
          case 1: st = services::read_record(ch, {In(a), In(b), In(c), In(k)}); break;
          case 2: st = services::read_record(ch, {In(text, 40)}); break;
          default: st = services::read_record(ch, {In(a)}); break;
        }
        // This stands outside the switch, so it leaves the record loop. The rewind still follows,
        // and the second pass starts on a channel that has already met an error or the end.
        if (st != services::IoStatus::Done) break;
        if (r % 7 == 3) (void)services::channel_backspace(ch);
      }
      (void)services::channel_rewind(ch);
    }
    (void)services::channel_close(ch);
  });
}
