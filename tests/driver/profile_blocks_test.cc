// Profiles whose structured blocks are read and written by the subsystems
// that own them, as wired at start-up.
#include <string>

#include <gtest/gtest.h>

#include "runtime/config_struct.h"
#include "config/default_config.h"
#include "config/read_config_file.h"
#include "config/write_config_file.h"
#include "driver/init.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "logsource/log_source_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"

namespace {

// The log_source_url value is a single quoted string with two real line breaks in it, so it names
// three sources: a path with the recurse option, a command in backquotes, and stdin.
constexpr const char* kProfile =
    "log_field_info\n"
    "  standard\n"
    "  \"date_time\" \"date/time\" 1 0 \"\" false false false collapsed\n"
    "  \"page\" \"page\" 2 0 \"/?\" true true false expanded\n"
    "  \"hostname\" \"host\" 3 0 \".\" false true false collapsed\n"
    "  field_end\n"
    "database_field_info\n"
    "  standard\n"
    "  \"date_time\" 0 0 false collapsed\n"
    "  \"page\" 0 0 false expanded\n"
    "  \"hostname\" 2 1 true collapsed\n"
    "  field_end\n"
    "cross_reference_groups\n"
    "  date_time page xref_group_end\n"
    "  hostname page xref_group_end\n"
    "xref_groups_end\n"
    "log_source_url \"/logs/access.log,recurse\n"
    "`zcat /logs/old.gz`\n"
    "stdin\"\n";

// A process state started as a run starts it: options, built-in defaults and
// DefaultConfig of the data directory.
class StartedProfile {
 public:
  // The data directory is set before Init_E runs, because the start-up state is built against it.
  // A gtest ASSERT cannot be used in a constructor, so a failed start is recorded by EXPECT and
  // construction still completes.
  explicit StartedProfile(const std::string& dataDirectory) {
    UseTestDataDirectory(context_.ts(), dataDirectory);
    Init_E(context_.ts());
    EXPECT_FALSE(context_.ts().errorFlag) << context_.TakeError();
  }
  // SetDefaultConfigFilename takes no ThreadStruct, so what it sets is not tied to context_.
  // Resetting it here keeps one profile's start-up from carrying over into the next one in the
  // same process.
  ~StartedProfile() { SetDefaultConfigFilename(""); }

  ThreadStruct& ts() { return context_.ts(); }
  ConfigStruct& config() { return context_.config(); }
  DatabaseInfo& info() { return *context_.globals().databaseInfo; }
  std::string TakeError() { return context_.TakeError(); }

