/*
 * Adapts string-based calls to routines that take character fields with lengths, status arguments
 * or spans, and keeps no state between calls.
 */
#include "services/namecalls.h"

#include "services/errfuns.h"
#include "services/expand.h"
#include "services/field.h"
#include "services/forfile.h"
#include "records/recfile.h"

#include <span>
#include <vector>

namespace services::links {

std::int32_t resolve_file_name(std::string_view name, std::string& resolved, std::size_t size) {
  // Size 0 still allocates one blank, so data() is a real address, though the resolver is told 0.
  std::vector<char> field(size > 0 ? size : 1, ' ');
  std::int32_t status = 0;
  resolve_file_name_f(name.data(), static_cast<std::int32_t>(name.size()), field.data(),
                      static_cast<std::int32_t>(size), status);
  resolved = std::string(trimmed(std::string_view(field.data(), size)));
  return status;
}

std::int32_t expand_name(std::string_view name, std::string& expanded, std::size_t size) {
  const Status st = expand_normalise_text(trimmed(name), size, expanded);
  // Undefined keeps the text the expansion left; other failures hand back an empty string.
  if (st != Status::Ok && st != Status::Undefined) expanded.clear();
  return code(st);
}

std::int32_t delete_file(std::string_view name) {
  std::int32_t status = 0;
  records::kfbdel(name.data(), static_cast<std::int32_t>(name.size()), status);
  return status;
}

void fatal_report(std::string_view routine, std::string_view message, std::initializer_list<std::int32_t> values) {
  // The qualifier is needed because this function's name hides the outer one; the span borrows the
  // list's values without copying.
  services::fatal_report(routine, message, std::span<const std::int32_t>(values.begin(), values.size()));
}

}  // namespace services::links
