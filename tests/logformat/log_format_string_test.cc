// Server format strings: the fields, the expression and the date and time
// formats they give, and the errors for codes that are not known.
#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <vector>

#include "config/config_text_fixture.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_string.h"

namespace {

// Feeds Apache and GreyKite format strings to their parsers and checks what each parse leaves in
// the fixture's shared profile. The helpers read that state back: Fields() walks the profile's
// field list, Expression() reads the stored option, and Groups() compiles the option and runs it
// on a sample log line. A parse therefore has to come before the helpers are asked for its
// results. Tests that parse twice also show that the second format replaces the first one's
// fields.
class FormatStringTest : public ConfigTextTest {
 protected:
  // "name:type" of every field read from the line, in list order.
  std::vector<std::string> Fields() {
    std::vector<std::string> out;
    for (LogFieldInfo* f : config().logFields) {
      // The fields left over line up one for one with the groups of the expression: the combined
      // layout gives 11 fields and 11 groups.
      if (!f || f->derivedFrom1 != kNotDerived || f->name == "visitor id") continue;
      out.push_back(std::string(f->name.c_str()) + ":" + f->type.c_str());
    }
    return out;
  }
  std::string Expression() { return StringOption("log_file_format_regular_expression"); }
  // The groups of the expression matched against line; empty when no match.
  std::vector<std::string> Groups(const std::string& line) {
    regex_t re;
    // REG_EXTENDED makes plain parentheses into groups; in a basic expression they would be
    // literal characters and re_nsub would not count them.
    EXPECT_EQ(regcomp(&re, Expression().c_str(), REG_EXTENDED), 0) << Expression();
    // Slot 0 holds the whole match, hence one slot more than there are groups and a copy loop that
    // starts at 1.
    std::vector<regmatch_t> m(re.re_nsub + 1);
    std::vector<std::string> out;
    if (regexec(&re, line.c_str(), m.size(), m.data(), 0) == 0) {
      for (size_t i = 1; i < m.size(); ++i)
        out.push_back(line.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so));
    }
    regfree(&re);
    return out;
  }
};

TEST_F(FormatStringTest, ApacheCombinedLayout) {
  // Nine codes give eleven fields, because %r is split into operation, page and protocol.
  ParseApacheLogFormatString_E(ts(),
                               "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(Fields(),
            (std::vector<std::string>{"hostname:host", "client id:flat", "authenticated user:flat",
                                      "date/time:date/time", "operation:flat", "page:page",
                                      "protocol:flat", "server response:integer",
                                      "bytes sent:size", "referrer:URL", "agent:agent"}));
  // Date and time share one field here, so both options hold the same combined format.
  EXPECT_EQ(StringOption("log_date_format"), "dd/mmm/yyyy:hh:mm:ss");
  EXPECT_EQ(StringOption("log_time_format"), "dd/mmm/yyyy:hh:mm:ss");
  // The expression is kept both as an option and as a config member, and the two must agree.
  EXPECT_EQ(std::string(config().log_file_format_regular_expression.c_str()), Expression());
  EXPECT_EQ(
      Groups("1.2.3.4 - bob [10/Oct/2000:13:55:36 -0700] \"GET /a.html HTTP/1.0\" 200 2326 "
             "\"http://x.com/\" \"Mozilla/4.08\""),
      (std::vector<std::string>{"1.2.3.4", "-", "bob", "10/Oct/2000:13:55:36", "GET", "/a.html",
                                "HTTP/1.0", "200", "2326", "http://x.com/", "Mozilla/4.08"}));
}

TEST_F(FormatStringTest, ApachePiecesFollowTheNextCharacter) {
  ParseApacheLogFormatString_E(ts(), "%h,%{X-Forwarded-For}i.%b");
  ASSERT_EQ(TakeError(), "");
  // A field runs up to the character after its code: the comma gives [^,]*, the dot gives [^.]*,
  // and the last code, with nothing after it, gives .* instead.
  EXPECT_EQ(Expression(), "^([^,]*),([^.]*)\\.(.*)$");
  EXPECT_EQ(Fields(), (std::vector<std::string>{"hostname:host", "X-Forwarded-For:flat",
                                                "bytes sent:size"}));
  // Literal metacharacters match only themselves.
  EXPECT_TRUE(Groups("a,bX5").empty());
  EXPECT_EQ(Groups("a,b.5"), (std::vector<std::string>{"a", "b", "5"}));

  // Unescaped, these parentheses would add a group and the brackets would become a character set.
  ParseApacheLogFormatString_E(ts(), "(%h) [%{referer}i]");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(Groups("(h1) [r1]"), (std::vector<std::string>{"h1", "r1"}));
  EXPECT_EQ(Fields(), (std::vector<std::string>{"hostname:host", "referer:flat"}));
}

TEST_F(FormatStringTest, GreyKiteLayout) {
  // Seven codes give ten fields: %r gives three, and %t gives two here, a date and a time.
  ParseGreyKiteLogFormatString_E(ts(), "%h %l %u %t \"%r\" %s %b");
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(Fields(), (std::vector<std::string>{
                          "source IP:host", "client id:flat", "authenticated user:flat",
                          "date:date", "time:time", "operation:flat", "URL:page", "protocol:flat",
                          "server response:integer", "sc-bytes:size"}));
  EXPECT_EQ(StringOption("log_date_format"), "dd/mm/yyyy");
  EXPECT_EQ(StringOption("log_time_format"), "hh:mm:ss");
  EXPECT_NE(Expression()[0], '^');
  EXPECT_EQ(Groups("1.2.3.4 - - [01/02/2003:04:05:06 GMT] \"GET /x HTTP/1.1\" 200 10").size(),
            10u);
}

TEST_F(FormatStringTest, UnknownCodesStopTheReader) {
  // Taken before the first bad format, so each case can show that a failed parse leaves the
  // expression alone.
  const std::string before = Expression();
  const struct {
    const char* format;
    bool apache;
    const char* message;
  } cases[] = {
      {"%h %Z", false, "Unrecognized code %Z in log format string"},
      {"%h %{Referer", true, "Unrecognized code %{ in log format string"},
      {"%h %i", true, "Unrecognized code %i in log format string"},
      {"%h %", true, "Unrecognized code % in log format string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    if (c.apache) {
      ParseApacheLogFormatString_E(ts(), c.format);
    } else {
      ParseGreyKiteLogFormatString_E(ts(), c.format);
    }
    EXPECT_NE(TakeError().find(c.message), std::string::npos);
    EXPECT_EQ(Expression(), before);
    ASSERT_FALSE(Fields().empty());
    // %h comes before the bad code, so its field is already in the list when the parser stops. Its
    // name differs by parser, which shows that the list is the one this case built.
    EXPECT_EQ(Fields()[0].substr(0, Fields()[0].find(':')), c.apache ? "hostname" : "source IP");
  }
}

}  // namespace
