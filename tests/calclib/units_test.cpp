// Unit system, scale factor and gap, decided from KVLUNITS and the zone file.
#include "calclib/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "records/zone.h"
#include "services/field.h"
#include "tests/support/env_fixture.h"


namespace {

using calclib::kInchFactor;

// Gives a test an empty zone directory, KVLUNITS undefined and no unit decision carried over. The
// helpers put and get zone records directly, so a test can set what the calclib calls read and
// check what they write without relying on those same calls.
class UnitsTest : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    std::filesystem::create_directories(dir.file("zone"));
    set("KVLZONE", dir.file("zone"));
    unset("KVLUNITS");
    // The decision taken at the first call is kept for the rest of the process, so without this
    // reset a test would run on the units of the one before it.
    calclib::units::reset_for_tests();
  }
  void TearDown() override {
    calclib::units::reset_for_tests();
    EnvTest::TearDown();
  }

  // A fatal assertion inside a helper leaves only the helper; the calling test goes on to its own
  // checks.
  void put_ec(float value) {
    std::int32_t record = 0;
    records::zone_put_ec(record, value);
    ASSERT_GT(record, 0);
  }
  void put_gap_text(const std::string& text) {
    services::FixedText<60> field(text);
    std::int32_t record = 0;
    records::zone_put(record, 31, field.data(), field.size());
    ASSERT_GT(record, 0);
  }
  std::string gap_record() {
    services::FixedText<60> field;
    std::int32_t record = 0;
    records::zone_get_f(record, 31, field.data(), field.size());
    return record > 0 ? std::string(field.view()) : std::string("<none>");
  }
};

