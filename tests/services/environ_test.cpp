// The environment: lookups, the loading order of the environ.cfg files, the
// exchange directory and zone numbering.
#include "services/environ.h"

#include "services/expand.h"
#include "services/messages.h"
#include "tests/support/env_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::EnvTest;

// A null result becomes a visible text, because building a std::string from a null pointer is
// undefined and an undefined variable must differ from an empty one.
std::string value(const char* name) {
  const char* v = services::env_lookup(name);
  return v != nullptr ? v : "<null>";
}

// The name is given without its ending: "TXT" is looked up in the process as TXTPATH.
std::string path(const char* name) {
  const char* v = services::path_lookup(name);
  return v != nullptr ? v : "<null>";
}

// $TMP expanded and normalised, as every file name sees it.
std::string tmp_dir() {
  std::string out;
  EXPECT_EQ(services::expand_normalise_text("$TMP", 384, out), services::Status::Ok);
  return out;
}

std::string sys(const std::string& native) { return services::normalise_separators(native); }

// ---- lookups and loading ----------------------------------------------------

TEST_F(EnvTest, ProcessVariableGoesBeforeGroupVar) {
  // The first argument is the body of group var, the second that of group path. The blanks after
  // onlyfile must not reach the value.
  write_home("A = fromfile\nB = onlyfile   \n", "");
  set("A", "fromprocess");
  EXPECT_EQ(value("A"), "fromprocess");
  EXPECT_EQ(value("B"), "onlyfile");
  EXPECT_EQ(value("C"), "<null>");
}

TEST_F(EnvTest, LoaderSetsWindowsAndPc) {
  EXPECT_EQ(value("WINDOWS"), "1");
  EXPECT_EQ(value("PC"), "1");
  char origin[256];
  services::var_origin(origin, sizeof origin, "PC", "1");
  EXPECT_STREQ(origin, "set by program");
}

TEST_F(EnvTest, LaterFileMayReplaceTheFixedVariables) {
  // The file in d1 is read after the program has set PC, so its 0 wins; WINDOWS, which it does not
  // name, keeps its 1.
  write("d1/environ.cfg", "[var]\nPC = 0\n");
  write_home("", "ENV = " + dir.file("d1") + "\n");
  EXPECT_EQ(value("PC"), "0");
  EXPECT_EQ(value("WINDOWS"), "1");
}

TEST_F(EnvTest, EnvDirectoriesLoadFromLastToFirst) {
  // Each file adds its name to L, so L tells the order of loading.
  write_home("L = home\nK = home\n", "ENV = " + dir.file("d1") + ";" + dir.file("d2") + "\n");
  // The '+' stands for the value loaded so far. L goes from "home" to "home;d2" and then
  // "home;d2;d1", while K is simply replaced, so the first directory in ENV has the last word.
  write("d2/environ.cfg", "[var]\nL = +;d2\nK = d2\n");
  write("d1/environ.cfg", "[var]\nL = +;d1\nK = d1\n");
  EXPECT_EQ(value("L"), "home;d2;d1");
  EXPECT_EQ(value("K"), "d1");
}

TEST_F(EnvTest, EnvIsExpandedAgainAfterTheFirstDirectory) {
  // d2 puts d0 in front of the list: d1 and then d0 follow.
  write_home("L = home\n", "ENV = " + dir.file("d1") + ";" + dir.file("d2") + "\n");
  // The new list mixes comma, blank and a closing slash as separators and spelling. After d2 the
  // walk goes on to d1 and d0 of the new list, and d2/ must still count as the directory already
  // loaded, or L would hold d2 twice.
  write("d2/environ.cfg", "[var]\nL = +;d2\n[path]\nENV = " + dir.file("d0") + "," + dir.file("d1") +
                              " " + dir.file("d2") + "/\n");
  write("d1/environ.cfg", "[var]\nL = +;d1\n");
  write("d0/environ.cfg", "[var]\nL = +;d0\n");
  EXPECT_EQ(value("L"), "home;d2;d1;d0");
}

