// The collecting statements: entries assembled from several lines under a
// key, and accepted into log processing.
#include "filter/collect_statements.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filter/filter_test_util.h"
#include "runtime/output.h"
#include "runtime/thread_ostream.h"
#include "text/language_module.h"

namespace {

// What the handler received: per accepted entry, the values of the fields
// that have one of their own.
std::vector<std::map<std::string, std::string>> accepted;

void RecordAccepted(ThreadStruct& ts, LogEntry* entry) {
  std::map<std::string, std::string> fields;
  EXPECT_TRUE(entry->fromCollection);
  EXPECT_EQ(entry->filterResult, kFilterAcceptHit);
  for (const char* name : {"page", "host", "bytes", "status", "text"}) {
    const char* value = entry->GetFieldByLogFieldNum_E(ts, TestFieldNum(ts, name));
    if (std::string(value) != "(empty)") fields[name] = value;
  }
  accepted.push_back(fields);
  delete entry;
}

// Installs the recording handler for one test and puts the old one back.
class CollectTest : public ::testing::Test {
 protected:
  CollectTest() : old_(GetCollectedEntryHandler()) {
    accepted.clear();
    SetCollectedEntryHandler(RecordAccepted);
    DefineWebFields(c);
  }
  ~CollectTest() override { SetCollectedEntryHandler(old_); }

  // Runs the statement on a line; the filter result, or 1 after an error.
  LogFilterResult Run(const FilterTexts& texts, const char* line) {
    ThreadStruct& ts = c.ts();
    std::unique_ptr<LogFilter> f(MakeFilter(texts));
    LogEntry entry(ts, line);
    LogFilterResult r = f->DoFilter_E(ts, entry, 0);
    if (ts.errorFlag) {
      ADD_FAILURE() << ErrorStreamText(ts) << " on " << line;
      ResetErrorStream(ts);
      return 1;
    }
    return r;
  }

  // The collected entry of key without taking it; "" for a field without a
  // value of its own, "none" when there is no entry.
  std::string Collected(const char* key, const char* field) {
    ThreadStruct& ts = c.ts();
    LogEntry* entry = GetCollectedLogEntry(ts, key, false);
    if (!entry) return "none";
    std::string value = entry->GetFieldByLogFieldNum_E(ts, TestFieldNum(ts, field));
    return value == "(empty)" ? "" : value;
  }

