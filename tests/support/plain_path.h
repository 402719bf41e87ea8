// Runs a piece of a test once on the plain path of the text formats and once
// on their shortcuts, for comparing the two.
#pragma once

#include <utility>

#include "services/formats.h"

namespace testsupport {

/// The results of `f` on the plain path, then on the shortcuts (left on).
template <typename F>
auto plain_and_fast(F f) {
  services::formats::set_plain_path_for_tests(true);
  auto plain = f();
  services::formats::set_plain_path_for_tests(false);
  auto fast = f();
  return std::make_pair(plain, fast);
}

}  // namespace testsupport
