#include "tests/support/temp_dir.h"

#include "services/channels.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kvltest.XXXXXX").string();
  // mkdtemp replaces the X characters in the buffer itself, so the path is valid only after this
  // call.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::sys(std::string_view name) const {
  std::string s = name.empty() ? path_ : file(name);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

std::string read_file(const std::string& path) {
  // Channels hold their writes back: the file is read as it stands once
  // they are flushed, as the host reads it after the run.
  services::channel_flush_all();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testsupport
