// The direct form of compiled filters: the common shapes get one, and it
// gives the interpreter's result and field values on every line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filter/filter_test_util.h"

namespace {

FilterTexts WithSet(FilterTexts t, bool then, const char* value, const char* field) {
  (then ? t.thenType : t.elseType) = "set_field";
  (then ? t.then1 : t.else1) = value;
  (then ? t.then3 : t.else3) = field;
  return t;
}

// Both statements copy the whole line into a field.
FilterTexts CopiesFromTheLine(FilterTexts t) {
  t.then3 = "text";
  t.then4 = "entire_line";
  t.else3 = "host";
  t.else4 = "entire_line";
  return t;
}

struct Outcome {
  LogFilterResult result = 0;
  std::string error;
  std::vector<std::string> fields;
};

Outcome Apply(TestContext& c, const FilterTexts& texts, const char* line, bool direct) {
  ThreadStruct& ts = c.ts();
  std::unique_ptr<LogFilter> f(MakeFilter(texts));
  f->Compile_E(ts);
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  LogEntry entry(ts, line);
  Outcome out;
  out.result = direct ? f->DoDirect_E(ts, entry) : f->DoFilter_E(ts, entry, 0);
  out.error = ErrorStreamText(ts);
  ResetErrorStream(ts);
  for (long n = 0; n < 5; n++) out.fields.emplace_back(entry.GetFieldByLogFieldNum_E(ts, n));
  return out;
}

TEST(FilterDirectForm, AgreesWithTheInterpreter) {
  struct Case {
    FilterTexts texts;
    bool direct;  // whether compiling gives a direct form
  };
  const Case kCases[] = {
      {Choice("page", "ends_with", ".gif", "accept_as_hit", "goto_next_filter"), true},
      {Choice("page", "ends_with", "", "accept_as_hit", "goto_next_filter"), true},
      {Choice("page", "ends_with", "(parameters)", "accept_as_hit", "reject"), true},
      {Choice("page", "ends_with", "x/img/a.gif", "accept_as_hit", "reject"), true},
      {Choice("text", "ends_with", ".GIF", "accept", "reject"),
       true},  // not a page: no suffix rule
      {Choice("page", "starts_with", "/img", "accept", "reject"), true},
      {Choice("page", "starts_with", "", "accept", "reject"), true},
      {WithSet(Choice("text", "contains", "sample-site.com/", "", "goto_next_filter"), true,
               "(internal referrer)", "text"),
       true},
      {WithSet(Choice("text", "equals", "-", "", "goto_next_filter"), true, "(no referrer)",
               "text"),
       true},
      {WithSet(Choice("text", "starts_with", "(", "goto_next_filter", ""), false, "(worm)",
               "page"),
       true},
      {Choice("text", "not_equals", "t", "accept_as_hit", "goto"), true},
      // Integer fields compare as numbers, with every ordering.
      {Choice("status", "equals", "0200", "accept", "reject"), true},
      {Choice("status", "not_equals", "404", "accept", "reject"), true},
      {Choice("status", "greater_than", "300", "accept", "reject"), true},
      {Choice("bytes", "less_than_or_equal", "7", "accept", "reject"), true},
      {Choice("bytes", "greater_than_or_equal", "12", "accept", "reject"), true},
      {Choice("bytes", "less_than", "7", "accept", "reject"), true},
      {Choice("status", "contains", "0", "accept", "reject"), true},  // text operator
      // A derived value set by one branch: the page's derived fields follow.
      {WithSet(Choice("page", "ends_with", ".html", "", "reject"), true, "/new/", "page"), true},
      {WithSet(Statement("set_field", "", "", ""), true, "renamed", "host"), true},
      {Choice("host", "equals", "h", "copy_field", "reject"), true},
      // do_b runs any statement in the dispatcher, errors included.
      {Statement("set_field", "x", "", "entire_line"), true},
      {Statement("replace_after", "?", "(parameters)", "page"), true},
      {Statement("copy_field", "", "", "text", "host"), true},
      // A copy onto its own field, and one from the line as a whole.
      {Statement("copy_field", "", "", "host", "host"), true},
      {Statement("copy_field", "", "", "text", "entire_line"), true},
      {Choice("page", "ends_with", ".gif", "copy_field", "copy_field"), true},
      {Statement("replace_all", "a", "", "entire_line"), true},
      // Replacements in a field look for the text before calling the
      // routine: found once or more, not at all, an empty text, a text
      // longer than the value, and no field named.
      {Statement("replace_first", "/", "|", "page"), true},
      {Statement("replace_last", "/", "|", "page"), true},
      {Statement("replace_last", "/img/a.GIF-and-more", "x", "page"), true},
      {Statement("replace_after", "", "x", "page"), true},
      {Statement("replace_first", "/", "|", ""), true},
      // One-byte texts: a byte above 127, one found near the end, one looked
      // for in another field.
      {Statement("replace_first", "\xa9", "e", "page"), true},
      {Statement("replace_after", "q", "Q", "page"), true},
      {Statement("replace_last", "?", "!", "text"), true},
      // Left to the interpreter.
      {Choice("host", "less_than", "9.1.1.1", "accept", "reject"), false},
      {Choice("page", "matches_using_regexp", "gif", "accept", "reject"), false},
      {CopiesFromTheLine(Choice("page", "ends_with", ".gif", "copy_field", "copy_field")), false},
      {Condition("value", "abc", "less_than", "value", "abd"), false},
      {Condition("entire_line", "", "contains", "value", "h"), false},
  };
  const char* kLines[] = {
      "/img/a.GIF h 1 200 t",
      "/a.gif?(parameters) 10.0.0.5 007 404 -",
      "/doc/x.html 9.1.1.1 - 304 www.sample-site.com/p",
      "/ h 12 200 (worm)",
      "/p",
      "/caf\xc3\xa9?q=1 h 3 200 t?",
      "/a.gif(parameters) h 1 200 t",
  };
  for (const Case& k : kCases) {
    // Fill in the field parameters that MakeFilter leaves empty.
    FilterTexts texts = k.texts;
    if (std::string(texts.thenType) == "copy_field" && !*texts.then3) {
      texts.then3 = "text";
      texts.then4 = "host";
    }
    if (std::string(texts.elseType) == "copy_field" && !*texts.else3) {
      texts.else3 = "host";
      texts.else4 = "page";
    }
    if (std::string(texts.elseType) == "goto") texts.else1 = "1";
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineWebFields(c);
    std::unique_ptr<LogFilter> probe(MakeFilter(texts));
    probe->Compile_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    std::string name = std::string(texts.type) + " " + texts.leftType + " " + texts.op + " " +
                       texts.rightValue + " " + texts.thenType + " " + texts.elseType;
    EXPECT_EQ(probe->HasDirectForm(), k.direct) << name;
    if (!probe->HasDirectForm()) continue;
    for (const char* line : kLines) {
      Outcome interpreted = Apply(c, texts, line, false);
      Outcome direct = Apply(c, texts, line, true);
      EXPECT_EQ(direct.result, interpreted.result) << name << " on " << line;
      EXPECT_EQ(direct.error, interpreted.error) << name << " on " << line;
      EXPECT_EQ(direct.fields, interpreted.fields) << name << " on " << line;
    }
  }
}

// contains and starts_with look at the field's text as a view, sixteen
// places at a time: a value found at every place of a long text (both ends,
// either side of each 16-byte step, in the last partial step), near misses
// that share its first and last byte, and texts shorter than the value.
TEST(FilterDirectForm, FindsTheValueAtEveryPlaceOfLongTexts) {
  TestContext c;
  DefineWebFields(c);
  const std::string kFiller = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Also values whose first byte repeats within them and one whose first and
  // last bytes are the same: places that hold the value's first and last
  // bytes at their distance but not the value.
  const char* kValues[] = {"w",   "/x",  "www.sample-site.com/", "a-0", "abcdefghijklmnopq",
                           "aab", "/x/", "aaaaaaaaaaaaaaaaaaab"};
  for (const char* value : kValues) {
    const std::string v = value;
    // The value with a middle byte changed (first and last byte kept).
    std::string nearMiss = v;
    if (v.size() > 2) nearMiss[v.size() / 2] = '~';
    std::vector<std::string> texts = {"", v.substr(0, v.size() - 1), v, nearMiss};
    for (size_t length : {3u, 15u, 16u, 17u, 31u, 40u, 61u}) {
      const std::string filler = kFiller.substr(0, length);
      for (size_t at = 0; at <= length; at++) {
        texts.push_back(filler.substr(0, at) + v + filler.substr(at));
        texts.push_back(filler.substr(0, at) + nearMiss + filler.substr(at));
      }
      texts.push_back(filler);
    }
    for (const char* op : {"contains", "starts_with"}) {
      FilterTexts t = Choice("text", op, value, "accept_as_hit", "reject");
      int found = 0;
      for (const std::string& text : texts) {
        const std::string line = "/p h 1 200 " + (text.empty() ? std::string("-") : text);
        const std::string shown = text.empty() ? "-" : text;
        const bool expected = std::string(op) == "contains" ? shown.find(v) != std::string::npos
                                                            : shown.rfind(v, 0) == 0;
        Outcome direct = Apply(c, t, line.c_str(), true);
        Outcome interpreted = Apply(c, t, line.c_str(), false);
        EXPECT_EQ(direct.result, expected ? kFilterAcceptHit : kFilterReject)
            << op << " " << value << " in " << shown;
        EXPECT_EQ(direct.result, interpreted.result) << op << " " << value << " in " << shown;
        found += expected;
      }
      EXPECT_GT(found, 0) << op << " " << value;
    }
  }
}

// A value that holds a NUL (only a damaged or decoded value does) ends there
// for contains, as for the interpreter's strstr: the value found before the
// NUL, across it, after it, with the NUL in a 16-byte step before the one
// holding the value, and texts shorter than sixteen bytes.
TEST(FilterDirectForm, ContainsEndsTheTextAtItsFirstNul) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  const long text = TestFieldNum(ts, "text");
  const std::string kFiller = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const char* value : {"w", "/x", "www.sample-site.com/"}) {
    const std::string v = value;
    FilterTexts t = Choice("text", "contains", value, "accept_as_hit", "reject");
    int found = 0;
    for (size_t length : {4u, 15u, 30u, 61u}) {
      for (size_t at : {size_t{0}, length / 3, length}) {
        const std::string whole = kFiller.substr(0, at) + v + kFiller.substr(at, length - at);
        for (size_t nul = 0; nul <= whole.size(); nul += 3) {
          std::string damaged = whole;
          damaged.insert(nul, 1, '\0');
          const bool expected = damaged.substr(0, nul).find(v) != std::string::npos;
          LogFilterResult results[2];
          for (bool direct : {true, false}) {
            std::unique_ptr<LogFilter> f(MakeFilter(t));
            f->Compile_E(ts);
            LogEntry entry(ts, "/p h 1 200 t");
            // Read once, so that the new value is taken as it stands.
            entry.GetFieldByLogFieldNum_E(ts, text);
            entry.SetFieldByLogFieldNum(ts, text, std::string_view(damaged));
            results[direct] = direct ? f->DoDirect_E(ts, entry) : f->DoFilter_E(ts, entry, 0);
            ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
          }
          EXPECT_EQ(results[1], expected ? kFilterAcceptHit : kFilterReject)
              << v << " at " << at << " of " << length << ", NUL at " << nul;
          EXPECT_EQ(results[1], results[0]) << v << " at " << at << ", NUL at " << nul;
          found += expected;
        }
      }
    }
    EXPECT_GT(found, 0) << v;
  }
}

