// The operation's parameters that the analysis stage rewrites for the path
// stage: what its first read of $TMP/outil.par gave, against the plain
// stage, which reads the file a second time. Parameter files that differ
// from the tool's, a missing one, inch units, a short one, one with a line
// that does not read and one with texts; every file the stage writes must be
// the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calclib/params.h"
#include "calclib/polygons.h"
#include "calclib/units.h"
#include "programs/finishers/pocketpath/pocketpath.h"
#include "services/channels.h"
#include "services/dirfuns.h"
#include "services/workers.h"
#include "tests/programs/finishers/pocketpath/pocket_files.h"
#include "tests/support/zone_env_test.h"
#include "tests/support/zone_fixture.h"

namespace {

using pockettest::XY;
using testsupport::read_file;
using testsupport::write_file;

// A parameter file of 140 lines: values, and the given texts on their lines.
std::string parameter_file(const std::map<int, float>& values, const std::map<int, std::string>& texts = {},
                           int lines = 140) {
  std::string s;
  char b[64];
  for (int i = 1; i <= lines; ++i) {
    if (const auto t = texts.find(i); t != texts.end()) {
      std::snprintf(b, sizeof b, "%3d :%s\r\n", i, t->second.c_str());
    } else {
      const auto v = values.find(i);
      std::snprintf(b, sizeof b, "%14.5f   : %3d\r\n", static_cast<double>(v == values.end() ? 0.0f : v->second), i);
    }
    s += b;
  }
  return s;
}

const std::map<int, float> kOperation = {{1, 1}, {2, 1}, {3, 2}, {7, 4}, {10, 0.5f}, {38, 0}, {42, 0}, {50, 3}};
const std::map<int, float> kTool = {{1, 1}, {2, 1}, {3, 3}, {7, 6}, {10, 1.5f}, {20, 9}, {38, 0.5f}, {42, 0}, {50, 3}};

class ParameterReread : public testsupport::ZoneEnvTest {
 protected:
  void TearDown() override {
    pocketpath::analysis::set_plain_path_for_tests(false);
    services::workers::set_threads_for_tests(0);
    ZoneEnvTest::TearDown();
  }

  void reset() {
    for (const auto& e : std::filesystem::directory_iterator(tmp(""))) std::filesystem::remove_all(e.path());
    services::channels::reset_for_tests();
    services::dirfuns::reset_for_tests();
    calclib::params::reset_for_tests();
    calclib::polygons::reset_for_tests();
    services::env::reset_for_tests();
    calclib::units::reset_for_tests();
    pocketpath::tables::reset_for_tests();
  }

  // The stage on a square pocket over the parameter files that `prepare`
  // leaves; every file of the exchange directory afterwards. A run on the
  // plain files first puts the stage's own parameter table in the same
  // state for both ways.
  std::map<std::string, std::string> run(bool plain, const std::function<void()>& prepare) {
    pocketpath::analysis::set_plain_path_for_tests(plain);
    services::workers::set_threads_for_tests(1);
    for (int pass = 0; pass < 2; ++pass) {
      reset();
      write_file(tmp("outil.par"), parameter_file(kOperation));
      write_file(zone_.zone("outil1.par"), parameter_file(kTool));
      zone_.touch(tmp("pocket.tmp"));
      write_file(tmp("iso2.dat"), pockettest::iso_text(5.0f));
      write_file(tmp("inter.tmp"), pockettest::inter_bytes({{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}}));
      if (pass == 1) prepare();
      std::int32_t count = 0;
      pocketpath::anapoc(count);
      if (pass == 0) continue;
      std::map<std::string, std::string> files;
      for (const auto& e : std::filesystem::directory_iterator(tmp(""))) {
        files[e.path().filename().string()] = read_file(e.path().string());
      }
      files["(count)"] = std::to_string(count);
      return files;
    }
    return {};
  }
};

TEST_F(ParameterReread, TheRewrittenParametersAreThoseASecondReadGives) {
  std::map<int, std::string> texts;
  for (int i : {61, 65, 69, 81, 90, 131, 140}) texts[i] = " text of " + std::to_string(i);
  std::map<int, std::string> tool_texts;
  for (int i : {61, 62, 85, 135}) tool_texts[i] = " tool text " + std::to_string(i);
  std::string bad_line = parameter_file(kOperation);
  bad_line.replace(bad_line.find("4.00000   :   7"), 15, "four      :   7");
  const struct {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"the operation's and the tool's differ", [] {}},
      {"no operation file", [&] { std::filesystem::remove(tmp("outil.par")); }},
      {"inch units", [&] {
         set("KVLUNITS", "inch");
         services::env::reset_for_tests();
         calclib::units::reset_for_tests();
       }},
      {"a short operation file", [&] { write_file(tmp("outil.par"), parameter_file(kOperation, {}, 30)); }},
      {"a line that does not read", [&] { write_file(tmp("outil.par"), bad_line); }},
      {"texts", [&] {
         write_file(tmp("outil.par"), parameter_file(kOperation, texts));
         write_file(zone_.zone("outil1.par"), parameter_file(kTool, tool_texts));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = run(true, c.prepare);
    set("KVLUNITS", "mm");
    const auto fast = run(false, c.prepare);
    set("KVLUNITS", "mm");
    ASSERT_GT(plain.count("pm1.1"), 0u);
    ASSERT_GT(plain.count("outil.par"), 0u);
    // The tool's values are not what the path stage gets.
    EXPECT_NE(plain.at("outil.par").find("3.00000   :  27"), std::string::npos) << plain.at("outil.par");
    ASSERT_EQ(fast.size(), plain.size());
    for (const auto& [name, bytes] : plain) {
      ASSERT_EQ(fast.count(name), 1u) << name;
      EXPECT_EQ(fast.at(name), bytes) << name;
    }
  }
}

}  // namespace
