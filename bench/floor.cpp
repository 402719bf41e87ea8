// The I/O floor of a program run: reads the run's input files once and
// writes as many records of the same sizes as the run wrote, through a
// buffer, so that a program's time can be set against what its files alone
// cost on this machine.
//
// usage: bench_floor --read FILE... --write FILE RECORDS BYTES [--write ...]
//   Each --write writes RECORDS records making up BYTES bytes in all.
// Prints the bytes read and written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 256 * 1024;

struct Output {
  std::string name;
  std::int64_t records = 0;
  std::int64_t bytes = 0;
};

bool read_all(const std::string& name, std::int64_t& total, std::uint32_t& check) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(kBuffer);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; i += 4096) check += static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
    total += got;
  }
  return true;
}

bool write_records(const Output& o) {
  std::ofstream out(o.name, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::vector<char> buffer;
  buffer.reserve(kBuffer);
  const std::int64_t records = std::max<std::int64_t>(o.records, 1);
  const std::int64_t each = o.bytes / records;
  std::int64_t left = o.bytes;
  for (std::int64_t r = 0; r < records && left > 0; ++r) {
    const std::int64_t size = r + 1 == records ? left : std::min(each, left);
    left -= size;
    // One record: its bytes appended to the buffer, which goes out when full.
    for (std::int64_t k = 0; k < size;) {
      const auto room = static_cast<std::int64_t>(kBuffer - buffer.size());
      const std::int64_t part = std::min(room, size - k);
      buffer.insert(buffer.end(), static_cast<std::size_t>(part), static_cast<char>(r));
      k += part;
      if (buffer.size() == kBuffer) {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
      }
    }
  }
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  std::vector<Output> outputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--read") {
      while (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--") inputs.emplace_back(argv[++i]);
    } else if (a == "--write" && i + 3 < argc) {
      Output o;
      o.name = argv[i + 1];
      o.records = std::strtoll(argv[i + 2], nullptr, 10);
      o.bytes = std::strtoll(argv[i + 3], nullptr, 10);
      outputs.push_back(o);
      i += 3;
    } else {
      std::cerr << "usage: bench_floor --read FILE... --write FILE RECORDS BYTES [--write ...]\n";
      return 2;
    }
  }
  std::int64_t read = 0, written = 0;
  std::uint32_t check = 0;
  for (const std::string& name : inputs) {
    if (!read_all(name, read, check)) {
      std::cerr << "bench_floor: cannot read " << name << "\n";
      return 1;
    }
  }
  for (const Output& o : outputs) {
    if (!write_records(o)) {
      std::cerr << "bench_floor: cannot write " << o.name << "\n";
      return 1;
    }
    written += o.bytes;
  }
  std::cout << "read " << read << " bytes, wrote " << written << " bytes (" << check % 10 << ")\n";
  return 0;
}