TEST_F(EnvTest, EnvOfOnlyTheInstallationLoadsItOnce) {
  // A first file stores '+' as it stands; a second load would chain it.
  write_home("X = +;a\n", "");
  EXPECT_EQ(value("X"), "+;a");
}

TEST_F(EnvTest, HomeWrittenWithSlashesLoadsOnce) {
  // This names the installation directory in another spelling. If it were not recognised, the
  // second load would chain X to "+;a;a".
  write_home("X = +;a\n", "ENV = $KVLHOME/config/\n");
  EXPECT_EQ(value("X"), "+;a");
}

TEST_F(EnvTest, MissingEnvFileIsSkipped) {
  // Files named through ENV are optional, in contrast to the installation file, whose absence ends
  // the program.
  write_home("K = home\n", "ENV = " + dir.file("none1") + ";" + dir.file("none2") + "\n");
  EXPECT_EQ(value("K"), "home");
}

TEST_F(EnvTest, ConditionsInEnvFiles) {
  write_home("", "ENV = " + dir.file("d1") + "\n");
  write("d1/environ.cfg",
        "[var]\n/if (PC == 1)\nK = pc\n/else\nK = other\n/endif\n/if {NOSUCH}\nJ = set\n/endif\n");
  // The condition can use PC because the program sets it before this file is read. An undefined
  // name in braces counts as false, so J is never set.
  EXPECT_EQ(value("K"), "pc");
  EXPECT_EQ(value("J"), "<null>");
}

TEST_F(EnvTest, PathListFromTheProcessNeedsNoTable) {
  set("TXTPATH", "t1;t2");
  EXPECT_EQ(path("TXT"), "t1;t2");
  // The process variable answers the lookup by itself, so the files must not have been loaded at
  // this point.
  EXPECT_EQ(services::env::table_for_tests(), nullptr);
  char origin[256];
  services::path_origin(origin, sizeof origin, "TXT", "t1;t2");
  EXPECT_STREQ(origin, "from environment 'TXTPATH'");
}

TEST_F(EnvTest, PathListFromGroupPath) {
  write_home("", "CFG = c1 c2\n");
  EXPECT_EQ(path("CFG"), "c1 c2");
  EXPECT_EQ(path("NONE"), "<null>");
  EXPECT_EQ(services::path_lookup(nullptr), nullptr);
  char origin[256];
  services::path_origin(origin, sizeof origin, "CFG", "c1 c2");
  EXPECT_EQ(std::string(origin), "from '" + dir.file("home") + "\\config\\environ.cfg' line 3");
}

TEST_F(EnvTest, Origins) {
  write_home("A = a\n", "");
  set("P", "p");
  char origin[256];
  services::var_origin(origin, sizeof origin, "P", "p");
  EXPECT_STREQ(origin, "from environment");
  services::var_origin(origin, sizeof origin, "A", "a");
  EXPECT_EQ(std::string(origin), "from '" + dir.file("home") + "\\config\\environ.cfg' line 2");
  set("KVLTMPDIR", dir.file("x"));
  services::var_origin(origin, sizeof origin, "TMP", "x");
  EXPECT_STREQ(origin, "from environment variable KVLTMPDIR");
}

// Records the pair first and then decides: a result other than 0 ends the walk and becomes the
// result of env_for_each. STOP is therefore still in the list, but C after it is not.
std::int32_t collect(const char* key, const char* value, void* user) {
  auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  out->emplace_back(key, value);
  return std::string(key) == "STOP" ? 7 : 0;
}

TEST_F(EnvTest, ForEachWalksGroupVarInOrder) {
  write_home(" A =  1 \nB=2\nSTOP = x\nC = 3\n", "");
  std::vector<std::pair<std::string, std::string>> seen;
  EXPECT_EQ(services::env_for_each(collect, &seen), 7);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A", "1"}, {"B", "2"}, {"STOP", "x"}};
  EXPECT_EQ(seen, expected);
}

