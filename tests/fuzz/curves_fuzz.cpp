// Curve file: entity headers and bodies (polylines, arcs, coefficient lists,
// B-splines, composite curves, scale records) read and discretised by the
// curve discretiser's entry, with the block heap behind it.
#include <string>
#include <vector>

#include "surface/discret.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::tmp_file("curves.dat");
  return fuzz::run_files(data, size, {file}, [&] {
    std::string name = file;
    name.resize(300, ' ');
    const std::int32_t capacity = 5000;
    std::vector<float> points(3 * capacity);
    std::int32_t n = 0, status = 0;
    surface::crbfic(1.0f, name.data(), static_cast<std::int32_t>(name.size()), capacity,
                    points.data(), n, status);
  });
}
