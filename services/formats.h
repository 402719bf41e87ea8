// Fixed-column and free-format lines: the text forms of the numeric code's
// records, built and read over strings. The channel runtime (channels.h)
// moves the records to and from files and the console; internal reads and
// writes (a number written into a text) use the same functions directly.
//
// Values pass as lists of `Out` (written) and `In` (read targets). Every
// function reports an IoStatus: 0 done, -1 end of the input, a positive code
// for an error.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/field.h"

namespace services {

/// Outcome of a read or write: 0 done, -1 end of file, positive: an error.
enum class [[nodiscard]] IoStatus : std::int32_t {
  Done = 0,
  End = -1,          // end of the file (or of the console input)
  NotOpen = 1,       // no file on the channel, or no such channel
  WrongKind = 2,     // the operation does not suit the file on the channel
  ReadFailed = 3,    // the operating system could not read
  WriteFailed = 4,   // the operating system could not write (or the file is read-only)
  BadValue = 5,      // a field or value that does not read as its type, or a value whose
                     // type does not suit its edit descriptor
  ShortRecord = 6,   // more values asked for than the record holds (or a direct record has room for)
  Corrupt = 7,       // a framed file whose structure is broken or cut short
  NoRecord = 8,      // a direct record number below 1, or past the end of the file
  BadFormat = 9,     // a format that cannot be interpreted
};

/// The integer form of a status (0, -1 or the positive code).
constexpr std::int32_t io_code(IoStatus s) { return static_cast<std::int32_t>(s); }

/// One value of a write: a 4-byte integer, a single or double real, or a text.
class Out {
 public:
  enum class Type : std::uint8_t { Int, Real, Double, Text };
  Out(std::int32_t v) : type_(Type::Int), i_(v) {}
  Out(float v) : type_(Type::Real), f_(v) {}
  Out(double v) : type_(Type::Double), d_(v) {}
  Out(std::string_view v) : type_(Type::Text), t_(v) {}
  Out(const char* v) : type_(Type::Text), t_(v) {}
  Out(const std::string& v) : type_(Type::Text), t_(v) {}

  Type type() const { return type_; }
  std::int32_t int_value() const { return i_; }
  float real_value() const { return f_; }
  double double_value() const { return d_; }
  std::string_view text() const { return t_; }
  bool is_number() const { return type_ != Type::Text; }

 private:
  Type type_;
  std::int32_t i_ = 0;
  float f_ = 0.0f;
  double d_ = 0.0;
  std::string_view t_;
};

/// One target of a read: a 4-byte integer, a single or double real, a text
/// field (blank-padded, fixed length) or a text of any length.
class In {
 public:
  enum class Type : std::uint8_t { Int, Real, Double, Field, String };
  In(std::int32_t& v) : type_(Type::Int), i_(&v) {}
  In(float& v) : type_(Type::Real), f_(&v) {}
  In(double& v) : type_(Type::Double), d_(&v) {}
  In(char* field, std::int32_t len) : type_(Type::Field), c_(field), len_(len > 0 ? len : 0) {}
  In(std::string& v) : type_(Type::String), s_(&v) {}
  template <std::size_t N>
  In(FixedText<N>& f) : In(f.data(), f.size()) {}

  Type type() const { return type_; }
  bool is_text() const { return type_ == Type::Field || type_ == Type::String; }
  std::int32_t& int_ref() const { return *i_; }
  float& real_ref() const { return *f_; }
  double& double_ref() const { return *d_; }
  char* field() const { return c_; }
  std::int32_t field_length() const { return len_; }
  std::string& string_ref() const { return *s_; }
  /// Stores a text: a field is cut or blank-padded, a string takes it whole.
  void set_text(std::string_view t) const;