 private:
  TestContext context_;
};

// Reads kProfile, writes it as first.cfg, then reads that into a fresh state and writes
// second.cfg. The two written files are compared with each other and not with kProfile, since the
// writer uses its own layout.
TEST(ProfileBlocks, OwnersReadTheBlocksAndTheSecondWriteIsIdentical) {
  ScopedTempDir dir;
  WriteTestFile(dir.Join("in.cfg"), kProfile);
  std::string first;
  {
    // This profile lives only in the inner block, so its state is gone before the second one
    // starts. The text in first is declared outside and outlives it.
    StartedProfile profile(dir.Join("VedEduvevuzAzav/"));
    ReadConfigFile_E(profile.ts(), dir.Join("in.cfg"), kConfigIncludedProfile);
    ASSERT_FALSE(profile.ts().errorFlag) << profile.TakeError();

    // Each block reached its owner.
    const ConfigStruct& config = profile.config();
    // The size checks are ASSERTs because the lines after them index into the vectors. For log
    // fields it is only a lower bound, while database fields and log sources must number exactly
    // three.
    ASSERT_GE(config.logFields.size(), 3u);
    EXPECT_EQ("date_time", config.logFields[0]->name);
    EXPECT_EQ("page", config.logFields[1]->name);
    EXPECT_TRUE(config.logFields[1]->expanded);
    EXPECT_EQ("hostname", config.logFields[2]->name);
    ASSERT_EQ(3u, profile.info().databaseFields.size());
    EXPECT_EQ("hostname", profile.info().databaseFields[2]->name);
    EXPECT_FALSE(profile.info().xrefGroups.empty());
    ASSERT_EQ(3u, config.logSources.size());
    EXPECT_TRUE(config.logSources[0]->recurse);
    EXPECT_EQ("command", config.logSources[1]->type);
    EXPECT_EQ("stdin", config.logSources[2]->type);
    // A block still held in keptConfigBlocks was stored as text and not parsed, and it could
    // survive a rewrite unchanged. The round trip alone would not reveal that, so the count must
    // be zero for all four.
    for (const char* shortcut : {"lfi", "dfi", "crg", "lsu"}) {
      EXPECT_EQ(0u, config.keptConfigBlocks.count(shortcut)) << shortcut;
    }

    WriteConfigFile_E(profile.ts(), dir.Join("first.cfg"));
    ASSERT_FALSE(profile.ts().errorFlag) << profile.TakeError();
    first = ReadTestFile(dir.Join("first.cfg"));
  }
  // These are the writer's forms, not the input's: each field row ends with a space before the
  // newline, and the line breaks inside the log source value become %0A, which keeps it on one
  // line.
  for (const char* expected : {
           "\"hostname\" \"host\" 3 0 \".\" false true false collapsed \n",
           "\"hostname\" 2 1 true collapsed \n",
           "date_time page xref_group_end\n",
           "lsu \"/logs/access.log,recurse%0A`zcat /logs/old.gz`%0Astdin\"\n",
       }) {
    EXPECT_NE(std::string::npos, first.find(expected)) << expected << "\n" << first;
  }

  StartedProfile again(dir.Join("VedEduvevuzAzav/"));
  ReadConfigFile_E(again.ts(), dir.Join("first.cfg"), kConfigIncludedProfile);
  ASSERT_FALSE(again.ts().errorFlag) << again.TakeError();
  WriteConfigFile_E(again.ts(), dir.Join("second.cfg"));
  ASSERT_FALSE(again.ts().errorFlag) << again.TakeError();
  EXPECT_EQ(first, ReadTestFile(dir.Join("second.cfg")));
}

// The numbered layouts set fields at their positions; the places a text
// leaves out are closed once the whole text is read.
TEST(ProfileBlocks, NumberedLayoutsLeaveNoGapsAtTheEndOfTheText) {
  ScopedTempDir dir;
  StartedProfile profile(dir.Join("VedEduvevuzAzav/"));
  // Positions arrive out of order and with holes: lfi sets 3 and then 1, leaving 2 unset, and dfi
  // sets 4 and then 2, leaving 1 and 3 unset. Once closed up, date_time is at index 0 and page at
  // index 1 in both lists.
  ReadConfigString_E(profile.ts(),
                     "lfi 3 \"page\" \"page\" x 2 0 \"/?\" t t x x collapsed field_end "
                     "lfi 1 \"date_time\" \"date/time\" x 1 0 \"\" f f x x collapsed field_end "
                     "dfi 4 \"page\" extended2 0 0 f f "
                     "dfi 2 \"date_time\" extended2 0 0 f f ",
                     "old profile", kConfigIncludedProfile);
  ASSERT_FALSE(profile.ts().errorFlag) << profile.TakeError();
  // A position left open would show up as a null pointer, so the whole list is scanned, including
  // entries past the two set here.
  for (const LogFieldInfo* field : profile.config().logFields) EXPECT_NE(nullptr, field);
  ASSERT_GE(profile.config().logFields.size(), 2u);
  EXPECT_EQ("date_time", profile.config().logFields[0]->name);
  EXPECT_EQ("page", profile.config().logFields[1]->name);
  ASSERT_EQ(2u, profile.info().databaseFields.size());
  EXPECT_EQ("date_time", profile.info().databaseFields[0]->name);
  EXPECT_EQ("page", profile.info().databaseFields[1]->name);
}

}  // namespace
