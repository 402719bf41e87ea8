// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// Native path of the directory (slashes).
  const std::string& path() const { return path_; }
  /// Native path of a name inside it.
  std::string file(std::string_view name) const;
  /// The same path in the system's form (backslashes).
  std::string sys(std::string_view name = {}) const;

 private:
  std::string path_;
};

/// Whole contents of a file (empty when missing).
std::string read_file(const std::string& path);
/// Writes the bytes as the whole file.
void write_file(const std::string& path, std::string_view bytes);
bool file_exists(const std::string& path);

}  // namespace testsupport
