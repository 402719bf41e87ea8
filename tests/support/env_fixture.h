// A test with its own installation, zone and exchange directories and its own
// process variables: every variable the environment module reads is cleared
// first and restored afterwards, and the environment tables are forgotten.
#pragma once

#include "services/dirfuns.h"
#include "services/environ.h"
#include "services/messages.h"
#include "services/platform.h"
#include "services/printers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"KVLHOME", "KVLZONE", "KVLTMP", "KVLTMPDIR", "KVLCONF", "KVLNULL",
                          "KVLLANG", "ENV", "ENVPATH", "TXTPATH", "CFGPATH", "TMP"}) {
      unset(v);
    }
    quiet_ = services::printer_quiet_set(1);   // undefined-name warnings are expected
    std::filesystem::create_directories(dir.file("home/config"));
    write_home("", "");
    set("KVLHOME", dir.file("home"));
    services::env::reset_for_tests();
    services::messages::reset_for_tests();
    // A listing kept for an earlier test's directory may stand for this one's
    // when the file system hands out the same inode again.
    services::dirfuns::reset_for_tests();
  }

  void TearDown() override {
    services::env::reset_for_tests();
    services::messages::reset_for_tests();
    services::dirfuns::reset_for_tests();
    services::printer_quiet_set(quiet_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        services::os::set_env(name, *value);
      } else {
        services::os::unset_env(name);
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    services::os::set_env(name, value);
  }
  void unset(const std::string& name) {
    save(name);
    services::os::unset_env(name);
  }

  /// Writes the installation's environ.cfg: its group var, then its group
  /// path, which names the installation's config directory as ENV unless the
  /// lines set ENV themselves.
  void write_home(const std::string& var_lines, const std::string& path_lines) {
    std::string text = "[var]\n" + var_lines + "[path]\n" + path_lines;
    if (path_lines.find("ENV") == std::string::npos) text += "ENV = " + dir.file("home/config") + "\n";
    write("home/config/environ.cfg", text);
  }

  /// Writes a file below the test directory, creating its directories.
  void write(const std::string& rel, const std::string& bytes) {
    const std::filesystem::path p = dir.file(rel);
    std::filesystem::create_directories(p.parent_path());
    write_file(p.string(), bytes);
  }
  std::string read(const std::string& rel) const { return read_file(dir.file(rel)); }
  bool exists(const std::string& rel) const { return file_exists(dir.file(rel)); }

  TempDir dir;

 private:
  void save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    std::string v;
    saved_[name] = services::os::get_env(name, v) ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
  std::int32_t quiet_ = 0;
};

}  // namespace testsupport