// The compiled walk's contains test tries first the place where it found
// its value on the line before: a sequence of texts in which the value
// moves (within the first sixteen places and past them), is changed at the
// remembered place but held further on, is cut by a NUL before, at or after
// that place, ends the text, or no longer fits, gives the interpreter's
// result on each line; so does a list compiled again with the filter at
// another place and another value.
TEST(FilterDirectForm, ContainsInTheWalkFollowsTheValueFromLineToLine) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  const long text = TestFieldNum(ts, "text");
  const std::string kFiller = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const FilterTexts goOn = Statement("goto_next_filter", "", "", "");
  struct List {
    std::vector<const char*> values;  // nullptr: a filter that goes on
  };
  const List kLists[] = {{{"www.sample-site.com/"}}, {{nullptr, "/x"}}, {{"w", nullptr}}};
  for (const List& l : kLists) {
    DeleteAllLogFilters(ts, false);
    std::string v;
    for (const char* value : l.values) {
      AddLogFilter(
          ts,
          MakeFilter(value ? Choice("text", "contains", value, "accept_as_hit", "reject") : goOn),
          false);
      if (value) v = value;
    }
    CompileAllLogFilters_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    std::string nearMiss = v;
    nearMiss[v.size() / 2] = '~';
    std::vector<std::string> texts;
    for (size_t at : {7u, 7u, 0u, 15u, 16u, 40u, 3u, 7u}) {
      for (size_t tail : {0u, 9u}) {
        const std::string whole = kFiller.substr(0, at) + v + kFiller.substr(0, tail);
        texts.push_back(whole);
        for (size_t nul : {at > 0 ? at - 1 : 0, at, at + v.size() - 1, whole.size() - 1}) {
          std::string damaged = whole;
          damaged[nul] = '\0';
          texts.push_back(damaged);
          texts.push_back(whole);
        }
        // Changed at the remembered place, held after it.
        texts.push_back(kFiller.substr(0, at) + nearMiss + kFiller.substr(0, 5) + v);
        texts.push_back(whole.substr(0, whole.size() - 1));
        texts.push_back(whole);
        texts.push_back(v.substr(1));
      }
    }
    int found = 0;
    for (const std::string& t : texts) {
      const std::string shown = t.substr(0, t.find('\0'));
      const bool expected = shown.find(v) != std::string::npos;
      LogFilterResult results[2];
      for (bool walked : {true, false}) {
        LogEntry entry(ts, "/p h 1 200 t");
        // Read once, so that the new value is taken as it stands.
        entry.GetFieldByLogFieldNum_E(ts, text);
        entry.SetFieldByLogFieldNum(ts, text, std::string_view(t));
        results[walked] = walked ? WalkLogFilters_E(ts, entry, false)
                                 : InterpretedWalk(ts, entry, c.config().logFilters);
        ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      }
      EXPECT_EQ(results[1], expected ? kFilterAcceptHit : kFilterReject) << v << " in " << shown;
      EXPECT_EQ(results[1], results[0]) << v << " in " << shown;
      found += expected;
    }
    EXPECT_GT(found, 0) << v;
  }
}