 private:
  Type type_;
  std::int32_t* i_ = nullptr;
  float* f_ = nullptr;
  double* d_ = nullptr;
  char* c_ = nullptr;
  std::int32_t len_ = 0;
  std::string* s_ = nullptr;
};

/// Gives the next input record (a line without its line end); End when there is none.
using RecordSource = std::function<IoStatus(std::string& record)>;

/// Writes the values by a format such as "(3F10.3,I6)": I, F, E, D, G and A
/// fields, nX, Tn, TLn, TRn, quoted literals, '/', ':', repeat counts and
/// groups. Each record made is appended to `records` (at least one). A value
/// that does not fit its field shows as asterisks over the whole width.
IoStatus format_records(std::string_view format, std::span<const Out> values,
                        std::vector<std::string>& records);

/// The same as one text: the single record the format makes (an internal
/// write); BadFormat when the format makes more than one record.
IoStatus format_text(std::string_view format, std::span<const Out> values, std::string& text);
IoStatus format_text(std::string_view format, std::initializer_list<Out> values, std::string& text);

/// Reads targets by a format from the records of `next`: blanks in numeric
/// fields are ignored, a field of blanks reads as 0, a real field without a
/// decimal point takes the format's d decimals, one with a point is taken as
/// written. A record shorter than the format reads as if padded with blanks.
IoStatus read_by_format(std::string_view format, std::span<const In> targets, const RecordSource& next);

/// Reads targets by a format from one text (an internal read).
IoStatus read_text_by_format(std::string_view text, std::string_view format, std::span<const In> targets);
IoStatus read_text_by_format(std::string_view text, std::string_view format, std::initializer_list<In> targets);

/// Free-format lines of the values: each line begins with one blank; texts
/// stand as they are; integers take 11 columns, single reals 15 and double
/// reals 24, right-justified; a number after a number on the same line is
/// preceded by one more blank; a line holds at most 79 characters and a value
/// that does not fit begins a new line (a text longer than a line stands
/// alone on its line, never cut). Reals are written in the shortest form that
/// reads back to the same value, with a point when they would look like
/// integers ("2.", "1.5", "1e+08").
std::vector<std::string> free_format_lines(std::span<const Out> values);

/// The text of one real in free format, without padding.
std::string free_real_text(float v);
std::string free_real_text(double v);

/// Reads targets in free format from the records of `next`: values are
/// separated by blanks, tabs or a comma (with blanks around it); two commas
/// in a row leave the target between them unchanged; "r*v" repeats a value
/// and "r*" leaves r targets unchanged; '/' ends the read, leaving the
/// remaining targets unchanged; texts are quoted ('..' or "..") or run to the
/// next separator; reals accept E or D exponents. The read takes as many
/// records as it needs and drops what is left of the last one.
IoStatus read_free(std::span<const In> targets, const RecordSource& next);

/// Reads targets in free format from one text.
IoStatus read_text_free(std::string_view text, std::span<const In> targets);
IoStatus read_text_free(std::string_view text, std::initializer_list<In> targets);

}  // namespace services

namespace services::formats {
/// The shortcut of a free-format read (read_free) whose values all stand in
/// one line, separated by blanks alone: true when it decided the read, its
/// status in `status`; false when the general read must make it (the
/// targets may then hold values that it stores again, the same).
bool read_free_line(std::string_view line, std::span<const In> targets, IoStatus& status);

/// The value that a read (free or fixed-column) of the text of f in an Fw.d
/// field gives back, made from f without the text: the rounded digits over
/// 10^d. False when it is not made so (d outside 0..9, f not finite, more
/// digits than a float holds exactly, or the plain path): the text must then
/// be read. A field too narrow for the value shows asterisks, which no read
/// takes: the caller knows that its text was written.
bool fixed_read_back(float f, int d, float& back);

/// Characters a field shortcut may write (fixed_field_into, int_field_into).
inline constexpr std::size_t kFieldRoom = 128;

/// The Fw.d field of a single real as a format writes it, into `out` (which
/// has kFieldRoom characters, any of which may be written): its width; -1
/// when the field needs the general conversion (the value is not finite,
/// too large, the field too wide for the shortcut, or the plain path). A
/// value the field cannot hold shows as asterisks over its width.
int fixed_field_into(float f, int w, int d, char* out);

/// The Iw[.m] field of an integer (m -1 when not given), as fixed_field_into.
int int_field_into(std::int32_t v, int w, int m, char* out);

/// Test only: true makes reads and writes take the plain path (every format
/// parsed again, every number through the general conversion), the oracle
/// of the shortcuts.
void set_plain_path_for_tests(bool plain);
}  // namespace services::formats
