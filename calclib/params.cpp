// Parameter files: line forms, reading and writing over text streams, and the
// conversions between file units and internal units.
//
// Divisions: the line forms; the file access (open, read, write, close); the
// conversions; the fixed routines.
//
// (1) A read that cannot open its file sets value 1 to 0 and changes nothing
//     else: the arrays are neither cleared nor converted, so values that a
//     caller already holds in internal units are never converted twice.
// (2) A write reports every failure (open, a line, close) to its caller.
#include "calclib/params.h"

#include <string>

#include "calclib/maths.h"
#include "calclib/texts.h"
#include "calclib/units.h"
#include "services/field.h"
#include "services/forfile.h"
#include "services/formats.h"
#include "services/streams.h"
#include "services/toolfile.h"
#include "services/trterror.h"

namespace calclib {

namespace {

constexpr std::int32_t kNameLen = 500;
constexpr char kSuffix[] = ".par";
// A text line that holds this was written as a numeric line: its text is blank.
constexpr std::string_view kBlankTextPattern = "0.00000   :  ";
constexpr std::int32_t kStreamEnd = -23;

char* text_at(char* texts, std::int32_t text_len, std::int32_t i) {
  return texts + static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(text_len);
}

std::string_view text_view(const char* texts, std::int32_t text_len, std::int32_t i) {
  if (text_len <= 0) return {};
  return {texts + static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(text_len),
          static_cast<std::size_t>(text_len)};
}

// The resolved name of the file of tool n.
services::FixedText<kNameLen> tool_par_name(std::int32_t n) {
  services::FixedText<kNameLen> name;
  services::FixedText<4> suffix(kSuffix);
  services::toolfile(n, name.data(), name.size(), suffix.data(), suffix.size());
  return name;
}

// The resolved form of a name given by the caller; the name as it stands when
// it does not resolve to anything.
services::FixedText<kNameLen> given_name(const char* name, std::int32_t name_len) {
  services::FixedText<kNameLen> resolved;
  std::int32_t status = 0;
  services::resolve_file_name_f(name, name_len, resolved.data(), resolved.size(), status);
  if (services::is_blank(resolved.view())) resolved.set(services::field_view(name, name_len));
  return resolved;
}

// Opens the file and reads it; false (value 1 = 0, nothing else touched) when
// it cannot be opened.
bool read_file(const services::FixedText<kNameLen>& name, float* rdata, char* texts, std::int32_t text_len) {
  std::int32_t slot = -1;
  std::int32_t status = 0;
  const std::int32_t mode = 1;
  services::stream_open(slot, name.text, name.size(), mode, status);
  if (status != 0) {
    rdata[0] = 0.0f;
    return false;
  }
  liparli(slot, rdata, texts, text_len);
  services::stream_close(slot, status);
  return true;
}

// Writes the arrays to the file (replacing it); 0 when whole, 1 on any failure.
std::int32_t write_file(const services::FixedText<kNameLen>& name, float* rdata, const char* texts,
                        std::int32_t text_len) {
  litexte();
  std::int32_t slot = -1;
  std::int32_t status = 0;
  const std::int32_t mode = 2;
  services::stream_open(slot, name.text, name.size(), mode, status);
  if (status != 0) {
    rdata[0] = 0.0f;
    return 1;
  }
  std::int32_t result = ecparli(slot, rdata, texts, text_len);
  services::stream_close(slot, status);
  if (status != 0) result = 1;
  return result;
}

// Scale factor and gap of the run.
void units_and_gap(float& scale, float& gap) {
  unitech(scale);
  ligap(gap);
}

}  // namespace

// ---- Line forms ----

std::string param_label_text(std::string_view label_line) {
  const std::size_t dots = label_line.find(". .");
  if (dots != std::string_view::npos) return std::string(label_line.substr(0, dots + 1));
  return std::string(label_line);
}

std::string param_value_line(std::int32_t i, float value, std::string_view label) {
  std::string line;
  if (label.empty()) {
    if (services::format_text("(F14.5,A,I3)", {value, "   : ", i}, line) != services::IoStatus::Done) {
      line.clear();
    }
  } else if (services::format_text("(F14.5,A,I3,A,A)", {value, "   : ", i, " ", label}, line) !=
             services::IoStatus::Done) {
    line.clear();
  }
  if (line.size() > static_cast<std::size_t>(kParamLineLen)) line.resize(static_cast<std::size_t>(kParamLineLen));
  return std::string(services::trimmed(line));
}

std::string param_text_line(std::int32_t i, std::string_view text) {
  std::string_view t = services::trimmed(text);
  if (t.empty()) t = " ";
  std::string line;
  if (services::format_text("(I3,' :',A)", {i, t}, line) != services::IoStatus::Done) line.clear();
  if (line.size() > static_cast<std::size_t>(kParamLineLen)) line.resize(static_cast<std::size_t>(kParamLineLen));
  return std::string(services::trimmed(line));
}

std::string_view param_text_of_line(std::string_view line) {
  if (line.find(kBlankTextPattern) != std::string_view::npos) return {};
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line;
  return line.substr(colon + 1);
}

bool param_value_of_line(std::string_view line, float& value) {
  float v = 0.0f;
  const services::In targets[] = {services::In(v)};
  if (services::read_text_by_format(line.substr(0, 14), "(f14.0)", targets) != services::IoStatus::Done) {
    return false;
  }
  value = v;
  return true;
}

// ---- Fixed routines ----

void liparam(float* rdata, char* texts, std::int32_t text_len) {
  const std::int32_t tool = 0;
  lipar(tool, rdata, texts, text_len);
}

void lipar(const std::int32_t& n, float* rdata, char* texts, std::int32_t text_len) {
  if (read_file(tool_par_name(n), rdata, texts, text_len)) parinte(rdata);
}

std::int32_t ecparam(const float* rdata, const char* texts, std::int32_t text_len) {
  float values[kParamCount];
  char own[kParamCount][kParamTextLen];
  for (std::int32_t i = 1; i <= kParamCount; ++i) {
    values[i - 1] = rdata[i - 1];
    services::field_set(own[i - 1], kParamTextLen, text_view(texts, text_len, i));
  }
  const std::int32_t tool = 0;
  return ecpar(tool, values, &own[0][0], kParamTextLen);
}

std::int32_t ecpar(const std::int32_t& n, float* rdata, char* texts, std::int32_t text_len) {
  parfich(rdata);
  return ecparbr(n, rdata, texts, text_len);
}

void liparbr(const std::int32_t& n, float* rdata, char* texts, std::int32_t text_len) {
  (void)read_file(tool_par_name(n), rdata, texts, text_len);
}

std::int32_t ecparbr(const std::int32_t& n, float* rdata, const char* texts, std::int32_t text_len) {
  return write_file(tool_par_name(n), rdata, texts, text_len);
}

void parinte(float* rdata) {
  float scale = 1.0f;
  float gap = 0.0f;
  units_and_gap(scale, gap);
  rdata[9] = rdata[9] + gap;  // the gap itself is not scaled
  if (scale == 1.0f) return;
  const ParamLayout layout = param_layout();
  for (std::int32_t i = 1; i <= kParamCount; ++i) {
    if (param_kind(i, layout) == ParamKind::Length) rdata[i - 1] = rdata[i - 1] * scale;
  }
}

void parfich(float* rdata) {
  float scale = 1.0f;
  float gap = 0.0f;
  units_and_gap(scale, gap);
  rdata[9] = rdata[9] - gap * scale;
  if (scale == 1.0f) return;
  const ParamLayout layout = param_layout();
  for (std::int32_t i = 1; i <= kParamCount; ++i) {
    if (param_kind(i, layout) == ParamKind::Length) rdata[i - 1] = rdata[i - 1] / scale;
  }
}

void liparli(const std::int32_t& slot, float* rdata, char* texts, std::int32_t text_len) {
  parraz(rdata, texts, text_len);
  const ParamLayout layout = param_layout();
  const std::int32_t lines = param_line_count(layout);
  for (std::int32_t i = 1; i <= lines; ++i) {
    services::FixedText<kParamLineLen> field;
    std::int32_t status = 0;
    services::stream_read_line(slot, field.data(), field.size(), status);
    if (status == kStreamEnd) return;  // a short file: the rest stays 0 and blank
    if (status != 0) {
      rdata[0] = 0.0f;
      return;
    }
    if (param_kind(i, layout) == ParamKind::Text) {
      if (text_len > 0) services::field_set(text_at(texts, text_len, i), text_len, param_text_of_line(field.view()));
    } else if (!param_value_of_line(field.view(), rdata[i - 1])) {
      rdata[0] = 0.0f;
      return;
    }
  }
}

std::int32_t ecparli(const std::int32_t& slot, float* rdata, const char* texts, std::int32_t text_len) {
  litexte();
  rdata[43] = kParamLayoutMarker;
  const ParamLayout layout = param_layout();
  std::int32_t result = 0;
  for (std::int32_t i = 1; i <= kParamCount; ++i) {
    std::string line;
    if (param_kind(i, layout) == ParamKind::Text) {
      line = param_text_line(i, text_view(texts, text_len, i));
    } else {
      const std::int32_t label = param_label(i, layout);
      line = param_value_line(i, rdata[i - 1], label > 0 ? param_label_text(texte_label(label)) : std::string());
    }
    std::int32_t status = 0;
    services::stream_write_line(slot, line.data(), static_cast<std::int32_t>(line.size()), status);
    if (status != 0) result = 1;
  }
  return result;
}

void parraz(float* rdata, char* texts, std::int32_t text_len) {
  for (std::int32_t i = 1; i <= kParamCount; ++i) {
    rdata[i - 1] = 0.0f;
    if (text_len > 0) services::field_set(text_at(texts, text_len, i), text_len, {});
  }
}

void liparnom(const char* name, std::int32_t name_len, float* rdata, char* texts, std::int32_t text_len) {
  (void)read_file(given_name(name, name_len), rdata, texts, text_len);
}

std::int32_t ecparnom(const char* name, std::int32_t name_len, float* rdata, const char* texts,
                      std::int32_t text_len) {
  return write_file(given_name(name, name_len), rdata, texts, text_len);
}

std::int32_t param_tool(float v) {
  std::int32_t tool = 0;
  if (!checked_int(v, tool)) services::trace_stop("tool number out of range in parameter 2: " + services::free_real_text(v));
  return tool;
}

}  // namespace calclib
