// The parameter schema: for every parameter 1 to 140 its kind (plain value,
// length, text) and the line of the `texte` message file that labels it, and
// the changes of the older 100-line layout; plus the layout selection.
#include "calclib/params.h"

#include <array>

namespace calclib {

namespace {

struct SchemaEntry {
  ParamKind kind;
  std::int16_t label;  // 0 none, -1 text
};

// A run of parameters first..last of one kind whose labels run in step from
// `label` (a label of 0 or -1 is the same for the whole run).
struct SchemaRun {
  std::int16_t first;
  std::int16_t last;
  ParamKind kind;
  std::int16_t label;
};

constexpr ParamKind V = ParamKind::Value;
constexpr ParamKind L = ParamKind::Length;
constexpr ParamKind T = ParamKind::Text;

constexpr SchemaRun kRuns[] = {
    {1, 2, V, 197},     {3, 3, L, 70},      {4, 4, L, 199},     {5, 5, L, 87},
    {6, 6, L, 203},     {7, 7, L, 85},      {8, 8, V, 339},     {9, 9, L, 72},
    {10, 10, L, 84},    {11, 11, L, 153},   {12, 12, L, 126},   {13, 16, L, 63},
    {17, 17, L, 68},    {18, 18, L, 181},   {19, 19, L, 102},   {20, 20, L, 108},
    {21, 21, V, 82},    {22, 22, V, 136},   {23, 23, V, 96},    {24, 24, V, 98},
    {25, 25, V, 94},    {26, 26, V, 100},   {27, 27, V, 106},   {28, 29, V, 201},
    {30, 33, V, 204},   {34, 34, V, 200},   {35, 35, V, 228},   {36, 38, L, 229},
    {39, 39, V, 176},   {40, 40, V, 252},   {41, 41, L, 253},   {42, 42, V, 254},
    {43, 43, L, 255},   {44, 44, V, 258},   {45, 45, V, 266},   {46, 47, V, 307},
    {48, 49, L, 311},   {50, 50, V, 321},   {51, 51, V, 324},   {52, 55, V, 340},
    {56, 56, L, 344},   {57, 57, V, 345},   {58, 59, L, 346},   {60, 60, V, 358},
    {61, 69, T, -1},    {70, 70, V, 350},   {71, 72, L, 351},   {73, 74, V, 353},
    {75, 75, L, 355},   {76, 77, V, 356},   {78, 78, V, 359},   {79, 79, L, 360},
    {80, 80, V, 0},     {81, 90, T, -1},    {91, 95, L, 361},   {96, 101, V, 366},
    {102, 105, L, 372}, {106, 107, V, 376}, {108, 111, L, 378}, {112, 113, V, 382},
    {114, 130, V, 0},   {131, 140, T, -1},
};

using Schema = std::array<SchemaEntry, kParamCount + 1>;  // index 0 unused

Schema build_schema(bool old_layout) {
  Schema s{};
  for (SchemaEntry& e : s) e = {V, 0};
  for (const SchemaRun& r : kRuns) {
    for (std::int16_t i = r.first; i <= r.last; ++i) {
      const std::int16_t label = r.label > 0 ? static_cast<std::int16_t>(r.label + (i - r.first)) : r.label;
      s[static_cast<std::size_t>(i)] = {r.kind, label};
    }
  }
  if (old_layout) {
    // Parameters 79 and 91 to 95 were plain values, and 78, 79 and 91 to 100
    // had no label.
    s[79].kind = V;
    for (std::size_t i = 91; i <= 95; ++i) s[i].kind = V;
    s[78].label = 0;
    s[79].label = 0;
    for (std::size_t i = 91; i <= 100; ++i) s[i].label = 0;
  }
  return s;
}

const Schema& schema(ParamLayout layout) {
  static const Schema* current = new Schema(build_schema(false));
  static const Schema* old = new Schema(build_schema(true));
  return layout == ParamLayout::Lines100 ? *old : *current;
}

ParamLayout& layout_setting() {
  static ParamLayout* layout = new ParamLayout(ParamLayout::Lines140);
  return *layout;
}

}  // namespace

void set_param_layout(ParamLayout layout) { layout_setting() = layout; }

ParamLayout param_layout() { return layout_setting(); }

std::int32_t param_line_count(ParamLayout layout) {
  return layout == ParamLayout::Lines100 ? kParamCountOld : kParamCount;
}

ParamKind param_kind(std::int32_t i, ParamLayout layout) {
  if (i < 1 || i > kParamCount) return ParamKind::Value;
  return schema(layout)[static_cast<std::size_t>(i)].kind;
}

std::int32_t param_label(std::int32_t i, ParamLayout layout) {
  if (i < 1 || i > kParamCount) return 0;
  return schema(layout)[static_cast<std::size_t>(i)].label;
}

namespace params {
void reset_for_tests() { layout_setting() = ParamLayout::Lines140; }
}  // namespace params

}  // namespace calclib
