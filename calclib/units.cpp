// Unit system, scale factor and gap.
//
// Divisions: the cores; the decided pair (process-wide, set once); the fixed
// routines over it; the gap read and write through zone numeric key 31.
//
// (1) The pair is decided at the first call of typunit, unitype, unitech or
//     unitaff and never changes afterwards in the run: later changes of
//     KVLUNITS or of the zone file have no effect.
// (2) The scale factor is always greater than 0 once decided.
#include "calclib/units.h"

#include <string>

#include "records/zone.h"
#include "services/channels.h"
#include "services/exits.h"
#include "services/expand.h"
#include "services/field.h"
#include "services/formats.h"

namespace calclib {

namespace {

// Zone key EC: record number (negative: none) and value.
void zone_scale(std::int32_t& record, float& value) {
  record = 0;
  (void)records::zone_get_ec(record, value);
}

// Zone numeric key 31 after `record` (0: from the first).
void zone_gap_text(std::int32_t& record, services::FixedText<kGapTextLen>& text) {
  const std::int32_t key = kGapKey;
  (void)records::zone_get_f(record, key, text.data(), text.size());
}

// Puts the text into zone numeric key 31 (record 0: appended).
void zone_put_gap_text(std::int32_t& record, const services::FixedText<kGapTextLen>& text) {
  const std::int32_t key = kGapKey;
  records::zone_put(record, key, text.text, text.size());
}

constexpr std::int32_t kUnitsFieldLen = 200;

struct UnitState {
  std::int32_t code = 0;  // 0: not decided yet
  float scale = 0.0f;
};

UnitState& state() {
  static UnitState* s = new UnitState;
  return *s;
}

const UnitState& decided() {
  UnitState& s = state();
  if (s.code != 0) return s;
  // The expansion's status is not looked at: whatever it leaves in the field
  // (the reference itself when KVLUNITS is undefined) is compared.
  services::FixedText<kUnitsFieldLen> field;
  std::int32_t status = 0;
  static constexpr char kRef[] = "$KVLUNITS";
  services::expchaine_f(kRef, static_cast<std::int32_t>(sizeof kRef - 1), field.data(), field.size(),
                        status);
  const std::int32_t code = unit_code_of_text(field.view());

  std::int32_t record = 0;
  float value = 0.0f;
  zone_scale(record, value);
  s.scale = scale_of_zone_value(record, value);
  s.code = code;
  return s;
}

}  // namespace

// ---- Cores ----

std::int32_t unit_code_of_text(std::string_view units_text) {
  return services::trimmed(units_text) == "inch" ? kUnitInch : kUnitMillimetre;
}

float scale_of_zone_value(std::int32_t record, float value) {
  if (record < 0) return 1.0f;
  if (!(value > 0.0f)) return 1.0f;  // also NaN
  return value;
}

std::string gap_text(float gap) {
  std::string text;
  if (services::format_text("(f10.3,a20)", {gap, "   gap"}, text) != services::IoStatus::Done) text.clear();
  text.resize(static_cast<std::size_t>(kGapTextLen), ' ');
  return text;
}

// ---- Fixed routines ----

void typunit(std::int32_t& code, float& scale) {
  const UnitState& s = decided();
  code = s.code;
  scale = s.scale;
}

void unitype(std::int32_t& code) { code = decided().code; }

void unitech(float& scale) { scale = decided().scale; }

void unitaff(float& factor) {
  const UnitState& s = decided();
  factor = facunit(s.code) / s.scale;
}

float facunit(const std::int32_t& code) { return code == kUnitInch ? kInchFactor : 1.0f; }

std::int32_t codunit(const std::int32_t& code) { return code == kUnitInch ? kUnitInch : kUnitMillimetre; }

void ligap(float& gap) {
  services::FixedText<kGapTextLen> text;
  std::int32_t record = 0;
  zone_gap_text(record, text);
  if (record <= 0) {
    gap = 0.0f;
    return;
  }
  float value = 0.0f;
  const services::IoStatus st = services::read_text_free(text.view(), {services::In(value)});
  // The read has no error branch: a text without a number ends the run.
  if (st != services::IoStatus::Done) {
    services::runtime_failure("on internal read of the zone gap (key 31): " +
                              std::string(services::io_status_text(st)));
  }
  gap = value;
}

void ecgap(const float& gap) {
  services::FixedText<kGapTextLen> old;
  std::int32_t record = 0;
  zone_gap_text(record, old);
  const services::FixedText<kGapTextLen> text(gap_text(gap));
  // Errors of the put are not looked at.
  std::int32_t put = record > 0 ? record : 0;
  zone_put_gap_text(put, text);
}

namespace units {
void reset_for_tests() { state() = UnitState{}; }
}  // namespace units

}  // namespace calclib
