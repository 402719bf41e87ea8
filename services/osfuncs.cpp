// Clock and platform queries.
#include "services/osfuncs.h"

#include "services/platform.h"

namespace services {

namespace {
// A day of the month of 0 marks a local time that could not be worked out.
bool clock_now(std::tm& t) {
  t = os::local_time(os::wall_clock_seconds());
  return t.tm_mday >= 1;
}
}  // namespace

void local_time(std::int32_t& hour, std::int32_t& minute, std::int32_t& second) {
  std::tm t{};
  if (!clock_now(t)) {
    hour = minute = second = 99;
    return;
  }
  hour = t.tm_hour;
  minute = t.tm_min;
  second = t.tm_sec;
}

void local_date(std::int32_t& day, std::int32_t& month, std::int32_t& year) {
  std::tm t{};
  if (!clock_now(t)) {
    day = month = 99;
    year = 9999;
    return;
  }
  day = t.tm_mday;
  month = t.tm_mon + 1;
  year = t.tm_year + 1900;
}

void os_kind(std::int32_t& kind) { kind = 4; }

void machine_kind(std::int32_t& kind) { kind = 1; }

std::int32_t processor_count() {
  static const std::int32_t count = os::processor_count();
  return count;
}

std::int32_t processor_speed() { return -1; }

}  // namespace services
