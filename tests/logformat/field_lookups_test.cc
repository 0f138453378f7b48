#include "logformat/field_lookups.h"

#include <gtest/gtest.h>

#include "runtime/config_struct.h"
#include "config/config_test_util.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "support/test_context.h"

namespace {

void AddField(TestContext& ctx, const char* name, const char* type) {
  auto* field = new LogFieldInfo(ctx.globals(), ctx.config());
  field->name = name;
  field->type = type;
  AddLogField(ctx.ts(), field);
}

class FieldLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    AddField(ctx_, "date_time", "date/time");
    AddField(ctx_, "page", "page");
    AddField(ctx_, "host", "host");
  }
  ThreadStruct& ts() { return ctx_.ts(); }
  size_t Count() { return ctx_.config().logFields.size(); }
  TestContext ctx_;
};

TEST_F(FieldLookups, ExactNamesAndThePathAlias) {
  EXPECT_EQ(1, GetExistingLogFieldNumFromFieldName_E(ts(), "page"));
  EXPECT_EQ(-1, GetExistingLogFieldNumFromFieldName_E(ts(), "PAGE")) << "letter case counts";
  EXPECT_EQ(1, GetExistingLogFieldNumFromFieldName_E(ts(), "path"));
  EXPECT_EQ(-1, GetExistingLogFieldNumFromFieldName_E(ts(), "browser"));
  EXPECT_EQ(3u, Count()) << "plain lookups create nothing";
  EXPECT_EQ("host", GetFieldNameFromLogFieldNum(ts(), 2));
}

TEST_F(FieldLookups, AgentAliasCreatesBrowser) {
  EXPECT_EQ(3, GetExistingLogFieldNumFromFieldName_E(ts(), "agent"));
  ASSERT_EQ(4u, Count());
  EXPECT_EQ("browser", GetFieldNameFromLogFieldNum(ts(), 3));
  EXPECT_EQ(3, GetExistingLogFieldNumFromFieldName_E(ts(), "agent"));
  EXPECT_EQ(4u, Count());
}

TEST_F(FieldLookups, CreationOnDemandHappensOnce) {
  EXPECT_EQ(3, GetLogFieldNumFromFieldName_E(ts(), "referrer"));
  EXPECT_EQ(3, GetLogFieldNumFromFieldName_E(ts(), "referrer"));
  ASSERT_EQ(4u, Count());
  LogFieldInfo* field = GetLogFieldInfoFromFieldName_E(ts(), "referrer");
  EXPECT_EQ("referrer", field->name);
  EXPECT_EQ("flat", field->type) << "created with the default settings";
  EXPECT_EQ(field, GetLogFieldInfoFromFieldName_E(ts(), "referrer"));
  // "path" never creates a field named "path".
  TestContext empty;
  EXPECT_EQ(0, GetLogFieldNumFromFieldName_E(empty.ts(), "path"));
  EXPECT_EQ("page", GetFieldNameFromLogFieldNum(empty.ts(), 0));
  EXPECT_FALSE(ts().errorFlag);
}

TEST_F(FieldLookups, ByTypeFindsTheFirst) {
  AddField(ctx_, "second_page", "page");
  EXPECT_EQ(1, GetExistingLogFieldNumFromFieldType_E(ts(), "page"));
  EXPECT_EQ(0, GetExistingLogFieldNumFromFieldType_E(ts(), "date/time"));
  EXPECT_EQ(-1, GetExistingLogFieldNumFromFieldType_E(ts(), "agent"));
}

