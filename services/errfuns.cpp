// The fatal report: message filling, the three console lines and the stop.
#include "services/errfuns.h"

#include "services/charfuns.h"
#include "services/console.h"
#include "services/exits.h"
#include "services/field.h"

namespace services {

namespace {
constexpr std::size_t kWorkColumns = 200;   // working text of the message
constexpr std::size_t kTableMessage = 80;   // tabcheck's message is cut here
}  // namespace

std::string fatal_message(std::string_view message, std::span<const std::int32_t> values) {
  // The message's whole field, trailing blanks included, between parentheses.
  std::string work = "(" + std::string(message) + ")";
  // Whether the closing parenthesis is still there: when a cut took it, the
  // last character kept belongs to the message and is shown.
  bool closed = work.size() <= kWorkColumns;
  if (!closed) work.resize(kWorkColumns);
  std::size_t next = 0;
  for (;;) {
    const std::string_view t = trimmed(work);
    const std::size_t p = t.find('%');
    if (p == std::string_view::npos || next == values.size()) break;
    const std::int32_t v = values[next++];
    const std::int32_t width = ndigits(v) - '0';
    std::string filled(t.substr(0, p));
    filled += int_field(v, width);
    filled += t.substr(p + 1);
    if (filled.size() > kWorkColumns) {
      filled.resize(kWorkColumns);
      closed = false;
    }
    work = std::move(filled);
  }
  const std::string_view t = trimmed(work);
  // Without the enclosing parentheses; t holds at least the opening one.
  return std::string(t.substr(1, closed ? t.size() - 2 : t.size() - 1));
}

void fatal_report(std::string_view name, std::string_view message,
                  std::span<const std::int32_t> values) {
  // Plain console lines, each on a line of its own, exactly as written.
  console_end_line();
  if (!is_blank(name)) console_line("Fatal error in " + std::string(name) + " : ");
  console_line(fatal_message(message, values));
  console_line("Program terminated.");
  stop();
}

void fatalerr(const char* name, std::int32_t name_len, const char* message,
              std::int32_t message_len, const std::int32_t* values, std::int32_t count) {
  const std::size_t n = values != nullptr && count > 0 ? static_cast<std::size_t>(count) : 0;
  fatal_report(field_view(name, name_len), field_view(message, message_len), {values, n});
}

void fatalerr1(const char* name, std::int32_t name_len, const char* message,
               std::int32_t message_len, const std::int32_t& value) {
  const std::int32_t values[1] = {value};
  fatalerr(name, name_len, message, message_len, values, 1);
}

void tabcheck(const char* name, std::int32_t name_len, const char* table, std::int32_t table_len,
              const std::int32_t& max, const std::int32_t& index) {
  if (index <= max) return;
  std::string message = "Table " + std::string(field_view(table, table_len)) +
                        " overflow, index=% > max=%";
  if (message.size() > kTableMessage) message.resize(kTableMessage);
  const std::int32_t values[2] = {index, max};
  fatal_report(field_view(name, name_len), message, values);
}

}  // namespace services