  TestContext c;
  CollectedEntryHandler old_;
};

TEST_F(CollectTest, CollectingStatementsFillTheEntryOfTheKey) {
  struct Case {
    FilterTexts texts;
    const char* line;
    const char* key;
    const char* field;
    const char* value;
  };
  const Case kCases[] = {
      // Key group 1, value group 2, and the other way round.
      {Statement("collect_field_regexp", "^([a-z0-9]+) (GET [^ ]+)", "", "text"),
       "s17 GET /a.html 200", "s17", "text", "GET /a.html"},
      {Statement("collect_field_regexp2", "^([a-z0-9]+) (GET [^ ]+)", "", "text"),
       "s17 GET /a.html 200", "GET /a.html", "text", "s17"},
      // A missing group is the empty text: here the value, then the key.
      {Statement("collect_field_regexp", "^(k1) ", "", "page"), "k1 x", "k1", "page", ""},
      {Statement("collect_field_regexp2", "^(v2) ", "", "page"), "v2 x", "", "page", "v2"},
      // Named fields by group; "*KEY*" marks the key's group.
      {Statement("collect_multiple_fields_regexp", "^(s1) (/[a-z]) (/[a-z])", "*KEY*,page,text",
                 ""),
       "s1 /x /y", "s1", "text", "/y"},
      // Without "*KEY*" the key is group 1, which also gives the first field.
      {Statement("collect_multiple_fields_regexp", "^(/[a-z]+) ([a-z]+)", "page,host", ""),
       "/abc hostx", "/abc", "page", "/abc"},
      // A name after ", " (leading blank) is no field and is skipped.
      {Statement("collect_multiple_fields_regexp", "^(s2) (h) (t)", "*KEY*,host, text", ""),
       "s2 h t", "s2", "text", ""},
      // name=value pairs; a quoted value may hold the pair divider; the map
      // turns a log name into a field name.
      {Statement("collect_multiple_fields_regexp_listed", "^([a-z0-9]+): (.*)$",
                 ", ////=////pg=page|x=", ""),
       "m9: pg=/p, text=\"a, b\", host=h1, other=o", "m9", "page", "/p"},
      {Statement("collect_multiple_fields_regexp_listed", "^([a-z0-9]+): (.*)$", ", ////=", ""),
       "m9: text=\"a, b\", host=h1", "m9", "text", "a, b"},
      {Statement("collect_multiple_fields_regexp_listed", "^([a-z0-9]+): (.*)$", ", ////=", ""),
       "m8: text=\"a, b\", host=h1", "m8", "host", "h1"},
      // A value running to the end, quoted or not, ends the list.
      {Statement("collect_multiple_fields_regexp_listed", "^([a-z0-9]+): (.*)$", ";////:", ""),
       "m7: host:h2;text:\"open", "m7", "text", "open"},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(Run(k.texts, k.line), kFilterGoOn) << k.line;
    EXPECT_EQ(Collected(k.key, k.field), k.value) << k.texts.thenType << " on " << k.line;
  }
  // No match: nothing is collected and the line goes on.
  EXPECT_EQ(Run(Statement("collect_field_regexp", "^nomatch (.*) (.*)", "", "text"), "z a b"),
            kFilterGoOn);
  EXPECT_EQ(Collected("a", "text"), "none");
  EXPECT_TRUE(accepted.empty());
}

TEST_F(CollectTest, AcceptingHandsTheEntryOnAndFreesTheKey) {
  ThreadStruct& ts = c.ts();
  FilterTexts collectPage = Statement("collect_multiple_fields_regexp", "^([0-9]+) page=([^ ]*)",
                                      "*KEY*,page", "");
  FilterTexts collectHost = Statement("collect_multiple_fields_regexp", "^([0-9]+) host=([^ ]*)",
                                      "*KEY*,host", "");
  FilterTexts acceptByRegexp = Statement("accept_collected_entry_regexp", "^([0-9]+) done", "",
                                         "");
  FilterTexts acceptByField = Statement("accept_collected_entry", "", "", "page");
  FilterTexts collectAndAccept = Statement("accept_multiple_fields_regexp",
                                           "^([0-9]+) last status=([0-9]+)", "*KEY*,status", "");

  EXPECT_EQ(Run(collectPage, "1 page=/a"), kFilterGoOn);
  EXPECT_EQ(Run(collectHost, "2 host=h2"), kFilterGoOn);
  EXPECT_EQ(Run(collectHost, "1 host=h1"), kFilterGoOn);
  EXPECT_EQ(Run(acceptByRegexp, "1 done"), kFilterGoOn);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0], (std::map<std::string, std::string>{{"page", "/a"}, {"host", "h1"}}));
  // The key is free again: collecting under it starts an empty entry.
  EXPECT_EQ(Run(collectHost, "1 host=h9"), kFilterGoOn);
  EXPECT_EQ(Collected("1", "page"), "");
  EXPECT_EQ(Collected("1", "host"), "h9");

  // A key nobody collected: nothing accepted, the trace says so, the line
  // goes on.
  c.config().verboseMask |= kOutputFiltering;
  std::ostringstream trace;
  ts.outputStreamBuffer->SetTarget(trace);
  EXPECT_EQ(Run(acceptByRegexp, "7 done"), kFilterGoOn);
  *ts.outputStream << std::flush;
  EXPECT_NE(trace.str().find("Not accepting collected entry because there is no collected entry"),
            std::string::npos)
      << trace.str();
  c.config().verboseMask &= ~kOutputFiltering;
  EXPECT_EQ(accepted.size(), 1u);

  // The key from a field of the current line.
  EXPECT_EQ(Run(acceptByField, "2 h 1 200 t"), kFilterGoOn);
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(accepted[1], (std::map<std::string, std::string>{{"host", "h2"}}));

  // Collect-and-accept rejects the current line, also when there was
  // nothing to accept before its own fields.
  EXPECT_EQ(Run(collectAndAccept, "1 last status=404"), kFilterReject);
  ASSERT_EQ(accepted.size(), 3u);
  EXPECT_EQ(accepted[2], (std::map<std::string, std::string>{{"host", "h9"}, {"status", "404"}}));
  EXPECT_EQ(Run(collectAndAccept, "5 last status=200"), kFilterReject);
  EXPECT_EQ(accepted.size(), 4u);
  EXPECT_EQ(Run(collectAndAccept, "5 nothing"), kFilterGoOn);  // no match
  EXPECT_EQ(CountCollectedLogEntries(ts), 0u);
}

// Values collected for fields that hold secrets are masked in the trace.
TEST_F(CollectTest, TracesHideSecrets) {
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"page", "page", 1, 0}, {"session cookie", "flat", 2, 0}});
  c.config().verboseMask |= kOutputFiltering;
  std::ostringstream trace;
  ts.outputStreamBuffer->SetTarget(trace);
  for (const FilterTexts& texts :
       {Statement("collect_multiple_fields_regexp", "^(k) (.*)$", "*KEY*,session cookie", ""),
        Statement("collect_field_regexp", "^(k) (.*)$", "", "session cookie"),
        Statement("collect_multiple_fields_regexp_listed", "^(k) (.*)$", ",////=", "")}) {
    trace.str("");
    std::string line = texts.thenType == std::string("collect_multiple_fields_regexp_listed")
                           ? "k session cookie=s3cr3t"
                           : "k s3cr3t";
    EXPECT_EQ(Run(texts, line.c_str()), kFilterGoOn);
    *ts.outputStream << std::flush;
    EXPECT_EQ(trace.str().find("s3cr3t"), std::string::npos) << trace.str();
    EXPECT_NE(trace.str().find("****"), std::string::npos) << trace.str();
  }
  EXPECT_EQ(Collected("k", "session cookie"), "s3cr3t");
}

}  // namespace