// The direct form belongs to one compilation of the texts.
TEST(FilterDirectForm, FollowsTheTextsOfEachCompilation) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // A reset record has none; compiling other texts chooses again.
  std::unique_ptr<LogFilter> f(
      MakeFilter(Choice("page", "ends_with", ".gif", "accept", "reject")));
  f->Compile_E(ts);
  ASSERT_TRUE(f->HasDirectForm());
  f->Reset();
  EXPECT_FALSE(f->HasDirectForm());
  f->leftExpressionType = "host";
  f->expressionOperator = "less_than";
  f->Compile_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_FALSE(f->HasDirectForm());
}

}  // namespace

// The walk applied filter by filter through the interpreter: the reference
// for the walk that answers runs of ends_with filters at once.
LogFilterResult InterpretedWalk(ThreadStruct& ts, LogEntry& entry,
                                const std::vector<LogFilter*>& list) {
  long count = static_cast<long>(list.size());
  long i = 0;
  for (int jumps = 0; i < count && jumps < 100;) {
    LogFilterResult r = list[static_cast<size_t>(i)]->DoFilter_E(ts, entry, i);
    if (r == kFilterGoOn) {
      i++;
    } else if (r < 0 || ts.errorFlag) {
      return r;
    } else {
      i = r;
      jumps++;
    }
  }
  return i < count ? kFilterReject : kFilterAcceptPageView;
}

