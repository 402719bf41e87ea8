// The tool-holder file of a tool, `outil<N>[.<V>].hld`: text lines, read in
// pieces of at most 100 characters (each piece counts as a line).
//
//   section line   any line holding '#': its code is the integer read right
//                  after the '#' (0 when none), its value text what follows
//                  the code (blanks, digits, then blanks and tabs skipped)
//   section 1      the profile: value text = point count, then that many
//                  lines of x and y
//   section 2      the dimensions: value text = two numbers
//
// Each reader exists for a tool number (the file named by tool_file_path with
// ".hld") and, ending in `_file`, for a file name. Results are scaled by the
// caller's factor. Nothing is printed: every failure returns 0.
//
// Ownership: the profile arrays (holder_profile) and the point array
// (holder_points) are allocated with std::malloc and belong to the caller,
// who releases each with std::free. On a result of 0 no array is handed out
// (the pointers are null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>

namespace calclib {

/// One point of a holder profile.
struct HolderPoint {
  float x;
  float y;
};

/// "$KVLZONE\" + the per-tool file name of the tool with the suffix, expanded
/// and normalised in a static buffer of 200 characters, which the next call
/// overwrites.
const char* holder_path(std::int32_t tool, const char* suffix);

/// Reads lines up to the next section line and returns its code: -1 at the
/// end of the stream, -2 without a stream. With a buffer, its value text is
/// stored there (emptied first; cut to size - 1 characters, trailing
/// characters of code 32 or less removed).
std::int32_t holder_section(std::istream* stream, char* value, std::int32_t size);

/// Code of the first section 1 or 2 (sections 0 and above 2 passed over), or
/// the negative end value, into *code (-1 when the file cannot be read).
/// Returns 1 when the code is positive, else 0.
std::int32_t holder_kind(std::int32_t tool, std::int32_t* code);
std::int32_t holder_kind_file(const char* name, std::int32_t* code);

/// The two dimensions of section 2, times the scale; both -99999 first, and a
/// missing number keeps it. Returns 1 when section 2 was found before a
/// section of code 0 or below, else 0.
std::int32_t holder_dims(std::int32_t tool, float* d1, float* d2, float scale);
std::int32_t holder_dims_file(const char* name, float* d1, float* d2, float scale);

/// The profile of section 1, times the scale and moved so that it starts at
/// (0, 0): two arrays of *n floats handed to the caller. Returns 1, or 0 with
/// *n = 0 and no arrays on any failure (no section 1, a count below 1 or
/// unreadable, a count more than the rest of the file can hold, which fails
/// before anything is allocated, fewer point lines than the count, no
/// memory).
std::int32_t holder_profile(std::int32_t tool, float** xs, float** ys, std::int32_t* n, float scale);
std::int32_t holder_profile_file(const char* name, float** xs, float** ys, std::int32_t* n, float scale);

/// The profile as one array of *n points handed to the caller; the result of
/// the profile, or 0 with *n = 0 and no array when the memory runs out.
std::int32_t holder_points(std::int32_t tool, HolderPoint** points, std::int32_t* n, float scale);
std::int32_t holder_points_file(const char* name, HolderPoint** points, std::int32_t* n, float scale);

namespace holder {
/// The allocator of the arrays handed out (std::malloc).
using Allocator = void* (*)(std::size_t bytes);
/// Test only: replaces the allocator (its memory must be released by
/// std::free); null puts std::malloc back.
void set_allocator_for_tests(Allocator a);
}  // namespace holder

}  // namespace calclib
