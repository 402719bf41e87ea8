// The clock and the platform queries of the numeric code.
#pragma once

#include <cstdint>

namespace services {

/// Current hour, minute and second; 99, 99, 99 when the clock cannot be read.
void local_time(std::int32_t& hour, std::int32_t& minute, std::int32_t& second);
/// Current day, month (1-12) and four-digit year; 99, 99, 9999 when the clock cannot be read.
void local_date(std::int32_t& day, std::int32_t& month, std::int32_t& year);
/// 4, the code of this platform (callers compare it).
void os_kind(std::int32_t& kind);
/// 1, the code of this platform's machine family.
void machine_kind(std::int32_t& kind);
/// Number of processors, asked of the operating system once and then kept.
std::int32_t processor_count();
/// -1: not known on this platform.
std::int32_t processor_speed();

}  // namespace services