FilterTexts EndsWith(const char* field, const char* value, const char* thenType,
                     const char* target = "") {
  FilterTexts t = Choice(field, "ends_with", value, thenType, "goto_next_filter");
  t.then1 = target;
  return t;
}

FilterTexts IsText(const char* value, const char* target) {
  FilterTexts t = Choice("text", "equals", value, "goto", "goto_next_filter");
  t.then1 = target;
  return t;
}

const char* const kRunLines[] = {
    "/img/a.GIF h 1 200 t",
    "/a.gif?(parameters) 10.0.0.5 007 404 mid",
    "/doc/x.html 9.1.1.1 - 304 www.sample-site.com/p",
    "/ h 12 200 (worm)",
    "/p",
    "?(parameters) h 1 200 jump",
    "/x.JPEG?(parameters)?(parameters) h 1 200 t.css",
    "/v.js?(parameters) h 1 200 backed",
    "/s.swf h 1 200 MID.CSS",
    "/c.class h 1 200 mid",
    // Pages that end with ")" without the parameters behind them.
    "/a.gif(parameters) h 1 200 t",
    "/y.css?[parameters) h 1 200 t",
    // Bytes that differ from a value's byte by 0x20 without being its
    // letter in the other case (an e with an accent in UTF-8, "`" for "@").
    "/menu/caf\xc3\xa9 h 1 200 t",
    "/menu/caf\xc3\x89 h 1 200 t",
    "/menu/a` h 1 200 t",
    "/menu/a@ h 1 200 t",
    "/a` h 1 200 t",
    // Values longer than a word, pages shorter than a word or than three
    // bytes, an empty line.
    "/x.backup.tar.gz h 1 200 t",
    "/X.BACKUP.TAR.GZ?(parameters) h 1 200 t",
    "backup.tar.gz h 1 200 t",
    "/a.gz.gz h 1 200 t",
    "s h 1 200 t",
    "S h 1 200 t",
    "js h 1 200 t",
    "/a.JS h 1 200 t",
    "",
};

