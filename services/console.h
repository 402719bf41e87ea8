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
/// a blank. The control character itself is not shown. A line left
/// unfinished by a raw write (a prompt, the progress stars) is ended first.
void console_record(std::string_view record);

/// Console pause: shows the text (or, when it is empty, a prompt asking for
/// a blank line) on a line of its own and waits for one line of console
/// input. At the end of the input (no console) it goes on at once.
void console_pause(std::string_view text);

/// Reads one line of console input; false at the end of the input.
bool console_read_line(std::string& line);

/// True when something other than line ends and carriage returns was written
/// since the last line feed.
bool console_line_open();

/// The prompt of a pause without a text of its own.
inline constexpr std::string_view kPausePrompt = "Pause - press Enter to continue.";

}  // namespace services
