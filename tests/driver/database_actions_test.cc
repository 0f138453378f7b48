// Expiring and converting databases as a user runs them: the program copied
// into a fresh directory, profiles with visitors counted by host, and the
// answers of get_hits and print_subitems compared with those of a database
// built directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "database/database_convert.h"
#include "driver/init.h"
#include "processing/read_log_fixture.h"
#include "report/connect_database.h"
#include "runtime/process_values.h"
#include "support/previous_layout.h"
#include "support/program_run.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

// Common lines counted with visitors by host, in two groups.
const std::string kDatabaseProfile = kCommonLogFields + VisitorDatabaseFields(3) +
                                     "cross_reference_groups\n"
                                     "  date/time page xref_group_end\n"
                                     "  hostname date/time \"server response\" xref_group_end\n"
                                     "xref_groups_end\n" +
                                     kVisitorIdFromHost +
                                     "count_hits true\n"
                                     "count_page_views true\n"
                                     "count_bandwidth true\n";

// Lines over the 28 days of March 2024; from 15 March on when lateOnly.
std::string Log(bool lateOnly) {
  std::string log;
  for (int i = 0; i < 300; i++) {
    int day = 1 + i % 28;
    if (lateOnly && day < 15) continue;
    char line[200];
    std::snprintf(line, sizeof line,
                  "10.0.%d.%d - - [%02d/Mar/2024:%02d:%02d:%02d +0000] \"GET /d%d/p%d.html "
                  "HTTP/1.0\" %s %d\n",
                  i % 3, i % 5, day, i % 24, i % 60, (i * 7) % 60, i % 3, i % 7,
                  i % 11 ? "200" : "404", i * 37 % 5000);
    log += line;
  }
  return log;
}

class DatabaseActions : public ::testing::Test {
 protected:
  // A profile NAME reading log NAME.log into the database directory NAME/.
  void Profile(const std::string& name, const std::string& log) {
    WriteTestFile(install_.Join(name + ".log"), log);
    WriteTestFile(install_.Join(name + ".cfg"),
                  kDatabaseProfile + "log_source_url \"" + install_.Join(name + ".log") +
                      "\"\ndatabase_directory \"" + Database(name) + "\"\n");
  }
  std::string Database(const std::string& name) { return install_.Join(name) + "/"; }

  RunResult Run(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> all = {"-rfcf", install_.Join(name + ".cfg")};
    all.insert(all.end(), args.begin(), args.end());
    return install_.Run(all);
  }

  // What get_hits and print_subitems answer, after the two banner lines.
  std::string Answers(const std::string& name, std::vector<std::string> args) {
    RunResult r = Run(name, args);
    EXPECT_EQ(0, r.status) << r.output;
    size_t start = r.output.find('\n', r.output.find('\n') + 1);
    return start == std::string::npos ? r.output : r.output.substr(start + 1);
  }
  std::string Totals(const std::string& name) {
    return Answers(name, {"-gh", "true"}) +
           Answers(name, {"-gh", "true", "-f", "matches:page:/d1/*"});
  }

  ProgramCopy install_{VENDRIX_BINARY};
};

TEST_F(DatabaseActions, ExpireLeavesTheTotalsOfTheLaterLines) {
  Profile("all", Log(false));
  Profile("late", Log(true));
  for (const char* name : {"all", "late"}) {
    RunResult build = Run(name, {"-cm", "create_database"});
    ASSERT_EQ(0, build.status) << build.output;
  }
  const std::string before = Totals("all");
  ASSERT_NE(before, Totals("late"));

  // Refused texts and an empty option change nothing.
  RunResult refused = Run("all", {"-cm", "ed", "-edd", "1/Mar/2024"});
  EXPECT_EQ(255, refused.status) << refused.output;
  EXPECT_NE(refused.output.find("The value \"1/Mar/2024\" of the option expire_database_data"),
            std::string::npos)
      << refused.output;
  RunResult nothing = Run("all", {"-cm", "expire_database"});
  EXPECT_EQ(0, nothing.status) << nothing.output;
  EXPECT_EQ(Totals("all"), before);

  RunResult expire = Run("all", {"-cm", "ed", "-edd", "15/Mar/2024 00:00:00"});
  ASSERT_EQ(0, expire.status) << expire.output;
  EXPECT_EQ(Totals("all"), Totals("late"));
}

TEST_F(DatabaseActions, ConvertAnswersAsTheDirectBuild) {
  Profile("direct", Log(false));
  Profile("converted", Log(false));
  RunResult build = Run("direct", {"-cm", "create_database"});
  ASSERT_EQ(0, build.status) << build.output;

  // A previous database is needed beside the one to make.
  RunResult missing = Run("converted", {"-cm", "c61d"});
  EXPECT_EQ(255, missing.status) << missing.output;
  EXPECT_NE(missing.output.find("converted-6.1/ does not exist"), std::string::npos)
      << missing.output;
  EXPECT_FALSE(fs::exists(Database("converted")));

  {
    // The previous database, written from the direct one.
    SetVedEduvevuzAzavDirectory(sstring(install_.Data()));
    TestContext context;
    ThreadStruct& ts = context.ts();
    Init_E(ts);
    ReadConfigFile_E(ts, sstring(install_.Join("direct.cfg")), kConfigIncludedProfile);
    if (!ts.errorFlag) CopyConfigToGlobals_E(ts);
    if (!ts.errorFlag) ConnectToDatabase_E(ts);
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
    std::string why;
    ASSERT_TRUE(WritePreviousLayoutDatabase(
        ts, PreviousLayoutDirectory(sstring(Database("converted"))).str(), PreviousLayoutOptions(),
        why))
        << why;
    SetVedEduvevuzAzavDirectory("");
  }
  RunResult convert = Run("converted", {"-cm", "convert_61_database"});
  ASSERT_EQ(0, convert.status) << convert.output;
  std::string last = ReadTestFile(Database("converted") + "lastoperation");
  EXPECT_NE(last.find("Converted database for "), std::string::npos) << last;
  EXPECT_EQ(Totals("converted"), Totals("direct"));
  for (const char* field : {"page", "date/time", "hostname"}) {
    EXPECT_EQ(Answers("converted", {"-ps", "true", field}),
              Answers("direct", {"-ps", "true", field}))
        << field;
  }
}

}  // namespace