// Runs of ends_with filters on one field give, from whichever filter the walk
// enters them, the result and field values of applying each filter in turn:
// several filters may share a last byte (.jpeg, .jpg, .png), an empty value
// matches everything, a page keeps its file type behind "?(parameters)" and
// another field does not, filters that go on either way decide nothing, and
// jumps leave from and land inside a run.
TEST(FilterDirectForm, EndsWithRunsAgreeWithTheInterpreter) {
  struct Case {
    std::vector<FilterTexts> filters;
    std::vector<bool> inRun;
  };
  const Case kCases[] = {
      {{EndsWith("page", ".jpeg", "accept_as_hit"), EndsWith("page", ".jpg", "accept_as_hit"),
        EndsWith("page", ".gif", "accept_as_hit"), EndsWith("page", ".png", "accept_as_hit"),
        EndsWith("page", ".css", "accept_as_hit"), EndsWith("page", ".swf", "accept_as_hit"),
        EndsWith("page", ".js", "accept_as_hit"), EndsWith("page", ".class", "accept_as_hit")},
       {true, true, true, true, true, true, true, true}},
      {{IsText("mid", "7"), IsText("backed", "11"), IsText("jump", "9"), IsText("MID.CSS", "10"),
        EndsWith("page", ".GIF", "reject"), EndsWith("page", "/", "goto", "4"),
        EndsWith("page", "html", "goto_next_filter"), EndsWith("page", "s", "accept"),
        EndsWith("page", "", "goto", "12"), EndsWith("text", ".css", "accept_as_hit"),
        EndsWith("text", "d", "reject"), EndsWith("text", ".CSS", "accept"),
        Statement("accept_as_hit", "", "", "")},
       {false, false, false, false, true, true, true, true, true, true, true, true, false}},
      // Values of one and two bytes, one longer than a word, one sharing
      // its last three bytes with it, bytes that are no letters.
      {{EndsWith("page", "\xc3\x89", "reject"), EndsWith("page", "@", "reject"),
        EndsWith("page", ".backup.tar.gz", "accept_as_hit"), EndsWith("page", "JS", "goto", "7"),
        EndsWith("page", "s", "accept"), EndsWith("page", "z.gz", "reject"),
        Statement("accept_as_hit", "", "", "")},
       {true, true, true, true, true, true, false}},
      // Lone ends_with filters and other shapes between them form no run.
      {{EndsWith("page", ".gif", "accept_as_hit"), EndsWith("text", "t", "reject"),
        Choice("page", "ends_with", ".js", "accept_as_hit", "reject"),
        EndsWith("page", ".swf", "accept_as_hit"),
        WithSet(Choice("page", "ends_with", ".css", "", "goto_next_filter"), true, "/x.png",
                "page"),
        EndsWith("page", ".png", "reject")},
       {false, false, false, false, false, false}},
  };
  for (const Case& k : kCases) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineWebFields(c);
    DeleteAllLogFilters(ts, false);
    for (const FilterTexts& t : k.filters) AddLogFilter(ts, MakeFilter(t), false);
    CompileAllLogFilters_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    std::vector<LogFilter*>& list = c.config().logFilters;
    for (size_t i = 0; i < list.size(); i++) {
      EXPECT_EQ(list[i]->InEndsWithRun(), k.inRun[i]) << "filter " << i + 1;
    }
    for (const char* line : kRunLines) {
      LogEntry walked(ts, line);
      LogEntry interpreted(ts, line);
      EXPECT_EQ(WalkLogFilters_E(ts, walked, false), InterpretedWalk(ts, interpreted, list))
          << line;
      EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      for (long n = 0; n < 5; n++) {
        EXPECT_STREQ(walked.GetFieldByLogFieldNum_E(ts, n),
                     interpreted.GetFieldByLogFieldNum_E(ts, n))
            << line;
      }
    }
  }
}

