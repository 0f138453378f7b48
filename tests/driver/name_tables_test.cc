#include "driver/name_tables.h"

#include <gtest/gtest.h>

#include "report/subview.h"
#include "runtime/process_values.h"

namespace {

TEST(NameTables, KeywordsByCode) {
  EXPECT_STREQ("command", log_source_type[3]);
  EXPECT_STREQ("calendar", subview_type[13]);
  EXPECT_STREQ("calendar_year", text_type[24]);
  EXPECT_STREQ("do_b", filter_type_name[3]);
  EXPECT_STREQ("matches_using_wildcards", filter_op_name[15]);
  EXPECT_STREQ("filter_number_rejects", filter_expression_type_name[108]);
  EXPECT_STREQ("set_fields_from_tcpip_server", filter_statement_name[31]);
  EXPECT_STREQ("date/time", log_field_type_name[3]);
  EXPECT_STREQ("flat", log_field_type_name[13]);
  EXPECT_STREQ("global_server", categoryshortnames[1]);
  EXPECT_STREQ("obsolete", categoryshortnames[25]);
}

TEST(NameTables, UnlistedCodesNameNothing) {
  EXPECT_EQ(nullptr, filter_op_name[1]);
  EXPECT_EQ(nullptr, filter_statement_name[0]);
  EXPECT_EQ(nullptr, filter_type_name[0]);
  EXPECT_EQ(nullptr, categoryshortnames[0]);
  for (int code = 0; code <= 100; code++) {
    EXPECT_EQ(nullptr, filter_expression_type_name[code]) << code;
  }
  // Searches stay within their own table and skip empty codes.
  EXPECT_EQ(15, FindNameTableCode(text_type, 25, "value"));
  EXPECT_EQ(103, FindNameTableCode(filter_expression_type_name.data(), 109, "value"));
  EXPECT_EQ(0, FindNameTableCode(filter_op_name, 16, "none"));
  EXPECT_EQ(101, FindNameTableCode(filter_expression_type_name.data(), 109, "none"));
  EXPECT_EQ(-1, FindNameTableCode(filter_op_name, 16, "value"));
  EXPECT_EQ(23, FindNameTableCode(categoryshortnames, 26, "commandline"));
}

TEST(NameTables, InitializeTrueGlobals) {
  InitializeTrueGlobals();
  EXPECT_EQ("right.gif", rightimage);
  EXPECT_EQ("down.gif", downimage);
  EXPECT_EQ("check.gif", checkimage);
  EXPECT_EQ("uncheck.gif", uncheckimage);
}

}  // namespace
