#include "tests/support/params_builder.h"

#include <cstdio>

namespace testsupport {

bool is_text_parameter(int i) {
  return (i >= 61 && i <= 69) || (i >= 81 && i <= 90) || (i >= 131 && i <= 140);
}

// The table has 141 entries so that numbers 1 to 140 index it directly; entry 0 is never written
// out by bytes(). Access through at() throws for a number outside the table.
ParamsBuilder::ParamsBuilder(int lines) : entries_(141), count_(lines) {}

ParamsBuilder& ParamsBuilder::value(int i, double v) {
  entries_.at(static_cast<std::size_t>(i)).value = v;
  return *this;
}

ParamsBuilder& ParamsBuilder::text(int i, const std::string& t) {
  entries_.at(static_cast<std::size_t>(i)).text = t;
  return *this;
}

ParamsBuilder& ParamsBuilder::label(int i, const std::string& l) {
  entries_.at(static_cast<std::size_t>(i)).label = l;
  return *this;
}

ParamsBuilder& ParamsBuilder::raw(int i, const std::string& line) {
  Entry& e = entries_.at(static_cast<std::size_t>(i));
  e.has_raw = true;
  e.raw = line;
  return *this;
}

ParamsBuilder& ParamsBuilder::lines(int n) {
  count_ = n;
  return *this;
}

std::string ParamsBuilder::line(int i) const {
  const Entry& e = entries_.at(static_cast<std::size_t>(i));
  // A raw line wins over value, text and label, and skips the trimming of trailing blanks below.
  if (e.has_raw) return e.raw;
  char buf[64];
  std::string out;
  if (is_text_parameter(i)) {
    std::snprintf(buf, sizeof buf, "%3d :", i);
    out = buf + e.text;
  } else {
    // Value 1.5 for parameter 3 gives "1.50000" padded to 14 columns, then "   :   3".
    std::snprintf(buf, sizeof buf, "%14.5f   : %3d", e.value, i);
    out = buf;
    if (!e.label.empty()) out += " " + e.label;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string ParamsBuilder::bytes() const {
  std::string out;
  for (int i = 1; i <= count_; ++i) out += line(i) + "\r\n";
  return out;
}

std::string message_line(const std::string& text, int length, bool blank_length) {
  std::string out = text;
  // Pads a short text and cuts a long one, so the length field starts in column 71.
  out.resize(70, ' ');
  char buf[16];
  if (blank_length) {
    out += "  ";
  } else {
    std::snprintf(buf, sizeof buf, "%2d", length);
    out += buf;
  }
  return out;
}

}  // namespace testsupport