// A run is answered at once only while its filters stand compiled where they
// stood: a filter reset, recompiled with other texts or moved in the list
// without compiling the list again is applied as it now reads.
TEST(FilterDirectForm, EndsWithRunsFollowChangesToTheirFilters) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  DeleteAllLogFilters(ts, false);
  for (const char* suffix : {".gif", ".html", ".png"}) {
    AddLogFilter(ts, MakeFilter(EndsWith("page", suffix, "accept_as_hit")), false);
  }
  AddLogFilter(ts, MakeFilter(Statement("reject", "", "", "")), false);
  CompileAllLogFilters_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  std::vector<LogFilter*>& list = c.config().logFilters;
  ASSERT_TRUE(list[0]->InEndsWithRun());

  auto walk = [&](const char* line) {
    LogEntry entry(ts, line);
    LogFilterResult r = WalkLogFilters_E(ts, entry, false);
    EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    return r;
  };
  EXPECT_EQ(walk("/a.html"), kFilterAcceptHit);

  // The second filter now rejects: the run is no longer used.
  list[1]->thenStatementType = "reject";
  list[1]->Reset();
  EXPECT_EQ(walk("/a.html"), kFilterReject);
  EXPECT_FALSE(list[1]->InEndsWithRun());
  EXPECT_EQ(walk("/a.png"), kFilterAcceptHit);

  // Compiled again with other texts while the others keep the old run.
  CompileAllLogFilters_E(ts);
  ASSERT_TRUE(list[2]->InEndsWithRun());
  list[2]->rightExpressionValue = ".jpg";
  list[2]->Compile_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_EQ(walk("/a.png"), kFilterReject);
  EXPECT_EQ(walk("/a.jpg"), kFilterAcceptHit);

  // Moved without compiling the list.
  list[2]->rightExpressionValue = ".png";
  CompileAllLogFilters_E(ts);
  ASSERT_TRUE(list[0]->InEndsWithRun());
  std::swap(list[1], list[3]);  // .gif, reject, .png, .html
  EXPECT_EQ(walk("/a.png"), kFilterReject);
  EXPECT_EQ(walk("/a.gif"), kFilterAcceptHit);

  // Shortened without compiling: the run no longer reaches its last
  // filters; put back, the list is again what was compiled.
  std::swap(list[1], list[3]);
  CompileAllLogFilters_E(ts);
  // .gif, .html (which rejects), .png, reject.
  std::vector<LogFilter*> taken(list.begin() + 2, list.end());
  list.resize(2);
  EXPECT_EQ(walk("/a.png"), kFilterAcceptPageView);
  EXPECT_EQ(walk("/a.gif"), kFilterAcceptHit);
  list.insert(list.end(), taken.begin(), taken.end());
  EXPECT_EQ(walk("/a.png"), kFilterAcceptHit);
  EXPECT_EQ(walk("/a.txt"), kFilterReject);
}

