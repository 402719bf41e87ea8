// Status codes shared by the library functions: 0 for success, a small
// negative number for failure. The numeric routines pass them on unchanged.
#pragma once

#include <cstdint>

namespace services {

enum class [[nodiscard]] Status : std::int32_t {
  Ok = 0,
  NoUnit = -11,         // no such unit, or no room for one
  NotOpen = -12,        // unit or stream not open, stream cannot be opened, listing exhausted
  BadMode = -13,        // mode or organisation wrong, record-file name too long
  AlreadyOpen = -14,    // unit already open
  NotFound = -21,       // file not found, not openable, not creatable or not deletable
  CannotCreate = -22,   // file or stream cannot be created
  EndOfFile = -23,      // no such record, or end of file
  ReadError = -25,
  WriteError = -26,
  NotRecordFile = -27,
  Syntax = -31,         // syntax or descriptor error, bad key code
  TooSmall = -32,       // buffer too small, count exhausted, no room in a rewritten record
  Mismatch = -33,       // type or key mismatch
  PastRecordEnd = -34,  // beyond the end of the record
  NoMemory = -41,
  TooLong = -42,        // name or value too long
  Undefined = -43,      // undefined variable or path
  MisplacedQuery = -44, // misplaced '?' in a file name
};

/// The integer form written into a caller's status argument.
constexpr std::int32_t code(Status s) { return static_cast<std::int32_t>(s); }

/// The status for an integer read back from a status argument.
constexpr Status status_of(std::int32_t c) { return static_cast<Status>(c); }

constexpr bool ok(Status s) { return s == Status::Ok; }

}  // namespace services
