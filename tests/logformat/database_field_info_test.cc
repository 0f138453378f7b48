// The database field record and its profile block: writing, reading back
// through the configuration word rules, the older numbered layout, the
// readings that must leave the profile untouched, and the link to the log
// fields.
#include "logformat/database_field_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/log_field_info.h"
#include "runtime/config_text_reader_fake.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

constexpr int kIncludedProfile = 2;
constexpr int kBuiltInDefaults = 6;

class DatabaseFields : public ::testing::Test {
 protected:
  ThreadStruct& ts() { return c_.ts(); }
  std::vector<DatabaseFieldInfo*>& fields() { return c_.globals().databaseInfo->databaseFields; }

  DatabaseFieldInfo* Add(const char* name, long top, long bottom, bool include, bool expanded) {
    auto* field = new DatabaseFieldInfo(c_.globals(), c_.config());
    field->name = name;
    field->suppressTop = top;
    field->suppressBottom = bottom;
    field->includeBottom = include;
    field->expanded = expanded;
    fields().push_back(field);
    return field;
  }

  // Reads configuration text holding one database_field_info option; returns
  // the word the reader stopped on ("" past the end).
  std::string Read(const std::string& text, int type = kIncludedProfile) {
    tokens_.clear();
    for (const std::string& word : ReadConfigWordsForTest(text)) tokens_.emplace_back(word);
    ConfigTokenIterator position = tokens_.begin();
    GetDatabaseFieldInfoFromConfig_E(ts(), nullptr, position, "test profile", tokens_.end(), type);
    return position == tokens_.end() ? std::string() : position->str();
  }

  std::string Names() {
    std::string names;
    for (DatabaseFieldInfo* f : fields()) names += (f ? f->name.str() : std::string("-")) + ",";
    return names;
  }

  TestContext c_;
  ConfigTokenList tokens_;
};

TEST_F(DatabaseFields, WritesTheStandardBlock) {
  EXPECT_EQ("database_field_info\n  standard\n  field_end",
            GetDatabaseFieldInfoAsString_E(ts(), false).str());
  Add("page", 0, 3, true, true);
  Add("date/time", 1, 0, false, false);
  EXPECT_EQ(
      "database_field_info\n"
      "  standard\n"
      "  \"page\" 0 3 true expanded \n"
      "  \"date/time\" 1 0 false collapsed \n"
      "  field_end",
      GetDatabaseFieldInfoAsString_E(ts(), false).str());
  EXPECT_EQ(
      "dfi\n"
      "  standard\n"
      "  \"page\" 0 3 t expanded \n"
      "  \"date/time\" 1 0 f collapsed \n"
      "  field_end",
      GetDatabaseFieldInfoAsString_E(ts(), true).str());
}

TEST_F(DatabaseFields, BlockRoundTrips) {
  // Names that would break the block if written raw.
  Add("page", 0, 3, true, true);
  Add("a \"quoted\" name", 2, 0, false, false);
  Add("100% #1 & &123 'x'", 0, 2147483647, true, false);
  for (bool shortForm : {false, true}) {
    sstring text = GetDatabaseFieldInfoAsString_E(ts(), shortForm);
    std::vector<DatabaseFieldInfo*> before;
    for (DatabaseFieldInfo* f : fields()) before.push_back(new DatabaseFieldInfo(*f));
    DeleteAllDatabaseFields_E(ts());
    EXPECT_EQ("field_end", Read(text.str())) << text.str();
    ASSERT_FALSE(ts().errorFlag) << c_.TakeError();
    ASSERT_EQ(before.size(), fields().size());
    for (size_t i = 0; i < before.size(); i++) {
      EXPECT_EQ(before[i]->name, fields()[i]->name);
      EXPECT_EQ(before[i]->suppressTop, fields()[i]->suppressTop);
      EXPECT_EQ(before[i]->suppressBottom, fields()[i]->suppressBottom);
      EXPECT_EQ(before[i]->includeBottom, fields()[i]->includeBottom);
      EXPECT_EQ(before[i]->expanded, fields()[i]->expanded);
      delete before[i];
    }
  }
}

TEST_F(DatabaseFields, BrokenBlocksLeaveTheFieldsAsTheyWere) {
  Add("page", 0, 0, false, false);
  Add("host", 0, 0, false, false);
  struct Case {
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"dfi nonsense \"x\" 0 0 f collapsed field_end",
       "Invalid layout for database field info in test profile"},
      {"dfi standard \"x\" 0 0 f collapsed", ""},             // no field_end
      {"dfi standard \"x\" 0 -1 f collapsed field_end", ""},  // below the minimum
      {"dfi standard \"x\" 0 1x f collapsed field_end", "1x"},
      {"dfi standard \"x\" 0 0 maybe collapsed field_end", "maybe"},
      {"dfi 2 \"x\" extended 0 0 f f", ""},  // numbered layout without extended2
      {"dfi -1 \"x\" extended2 0 0 f f", "-1"},
  };
  for (const Case& c : kCases) {
    Read(c.text);
    EXPECT_TRUE(ts().errorFlag) << c.text;
    std::string message = c_.TakeError();
    EXPECT_NE(std::string::npos, message.find(c.message)) << c.text << ": " << message;
    EXPECT_EQ("page,host,", Names()) << c.text;
  }
}

