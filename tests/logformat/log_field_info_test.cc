// Log field definitions: construction, Set, type lookup and the list helpers.
#include "logformat/log_field_info.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/config_struct.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

TEST(LogFieldInfo, NewFieldAndCopy) {
  TestContext c;
  LogFieldInfo field(c.globals(), c.config());
  EXPECT_EQ(field.name, "untitled");
  EXPECT_EQ(field.type, "flat");
  EXPECT_EQ(field.index, 0);
  EXPECT_EQ(field.subindex, 0);
  EXPECT_EQ(field.hierarchyDividers, "/?");
  EXPECT_TRUE(field.leftToRightHierarchy);
  EXPECT_TRUE(field.leadingDivider);
  EXPECT_FALSE(field.caseSensitive);
  EXPECT_FALSE(field.expanded);
  EXPECT_EQ(field.derivedFrom1, kNotDerived);
  EXPECT_EQ(field.derivedFrom2, kNotDerived);
  // This look-up gives the original a type code, which makes the typeCode check on the copy below
  // meaningful.
  EXPECT_EQ(field.GetLogFieldType_E(c.ts()), kLogFieldTypeFlat);

  // A copy goes through Set: "path" becomes "page", the type is looked up
  // again, the derived-from numbers come along.
  field.name = "path";
  field.derivedFrom1 = 4;
  field.derivedFrom2 = -2;
  LogFieldInfo copy(field);
  EXPECT_EQ(copy.name, "page");
  // The code found for the original is not carried over. 0 means not looked up yet, so the copy
  // searches by its own type text when asked.
  EXPECT_EQ(copy.typeCode, 0);
  EXPECT_EQ(copy.derivedFrom1, 4);
  EXPECT_EQ(copy.derivedFrom2, -2);
}

TEST(LogFieldInfo, SetReplacesPathOnly) {
  TestContext c;
  LogFieldInfo field(c.globals(), c.config());
  struct Case {
    const char* name;
    const char* stored;
  };
  // The whole name is compared without regard to letter case; a longer or shorter name is left
  // alone.
  const Case kCases[] = {{"path", "page"}, {"PaTh", "page"}, {"paths", "paths"}, {"pat", "pat"}};
  for (const Case& k : kCases) {
    field.Set(k.name, "flat", 1, 0, "/", true, true, false, false);
    EXPECT_EQ(field.name, k.stored) << k.name;
  }
}

TEST(LogFieldInfo, TypeLookup) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  // The labels of the current language.
  SetLanguageModuleLocalVariable_E(ts, "LOG_FIELD_TYPE_response", "server response");
  SetLanguageModuleLocalVariable_E(ts, "LOG_FIELD_TYPE_hierarchical", "generic hierarchical");
  SetLanguageModuleLocalVariable_E(ts, "LOG_FIELD_TYPE_visitorid", "visitor ID");
  struct Case {
    const char* type;
    int code;
  };
  // A type may be given by its own name or by its label in the current language, in either case
  // ignoring letter case: "server response" is found through the label of response, and "visitor
  // id" matches the label "visitor ID".
  const Case kCases[] = {
      {"PAGE", kLogFieldTypePage},
      {"Date/Time", kLogFieldTypeDateTime},
      {"flat", kLogFieldTypeFlat},
      {"url", kLogFieldTypeUrl},
      {"size", kLogFieldTypeSize},
      {"server response", kLogFieldTypeResponse},
      {"Generic Hierarchical", kLogFieldTypeHierarchical},
      {"visitor id", kLogFieldTypeVisitorId},
      {"pages", 0},
      {"", 0},
  };
  for (const Case& k : kCases) {
    // A new field for each row starts without a cached code, so assigning the type text directly
    // is enough here.
    LogFieldInfo field(c.globals(), c.config());
    field.type = k.type;
    EXPECT_EQ(field.GetLogFieldType_E(ts), k.code) << k.type;
    if (k.code == 0) {
      EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_UNKNOWN_LOG_FIELD_TYPE}") << k.type;
      // The stream is emptied between the two look-ups, so the flag checked after the second one
      // can only come from that second search.
      ResetErrorStream(ts);
      // Not cached: asking again searches and fails again.
      EXPECT_EQ(field.GetLogFieldType_E(ts), 0);
      EXPECT_TRUE(ts.errorFlag);
      ResetErrorStream(ts);
    }
  }

  LogFieldInfo field(c.globals(), c.config());
  field.type = "page";
  EXPECT_EQ(field.GetLogFieldType_E(ts), kLogFieldTypePage);
  // Set must drop the code cached for "page"; otherwise the next look-up would still answer with
  // the old type.
  field.Set("n", "integer", 0, 0, "", false, false, false, false);
  EXPECT_EQ(field.GetLogFieldType_E(ts), kLogFieldTypeInteger);
}