TEST_F(EnvTest, ForEachStopsAtAPositionalMessage) {
  // A line without '=' has no key to report. The walk ends there with 0, so the caller cannot tell
  // this from a complete walk, and B is not reached.
  write_home("A = 1\npositional\nB = 2\n", "");
  std::vector<std::pair<std::string, std::string>> seen;
  EXPECT_EQ(services::env_for_each(collect, &seen), 0);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(EnvTest, TableIsLoadedAgainAfterFree) {
  write_home("A = 1\n", "");
  EXPECT_EQ(value("A"), "1");
  write_home("A = 2\n", "");
  // The table stays in memory after the first lookup; a changed file is seen only once
  // env_table_free has dropped it.
  EXPECT_EQ(value("A"), "1");
  services::env_table_free();
  EXPECT_EQ(value("A"), "2");
}

TEST_F(EnvTest, LoadListLastDirectoryFirst) {
  write("a/s.cfg", "[g]\nK = a\n");
  write("b/s.cfg", "[g]\nK = b\nM = b\n");
  // b is loaded first and a last, so a replaces K while M survives from b. The closing backslash
  // on b must not spoil the file name. The caller owns the table and frees it.
  services::MessageTable* t =
      services::env_load_list(nullptr, (dir.file("a") + ";" + dir.file("b") + "\\").c_str(), "s.cfg");
  ASSERT_NE(t, nullptr);
  const std::int32_t g = services::message_group_find(t, "g");
  EXPECT_STREQ(services::message_value(t, g, "K"), "a");
  EXPECT_STREQ(services::message_value(t, g, "M"), "b");
  services::message_table_free(t);

  // With no file found the result is an empty table, not null, and it needs freeing as well.
  services::MessageTable* empty = services::env_load_list(nullptr, dir.file("none").c_str(), "s.cfg");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(services::message_group_find(empty, "g"), -1);
  services::message_table_free(empty);
}

TEST_F(EnvTest, SettingsAndTextTables) {
  write("s1/kinds.cfg", "[kinds]\nPART = part.bas\n");
  EXPECT_EQ(services::settings_load("kinds.cfg", dir.file("s1").c_str()), 0);
  EXPECT_STREQ(services::settings_value("kinds", "PART"), "part.bas");
  EXPECT_EQ(services::settings_value("nogroup", "PART"), nullptr);
  EXPECT_EQ(services::settings_load("", "whatever"), 0);
  services::settings_table_free();
  EXPECT_EQ(services::settings_value("kinds", "PART"), nullptr);

  write("t/texts.txt", "[msg]\nfirst line\nK = v\n");
  EXPECT_EQ(services::text_table_load("texts.txt", dir.file("t").c_str()), 0);
  // A line without a key is reached by its position in the group, counted from 0; a line with a
  // key is reached by name.
  EXPECT_STREQ(services::text_table_text("msg", 0), "first line");
  EXPECT_STREQ(services::text_table_value("msg", "K"), "v");
  EXPECT_EQ(services::text_table_load("missing.txt", dir.file("t").c_str()), -1);
  services::text_table_free();
  EXPECT_EQ(services::text_table_text("msg", 0), nullptr);
}

using EnvDeathTest = EnvTest;

// GoogleTest runs suites whose names end in DeathTest before the others, hence the alias for the
// same fixture.
TEST_F(EnvDeathTest, MissingKvlhomeIsFatal) {
  unset("KVLHOME");
  // The statement runs in a child process that inherits the changed environment, so its exit does
  // not end the test. The text is a regular expression matched against the child's stderr.
  EXPECT_EXIT((void)services::env_lookup("A"), ::testing::ExitedWithCode(255),
              "The environment variable 'KVLHOME' is not defined\n");
}

TEST_F(EnvDeathTest, MissingInstallationFileIsFatal) {
  std::filesystem::remove(dir.file("home/config/environ.cfg"));
  EXPECT_EXIT((void)services::env_lookup("A"), ::testing::ExitedWithCode(255),
              "Error loading '.*home\\\\config\\\\environ.cfg'\n");
}

TEST_F(EnvDeathTest, UndefinedEnvIsFatal) {
  // Written without an ENV line, so the first file loads but the list of further directories is
  // undefined.
  write("home/config/environ.cfg", "[var]\n[path]\n");
  EXPECT_EXIT((void)services::env_lookup("A"), ::testing::ExitedWithCode(255),
              "Error loading 'environ.cfg' files\n");
}

// ---- the exchange directory ----------------------------------------------------

class ExchangeDir : public EnvTest {
 protected:
  // The base must be called here, since overriding SetUp replaces it. The tmp directory is not
  // created, so the lookup has to do that.
  void SetUp() override {
    EnvTest::SetUp();
    std::filesystem::create_directories(dir.file("zone"));
    std::filesystem::create_directories(dir.file("conf"));
    set("KVLZONE", dir.file("zone"));
    set("KVLTMP", dir.file("tmp"));
    set("KVLCONF", dir.file("conf"));
  }
};

TEST_F(ExchangeDir, KvltmpdirIsTakenUnchanged) {
  set("KVLTMPDIR", dir.file("given/not/there"));
  // A given KVLTMPDIR settles the matter: no directory is made and no zone number is taken.
  EXPECT_EQ(value("TMP"), dir.file("given/not/there"));
  EXPECT_FALSE(exists("given"));
  EXPECT_FALSE(exists("zone/workzone.num"));
}

TEST_F(ExchangeDir, ProcessTmpIsNeverTheExchangeDirectory) {
  set("TMP", "/somewhere/else");
  write("zone/workzone.num", "00000007\r\n");
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp/00000007")));
}

TEST_F(ExchangeDir, NewZoneTakesTheNextNumber) {
  // The zone has no number file yet, so the counter is raised from 2a to 2b. The new number goes
  // to the counter file and to the zone file, and names the directory.
  write("conf/workzone.num", "0000002a\r\n");
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp")) + "\\0000002b");
  EXPECT_EQ(read("conf/workzone.num"), "0000002b\r\n");
  EXPECT_EQ(read("zone/workzone.num"), "0000002b\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("tmp/0000002b")));
  // Worked out once: the counter is not read again.
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp")) + "\\0000002b");
  EXPECT_EQ(read("conf/workzone.num"), "0000002b\r\n");
}

TEST_F(ExchangeDir, CounterThatIsNotHexCountsAsZero) {
  write("conf/workzone.num", "zzz\n");
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp")) + "\\00000001");
  EXPECT_EQ(read("zone/workzone.num"), "00000001\r\n");
}

TEST_F(ExchangeDir, CounterWrapsAfterTheLastNumber) {
  // The counter has 32 bits: ffffffff plus 1 gives 0, still written with eight digits.
  write("conf/workzone.num", "ffffffff\n");
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp")) + "\\00000000");
}

TEST_F(ExchangeDir, ZoneNumberLosesTrailingBlanksAndLineEnd) {
  write("zone/workzone.num", "0000002b   \r\nsecond line\n");
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp")) + "\\0000002b");
}

TEST_F(ExchangeDir, CounterUnderKvlhomeWithoutKvlconf) {
  unset("KVLCONF");
  // Without KVLCONF the counter is looked for here. The numbers are hexadecimal, so 10 is followed
  // by 11 and means 17.
  write("home/client/kvlconf/workzone.num", "00000010\n");
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp")) + "\\00000011");
  EXPECT_EQ(read("home/client/kvlconf/workzone.num"), "00000011\r\n");
}

TEST_F(ExchangeDir, RemovedDirectoryIsCreatedAgain) {
  write("zone/workzone.num", "00000003\n");
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp/00000003")));
  std::filesystem::remove_all(dir.file("tmp"));
  // The number is kept, but the directory is checked again on a later use; otherwise files would
  // be written to a place that is gone.
  EXPECT_EQ(tmp_dir(), sys(dir.file("tmp/00000003")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("tmp/00000003")));
}

TEST_F(ExchangeDir, UndefinedKvltmpLeavesTmpUndefined) {
  unset("KVLTMP");
  write("zone/workzone.num", "00000003\n");
  std::string out;
  // The missing parent shows up as an undefined TMP, with a placeholder in the text. That
  // placeholder must not become a real directory, which the last check confirms.
  EXPECT_EQ(services::expand_normalise_text("$TMP/x", 384, out), services::Status::Undefined);
  EXPECT_EQ(out, "Undefined_TMP\\x");
  EXPECT_FALSE(std::filesystem::exists("Undefined_KVLTMP"));
}

using ExchangeDirDeathTest = ExchangeDir;

TEST_F(ExchangeDirDeathTest, UndefinedKvlzoneIsFatal) {
  unset("KVLZONE");
  EXPECT_EXIT((void)services::env_lookup("TMP"), ::testing::ExitedWithCode(255),
              "KVLZONE is not defined\n");
}

TEST_F(ExchangeDirDeathTest, MissingCounterIsFatal) {
  // The fixture creates the conf directory but no counter file, and a new zone cannot start a
  // counter by itself.
  EXPECT_EXIT((void)services::env_lookup("TMP"), ::testing::ExitedWithCode(255),
              "Error reading '.*conf\\\\workzone.num' file\n");
}

TEST_F(ExchangeDirDeathTest, EmptyZoneNumberFileIsFatal) {
  // An existing but empty file is an error; it does not count as a new zone, which would draw
  // another number.
  write("zone/workzone.num", "");
  EXPECT_EXIT((void)services::env_lookup("TMP"), ::testing::ExitedWithCode(255),
              "Error reading file '.*zone\\\\workzone.num'\n");
}

TEST_F(ExchangeDirDeathTest, ZoneNumberThatLeavesKvltmpIsFatal) {
  // The number becomes a directory name below KVLTMP, so separators, ".." and '$' are refused, as
  // they could lead elsewhere. The last entry gives a file with just a line end. Each round dies
  // in its own child, so the parent keeps no state between rounds.
  for (const char* number : {"..\\..\\x", "a/b", "..", "$KVLHOME", ""}) {
    SCOPED_TRACE(number);
    write("zone/workzone.num", std::string(number) + "\n");
    EXPECT_EXIT((void)services::env_lookup("TMP"), ::testing::ExitedWithCode(255),
                "Error reading file '.*workzone.num'\n");
  }
}

TEST_F(ExchangeDirDeathTest, DirectoryThatCannotBeMadeIsFatal) {
  // A plain file takes the place of the parent, so no directory can be created below it.
  write("tmp", "a file where the parent directory should be");
  write("zone/workzone.num", "00000003\n");
  EXPECT_EXIT((void)services::env_lookup("TMP"), ::testing::ExitedWithCode(255),
              "Could not create temporary directory '.*00000003'");
}

}  // namespace

namespace {

TEST_F(ExchangeDir, ConcurrentZonesGetDistinctNumbers) {
  write("conf/workzone.num", "00000100\r\n");
  constexpr int kZones = 24;
  // Serves as a starting gate: read() returns only when no write end is open any more. Each child
  // must therefore close its inherited copy, and the parent closes its own once all are forked.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kZones; ++i) {
    const std::string zone = dir.file("z" + std::to_string(i));
    std::filesystem::create_directories(zone);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char c;
      (void)::read(start[0], &c, 1);   // every child starts when the pipe closes
      services::os::set_env("KVLZONE", zone);
      // Drops what the child inherited from the parent's memory, so that the lookup works with the
      // child's own KVLZONE.
      services::env::reset_for_tests();
      // The child leaves through _exit, so it neither returns into the test runner nor flushes
      // stdio buffers copied from the parent.
      const char* tmp = services::env_lookup("TMP");
      ::_exit(tmp != nullptr ? 0 : 3);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  // The files are read only after all children have ended; a null TMP shows as exit code 3 and a
  // fatal error as another code.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> numbers;
  for (int i = 0; i < kZones; ++i) numbers.insert(read("z" + std::to_string(i) + "/workzone.num"));
  // Two zones with the same number would leave fewer than 24 distinct texts.
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kZones));
  // The 24 zones are 18 in hexadecimal: 100 + 18 = 118. A lost update would leave a smaller
  // number.
  EXPECT_EQ(read("conf/workzone.num"), "00000118\r\n");
}


}  // namespace
