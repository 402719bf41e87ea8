// Console output with line state, and console input.
#include "services/console.h"

#include "services/platform.h"

namespace services {

namespace {
// Line state of the console: whether the current line shows something. A
// carriage return goes back to the start of the line without clearing it,
// so the line stays open (the progress stars end with one).
bool g_line_open = false;
}  // namespace

void console_write(std::string_view bytes) {
  if (bytes.empty()) return;
  os::write_stdout(bytes);
  for (char c : bytes) {
    if (c == '\n') {
      g_line_open = false;
    } else if (c != '\r') {
      g_line_open = true;
    }
  }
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
  // An unfinished line is ended first, except by an overprint, which goes
  // back over it.
  std::string out;
  out.reserve(body.size() + 3);
  if (control == '+') {
    out.push_back('\r');
  } else {
    if (g_line_open) out.push_back('\n');
    if (control == '0') out.push_back('\n');
  }
  out.append(body);
  out.push_back('\n');
  console_write(out);
}

bool console_read_line(std::string& line) { return os::read_stdin_line(line); }

void console_pause(std::string_view text) {
  console_end_line();
  console_line(text.empty() ? kPausePrompt : text);
  std::string ignored;
  (void)console_read_line(ignored);
}

bool console_line_open() { return g_line_open; }

}  // namespace services
