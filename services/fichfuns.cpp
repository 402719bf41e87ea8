// Text-file routines: opensq/openfi, freeunit, fexist, openuf.
//
// Each fixed routine is a thin adapter over a typed core that does the work
// on the channel runtime and returns its result.
#include "services/fichfuns.h"

#include "services/channels.h"
#include "services/exits.h"
#include "services/field.h"
#include "services/namecalls.h"
#include "services/platform.h"
#include "services/status.h"

#include <cstdlib>
#include <string>

namespace services {

namespace {

enum class OpenResult : std::int32_t {
  Done = 0,
  OpenFailed = 1,
  OldNotDeleted = 2,
  Missing = 3,
  SeekEndFailed = 4,
  RewindFailed = 5,
};

constexpr std::size_t kResolvedSize = 200;

// The resolved name of a text-file routine. Only a name found (0), a name
// still to be made (-21) or one holding the replacement of an undefined name
// (-43) is usable; after any other status (syntax error, no room, no memory,
// too long) the result field holds a half-expanded text, which counts as
// blank rather than being opened or created as it stands.
std::string resolved_name(std::string_view name, std::int32_t& status) {
  std::string resolved;
  status = links::resolve_file_name(name, resolved, kResolvedSize);
  if (status != code(Status::Ok) && status != code(Status::NotFound) &&
      status != code(Status::Undefined)) {
    resolved.clear();
  }
  return std::string(trimmed(resolved));
}

std::string cut64(std::string_view name) { return std::string(trimmed(name.substr(0, 64))); }

OpenResult open_text(std::int32_t channel, const std::string& name, std::int32_t mode) {
  if (is_blank(name)) return mode == 1 ? OpenResult::Missing : OpenResult::OpenFailed;
  const bool existed = os::exists(name);
  if (mode == 1 && !existed) return OpenResult::Missing;
  // Read mode never creates a file: it opens an existing one read only.
  if (channel_open_text(channel, name, mode == 1 ? OpenAs::Existing : OpenAs::Keep)) return OpenResult::OpenFailed;
  if (mode == 2 && existed) {
    if (channel_close_delete(channel) != IoStatus::Done) return OpenResult::OldNotDeleted;
    if (channel_open_text(channel, name, OpenAs::New)) return OpenResult::OpenFailed;
  }
  if (mode == 3) {
    // To the end of the file, then back over the end so that writes append.
    // A read error stops here: appending there would cut the file.
    std::string line;
    IoStatus st = IoStatus::Done;
    while ((st = read_line(channel, line)) == IoStatus::Done) {
    }
    if (st != IoStatus::End || channel_backspace(channel) != IoStatus::Done) return OpenResult::SeekEndFailed;
    return OpenResult::Done;
  }
  if (channel_rewind(channel) != IoStatus::Done) return OpenResult::RewindFailed;
  return OpenResult::Done;
}

void open_by_mode(std::int32_t channel, std::string_view name, std::int32_t mode, std::int32_t& status) {
  std::int32_t rstatus = 0;
  const std::string resolved = resolved_name(name, rstatus);   // a new file resolves to its expanded name
  const std::int32_t m = mode == INT32_MIN ? 0 : std::abs(mode);
  if (m < 1 || m > 3) links::fatal_report("opensq(" + cut64(resolved) + ")", "mode=%", {m});
  const OpenResult r = open_text(channel, resolved, m);
  const auto rc = static_cast<std::int32_t>(r);
  if (mode < 0 && r != OpenResult::Done) {
    links::fatal_report("opensq", "Fichier " + cut64(resolved) + " iomode= %, err= %", {m, rc});
  }
  status = rc;
  if (r != OpenResult::Done) (void)channel_close(channel);
}

void open_framed(std::int32_t channel, std::string_view name, std::int32_t mode, std::int32_t& status) {
  std::string resolved;
  const std::int32_t rstatus = links::resolve_file_name(name, resolved, kResolvedSize);
  status = rstatus;
  if (mode == 2) {
    (void)links::delete_file(name);
    if (channel_open_framed(channel, trimmed(resolved), OpenAs::New)) {
      runtime_failure("opening file " + std::string(trimmed(resolved)) + " on channel " + std::to_string(channel));
    }
    return;
  }
  if (rstatus != 0) return;
  if (channel_open_framed(channel, trimmed(resolved), OpenAs::Existing) ||
      channel_rewind(channel) != IoStatus::Done) {
    runtime_failure("opening file " + std::string(trimmed(resolved)) + " on channel " + std::to_string(channel));
  }
}

}  // namespace

void opensq(const std::int32_t& channel, const char* name, std::int32_t name_len, const std::int32_t& mode,
            std::int32_t& status) {
  open_by_mode(channel, field_view(name, name_len), mode, status);
}

void opensq(const std::int32_t& channel, std::string_view name, const std::int32_t& mode, std::int32_t& status) {
  open_by_mode(channel, name, mode, status);
}

void openfi(const std::int32_t& channel, const char* name, std::int32_t name_len, const std::int32_t& mode,
            std::int32_t& status) {
  open_by_mode(channel, field_view(name, name_len), mode, status);
}

void openfi(const std::int32_t& channel, std::string_view name, const std::int32_t& mode, std::int32_t& status) {
  open_by_mode(channel, name, mode, status);
}

std::int32_t freeunit() { return channel_first_free(); }

void fexist(const char* name, std::int32_t name_len, std::int32_t& flag) { fexist(field_view(name, name_len), flag); }

void fexist(std::string_view name, std::int32_t& flag) {
  std::string resolved;
  flag = links::resolve_file_name(name, resolved, kResolvedSize) == 0 ? 1 : 0;
}

void openuf(const std::int32_t& channel, const char* name, std::int32_t name_len, const std::int32_t& mode,
            std::int32_t& status) {
  open_framed(channel, field_view(name, name_len), mode, status);
}

void openuf(const std::int32_t& channel, std::string_view name, const std::int32_t& mode, std::int32_t& status) {
  open_framed(channel, name, mode, status);
}

}  // namespace services