// A label is compared as it expands: references, %-escapes and letter case
// are taken into account, and the first type whose name or label matches
// wins, even when a later type has that name.
TEST(LogFieldInfo, TypeLabelsCompareExpanded) {
  struct Case {
    const char* labelOf;
    const char* label;
    const char* type;
    int code;
  };
  // Just the label is expanded, not the field's type text. "{ALIAS_TEXT} too" becomes "plain words
  // too" and matches "Plain Words too", while a type holding the raw reference finds nothing. With
  // page labelled "flat", the type "flat" gives page because page is searched first. An empty
  // label matches an empty type, which is otherwise an error.
  const Case kCases[] = {
      {"flat", "{ALIAS_TEXT} too", "Plain Words too", kLogFieldTypeFlat},
      {"flat", "{ALIAS_TEXT} too", "{ALIAS_TEXT} too", 0},
      {"flat", "caf%C3%A9", "caf\xC3\xA9", kLogFieldTypeFlat},
      {"flat", "caf%C3%A9", "caf%C3%A9", 0},
      {"integer", "100%25 sure", "100% sure", kLogFieldTypeInteger},
      {"page", "flat", "flat", kLogFieldTypePage},
      {"url", "Adresse", "ADRESSE", kLogFieldTypeUrl},
      {"agent", "", "", kLogFieldTypeAgent},
  };
  for (const Case& k : kCases) {
    // Labels belong to the context, so a new one keeps a label such as "flat" for page from
    // answering in another row.
    TestContext c;
    ThreadStruct& ts = c.ts();
    SetLanguageModuleLocalVariable_E(ts, "ALIAS_TEXT", "plain words");
    SetLanguageModuleLocalVariable_E(ts, sstring("LOG_FIELD_TYPE_") + k.labelOf, k.label);
    LogFieldInfo field(c.globals(), c.config());
    field.type = k.type;
    EXPECT_EQ(field.GetLogFieldType_E(ts), k.code) << k.label << " / " << k.type;
    EXPECT_EQ(ts.errorFlag, k.code == 0) << k.label << " / " << k.type;
  }
}

TEST(LogFieldInfo, HierarchyDividers) {
  TestContext c;
  LogFieldInfo field(c.globals(), c.config());
  struct Case {
    const char* dividers;
    char first, second, third;
  };
  // A divider that is not there reads as 0, and the fourth character in "/?&=" is not reached by
  // the three getters.
  const Case kCases[] = {
      {"", 0, 0, 0}, {"/", '/', 0, 0}, {"/?&", '/', '?', '&'}, {"/?&=", '/', '?', '&'}};
  for (const Case& k : kCases) {
    field.hierarchyDividers = k.dividers;
    EXPECT_EQ(field.GetFirstHierarchyDivider(), k.first) << k.dividers;
    EXPECT_EQ(field.GetSecondHierarchyDivider(), k.second) << k.dividers;
    EXPECT_EQ(field.GetThirdHierarchyDivider(), k.third) << k.dividers;
  }
}

TEST(LogFieldInfo, ListHelpers) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  EXPECT_FALSE(HasSizeField(ts));
  // The list holds this same pointer, so changing the type through it below changes the listed
  // field.
  auto* size = new LogFieldInfo(c.globals(), c.config());
  size->type = "Size";
  AddLogField(ts, size);
  EXPECT_FALSE(HasSizeField(ts));  // the type text is compared exactly
  size->type = "size";
  EXPECT_TRUE(HasSizeField(ts));

  // Gaps left by the numbered layout close up in order.
  c.config().logFields.push_back(nullptr);
  auto* last = new LogFieldInfo(c.globals(), c.config());
  last->name = "last";
  AddLogField(ts, last);
  CloseLogFieldListGaps(ts);
  // The list was size, an empty place, last; closing it leaves two fields, with "last" moved from
  // place 2 to place 1.
  ASSERT_EQ(c.config().logFields.size(), 2u);
  EXPECT_EQ(c.config().logFields[1]->name, "last");

  DeleteAllLogFields(ts);
  EXPECT_TRUE(c.config().logFields.empty());

  // The name is changed in place, and without a matching variable it stays as it was. That leaves
  // "hits" for the second call, which then finds FIELD_NAME_hits.
  sstring name = "hits";
  TranslateLogFieldName_E(ts, name);
  EXPECT_EQ(name, "hits");
  SetLanguageModuleLocalVariable_E(ts, "FIELD_NAME_hits", "Treffer");
  TranslateLogFieldName_E(ts, name);
  EXPECT_EQ(name, "Treffer");
}

}  // namespace
