// Record-file names with references: kfbopend and kfbdel expand and resolve
// them, and open or delete nothing when the expansion fails.
#include "records/recfile.h"

#include "records/recvalues.h"
#include "tests/support/env_fixture.h"
#include "tests/support/record_builder.h"

#include <gtest/gtest.h>

namespace {

using testsupport::RecordFileBuilder;

// Sets environment variables, puts them into record-file names as $NAME, $(NAME) or ?NAME, and
// checks which file kfbopend and kfbdel then touch. Expected files come from RecordFileBuilder,
// and the outcome is read from the status, the unit state and the bytes on disk. Record units
// outlive a single test, so they are reset before it and again after it, ahead of the base
// fixture's teardown.
class RecfileNames : public testsupport::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    records::recfile::reset_for_tests();
  }
  void TearDown() override {
    records::recfile::reset_for_tests();
    EnvTest::TearDown();
  }
  std::int32_t open(std::int32_t& unit, const std::string& name, std::int32_t mode, std::string_view desc = "1R") {
    // 99 is no status these calls are expected to give, so a 0 afterwards shows that kfbopend
    // stored it.
    st = 99;
    records::kfbopend(unit, name.data(), static_cast<std::int32_t>(name.size()), mode, desc.data(),
                      static_cast<std::int32_t>(desc.size()), st);
    return st;
  }
  std::int32_t del(const std::string& name) {
    std::int32_t status = 99;
    records::kfbdel(name.data(), static_cast<std::int32_t>(name.size()), status);
    return status;
  }
  std::int32_t st = 0;
};

TEST_F(RecfileNames, ReferencesAreExpanded) {
  set("KVLRECDIR", dir.file("data") + "//");
  write("data/keep", "");
  std::int32_t unit = 0;
  // The value ends in two slashes and the name adds "/./", so the unit must hold the normalised
  // data/k.rec.
  ASSERT_EQ(open(unit, "$KVLRECDIR/./k.rec", 2), 0);
  EXPECT_EQ(records::record_unit_state(unit)->name, dir.sys("data/k.rec"));
  EXPECT_EQ(records::record_file_close(unit), services::Status::Ok);
  EXPECT_EQ(read("data/k.rec"), RecordFileBuilder::direct("001R ", 4).bytes());
  EXPECT_EQ(del("$(KVLRECDIR)k.rec"), 0);
  EXPECT_FALSE(exists("data/k.rec"));
  EXPECT_EQ(del("$(KVLRECDIR)k.rec"), -21);
}

TEST_F(RecfileNames, PathListIsResolvedToTheFileFound) {
  set("ENVPATH", dir.file("a") + "," + dir.file("b"));
  // Directory a exists without k.rec, so the search has to go on to b, the second entry of
  // ENVPATH.
  write("a/other", "");
  write("b/k.rec", RecordFileBuilder::direct("001R ", 4).f32(2.5f).end_record().bytes());
  std::int32_t unit = 0;
  ASSERT_EQ(open(unit, "?ENV/k.rec", 1), 0);
  EXPECT_EQ(records::record_unit_state(unit)->name, dir.sys("b/k.rec"));
  records::record_read_numbered(unit, 1, st);
  float r = 0;
  records::record_get_real(r);
  EXPECT_EQ(r, 2.5f);
  EXPECT_EQ(records::record_file_close(unit), services::Status::Ok);
  EXPECT_EQ(del("?ENV/k.rec"), 0);
  EXPECT_FALSE(exists("b/k.rec"));
}

// An undefined variable leaves a replacement text that can name a real file:
// here KVLNULL makes "$NOSUCHVAR/victim.rec" read as the data directory's
// victim.rec, which must be neither deleted, opened nor replaced.
TEST_F(RecfileNames, FailedExpansionOpensAndDeletesNothing) {
  set("KVLNULL", dir.file("data"));
  const std::string victim = RecordFileBuilder::direct("001R ", 4).f32(1).end_record().bytes();
  write("data/victim.rec", victim);
  const std::string name = "$NOSUCHVAR/victim.rec";
  EXPECT_EQ(del(name), -43);
  for (std::int32_t mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    // The failure comes before a unit is taken: unit is still 0 and no unit is current.
    std::int32_t unit = 0;
    EXPECT_EQ(open(unit, name, mode), -43);
    EXPECT_EQ(unit, 0);
    EXPECT_EQ(records::record_current_unit(), nullptr);
  }
  EXPECT_EQ(read("data/victim.rec"), victim);
  std::int32_t unit = 0;
  // A missing closing parenthesis is a syntax error, -31, unlike the -43 of an undefined variable
  // or list.
  EXPECT_EQ(open(unit, "$(KVLNULL/victim.rec", 1), -31);
  EXPECT_EQ(del("$(KVLNULL/victim.rec"), -31);
  EXPECT_EQ(del("?NOLIST/victim.rec"), -43);
  EXPECT_EQ(read("data/victim.rec"), victim);
}

}  // namespace
