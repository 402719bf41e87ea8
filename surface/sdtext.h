// Surface data text: header lines of three integers and a real, and value
// lines of one to nine integers, reals or doubles, written on a numbered text
// channel, each followed by an optional comment in parentheses; and their
// readers, which skip comment lines beginning with "#" and show a faulty
// line with its file's name before the fatal report.
#pragma once

#include <cstdint>

namespace surface {

/// Sets the comment of the next line written: "(" + the text without its
/// trailing blanks + ")", cut to 30 characters; a blank text clears it.
void sdcom(const char* text, std::int32_t text_len);

/// Header line "(I5,I6,I4,F8.2,' * ',A)"; ok = 1 when written. A value that
/// does not fit its columns writes nothing and gives ok = 0.
void sdwsep(const std::int32_t& channel, const std::int32_t& i1, const std::int32_t& i2,
            const std::int32_t& i3, const float& r, std::int32_t& ok);
/// Header line "(I4,I4,I4,F10.2,' * ',A)".
void sdwse4(const std::int32_t& channel, const std::int32_t& i1, const std::int32_t& i2,
            const std::int32_t& i3, const float& r, std::int32_t& ok);

/// Value lines of n (1 to 9) values and the comment: integers in 6 columns,
/// reals in E22.14, doubles in E26.18. Any other n, or a value that does not
/// fit, writes nothing and gives ok = 0.
void sdwni(const std::int32_t& channel, const std::int32_t* values, const std::int32_t& n, std::int32_t& ok);
void sdwnr(const std::int32_t& channel, const float* values, const std::int32_t& n, std::int32_t& ok);
void sdwnd(const std::int32_t& channel, const double* values, const std::int32_t& n, std::int32_t& ok);

// Fixed-count writers: their scalars as a list to the general writer.
void sdwi1(const std::int32_t& channel, const std::int32_t& a, std::int32_t& ok);
void sdwi2(const std::int32_t& channel, const std::int32_t& a, const std::int32_t& b, std::int32_t& ok);
void sdwi3(const std::int32_t& channel, const std::int32_t& a, const std::int32_t& b, const std::int32_t& c,
           std::int32_t& ok);
void sdwr1(const std::int32_t& channel, const float& a, std::int32_t& ok);
void sdwr2(const std::int32_t& channel, const float& a, const float& b, std::int32_t& ok);
void sdwr3(const std::int32_t& channel, const float& a, const float& b, const float& c, std::int32_t& ok);
void sdwr4(const std::int32_t& channel, const float& a, const float& b, const float& c, const float& d,
           std::int32_t& ok);
void sdwd1(const std::int32_t& channel, const double& a, std::int32_t& ok);
void sdwd2(const std::int32_t& channel, const double& a, const double& b, std::int32_t& ok);
void sdwd3(const std::int32_t& channel, const double& a, const double& b, const double& c, std::int32_t& ok);
void sdwd4(const std::int32_t& channel, const double& a, const double& b, const double& c, const double& d,
           std::int32_t& ok);

/// Reads a header record: eof = 1 at the end of the data, 0 after a record.
/// A record that does not read is shown and fatal ("sdrsep").
void sdrsep(const std::int32_t& channel, std::int32_t& i1, std::int32_t& i2, std::int32_t& i3, float& r,
            std::int32_t& eof);
/// Reads n integers (or reals) from one record; any failure, the end of the
/// data included, shows the record and is fatal ("sdrni", "sdrnr").
void sdrni(const std::int32_t& channel, std::int32_t* values, const std::int32_t& n);
void sdrnr(const std::int32_t& channel, float* values, const std::int32_t& n);

// Fixed-count readers of 1 to 4 values.
void sdri1(const std::int32_t& channel, std::int32_t& a);
void sdri2(const std::int32_t& channel, std::int32_t& a, std::int32_t& b);
void sdri3(const std::int32_t& channel, std::int32_t& a, std::int32_t& b, std::int32_t& c);
void sdri4(const std::int32_t& channel, std::int32_t& a, std::int32_t& b, std::int32_t& c, std::int32_t& d);
void sdrr1(const std::int32_t& channel, float& a);
void sdrr2(const std::int32_t& channel, float& a, float& b);
void sdrr3(const std::int32_t& channel, float& a, float& b, float& c);
void sdrr4(const std::int32_t& channel, float& a, float& b, float& c, float& d);

/// Skips the comment lines ("#" in the first column) before the next record.
void sdskip(const std::int32_t& channel);
/// Shows the last record read with the file's name on the console:
/// file "<name>" line=[<text>].
void sdmontr(const std::int32_t& channel);

}  // namespace surface

namespace surface::sdtext {
/// Test only: clears the comment.
void reset_for_tests();
}  // namespace surface::sdtext
