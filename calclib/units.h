// Length settings of the zone, decided once per run: the unit system
// (millimetres or inch, from KVLUNITS; it only changes how lengths are
// displayed) and the scale factor (zone key EC: internal length / file
// length). Also the gap of numeric zone key 31 that the parameter reader adds
// to parameter 10.
//
// Divisions: the cores (pure), then the fixed routines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace calclib {

inline constexpr std::int32_t kUnitMillimetre = 1;
inline constexpr std::int32_t kUnitInch = 2;
/// Millimetres to inches.
inline constexpr float kInchFactor = 0.03937008f;
/// Zone numeric key of the gap, and the width of its text.
inline constexpr std::int32_t kGapKey = 31;
inline constexpr std::int32_t kGapTextLen = 60;

// ---- Cores ----

/// Unit code of the expanded KVLUNITS text: inch only for "inch" as a
/// blank-padded text (trailing blanks aside; leading blanks and case count).
std::int32_t unit_code_of_text(std::string_view units_text);
/// Scale factor from the EC read: 1 when no record came back (record number
/// negative) or when the value is not greater than 0 (NaN included).
float scale_of_zone_value(std::int32_t record, float value);
/// The 60-character gap text: the value "(f10.3)", then "   gap" in a
/// 20-column field, blanks up to column 60.
std::string gap_text(float gap);

// ---- Fixed routines ----

/// The decided unit code and scale factor (decided at the first call of the run).
void typunit(std::int32_t& code, float& scale);
/// The decided unit code.
void unitype(std::int32_t& code);
/// The decided scale factor.
void unitech(float& scale);
/// Display factor: unit factor of the decided code / decided scale factor.
void unitaff(float& factor);
/// 0.03937008 for inch (code 2), 1.0 for any other code.
float facunit(const std::int32_t& code);
/// 2 for code 2, 1 for any other code.
std::int32_t codunit(const std::int32_t& code);
/// Gap from zone numeric key 31 (0 without such a record). A text that holds
/// no number is the run-time input failure (exit status 1).
void ligap(float& gap);
/// Writes the gap text to zone numeric key 31, replacing the record when
/// there is one, else appending it.
void ecgap(const float& gap);

namespace units {
/// Test only: forgets the decided unit code and scale factor.
void reset_for_tests();
}  // namespace units

}  // namespace calclib
