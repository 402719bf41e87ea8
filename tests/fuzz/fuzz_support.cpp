/*
 * Runs a reader on one fuzz input in private directories and turns a deliberate end of the library
 * into an exception, so that one process can go through many inputs. run_files cuts the bytes into
 * one part per path and gives run_input a writer for them; run_input clears the state, writes,
 * reads and clears again. The path helpers and run_input share one Zone, built by whichever calls
 * first, and its constructor sets up the environment and the end hook before a reader runs.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "calclib/params.h"
#include "calclib/partbase.h"
#include "calclib/texts.h"
#include "calclib/transfo.h"
#include "calclib/units.h"
#include "programs/zlclose/dropbase.h"
#include "programs/zlclose/facebase.h"
#include "programs/zlslice/flatlevels.h"
#include "programs/zlslice/slicer_files.h"
#include "records/journal.h"
#include "records/journalcache.h"
#include "records/locks.h"
#include "records/recfile.h"
#include "records/zone.h"
#include "records/zonecache.h"
#include "services/channels.h"
#include "services/environ.h"
#include "services/exits_testing.h"
#include "services/messages.h"
#include "services/platform.h"
#include "services/printers.h"
#include "services/progress.h"
#include "services/reperes.h"
#include "services/streams.h"
#include "services/tagged_memory.h"
#include "services/trterror.h"
#include "surface/discret.h"
#include "surface/evaluate.h"
#include "surface/geomutil.h"
#include "surface/heap.h"
#include "surface/reader.h"
#include "surface/sdtext.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace fuzz {

namespace {

// Thrown by the end hook: unwinds the reader back to run_input.
struct End {
  int status;
};

// Leaving by an exception satisfies noreturn and runs the destructors on the way up. A noexcept
// function between the library's end and run_input would terminate the process instead.
[[noreturn]] void on_end(int status) { throw End{status}; }

// The process's directories and environment, made at the first input and
// removed at the end of the process.
struct Zone {
  testsupport::ZoneFixture fixture;
  Zone() {
    for (const auto& [name, value] : fixture.environment()) {
      if (name != "PATH") services::os::set_env(name, value);
    }
    // Values inherited from the calling shell would make a result depend on where the process was
    // started.
    for (const char* v : {"KVLTMP", "KVLCONF", "KVLNULL", "ENV", "ENVPATH", "CFGPATH", "TMP"}) {
      services::os::unset_env(v);
    }
    (void)services::printer_quiet_set(1);
    // Installed once per process, so no reset between inputs may drop it.
    services::exits::set_end_hook_for_tests(on_end);
  }
};

Zone& zone() {
  static Zone z;
  return z;
}

void empty_directory(const std::string& dir) {
  // With the error code, a directory that cannot be opened gives an empty loop, and a failed
  // removal is passed over.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// Every module table a reader may have touched, closing files first.
void reset_tables() {
  // A module that keeps state between calls needs its line here; otherwise one input changes the
  // outcome of the next, and a failing input may not fail when replayed alone.
  records::journal::reset_for_tests();
  records::journalcache::reset_for_tests();
  records::zone::reset_for_tests();
  records::zonecache::reset_for_tests();
  records::locks::reset_for_tests();
  zlclose::facebase::reset_for_tests();
  zlclose::dropbase::reset_for_tests();
  zlslice::slicer_files::reset_for_tests();
  zlslice::flatlevels::reset_for_tests();
  calclib::partbase::reset_for_tests();
  calclib::params::reset_for_tests();
  calclib::texts::reset_for_tests();
  calclib::transfo::reset_for_tests();
  calclib::units::reset_for_tests();
  surface::reader::reset_for_tests();
  surface::discret::reset_for_tests();
  surface::evaluate::reset_for_tests();
  surface::geomutil::reset_for_tests();
  surface::heap::reset_for_tests();
  surface::sdtext::reset_for_tests();
  records::recfile::reset_for_tests();
  services::channels::reset_for_tests();
  services::streams::reset_for_tests();
  services::trterror::reset_for_tests();
  services::progress::reset_for_tests();
  services::reperes::reset_for_tests();
  services::env::reset_for_tests();
  services::messages::reset_for_tests();
  services::tagged_memory::reset_for_tests();
}

}  // namespace

std::string zone_file(std::string_view name) { return zone().fixture.zone(name); }
std::string tmp_file(std::string_view name) { return zone().fixture.tmp(name); }
std::string home_file(std::string_view name) {
  return zone().fixture.environment().at("KVLHOME") + "/" + std::string(name);
}

void put(const std::string& path, std::string_view bytes) { testsupport::write_file(path, bytes); }

std::vector<std::string> split(std::string_view input, std::size_t n) {
  std::vector<std::string> parts;
  // Stops at n - 1 cuts, so later separators stay in the last part: for n = 2, three pieces give
  // the first alone and the other two still joined.
  while (parts.size() + 1 < n) {
    const std::size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  parts.emplace_back(input);
  // Fills up with empty strings, so callers can index all n parts even when the input holds no
  // separator.
  parts.resize(n);
  return parts;
}

int run_input(const std::function<void()>& write, const std::function<void()>& read) {
  Zone& z = zone();
  empty_directory(z.fixture.zone());
  empty_directory(z.fixture.tmp());
  reset_tables();
  write();
  // Only End is caught. Another exception leaves run_input and, under libFuzzer, ends the process
  // as a crash.
  try {
    read();
  } catch (const End&) {
    // A deliberate end of the library: the input is done.
  }
  // Reached after a normal return and after an End alike, so state that an interrupted reader left
  // behind is cleared before the next input.
  reset_tables();
  return 0;
}

int run_files(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& paths,
              const std::function<void()>& read) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = split(input, paths.size());
  return run_input(
      [&] {
        // split returned exactly one part per path, so parts[k] exists; a missing part is still
        // put, with empty content.
        for (std::size_t k = 0; k < paths.size(); ++k) put(paths[k], parts[k]);
      },
      read);
}

}  // namespace fuzz
