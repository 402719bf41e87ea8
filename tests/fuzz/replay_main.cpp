// Replays inputs through a fuzz target without libFuzzer: every file of the
// directories given runs in a child process of its own (this program again,
// with --one), so an input that crashes, trips a sanitizer or hangs is
// reported by name and the others still run. A library stop, fatal report
// or run-time failure is caught inside the target and counts as a clean end.
//
//   fuzz_<target> <dir>...     every file of every directory (a missing one is empty)
//   fuzz_<target> --one <file> one input in this process
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

int run_one(const std::string& path) {
  const std::string bytes = testsupport::read_file(path);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return run_one(argv[2]);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (!std::filesystem::exists(argv[i])) continue;  // a target without regressions yet
    for (const auto& e : std::filesystem::directory_iterator(argv[i], ec)) {
      if (e.is_regular_file()) files.push_back(e.path().string());
    }
    if (ec) {
      std::fprintf(stderr, "cannot list %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  int failed = 0;
  for (const std::string& f : files) {
    testsupport::RunOptions o;
    o.args = {"--one", f};
    for (const char* v : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"}) {
      if (const char* value = std::getenv(v)) o.env[v] = value;
    }
    o.timeout_seconds = 60;
    const testsupport::RunResult r = testsupport::run_program(self, o);
    if (r.status != 0) {
      ++failed;
      std::fprintf(stderr, "FAILED (status %d): %s\n%s\n", r.status, f.c_str(), r.err.c_str());
    }
  }
  std::printf("%zu inputs, %d failed\n", files.size(), failed);
  if (files.empty()) return 2;
  return failed == 0 ? 0 : 1;
}
