// The console: the standard output with the state of its current line, so
// that stops and the progress display can begin a new line when one is
// unfinished. Everything the system shows on the console goes through here.
#pragma once

#include <string>
#include <string_view>

namespace services {

/// Writes the bytes as they stand.
void console_write(std::string_view bytes);

/// Writes the text and a line end.
void console_line(std::string_view text);

/// Ends the current line when something was written on it.
void console_end_line();

/// Writes one formatted record whose first character is the carriage
/// control: ' ' new line, '0' a blank line first, '1' new page (shown as a
/// new line), '+' overprint the current line; any other character counts as
/// a blank. The control character itself is not shown.
void console_record(std::string_view record);

/// Reads one line of console input; false at the end of the input.
bool console_read_line(std::string& line);

/// True when the last byte written left a line unfinished.
bool console_line_open();

}  // namespace services
