// The error trace as the host sees it: a traced program run as a process in
// a temporary exchange directory.
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::RunOptions;
using testsupport::RunResult;

class TraceProcess : public ::testing::Test {
 protected:
  // The program sees exactly these two variables, because run_program passes on nothing from the
  // test's own environment. An empty action adds no argument, which the probe takes as a normal
  // end.
  RunResult run(const std::string& action = {}) {
    RunOptions o;
    if (!action.empty()) o.args.push_back(action);
    o.env = {{"KVLTMPDIR", tmp.path() + "/"}, {"PATH", "/usr/bin:/bin"}};
    return testsupport::run_program(KVL_TRACE_PROBE, o);
  }
  std::string at(const std::string& name) const { return tmp.file(name); }
  testsupport::TempDir tmp;
};

TEST_F(TraceProcess, NormalEndRemovesTheTraceFileAndTheJournal) {
  testsupport::write_file(at("journal"), "old journal\r\n");
  const RunResult r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(file_exists(at("erreur.tmp")));
  EXPECT_FALSE(file_exists(at("journal")));
  EXPECT_EQ(r.err, "");
}

TEST_F(TraceProcess, MessagesAreAppendedToTheErrorReport) {
  ASSERT_EQ(run("msg").status, 0);
  ASSERT_EQ(run("msg").status, 0);
  // A run that is refused also exits with 0, so the two statuses above do not show that both runs
  // did their work. Two hits in the report do: the first run must have removed its trace for the
  // second to start.
  const std::string report = read_file(at("kvlerror.prg"));
  std::size_t count = 0;
  for (std::size_t p = report.find("probe message"); p != std::string::npos;
       p = report.find("probe message", p + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(file_exists(at("erreur.tmp")));
}

TEST_F(TraceProcess, StopLeavesTheTraceAndTheNextRunRefusesToStart) {
  const RunResult first = run("stop");
  // A deliberate stop has the same status as a normal end; only the output and the trace left
  // behind tell them apart.
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.out.find("probe stops"), std::string::npos);
  EXPECT_NE(first.out.find("Stop - Program terminated."), std::string::npos);
  // This trace is also the input of the second run below, so nothing may clean the directory in
  // between.
  ASSERT_TRUE(file_exists(at("erreur.tmp")));
  EXPECT_NE(read_file(at("erreur.tmp")).find("@(#)probe"), std::string::npos);

  const RunResult second = run();
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.out.find("A previous error has been detected. Previous program was:"), std::string::npos);
  EXPECT_NE(second.out.find("@(#)probe"), std::string::npos);
  EXPECT_TRUE(file_exists(at("erreur.tmp")));   // still there for the host
}

TEST_F(TraceProcess, RunTimeFailureEndsWithOneAndLeavesTheTrace) {
  const RunResult r = run("crash");
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(r.err.rfind("run-time error ", 0), 0u) << r.err;
  EXPECT_TRUE(file_exists(at("erreur.tmp")));
}

TEST_F(TraceProcess, MissingExchangeDirectoryEndsWithOne) {
  RunOptions o;
  // The missing directories are never created, so the trace file has nowhere to go.
  o.env = {{"KVLTMPDIR", tmp.path() + "/no/such/dir/"}};
  const RunResult r = testsupport::run_program(KVL_TRACE_PROBE, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Cannot open erreur.tmp"), std::string::npos) << r.out;
}

}  // namespace