TEST(LogFieldType, NamesOfTheNameTableAndTheirLabels) {
  TestContext ctx;
  struct Case {
    const char* type;
    int code;  // 0: unknown
  };
  const Case kCases[] = {
      {"page", 1},
      {"date/time", 3},
      {"DATE/Time", 3},
      {"visitorid", 7},
      {"flat", 13},
      {"hierarchical", 12},
      {"visitor ID", 7},
      {"server response", 8},
      {"Generic Non-Hierarchical", 13},
      {"date_time", 0},
      {"", 0},
      {"pages", 0},
  };
  for (const Case& c : kCases) {
    LogFieldInfo field(ctx.globals(), ctx.config());
    field.type = c.type;
    EXPECT_EQ(c.code, field.GetLogFieldType_E(ctx.ts())) << c.type;
    RaisedError e = TakeRaisedError(ctx.ts());
    if (c.code) {
      EXPECT_EQ("", e.message) << c.type;
      EXPECT_EQ(c.code, field.typeCode) << "cached: " << c.type;
    } else {
      EXPECT_EQ("{ERROR_UNKNOWN_LOG_FIELD_TYPE}", e.message) << c.type;
      EXPECT_EQ(c.type, e.params[1]) << c.type;
      EXPECT_EQ(0, field.typeCode) << c.type;
    }
  }
}

// The same log fields, and the database fields date_time, page, host,
// browser and referrer (the last without a log field of its name yet).
class DatabaseFieldLookups : public FieldLookups {
 protected:
  void SetUp() override {
    FieldLookups::SetUp();
    for (const char* name : {"date_time", "page", "host", "browser", "referrer"}) {
      AddDatabaseField(name);
    }
  }
  void AddDatabaseField(const char* name) {
    ctx_.globals().databaseInfo->databaseFields.push_back(new DatabaseFieldInfo(name));
  }
};

TEST_F(DatabaseFieldLookups, NumberFromName) {
  struct Case {
    const char* name;
    long number;
  };
  const Case kCases[] = {
      {"date_time", 0}, {"page", 1},     {"host", 2},
      {"browser", 3},   {"referrer", 4}, {"path", 1},  // the alias
      {"PAGE", -1},                                    // letter case counts
      {"agent", -1},  // no database alias, even with a browser field
      {"url", -1},      {"", -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.number, GetDBFieldNumFromFieldName_E(ts(), c.name)) << c.name;
  }
  EXPECT_FALSE(ts().errorFlag);
  EXPECT_EQ(3u, Count()) << "database lookups create no log field";
  EXPECT_EQ("browser", GetFieldNameFromDBFieldNum_E(ts(), 3));
}

TEST_F(DatabaseFieldLookups, AliasOnlyWhenNoFieldBearsTheName) {
  AddDatabaseField("path");
  EXPECT_EQ(5, GetDBFieldNumFromFieldName_E(ts(), "path"));
  TestContext noPage;
  noPage.globals().databaseInfo->databaseFields.push_back(new DatabaseFieldInfo("host"));
  EXPECT_EQ(-1, GetDBFieldNumFromFieldName_E(noPage.ts(), "path"));
  EXPECT_EQ(-1, GetDBFieldNumFromFieldName_E(noPage.ts(), "page"));
}

TEST_F(DatabaseFieldLookups, NegativeNumberIsAnInternalError) {
  EXPECT_EQ("", GetFieldNameFromDBFieldNum_E(ts(), -1));
  RaisedError e = TakeRaisedError(ts());
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", e.message);
  EXPECT_NE(std::string::npos, e.params[1].find("field_lookups.cc:")) << e.params[1];
}

TEST_F(DatabaseFieldLookups, LogFieldBehindADatabaseField) {
  LogFieldInfo* host = GetLogFieldInfoFromDBFieldNum_E(ts(), 2);
  ASSERT_NE(nullptr, host);
  EXPECT_EQ("host", host->name);
  EXPECT_EQ(ctx_.config().logFields[2], host);
  // The page field is found by its own name, not through an alias.
  EXPECT_EQ(ctx_.config().logFields[1], GetLogFieldInfoFromDBFieldNum_E(ts(), 1));
  // A database field without a log field of its name gets one, once.
  LogFieldInfo* referrer = GetLogFieldInfoFromDBFieldNum_E(ts(), 4);
  ASSERT_NE(nullptr, referrer);
  EXPECT_EQ("referrer", referrer->name);
  ASSERT_EQ(4u, Count());
  EXPECT_EQ(3, ctx_.globals().databaseInfo->databaseFields[4]->logFieldNum);
  EXPECT_EQ(referrer, GetLogFieldInfoFromDBFieldNum_E(ts(), 4));
  EXPECT_EQ(4u, Count());
  EXPECT_FALSE(ts().errorFlag);
}

}  // namespace
