// Fixed-column text read by the formats the programs and the library use.
#include <string>

#include "services/channels.h"
#include "tests/fuzz/fuzz_support.h"

using services::In;

// Reads one text file with five formats and a plain line read in rotation, up to 300 times. The
// turn decides the format, not the line, so most layouts meet text they were not meant for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::tmp_file("in.txt");
  return fuzz::run_files(data, size, {file}, [&] {
    const std::int32_t ch = 12;
    if (services::channel_open_text(ch, file, services::OpenAs::Existing)) return;
    std::int32_t i1 = 0, i2 = 0, i3 = 0;
    float r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
    double d1 = 0.0;
    char text[80];
    std::string line;
    for (int n = 0; n < 300; ++n) {
      services::IoStatus st = services::IoStatus::Done;
      switch (n % 6) {
        case 0: st = services::read_formatted(ch, "(F14.5)", {In(r1)}); break;
        case 1: st = services::read_formatted(ch, "(I5,I6,I4,F8.2)", {In(i1), In(i2), In(i3), In(r1)}); break;
        case 2: st = services::read_formatted(ch, "(3E22.14)", {In(r1), In(r2), In(r3)}); break;
        // The width of 70 matches A70 and stays within the 80 characters of text.
        case 3: st = services::read_formatted(ch, "(I3,1X,A70)", {In(i1), In(text, 70)}); break;
        case 4: st = services::read_formatted(ch, "(2E26.18,F10.2)", {In(d1), In(r1), In(r2)}); break;
        default: st = services::read_line(ch, line); break;
      }
      // Only the end of the file stops the loop; after any other status the next format is tried.
      if (st == services::IoStatus::End) break;
    }
    (void)services::channel_close(ch);
  });
}