// The default filters' shapes on fields of the same kinds, walked over lines
// with awkward values, give the interpreter's result and field values: the
// copy of the host, a referrer set by one filter and tested by the next, a
// page set or given "?(parameters)" before the run of file types, values
// that are empty, "(empty)", %-encoded, long, equal to a file type, or in
// another case; and jumps into the run and past it.
TEST(FilterDirectForm, TheDefaultChainAgreesWithTheInterpreter) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"page", "page", 1, 0},
                        {"host", "host", 2, 0},
                        {"ref", "flat", 3, 0},
                        {"user", "flat", 4, 0},
                        {"mark", "flat", 5, 0},
                        {"visitor", "flat", 0, 0},
                        {"kind", "flat", 0, 0, 0}});
  auto set = [](FilterTexts t, const char* value, const char* field) {
    return WithSet(t, true, value, field);
  };
  FilterTexts notMarked = Choice("mark", "starts_with", "(", "goto_next_filter", "");
  notMarked = WithSet(notMarked, false, "(worm)", "page");
  const std::vector<FilterTexts> kHead = {
      Statement("copy_field", "", "", "visitor", "host"),
      set(Choice("ref", "equals", "-", "", "goto_next_filter"), "(no referrer)", "ref"),
      set(Choice("ref", "contains", "www.sample-site.com/", "", "goto_next_filter"),
          "(internal referrer)", "ref"),
      set(Choice("user", "equals", "-", "", "goto_next_filter"), "(not authenticated)", "user"),
      notMarked,
      Statement("replace_after", "?", "(parameters)", "page"),
  };
  std::vector<FilterTexts> types;
  for (const char* type :
       {".jpeg", ".jpg", ".gif", ".png", ".css", ".swf", ".pdf", ".js", ".class"}) {
    types.push_back(EndsWith("page", type, "accept_as_hit"));
  }
  // The same chain with jumps: ".css" pages go back to the run's ".png"
  // filter once the kind is set, ".swf" pages leave past the last filter.
  std::vector<FilterTexts> jumping = kHead;
  jumping.push_back(
      set(Choice("page", "ends_with", ".css", "", "goto_next_filter"), "css", "kind"));
  FilterTexts again = Choice("kind", "equals", "css", "goto", "goto_next_filter");
  again.then1 = "12";
  jumping.push_back(again);
  jumping.insert(jumping.end(), types.begin(), types.end());
  jumping[13] = EndsWith("page", ".swf", "goto", "99");
  jumping.push_back(Statement("reject", "", "", ""));
  std::vector<FilterTexts> plain = kHead;
  plain.insert(plain.end(), types.begin(), types.end());

  const std::string kLong(300, 'x');
  const std::string kLines[] = {
      "/a.gif h - - (x)",
      "/A.JPEG?(parameters) h www.sample-site.com/x bob y",
      "/x.html h http://www.sample-site.com/ - (worm)",
      "/ h -- (empty) (",
      "/p%20q.CSS h %2d www.sample-site.com%2f (",
      "/" + kLong + ".class h http://" + kLong + "/www.sample-site.com/ u (",
      "/" + kLong + ".html h http://" + kLong + "/www.sample-site.com u (",
      "/.js h WWW.SAMPLE-SITE.COM/ - x",
      "/.jpeg h x x (",
      "jpeg h x x (",
      "/a.pdf?x=1 h - - (",
      "/b.swf?(parameters) h - - (",
      "/c.css h \"quoted\" \"-\" (",
      "/a.gif",
      "",
  };
  for (const std::vector<FilterTexts>* filters : {&plain, &jumping}) {
    DeleteAllLogFilters(ts, false);
    for (const FilterTexts& t : *filters) AddLogFilter(ts, MakeFilter(t), false);
    CompileAllLogFilters_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    const std::vector<LogFilter*>& list = c.config().logFilters;
    EXPECT_TRUE(list.back()->InEndsWithRun() || list[list.size() - 2]->InEndsWithRun());
    for (const std::string& line : kLines) {
      LogEntry walked(ts, line.c_str());
      LogEntry interpreted(ts, line.c_str());
      EXPECT_EQ(WalkLogFilters_E(ts, walked, false), InterpretedWalk(ts, interpreted, list))
          << line;
      EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      for (long n = 0; n < 7; n++) {
        EXPECT_STREQ(walked.GetFieldByLogFieldNum_E(ts, n),
                     interpreted.GetFieldByLogFieldNum_E(ts, n))
            << line << " field " << n;
      }
    }
  }
}
