// Header lines that describe a log's layout: the fields they define, by
// column, and the parsing settings they set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_text_fixture.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_file_format.h"

namespace {

class FormatLineTest : public ConfigTextTest {
 protected:
  void SetUp() override {
    ConfigTextTest::SetUp();
    DeleteAllLogFields(ts());
  }
  // "name@index.subindex" of every field read from a column, in list order.
  std::vector<std::string> Columns() {
    std::vector<std::string> out;
    for (LogFieldInfo* f : config().logFields) {
      if (!f || f->index == 0 || f->index == 99999) continue;
      out.push_back(std::string(f->name.c_str()) + "@" + std::to_string(f->index) + "." +
                    std::to_string(f->subindex));
    }
    return out;
  }
  LogFieldInfo* Field(const char* name) {
    for (LogFieldInfo* f : config().logFields) {
      if (f && f->name == name) return f;
    }
    return nullptr;
  }
  void Handle(const std::string& line, const char* kind) {
    HandleFormatLine_E(ts(), line.c_str(), kind);
    ASSERT_EQ(TakeError(), "");
  }
};

TEST_F(FormatLineTest, W3CFieldsLineDefinesFieldsByColumn) {
  Handle("#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes cs(User-Agent)", "W3C");
  EXPECT_EQ(Columns(), (std::vector<std::string>{"date@1.0", "time@2.0", "hostname@3.0",
                                                 "operation@4.0", "page@5.0",
                                                 "server response@6.0", "size@7.0", "agent@8.0"}));
  // No separator was set: blanks stay a run-of-blanks boundary.
  EXPECT_EQ(config().log_field_separator, "");
  EXPECT_EQ(StringOption("log_field_separator"), "");
  EXPECT_FALSE(config().treat_brackets_as_quotes);
  EXPECT_EQ(config().logDateFormatCode, 30);
  EXPECT_EQ(config().logTimeFormatCode, 20);
  EXPECT_EQ(std::string(Field("page")->type.c_str()), "page");
  EXPECT_EQ(std::string(Field("hostname")->hierarchyDividers.c_str()), ".");
}

TEST_F(FormatLineTest, SeparatorAndBracketsFollowTheLine) {
  Handle("#Fields: date\ttime\tc-ip\tcs-uri-stem", "W3C");
  EXPECT_EQ(config().log_field_separator, "\t");
  EXPECT_EQ(Columns(),
            (std::vector<std::string>{"date@1.0", "time@2.0", "hostname@3.0", "page@4.0"}));

  Handle("# Date\tTime [x] y", "W3C");
  EXPECT_EQ(config().log_field_separator, "");
  EXPECT_TRUE(config().treat_brackets_as_quotes);
  EXPECT_EQ(config().logTimeFormatCode, 24);
}

TEST_F(FormatLineTest, SpecialNamesAndUnknownNames) {
  const struct {
    const char* separator;  // the profile's separator before the line
    const char* line;
    std::vector<std::string> columns;
  } cases[] = {
      // "-" takes a column; with a blank separator an empty name does too,
      // without one a run of blanks is one boundary; LEN is not "len";
      // unknown names lose quotes and percent signs.
      {" ",
       "#Fields: - cs-uri-query  LEN len %Odd'Name%",
       {"cs-uri-query@2.0", "LEN@4.0", "size@5.0", "OddName@6.0"}},
      {"",
       "#Fields: - cs-uri-query  LEN len %Odd'Name%",
       {"cs-uri-query@2.0", "LEN@3.0", "size@4.0", "OddName@5.0"}},
      {"", "#Fields:   date \t  time   c-ip", {"date@1.0", "time@2.0", "hostname@3.0"}},
      // HOSTNAME after c-ip defines nothing.
      {"", "#Fields: c-ip HOSTNAME x", {"hostname@1.0", "x@3.0"}},
      // HOSTNAME before c-ip: c-ip moves the field to its own column.
      {"", "#Fields: HOSTNAME c-ip", {"hostname@2.0"}},
      // [DATE and TIME] share a column.
      {"", "#Fields: [DATE TIME] URL", {"date@1.1", "time@1.2", "page@2.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DeleteAllLogFields(ts());
    config().log_field_separator = c.separator;
    Handle(c.line, "W3C");
    EXPECT_EQ(Columns(), c.columns);
    EXPECT_EQ(config().log_field_separator, c.separator);
  }
}

// Servers that pad their W3C columns with runs of blanks: with the empty
// separator of the W3C descriptions every value lands in its own field.
TEST_F(FormatLineTest, PaddedW3CEntriesSplitIntoTheirColumns) {
  Handle("#Fields:  date        time      c-ip            cs-uri-stem     sc-status  sc-bytes",
         "W3C");
  LogEntry entry(ts(), "");
  entry.Reset(ts(), std::string_view(
                        "2004-03-15  00:00:02  192.0.2.7       /index.html     200        5120"));
  const struct {
    const char* field;
    const char* value;
  } expected[] = {{"date", "2004-03-15"},  {"time", "00:00:02"},       {"hostname", "192.0.2.7"},
                  {"page", "/index.html"}, {"server response", "200"}, {"size", "5120"}};
  for (const auto& e : expected) {
    long n = -1;
    for (size_t i = 0; i < config().logFields.size(); i++) {
      if (config().logFields[i] && config().logFields[i]->name == e.field)
        n = static_cast<long>(i);
    }
    ASSERT_GE(n, 0) << e.field;
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts(), n), e.value) << e.field;
    ASSERT_EQ(TakeError(), "");
  }
}

TEST_F(FormatLineTest, CommonLogFormatNameAndOtherKinds) {
  Handle("format=CLF", "Netscape");
  EXPECT_EQ(Columns(),
            (std::vector<std::string>{
                "hostname@1.0", "server domain@2.0", "authenticated user@3.0", "date/time@4.1",
                "operation@5.1", "page@5.2", "protocol@5.3", "server response@6.0", "size@7.0"}));
  EXPECT_EQ(StringOption("log_date_format"), "dd/mmm/yyyy:hh:mm:ss");
  EXPECT_TRUE(config().common_log_format);

  DeleteAllLogFields(ts());
  Handle("!!LOG_FORMAT", "WebSTAR");
  EXPECT_TRUE(Columns().empty());
  EXPECT_EQ(config().log_field_separator, "\t");

  HandleFormatLine_E(ts(), "x", "Other");
  EXPECT_NE(TakeError(), "");
}

TEST_F(FormatLineTest, FilesizeBecomesFlatBesideASizeField) {
  Handle("#Fields: filesize sc-bytes", "W3C");
  ASSERT_NE(Field("filesize"), nullptr);
  EXPECT_EQ(std::string(Field("filesize")->type.c_str()), "flat");
}

}  // namespace
