#include "runtime/database_info.h"

#include <gtest/gtest.h>

#include "runtime/config_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/globals_struct.h"
#include "runtime/config_text_reader_fake.h"
#include "support/test_context.h"

namespace {

TEST(DatabaseInfo, EmptyRecord) {
  TestContext c;
  DatabaseInfo& info = *c.globals().databaseInfo;
  EXPECT_EQ(0, NumDatabaseFields(c.globals()));
  EXPECT_EQ("processed_filenames \"\"\n", info.GetInfoString_E(c.ts()));
  EXPECT_FALSE(info.databaseReady);
}

TEST(DatabaseInfo, NumDatabaseFieldsWithoutARecord) {
  TestContext c;
  DatabaseInfo* saved = c.globals().databaseInfo;
  c.globals().databaseInfo = nullptr;
  EXPECT_EQ(0, NumDatabaseFields(c.globals()));
  c.globals().databaseInfo = saved;
}

TEST(DatabaseInfo, InfoTextKeepsNamesThatLookLikeEscapes) {
  TestContext c;
  DatabaseInfo& info = *c.globals().databaseInfo;
  // Names as the log sources record them (quotes already made "_"), with
  // bytes that the reader would otherwise decode.
  const std::string names = "|!|/logs/a%20b#1.log|!|/logs/x&065;y.log|!|/logs/_q_ 'z'\r\n.log|!|";
  info.processedFilenames = names;
  std::string text = info.GetInfoString_E(c.ts()).c_str();
  ASSERT_EQ(0u, text.find("processed_filenames \""));
  EXPECT_EQ(text.size() - 1, text.find_first_of("\r\n")) << "the text is one line";
  const std::vector<std::string> want = {"processed_filenames", names};
  EXPECT_EQ(want, ReadConfigWordsForTest(text));
}

TEST(DatabaseInfo, SetInfoParamKeepsOnlyProcessedFilenames) {
  TestContext c;
  DatabaseInfo& info = *c.globals().databaseInfo;
  info.SetInfoParam_E(c.ts(), "all_hosts_are_fully_qualified", "true");
  info.SetInfoParam_E(c.ts(), "processed_filenames", "|!|a.log|!|");
  info.SetInfoParam_E(c.ts(), "something_else", "x");
  EXPECT_EQ("|!|a.log|!|", info.processedFilenames);
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(DatabaseInfo, FieldsAreCountedAndLinkedToLogFields) {
  TestContext c;
  GlobalsStruct& g = c.globals();
  LogFieldInfo* date = new LogFieldInfo(g, c.config());
  date->name = "date_time";
  AddLogField(c.ts(), date);
  LogFieldInfo* page = new LogFieldInfo(g, c.config());
  page->name = "page";
  AddLogField(c.ts(), page);

  g.databaseInfo->databaseFields.push_back(new DatabaseFieldInfo("page"));
  g.databaseInfo->databaseFields.push_back(new DatabaseFieldInfo("path"));  // alias of page
  g.databaseInfo->databaseFields.push_back(new DatabaseFieldInfo("referrer"));
  EXPECT_EQ(3, NumDatabaseFields(g));

  std::vector<DatabaseFieldInfo*>& fields = g.databaseInfo->databaseFields;
  EXPECT_EQ(1, fields[0]->GetLogFieldNum_E(c.ts()));
  EXPECT_EQ(1, fields[1]->GetLogFieldNum_E(c.ts()));
  // A missing log field is appended, once.
  EXPECT_EQ(2, fields[2]->GetLogFieldNum_E(c.ts()));
  EXPECT_EQ(2, fields[2]->GetLogFieldNum_E(c.ts()));
  ASSERT_EQ(3u, c.config().logFields.size());
  EXPECT_EQ("referrer", c.config().logFields[2]->name);

  DatabaseFieldInfo::ForceAllLogFieldNumRecompute(g);
  for (DatabaseFieldInfo* f : fields) EXPECT_EQ(-1, f->logFieldNum);
  EXPECT_FALSE(c.ts().errorFlag);
  // The fields are deleted with the record (LeakSanitizer checks).
}

}  // namespace
