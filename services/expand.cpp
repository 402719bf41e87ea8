// Name expansion.
//
// Divisions:
//   1. helpers (trimming, message texts)
//   2. the expansion core, recursive over inserted values
//   3. separator normalisation
//   4. the fixed routines: expchaine, expchaine_c, expchaine_f,
//      expand_normalise, expand_normalise_c, expand_normalise_f
#include "services/expand.h"

#include "services/environ.h"
#include "services/field.h"
#include "services/printers.h"

#include <cstring>
#include <new>
#include <string>

namespace services {

namespace {

// A value that refers back to itself, directly or through others, would be
// inserted and expanded again without end; the nesting stops here with -32
// (see ExpandTest.SelfReferenceEndsWithAStatus).
constexpr int kMaxNesting = 32;

constexpr std::size_t kShown = 80;   // texts longer than this are cut in messages

// The cast keeps bytes from 128 up out of the test where char is signed; without it they would
// compare as negative and be cut as blanks.
bool is_blank_or_control(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Drops control characters such as tabs and line ends as well as blanks. The result is a view into
// the caller's text, so it must not outlive it.
std::string_view trim_end(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && is_blank_or_control(s[n - 1])) --n;
  return s.substr(0, n);
}

// "(" + text + ")" with the text cut to 80 characters and "..." when longer.
std::string shown(std::string_view text) {
  if (text.size() > kShown) return std::string(text.substr(0, kShown)) + "...";
  return std::string(text);
}

std::string expchaine_message(std::string_view text, const char* what) {
  return " expchaine(" + shown(text) + ") : " + what;
}

// The reference's own mark also ends a name, so $A$B is two references, while the other mark does
// not: $A?B asks for the name A?B.
bool ends_plain_name(char c, char kind) {
  switch (c) {
    case '/': case '\\': case ' ': case '.': case ',': case ';':
    case '{': case '}': case '(': case ')':
      return true;
    default:
      return c == kind;
  }
}

// The origin buffer starts as an empty text, so the line stays well formed whatever the origin
// lookup adds to it.
void trace_value(char kind, const std::string& name, const char* value) {
  const std::string v = value;
  std::string line = "  - " + name + " = '";
  if (v.size() > kShown) {
    line += v.substr(0, kShown) + "...";
  } else {
    line += v;
  }
  line += "' ";
  char origin[512];
  origin[0] = '\0';
  if (kind == '$') {
    var_origin(origin, sizeof origin, name.c_str(), value);
  } else {
    path_origin(origin, sizeof origin, name.c_str(), value);
  }
  line += origin;
  trace(line.c_str());
}

// The text that stands for an undefined name.
std::string replacement_for(const std::string& name) {
  // The first '$' of KVLNULL marks the place of the name: with the value <$>, the undefined name
  // ABC gives <ABC>. A value without '$' is used as it stands. The caller treats the result like
  // any other value, so references left in it are expanded too.
  const char* null_value = env_lookup("KVLNULL");
  if (null_value == nullptr) return "Undefined_" + name;
  std::string r = null_value;
  const std::size_t dollar = r.find('$');
  if (dollar != std::string::npos) r.replace(dollar, 1, name);
  return r;
}

// Scans the text once from left to right, copying plain characters and inserting values, and calls
// itself for a value that holds references. The result is assigned only at the end, so every early
// return leaves the caller's string untouched. Throughout the loop the output never exceeds the
// room, which keeps the subtraction of its size from the room from wrapping below zero.
Status expand_core(std::string_view input, std::size_t field_size, std::string& result,
                   int depth) {
  const std::string text(trim_end(input));
  // One position of the field is kept free: a field of 10 takes at most 9 characters. A size of
  // zero gives no room instead of wrapping to a huge one.
  const std::size_t room = field_size > 0 ? field_size - 1 : 0;
  std::string out;
  out.reserve(room);
  Status status = Status::Ok;

  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '$' && c != '?') {
      if (out.size() >= room) return Status::TooSmall;
      out += c;
      ++i;
      continue;
    }
    const char kind = c;
    // A doubled mark stands for the mark itself and must be tested before the name is read: $$A
    // yields the text $A, which is not scanned again.
    if (i + 1 < text.size() && text[i + 1] == kind) {
      if (out.size() >= room) {
        if (kind == '$') {
          warn((" expchaine(" + std::string(text.substr(0, kShown)) + "...) : buffer too small !")
                   .c_str());
        } else {
          warn(expchaine_message(text, "buffer too small !").c_str());
        }
        return Status::TooSmall;
      }
      out += kind;
      i += 2;
      continue;
    }

