#include "config/field_lookups.h"

#include <gtest/gtest.h>

#include "config/config_struct.h"
#include "logformat/log_field_info.h"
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

}  // namespace