TEST_F(DatabaseFields, OnlyAProfileThatOwnsItsDatabaseIsChanged) {
  Add("page", 0, 0, false, false);
  const char* block = "dfi standard referrer 0 0 f \"\" host 1 2 t expanded field_end";
  // Log format descriptions (3) and profile lists (4) are only checked.
  EXPECT_EQ("field_end", Read(block, 3));
  EXPECT_EQ("page,", Names());
  Read(block, 4);
  EXPECT_EQ("page,", Names());
  // The built-in defaults replace them.
  Read(block, kBuiltInDefaults);
  ASSERT_FALSE(ts().errorFlag) << c_.TakeError();
  EXPECT_EQ("referrer,host,", Names());
  EXPECT_FALSE(fields()[0]->expanded);  // "" is not "expanded"
  EXPECT_TRUE(fields()[1]->expanded);
  EXPECT_TRUE(fields()[1]->includeBottom);
  EXPECT_EQ(2, fields()[1]->suppressBottom);
  // A profile state sharing another's database information is not changed.
  c_.globals().databaseInfo->owner = nullptr;
  Read("dfi standard agent 0 0 f collapsed field_end");
  EXPECT_EQ("referrer,host,", Names());
  c_.globals().databaseInfo->owner = &c_.globals();
  EXPECT_FALSE(ts().errorFlag);
}

TEST_F(DatabaseFields, NamesTakeTheirDisplayLabel) {
  Read("dfi standard page 0 0 f collapsed field_end");
  EXPECT_EQ("page,", Names());
  SetLanguageModuleLocalVariable_E(ts(), "FIELD_NAME_page", "Pages");
  Read("dfi standard page 0 0 f collapsed field_end");
  EXPECT_EQ("Pages,", Names());
  EXPECT_FALSE(ts().errorFlag);
}

TEST_F(DatabaseFields, NumberedLayoutSetsOnePositionAndMarksTheProfileOld) {
  c_.config().oldProfile = false;
  Read("database_field_info 3 referrer extended2 1 2 false true");
  ASSERT_FALSE(ts().errorFlag) << c_.TakeError();
  EXPECT_EQ("-,-,referrer,", Names());
  EXPECT_TRUE(c_.config().oldProfile);
  EXPECT_EQ(1, fields()[2]->suppressTop);
  EXPECT_EQ(2, fields()[2]->suppressBottom);
  EXPECT_TRUE(fields()[2]->includeBottom);
  Read("database_field_info 1 page extended2 0 0 t f");
  Read("database_field_info 3 host extended2 0 0 t f");  // replaces position 3
  EXPECT_EQ("page,-,host,", Names());
  CloseDatabaseFieldListGaps(ts());
  EXPECT_EQ("page,host,", Names());
  EXPECT_FALSE(ts().errorFlag);
}

int dropped = 0;
int replaced = 0;
void CountDrop(ThreadStruct&) { dropped++; }
void CountReplace(ThreadStruct&) { replaced++; }

TEST_F(DatabaseFields, DependentStateIsDroppedOnlyWhenTheListChanges) {
  DatabaseFieldListHooks hooks;
  hooks.dropDependentState_E = CountDrop;
  hooks.afterReplace_E = CountReplace;
  SetDatabaseFieldListHooks(hooks);
  dropped = replaced = 0;
  Read("dfi standard page 0 0 f collapsed field_end", 3);
  Read("dfi bad page 0 0 f collapsed field_end");
  c_.TakeError();
  EXPECT_EQ(0, dropped);
  EXPECT_EQ(0, replaced);
  Read("dfi standard page 0 0 f collapsed field_end");
  EXPECT_EQ(1, dropped);
  EXPECT_EQ(1, replaced);
  Read("dfi 2 host extended2 0 0 f f");
  EXPECT_EQ(2, dropped);
  EXPECT_EQ(1, replaced);
  SetDatabaseFieldListHooks(DatabaseFieldListHooks());
}

TEST_F(DatabaseFields, LinkToLogFields) {
  auto addLogField = [&](const char* name, const char* type) {
    auto* field = new LogFieldInfo(c_.globals(), c_.config());
    field->name = name;
    field->type = type;
    AddLogField(ts(), field);
  };
  EXPECT_FALSE(HasVisitorIDField(ts()));
  addLogField("page", "page");
  addLogField("host", "host");
  DatabaseFieldInfo* host = Add("host", 0, 0, false, true);
  DatabaseFieldInfo* page = Add("page", 0, 0, false, false);
  EXPECT_EQ(1, host->GetLogFieldNum_E(ts()));
  EXPECT_EQ(0, page->GetLogFieldNum_E(ts()));
  EXPECT_FALSE(HasVisitorIDField(ts()));

  // After the log fields are reordered each finds its field anew.
  std::swap(c_.config().logFields[0], c_.config().logFields[1]);
  DatabaseFieldInfo::ForceAllLogFieldNumRecompute(ts());
  EXPECT_EQ(0, host->GetLogFieldNum_E(ts()));
  EXPECT_EQ(1, page->GetLogFieldNum_E(ts()));

  DatabaseFieldInfo copy(*host);
  EXPECT_EQ(-1, copy.logFieldNum);
  EXPECT_TRUE(copy.expanded);
  EXPECT_EQ("host", copy.name);

  addLogField("visitor id", "visitorid");
  Add("visitor id", 0, 0, false, false);
  EXPECT_TRUE(HasVisitorIDField(ts()));
  EXPECT_EQ("host", c_.config().logFields[0]->name);
  EXPECT_FALSE(ts().errorFlag);
}

}  // namespace
