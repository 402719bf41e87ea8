// Message texts: the general and the error label files (textg, texte), one
// line each of up to 70 characters and a length, and a text file read
// through the text cache.
#include <string>

#include "calclib/texts.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::home_file("textg.eng"), fuzz::home_file("texte.eng")}, [&] {
    calclib::litextg();
    calclib::litexte();
    char text[80];
    std::int32_t length = 0;
    for (std::int32_t n : {-1, 0, 1, 2, 28, 36, 37, 68, 199, 200, 201, 5000}) {
      calclib::chtxtg(n, text, 80, length);
      calclib::chtxte(n, text, 80, length);
    }
    std::string name = fuzz::home_file("textg.eng");
    name.resize(200, ' ');
    for (std::int32_t n : {1, 3, 70}) calclib::chtext(name.data(), 200, n, text, 80, length);
    std::string buffer(80 * 50, ' ');
    std::int32_t count = 0, status = 0;
    calclib::chload(name.data(), 200, buffer.data(), 80, 50, count, status);
  });
}
