// Parameter files and message files for tests, written line by line from the
// file layouts (never through the writer under test).
#pragma once

#include <string>
#include <vector>

namespace testsupport {

/// True for the 29 text parameters: 61-69, 81-90, 131-140.
bool is_text_parameter(int i);

/// A parameter file of numbered lines, every value 0 and every text blank at
/// start. Numeric lines are "%14.5f   : %3d" (+ " " + label), text lines
/// "%3d :" + text, each ended by CR LF.
class ParamsBuilder {
 public:
  explicit ParamsBuilder(int lines = 140);
  ParamsBuilder& value(int i, double v);
  ParamsBuilder& text(int i, const std::string& t);
  ParamsBuilder& label(int i, const std::string& l);
  /// Line i as given, replacing whatever the builder would write.
  ParamsBuilder& raw(int i, const std::string& line);
  /// Keeps only the first n lines.
  ParamsBuilder& lines(int n);
  /// The line i as the builder writes it (without CR LF).
  std::string line(int i) const;
  std::string bytes() const;

 private:
  struct Entry {
    double value = 0.0;
    std::string text;
    std::string label;
    bool has_raw = false;
    std::string raw;
  };
  std::vector<Entry> entries_;
  int count_;
};

/// One line of a message file as the label table reads it: the text in
/// columns 1-70, then the length in columns 71-72 ("%2d"; blank for 0 when
/// `blank_length`).
std::string message_line(const std::string& text, int length, bool blank_length = false);

}  // namespace testsupport