    // The name of the reference.
    std::string name;
    try {
      // Between brackets a name may hold characters that would end a plain one, so $(A.B) asks for
      // A.B. The closing bracket must be of the same kind as the opening one.
      if (i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '{')) {
        const char close = text[i + 1] == '(' ? ')' : '}';
        const std::size_t end = text.find(close, i + 2);
        if (end == std::string::npos) {
          trace(expchaine_message(text, "syntax error !").c_str());
          return Status::Syntax;
        }
        name = text.substr(i + 2, end - (i + 2));
        i = end + 1;
      } else {
        // The character that ends the name is not consumed: in $DIR/x the name is DIR and the next
        // turn copies the slash. A mark with nothing usable after it gives an empty name, which is
        // looked up like any other.
        std::size_t end = i + 1;
        while (end < text.size() && !ends_plain_name(text[end], kind)) ++end;
        name = text.substr(i + 1, end - (i + 1));
        i = end;
      }
    } catch (const std::bad_alloc&) {
      trace(expchaine_message(text, kind == '$' && text.size() <= kShown ? "no more memeory !"
                                                                          : "no more memory !")
                .c_str());
      return Status::NoMemory;
    }

    // Its value, or the replacement of an undefined name.
    const char* found = kind == '$' ? env_lookup(name.c_str()) : path_lookup(name.c_str());
    std::string value;
    if (found != nullptr) {
      // The value is copied because the text belongs to the lookup module and lasts only until the
      // next lookup of that name, which a nested expansion may make.
      value = found;
      trace_value(kind, name, found);
    } else {
      warn((kind == '$' ? "Undefined variable : '$" + name + "'"
                        : "Undefined path : '?" + name + "'")
               .c_str());
      // An undefined name does not stop the expansion; the status is remembered and later defined
      // names do not reset it.
      status = Status::Undefined;
      value = replacement_for(name);
    }

    const auto too_small = [&]() {
      if (kind == '$') {
        trace(expchaine_message(text, "buffer is too small !").c_str());
      } else {
        warn(expchaine_message(text, "buffer too small !").c_str());
      }
      return Status::TooSmall;
    };
    // The value is measured before its own references are expanded. With 5 characters left, the
    // value $(LONG) of 7 is refused even if LONG stands for a single character.
    if (value.size() > room - out.size()) return too_small();

    if (value.find_first_of("$?") == std::string::npos) {
      out += value;
      continue;
    }
    // The inserted value holds references of its own: expand it with the
    // room that is left, as a field of (room left + 1) characters.
    if (depth >= kMaxNesting) return too_small();
    std::string inner;
    const Status st = expand_core(value, room - out.size() + 1, inner, depth + 1);
    // A failure inside a value ends the whole expansion with the same status; only an undefined
    // name lets it go on.
    if (st != Status::Ok && st != Status::Undefined) return st;
    if (st == Status::Undefined) status = Status::Undefined;
    // Trailing blanks are cut only from a value that held references; a plain value is inserted
    // above with its blanks.
    const std::string_view appended = trim_end(inner);
    if (appended.size() > room - out.size()) return too_small();
    out += appended;
  }
  result = std::move(out);
  return status;
}

}  // namespace

// Starts the nesting count at zero and turns a failed allocation outside the name reading, such as
// reserving the output, into a status.
Status expand_text(std::string_view text, std::size_t field_size, std::string& out) {
  try {
    return expand_core(text, field_size, out, 0);
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
}

// Each run of separators becomes one backslash, so a//b/./c gives a\b\c. The result is never
// longer than the text.
std::string normalise_separators(std::string_view text) {
  const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_sep(text[i])) {
      out += text[i++];
      continue;
    }
    for (;;) {
      while (i < text.size() && is_sep(text[i])) ++i;
      // A '.' counts only with a separator on both sides, so names such as .b, the parent entry
      // '..' and a final '.' are kept.
      if (i + 1 < text.size() && text[i] == '.' && is_sep(text[i + 1])) {
        ++i;   // a '.' between two separators goes with them
        continue;
      }
      break;
    }
    out += '\\';
  }
  return out;
}

