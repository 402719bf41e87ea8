// Console output with line state, and console input.
#include "services/console.h"

#include "services/platform.h"

namespace services {

namespace {
// Column state of the console: whether the last byte written was inside a line.
bool g_line_open = false;
}  // namespace

void console_write(std::string_view bytes) {
  if (bytes.empty()) return;
  os::write_stdout(bytes);
  const char last = bytes.back();
  g_line_open = !(last == '\n' || last == '\r');
}

void console_line(std::string_view text) {
  std::string s(text);
  s += '\n';
  console_write(s);
}

void console_end_line() {
  if (g_line_open) console_write("\n");
}

void console_record(std::string_view record) {
  const char control = record.empty() ? ' ' : record.front();
  const std::string_view body = record.empty() ? record : record.substr(1);
  std::string out;
  switch (control) {
    case '+': out = "\r"; break;
    case '0': out = "\n"; break;
    default: break;
  }
  out.append(body);
  out += '\n';
  console_write(out);
}

bool console_read_line(std::string& line) { return os::read_stdin_line(line); }

bool console_line_open() { return g_line_open; }

}  // namespace services
