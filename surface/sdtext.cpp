/*
 * Writes and reads the records of surface data as text on a numbered channel. The fixed-count
 * writers pack their scalars into an array for sdwni, sdwnr or sdwnd, and these, like the two
 * header writers, end in write_line_by; the value readers end in read_values. One pending comment
 * is shared by the writers: sdcom has to be called just before the line it belongs to, since a
 * write attempt uses it up even when it fails. Writers report failure through ok, whereas readers
 * show the record and stop the run, except that sdrsep reports the end of the data through eof.
 */
#include "surface/sdtext.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/channels.h"
#include "services/errfuns.h"
#include "services/field.h"
#include "services/formats.h"

namespace surface {

namespace {

// The limit includes both parentheses, so a text of up to 28 characters stays whole. One of 29
// makes 31 with them and loses its closing parenthesis.
constexpr std::size_t kCommentLength = 30;

// Only the first length characters count, and 0 means no comment, so resetting length is enough to
// clear it.
struct State {
  std::array<char, kCommentLength> comment{};
  std::int32_t length = 0;
};

// The one instance is created at the first call and is not deleted, so it stays usable until the
// process ends.
State& state() {
  static State* s = new State;
  return *s;
}

// The view points into the shared buffer and is not a copy: a later sdcom changes the characters
// under it.
std::string_view comment() {
  const State& s = state();
  return {s.comment.data(), static_cast<std::size_t>(s.length)};
}

// Writes one line by the format; the numeric fields take the first
// `numeric` columns, and a value that did not fit them (asterisks) writes
// nothing. The comment is cleared whatever the outcome.
void write_line_by(std::int32_t channel, std::string_view format, std::vector<services::Out> values,
                   std::size_t numeric, std::int32_t& ok) {
  ok = 0;
  // The comment goes last to meet the closing A of the formats. A cleared comment is passed as an
  // empty text, so the number of values still matches.
  values.emplace_back(comment());
  std::string line;
  // The search for asterisks stops at the last numeric column, because the ' * ' separator of the
  // header lines and the comment itself may hold one legitimately.
  if (services::format_text(format, values, line) == services::IoStatus::Done &&
      line.substr(0, numeric).find('*') == std::string::npos) {
    ok = services::write_line(channel, line) == services::IoStatus::Done ? 1 : 0;
  }
  state().length = 0;
}

// The value-line format: the template with its second character replaced
// by the digit of n.
std::string value_format(std::string_view templ, std::int32_t n) {
  std::string f(templ);
  // For n = 3, "(Xi6,' ',a)" becomes "(3i6,' ',a)". One character is replaced, so n must be a
  // single digit; the callers refuse anything outside 1 to 9 beforehand.
  f[1] = static_cast<char>('0' + n);
  return f;
}

// The record has to be shown first, since the report does not return. sdmontr steps back one
// record, so nothing may move the channel between the failed read and this call.
[[noreturn]] void read_fatal(std::int32_t channel, std::string_view routine, std::string_view message,
                             std::int32_t value) {
  sdmontr(channel);
  const std::int32_t values[1] = {value};
  services::fatal_report(routine, message, values);
}

// Values go to a local buffer first and reach the caller's array only after the whole read
// succeeded. A zero or negative n gives an empty list of targets and leaves the array untouched.
template <typename T>
void read_values(std::int32_t channel, T* values, std::int32_t n, std::string_view routine,
                 std::string_view message) {
  sdskip(channel);
  std::vector<T> got(n > 0 ? static_cast<std::size_t>(n) : 0u, T{});
  std::vector<services::In> targets;
  // The targets refer to the elements of got, so got is sized once above and must not grow while
  // they are in use.
  for (T& v : got) targets.emplace_back(v);
  if (services::read_free(channel, targets) != services::IoStatus::Done) read_fatal(channel, routine, message, n);
  for (std::size_t k = 0; k < got.size(); ++k) values[k] = got[k];
}

}  // namespace

void sdcom(const char* text, std::int32_t text_len) {
  State& s = state();
  const std::string_view t = services::trimmed(services::field_view(text, text_len));
  // Without this return a blank text would produce "()" on the next line.
  if (t.empty()) {
    s.length = 0;
    return;
  }
  const std::string c = "(" + std::string(t) + ")";
  s.comment.fill(' ');
  const std::size_t keep = c.size() < kCommentLength ? c.size() : kCommentLength;
  for (std::size_t k = 0; k < keep; ++k) s.comment[k] = c[k];
  s.length = static_cast<std::int32_t>(keep);
}

// The numeric part is 5 + 6 + 4 + 8 = 23 columns. An i1 of 100000 needs six columns where I5 has
// five, so nothing is written and ok is 0.
void sdwsep(const std::int32_t& channel, const std::int32_t& i1, const std::int32_t& i2,
            const std::int32_t& i3, const float& r, std::int32_t& ok) {
  write_line_by(channel, "(I5,I6,I4,F8.2,' * ',A)", {i1, i2, i3, r}, 23, ok);
}

// The numeric part is 4 + 4 + 4 + 10 = 22 columns. Compared with sdwsep the integers have less
// room and the real has more: an i2 of 12345 fits there but not here.
void sdwse4(const std::int32_t& channel, const std::int32_t& i1, const std::int32_t& i2,
            const std::int32_t& i3, const float& r, std::int32_t& ok) {
  write_line_by(channel, "(I4,I4,I4,F10.2,' * ',A)", {i1, i2, i3, r}, 22, ok);
}

void sdwni(const std::int32_t& channel, const std::int32_t* values, const std::int32_t& n, std::int32_t& ok) {
  // A refused count also drops the pending comment; otherwise it would turn up on the next,
  // unrelated line.
  if (n < 1 || n > 9) {
    ok = 0;
    state().length = 0;
    return;
  }
  std::vector<services::Out> v(values, values + n);
  write_line_by(channel, value_format("(Xi6,' ',a)", n), std::move(v), static_cast<std::size_t>(6 * n), ok);
}

void sdwnr(const std::int32_t& channel, const float* values, const std::int32_t& n, std::int32_t& ok) {
  if (n < 1 || n > 9) {
    ok = 0;
    state().length = 0;
    return;
  }
  std::vector<services::Out> v(values, values + n);
  // Each value takes 22 columns, so n = 3 has 66 columns searched for overflow before the blank
  // and the comment.
  write_line_by(channel, value_format("(XE22.14,' ',a)", n), std::move(v), static_cast<std::size_t>(22 * n), ok);
}

void sdwnd(const std::int32_t& channel, const double* values, const std::int32_t& n, std::int32_t& ok) {
  if (n < 1 || n > 9) {
    ok = 0;
    state().length = 0;
    return;
  }
  std::vector<services::Out> v(values, values + n);
  write_line_by(channel, value_format("(XE26.18,' ',a)", n), std::move(v), static_cast<std::size_t>(26 * n), ok);
}

void sdwi1(const std::int32_t& channel, const std::int32_t& a, std::int32_t& ok) {
  const std::int32_t v[] = {a};
  sdwni(channel, v, 1, ok);
}
void sdwi2(const std::int32_t& channel, const std::int32_t& a, const std::int32_t& b, std::int32_t& ok) {
  const std::int32_t v[] = {a, b};
  sdwni(channel, v, 2, ok);
}
void sdwi3(const std::int32_t& channel, const std::int32_t& a, const std::int32_t& b, const std::int32_t& c,
           std::int32_t& ok) {
  const std::int32_t v[] = {a, b, c};
  sdwni(channel, v, 3, ok);
}
void sdwr1(const std::int32_t& channel, const float& a, std::int32_t& ok) {
  const float v[] = {a};
  sdwnr(channel, v, 1, ok);
}
void sdwr2(const std::int32_t& channel, const float& a, const float& b, std::int32_t& ok) {
  const float v[] = {a, b};
  sdwnr(channel, v, 2, ok);
}
void sdwr3(const std::int32_t& channel, const float& a, const float& b, const float& c, std::int32_t& ok) {
  const float v[] = {a, b, c};
  sdwnr(channel, v, 3, ok);
}
void sdwr4(const std::int32_t& channel, const float& a, const float& b, const float& c, const float& d,
           std::int32_t& ok) {
  const float v[] = {a, b, c, d};
  sdwnr(channel, v, 4, ok);
}
void sdwd1(const std::int32_t& channel, const double& a, std::int32_t& ok) {
  const double v[] = {a};
  sdwnd(channel, v, 1, ok);
}
void sdwd2(const std::int32_t& channel, const double& a, const double& b, std::int32_t& ok) {
  const double v[] = {a, b};
  sdwnd(channel, v, 2, ok);
}
void sdwd3(const std::int32_t& channel, const double& a, const double& b, const double& c, std::int32_t& ok) {
  const double v[] = {a, b, c};
  sdwnd(channel, v, 3, ok);
}
void sdwd4(const std::int32_t& channel, const double& a, const double& b, const double& c, const double& d,
           std::int32_t& ok) {
  const double v[] = {a, b, c, d};
  sdwnd(channel, v, 4, ok);
}

// Reading is the only way to see whether a line is a comment, so the first other line is read too
// and then given back by a backspace for the real read.
void sdskip(const std::int32_t& channel) {
  std::string line;
  for (;;) {
    if (services::read_line(channel, line) != services::IoStatus::Done) return;
    // Only the first column is tested: an empty line, or one with a blank before the "#", counts
    // as data.
    if (line.empty() || line[0] != '#') {
      (void)services::channel_backspace(channel);
      return;
    }
  }
}

void sdrsep(const std::int32_t& channel, std::int32_t& i1, std::int32_t& i2, std::int32_t& i3, float& r,
            std::int32_t& eof) {
  // Set beforehand, so that only a complete record clears it and the end of the data needs no
  // branch of its own.
  eof = 1;
  sdskip(channel);
  const services::IoStatus st = services::read_free(channel, {i1, i2, i3, r});
  if (st == services::IoStatus::Done) {
    eof = 0;
  } else if (st != services::IoStatus::End) {
    read_fatal(channel, "sdrsep", "Erreur de lecture", 0);
  }
}

void sdrni(const std::int32_t& channel, std::int32_t* values, const std::int32_t& n) {
  read_values(channel, values, n, "sdrni", "erreur de lecture de % entiers");
}

void sdrnr(const std::int32_t& channel, float* values, const std::int32_t& n) {
  read_values(channel, values, n, "sdrnr", "erreur de lecture de % reels");
}

void sdri1(const std::int32_t& channel, std::int32_t& a) { sdrni(channel, &a, 1); }
void sdri2(const std::int32_t& channel, std::int32_t& a, std::int32_t& b) {
  // The array needs no initial values: sdrni either fills it or does not return.
  std::int32_t v[2];
  sdrni(channel, v, 2);
  a = v[0];
  b = v[1];
}
void sdri3(const std::int32_t& channel, std::int32_t& a, std::int32_t& b, std::int32_t& c) {
  std::int32_t v[3];
  sdrni(channel, v, 3);
  a = v[0];
  b = v[1];
  c = v[2];
}
void sdri4(const std::int32_t& channel, std::int32_t& a, std::int32_t& b, std::int32_t& c, std::int32_t& d) {
  std::int32_t v[4];
  sdrni(channel, v, 4);
  a = v[0];
  b = v[1];
  c = v[2];
  d = v[3];
}
void sdrr1(const std::int32_t& channel, float& a) { sdrnr(channel, &a, 1); }
void sdrr2(const std::int32_t& channel, float& a, float& b) {
  float v[2];
  sdrnr(channel, v, 2);
  a = v[0];
  b = v[1];
}
void sdrr3(const std::int32_t& channel, float& a, float& b, float& c) {
  float v[3];
  sdrnr(channel, v, 3);
  a = v[0];
  b = v[1];
  c = v[2];
}
void sdrr4(const std::int32_t& channel, float& a, float& b, float& c, float& d) {
  float v[4];
  sdrnr(channel, v, 4);
  a = v[0];
  b = v[1];
  c = v[2];
  d = v[3];
}

// Steps back over the record just read and reads it again as text, which leaves the channel after
// that record as before. A failure on the way ends quietly, and read_fatal still makes its report.
void sdmontr(const std::int32_t& channel) {
  std::string name = services::channel_name(channel);
  if (name.empty()) return;
  if (name.size() > 64) name.resize(64);
  if (services::channel_backspace(channel) != services::IoStatus::Done) return;
  std::string text;
  if (services::read_line(channel, text) != services::IoStatus::Done) return;
  if (text.size() > 80) text.resize(80);
  // The leading blank is the console's carriage control.
  const std::string line = " file \"" + std::string(services::trimmed(name)) + "\" line=[" +
                           std::string(services::trimmed(text)) + "]";
  (void)services::write_line(services::kConsoleOutput, line);
}

}  // namespace surface

namespace surface::sdtext {
void reset_for_tests() { surface::state().length = 0; }
}  // namespace surface::sdtext
