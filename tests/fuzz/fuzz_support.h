// Shared frame of the fuzz targets: one private zone and exchange directory
// per process, the input written where the reader expects its file, module
// tables started afresh before each input, and the library's deliberate ends
// (stop, fatal report, run-time failure) caught as the end of that input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// Native path of a file in the zone directory ($KVLZONE) or the exchange
/// directory ($TMP) of this process.
std::string zone_file(std::string_view name);
std::string tmp_file(std::string_view name);
/// Native path of the installation's message directory ($KVLHOME, TXTPATH).
std::string home_file(std::string_view name);

/// Writes bytes as a whole file.
void put(const std::string& path, std::string_view bytes);

/// The input cut into `n` parts at the separator line "\n--8<--\n"; missing
/// parts are empty, the last part takes the rest.
std::vector<std::string> split(std::string_view input, std::size_t n);
inline constexpr std::string_view kSeparator = "\n--8<--\n";

/// Runs one input: empties the zone and exchange directories, resets the
/// module tables, lets `write` put the files, then runs `read`. A stop, a
/// fatal report or a run-time failure of the library ends `read` there.
/// Always returns 0 (the value libFuzzer expects).
int run_input(const std::function<void()>& write, const std::function<void()>& read);

/// run_input with the input as the files at `paths`: the whole input for one
/// path, else its parts (split) in order.
int run_files(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& paths,
              const std::function<void()>& read);

}  // namespace fuzz

/// Every target defines it; the replay main and libFuzzer call it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