TEST_F(UnitsTest, UnitCodeFromKvlunits) {
  struct Case {
    const char* what;
    const char* value;  // null: undefined
    std::int32_t code;
  };
  // Only lower-case "inch", with or without trailing blanks, gives code 2. Any other value here,
  // and an undefined variable, falls back to code 1.
  const Case cases[] = {
      {"inch", "inch", 2},           {"inch with trailing blanks", "inch   ", 2},
      {"capitals", "INCH", 1},       {"leading blank", " inch", 1},
      {"longer word", "inches", 1},  {"empty", "", 1},
      {"undefined", nullptr, 1},     {"millimetres", "mm", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calclib::units::reset_for_tests();
    if (c.value != nullptr) {
      set("KVLUNITS", c.value);
    } else {
      unset("KVLUNITS");
    }
    std::int32_t code = 0;
    float scale = 0.0f;
    calclib::typunit(code, scale);
    EXPECT_EQ(code, c.code);
    // The zone holds no record in this test, so the scale stays 1 whatever the unit code.
    EXPECT_EQ(scale, 1.0f);
    std::int32_t only = 0;
    calclib::unitype(only);
    EXPECT_EQ(only, c.code);
  }
}

TEST_F(UnitsTest, ScaleCoreCoversEveryRejectedValue) {
  EXPECT_EQ(calclib::scale_of_zone_value(-23, 5.0f), 1.0f);
  EXPECT_EQ(calclib::scale_of_zone_value(1, 5.0f), 5.0f);
  // Negative zero compares equal to zero and a NaN fails every ordered comparison, so both must
  // end at the fallback of 1, just as minus infinity does.
  EXPECT_EQ(calclib::scale_of_zone_value(1, -0.0f), 1.0f);
  EXPECT_EQ(calclib::scale_of_zone_value(1, -std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(calclib::scale_of_zone_value(1, std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST_F(UnitsTest, FactorAndCodeOfAnyCode) {
  for (const std::int32_t code : {-1, 0, 1, 3, 1000}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(calclib::facunit(code), 1.0f);
    EXPECT_EQ(calclib::codunit(code), 1);
  }
  // 0.03937008 is 1 / 25.4, the step from millimetres to inches.
  EXPECT_EQ(calclib::facunit(2), 0.03937008f);
  EXPECT_EQ(calclib::codunit(2), 2);
}

TEST_F(UnitsTest, GapTextColumns) {
  // The 60 characters are 10 for the number with three decimals, 17 blanks, the word and 30
  // blanks.
  const std::string want = "     1.250" + std::string(17, ' ') + "gap" + std::string(30, ' ');
  EXPECT_EQ(calclib::gap_text(1.25f), want);
  EXPECT_EQ(calclib::gap_text(-0.5f), "    -0.500" + std::string(17, ' ') + "gap" + std::string(30, ' '));
  // Too wide for its 10 columns: asterisks, never an overrun of the field.
  EXPECT_EQ(calclib::gap_text(1.0e9f).substr(0, 10), std::string(10, '*'));
  EXPECT_EQ(calclib::gap_text(1.0e9f).size(), 60u);
}

TEST_F(UnitsTest, NoZoneRecordsGiveScaleOneAndNoGap) {
  std::int32_t code = 0;
  float scale = 0.0f;
  calclib::typunit(code, scale);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(scale, 1.0f);
  float factor = 0.0f;
  calclib::unitaff(factor);
  EXPECT_EQ(factor, 1.0f);
  // Starts at a value ligap must overwrite, so an untouched argument can't pass for "no gap".
  float gap = -1.0f;
  calclib::ligap(gap);
  EXPECT_EQ(gap, 0.0f);
}

TEST_F(UnitsTest, LaterEnvironmentChangesHaveNoEffect) {
  set("KVLUNITS", "inch");
  std::int32_t code = 0;
  calclib::unitype(code);
  EXPECT_EQ(code, 2);
  set("KVLUNITS", "mm");
  // Resets the environment service as well, to show that the units hold a decision of their own.
  services::env::reset_for_tests();
  calclib::unitype(code);
  EXPECT_EQ(code, 2);
  float factor = 0.0f;
  calclib::unitaff(factor);
  EXPECT_EQ(factor, kInchFactor);
}

// ---- with zone records ----

TEST_F(UnitsTest, ScaleFactorFromZoneKeyEc) {
  struct Case {
    const char* what;
    bool present;
    float ec;
    float scale;
  };
  const Case cases[] = {
      {"absent", false, 0.0f, 1.0f},
      {"2.0", true, 2.0f, 2.0f},
      {"0.5", true, 0.5f, 0.5f},
      {"negative", true, -3.0f, 1.0f},
      {"zero", true, 0.0f, 1.0f},
      {"not a number", true, std::numeric_limits<float>::quiet_NaN(), 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calclib::units::reset_for_tests();
    // Empties the zone so that a case can read only the record it wrote itself.
    std::filesystem::remove_all(dir.file("zone"));
    std::filesystem::create_directories(dir.file("zone"));
    if (c.present) put_ec(c.ec);
    float scale = 0.0f;
    calclib::unitech(scale);
    EXPECT_EQ(scale, c.scale);
  }
}

TEST_F(UnitsTest, DisplayFactor) {
  struct Case {
    const char* what;
    const char* units;
    float ec;
    float factor;
  };
  // The factor is the unit factor divided by the scale: 0.03937008 / 2 = 0.01968504 for inches, 1
  // / 2 = 0.5 for millimetres.
  const Case cases[] = {
      {"inch, scale 1", "inch", 1.0f, kInchFactor},
      {"inch, scale 2", "inch", 2.0f, 0.01968504f},
      {"mm, scale 2", "mm", 2.0f, 0.5f},
      {"mm, scale 1", "mm", 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calclib::units::reset_for_tests();
    std::filesystem::remove_all(dir.file("zone"));
    std::filesystem::create_directories(dir.file("zone"));
    set("KVLUNITS", c.units);
    put_ec(c.ec);
    float factor = 0.0f;
    calclib::unitaff(factor);
    EXPECT_FLOAT_EQ(factor, c.factor);
  }
}

TEST_F(UnitsTest, DecidedOncePerRun) {
  set("KVLUNITS", "inch");
  put_ec(2.0f);
  float factor = 0.0f;
  calclib::unitaff(factor);  // the first call decides
  set("KVLUNITS", "mm");
  // Were the zone and the environment read again, millimetres with scale 4 would give a factor of
  // 0.25 instead of the inch value at scale 2.
  put_ec(4.0f);
  std::int32_t code = 0;
  float scale = 0.0f;
  calclib::typunit(code, scale);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(scale, 2.0f);
  calclib::unitaff(factor);
  EXPECT_FLOAT_EQ(factor, 0.01968504f);
}

TEST_F(UnitsTest, GapFromZoneKey31) {
  float gap = -1.0f;
  calclib::ligap(gap);
  EXPECT_EQ(gap, 0.0f);  // no record

  // Unlike the units, the gap is read afresh at each call: the same test sees 0 first and 12.5
  // once the record exists. Text after the leading number is ignored.
  put_gap_text("12.500   anything after it");
  calclib::ligap(gap);
  EXPECT_EQ(gap, 12.5f);
}

TEST_F(UnitsTest, GapWriteReplacesTheRecord) {
  calclib::ecgap(1.25f);
  EXPECT_EQ(gap_record(), calclib::gap_text(1.25f));
  calclib::ecgap(-2.0f);
  EXPECT_EQ(gap_record(), calclib::gap_text(-2.0f));
  float gap = 0.0f;
  calclib::ligap(gap);
  EXPECT_EQ(gap, -2.0f);
  // Only one record of the key: after the first, nothing follows.
  std::int32_t record = 0;
  services::FixedText<60> field;
  records::zone_get_f(record, 31, field.data(), field.size());
  ASSERT_GT(record, 0);
  // The record number from the first read goes back in, so the search resumes behind that record;
  // a negative number reports that no further one was found.
  records::zone_get_f(record, 31, field.data(), field.size());
  EXPECT_LT(record, 0);
}

TEST_F(UnitsTest, GapTextWithoutANumberIsARunTimeFailure) {
  // A record that exists but doesn't start with a number is fatal, whereas a missing record simply
  // means a gap of 0.
  for (const char* text : {"gap   12.5", ""}) {
    SCOPED_TRACE(text);
    std::filesystem::remove_all(dir.file("zone"));
    std::filesystem::create_directories(dir.file("zone"));
    put_gap_text(text);
    // The block runs in a child process, so its exit with status 1 doesn't end the test program;
    // the pattern is matched against the child's error output.
    EXPECT_EXIT(
        {
          float gap = 0.0f;
          calclib::ligap(gap);
        },
        ::testing::ExitedWithCode(1), ::testing::ContainsRegex("^run-time error "));
  }
}

}  // namespace