// No second size check is needed after the expansion, since normalising cannot lengthen the text.
// An undefined name still yields a result, and its status is passed on.
Status expand_normalise_text(std::string_view text, std::size_t field_size, std::string& out) {
  std::string expanded;
  const Status st = expand_text(text, field_size, expanded);
  if (st != Status::Ok && st != Status::Undefined) return st;
  try {
    out = normalise_separators(trim_end(expanded));
  } catch (const std::bad_alloc&) {
    return Status::NoMemory;
  }
  return st;
}

// ---- field forms ------------------------------------------------------------

void expchaine(char* field, std::int32_t len, std::int32_t& status) {
  // The result is built apart from the field, which is also the source, and written back only on
  // success or an undefined name; otherwise the field keeps its text. A field of 80 characters
  // takes a result of at most 79.
  std::string out;
  const Status st = expand_text(field_view(field, len), len > 0 ? std::size_t(len) : 0, out);
  status = code(st);
  if (st == Status::Ok || st == Status::Undefined) field_set(field, len, out);
}

void expand_normalise(char* field, std::int32_t len, std::int32_t& status) {
  std::string out;
  const Status st =
      expand_normalise_text(field_view(field, len), len > 0 ? std::size_t(len) : 0, out);
  status = code(st);
  if (st == Status::Ok || st == Status::Undefined) field_set(field, len, out);
}

namespace {
// Copies the source without its trailing blanks into the destination field.
bool copy_field(const char* src, std::int32_t src_len, char* dst, std::int32_t dst_len) {
  // The text is copied out before the destination is written, so the two fields may overlap. A
  // text that does not fit leaves the destination as it was.
  const std::string text(trimmed(field_view(src, src_len)));
  if (text.size() > static_cast<std::size_t>(dst_len > 0 ? dst_len : 0)) return false;
  field_set(dst, dst_len, text);
  return true;
}
}  // namespace

// When the copy succeeds but the expansion fails, the destination holds the unexpanded source
// text, so the status must be checked before it is used.
void expchaine_f(const char* src, std::int32_t src_len, char* dst, std::int32_t dst_len,
                 std::int32_t& status) {
  if (!copy_field(src, src_len, dst, dst_len)) {
    status = code(Status::TooSmall);
    return;
  }
  expchaine(dst, dst_len, status);
}

void expand_normalise_f(const char* src, std::int32_t src_len, char* dst, std::int32_t dst_len,
                        std::int32_t& status) {
  if (!copy_field(src, src_len, dst, dst_len)) {
    status = code(Status::TooSmall);
    return;
  }
  expand_normalise(dst, dst_len, status);
}

// ---- terminated forms -------------------------------------------------------

namespace {
// Pads the string to size - 1 characters, runs the field routine, cuts the
// trailing blanks again.
Status run_padded(char* buf, std::int32_t size, void (*routine)(char*, std::int32_t, std::int32_t&)) {
  // The text must have at most size - 1 characters, which both callers check first; a longer one
  // would make the fill length wrap. With a size of 10 the field has 9 characters and the result
  // at most 8.
  const std::size_t len = std::strlen(buf);
  const std::int32_t n = size - 1;
  std::memset(buf + len, ' ', static_cast<std::size_t>(n) - len);
  std::int32_t status = 0;
  routine(buf, n, status);
  // This also runs after a failure, so the buffer is terminated again in every case.
  std::size_t end = static_cast<std::size_t>(n);
  while (end > 0 && buf[end - 1] == ' ') --end;
  buf[end] = '\0';
  return status_of(status);
}
}  // namespace

Status expchaine_c(char* buf, std::int32_t size) {
  if (buf == nullptr || size < 1) return Status::TooSmall;
  if (std::strlen(buf) > static_cast<std::size_t>(size - 1)) return Status::TooLong;
  return run_padded(buf, size, expchaine);
}

Status expand_normalise_c(char* buf, std::int32_t size) {
  if (buf == nullptr || size < 1) return Status::TooSmall;
  // The limit is one character lower than in expchaine_c: with a size of 10, a text of 9
  // characters is refused here and one of 8 is taken.
  if (std::strlen(buf) + 1 >= static_cast<std::size_t>(size)) return Status::TooLong;
  return run_padded(buf, size, expand_normalise);
}

}  // namespace services
