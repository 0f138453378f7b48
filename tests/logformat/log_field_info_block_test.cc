// The "log_field_info" profile block: writing, reading both layouts, the
// read-only kinds of text, errors, and the round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/config_words_for_tests.h"
#include "logformat/field_lookups.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_thread_state.h"
#include "logformat/log_test_profile.h"
#include "runtime/globals_struct.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

constexpr int kProfileText = 2;  // an included profile: a replacing read

// The fields read from a block: those before the visitor id and derived
// fields that the set-up appends.
size_t ReadFieldCount(const std::vector<LogFieldInfo*>& fields) {
  size_t count = 0;
  while (count < fields.size() && fields[count]->derivedFrom1 == kNotDerived &&
         fields[count]->type != "visitorid") {
    count++;
  }
  // From the stopping place on, each remaining field must be derived or a visitor id. Without this
  // check, a read field that landed behind the appended ones would simply drop out of the count.
  for (size_t i = count; i < fields.size(); i++) {
    EXPECT_TRUE(fields[i]->derivedFrom1 != kNotDerived || fields[i]->type == "visitorid")
        << "field " << i << " " << fields[i]->name.str() << " after the appended ones";
  }
  return count;
}

// Reads text as one option; returns the word the reader stopped on.
std::string ReadBlock(ThreadStruct& ts, const std::string& text, int type = kProfileText) {
  ConfigTokenList words;
  EXPECT_TRUE(SplitConfigWordsForTests(text, words)) << text;
  ConfigTokenIterator position = words.begin();
  GetLogFieldInfoFromConfig_E(ts, nullptr, &position, "test.cfg", words.end(), type);
  // The reader leaves the position on a word, not past it, so the result shows how far it got.
  // "(end)" means that the text ran out.
  return position == words.end() ? "(end)" : position->c_str();
}

void AddField(TestContext& c, const char* name, const char* type, long index, long subindex,
              const char* dividers, bool ltr, bool leading, bool caseSens, bool expanded,
              long derivedFrom1 = kNotDerived) {
  // The pointer goes to the profile's list through AddLogField and is not deleted here.
  // derivedFrom1 is assigned separately because Set has no parameter for it.
  auto* field = new LogFieldInfo(c.globals(), c.config());
  field->Set(name, type, index, subindex, dividers, ltr, leading, caseSens, expanded);
  field->derivedFrom1 = derivedFrom1;
  AddLogField(c.ts(), field);
}

TEST(LogFieldInfoBlock, Writing) {
  TestContext c;
  AddField(c, "host", "host", 1, 0, ".", false, false, false, true);
  AddField(c, "domain description", "flat", 0, 0, "", false, false, false, false, 0);
  AddField(c, "visitor", "visitor id", 0, 0, "", false, false, false, false);
  AddField(c, "page", "page", 5, 2, "/?", true, true, true, false);
  AddField(c, "cookie", "Visitorid", 3, 0, "", false, false, false, false);
  // Five fields go in and three come out: "domain description", derived from field 0, and
  // "visitor" are left out. Empty dividers are still written as "" so that the words after them
  // keep their places, and each field line ends in a space.
  EXPECT_EQ(GetLogFieldInfoAsString_E(c.ts(), false).str(),
            "log_field_info\n"
            "  standard\n"
            "  \"host\" \"host\" 1 0 \".\" false false false expanded \n"
            "  \"page\" \"page\" 5 2 \"/?\" true true true collapsed \n"
            "  \"cookie\" \"Visitorid\" 3 0 \"\" false false false collapsed \n"
            "  field_end");
  // The short form changes just the opening word and the booleans. The layout name, the quoted
  // values and expanded or collapsed stay as in the long form.
  EXPECT_EQ(GetLogFieldInfoAsString_E(c.ts(), true).str(),
            "lfi\n"
            "  standard\n"
            "  \"host\" \"host\" 1 0 \".\" f f f expanded \n"
            "  \"page\" \"page\" 5 2 \"/?\" t t t collapsed \n"
            "  \"cookie\" \"Visitorid\" 3 0 \"\" f f f collapsed \n"
            "  field_end");
}

TEST(LogFieldInfoBlock, ReadingTheStandardLayout) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  // This field is in the list before the read. The count of 3 further down proves that a replacing
  // read removes it.
  AddField(c, "old", "flat", 1, 0, "", false, false, false, false);
  std::string last = ReadBlock(ts,
                               "log_field_info standard\n"
                               "  \"host\" host 1 0 '' f F false expanded\n"
                               "  date/time date/time 4 1 \"/?\" TRUE t T \"\"\n"
                               "  agent agent 9 0 x true true false Expanded\n"
                               "  field_end\n"
                               "next_option 1");
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  // The reader rests on the closing word and does not touch next_option, which belongs to the next
  // option.
  EXPECT_EQ(last, "field_end");
  const auto& fields = c.config().logFields;
  ASSERT_EQ(ReadFieldCount(fields), 3u);
  EXPECT_EQ(fields[0]->name, "host");
  EXPECT_EQ(fields[0]->hierarchyDividers, "");
  EXPECT_TRUE(fields[0]->expanded);
  // The column numbers come from the text: "4 1" is index 4, subindex 1. They are independent of
  // the field's place in the list, which is 1 here.
  EXPECT_EQ(fields[1]->index, 4);
  EXPECT_EQ(fields[1]->subindex, 1);
  EXPECT_TRUE(fields[1]->leftToRightHierarchy && fields[1]->leadingDivider &&
              fields[1]->caseSensitive);
  EXPECT_FALSE(fields[1]->expanded);  // "" is collapsed
  EXPECT_FALSE(fields[2]->expanded);  // only the exact word opens
  // The well-known fields and the splitting tables follow the new list.
  EXPECT_EQ(c.globals().fieldNums->dateTimeLogFieldNum, 1);
  EXPECT_EQ(c.globals().fieldNums->agentLogFieldNum, 2);
  // This is the largest column index, not a count: the three fields have the indexes 1, 4 and 9.
  EXPECT_EQ(LogFormatThread(ts).maxLogFieldIndex, 9);

  // A block with no fields leaves only the visitor id and the fields derived
  // from it.
  ReadBlock(ts, "lfi standard field_end");
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_EQ(ReadFieldCount(c.config().logFields), 0u);
  // Both numbers were set by the first read, to 2 and 1. They must fall back to -1, or they would
  // point at places the new list no longer has.
  EXPECT_EQ(c.globals().fieldNums->agentLogFieldNum, -1);
  EXPECT_EQ(c.globals().fieldNums->dateTimeLogFieldNum, -1);
}

TEST(LogFieldInfoBlock, NamesAreTranslated) {
  TestContext c;
  // The variable has to be set before the read, since the name is replaced while the block is read
  // and the translated text is what the field stores.
  SetLanguageModuleLocalVariable_E(c.ts(), "FIELD_NAME_referrer", "Verweis");
  ReadBlock(c.ts(),
            "lfi standard referrer url 8 0 \"\" f f f collapsed path page 1 0 / t t t x "
            "field_end");
  ASSERT_FALSE(c.ts().errorFlag) << ErrorStreamText(c.ts());
  ASSERT_EQ(ReadFieldCount(c.config().logFields), 2u);
  EXPECT_EQ(c.config().logFields[0]->name, "Verweis");
  EXPECT_EQ(c.config().logFields[1]->name, "path");  // no "path" rule here
}

TEST(LogFieldInfoBlock, CheckOnlyKindsLeaveTheFieldsAlone) {
  for (int type :
       {kConfigTypeLogFormatDescription, kConfigTypeProfileList, kConfigTypeBuiltInDefaults}) {
    // A new context for each kind keeps the error left by the second read below from showing up in
    // the next round.
    TestContext c;
    AddField(c, "keep", "flat", 1, 0, "", false, false, false, false);
    std::string last = ReadBlock(c.ts(), "lfi standard a flat 1 0 \"\" f f f x field_end", type);
    EXPECT_FALSE(c.ts().errorFlag) << type;
    EXPECT_EQ(last, "field_end");
    // The whole list is measured here, not ReadFieldCount, so this also proves that no visitor id
    // or derived field was appended.
    ASSERT_EQ(c.config().logFields.size(), 1u) << type;
    EXPECT_EQ(c.config().logFields[0]->name, "keep");
    // Errors are still found.
    ReadBlock(c.ts(), "lfi standard a flat 1 0 \"\" f maybe f x field_end", type);
    // The word "maybe" stands where the second boolean belongs. The message is the same as for a
    // replacing read, so the values are checked even though the field is dropped.
    EXPECT_STREQ(ErrorStreamText(c.ts()), "{ERROR_UNEXPECTED_CONFIG_TOKEN}") << type;
  }
}

TEST(LogFieldInfoBlock, Errors) {
  struct Case {
    const char* label;
    const char* text;
    const char* error;
    const char* param1;
    size_t fieldsLeft;
  };
  // fieldsLeft shows how far a read got. A bad layout or position is refused before the list is
  // touched, so "keep" remains (1). A bad value inside the first field comes after the list was
  // emptied (0). Without field_end, "a" was already complete and has taken the place of "keep" (1
  // again). For the two range errors PARAM1 matches the place of the bad word, counting lfi as 0:
  // the index is word 4, the subindex word 5.
  const Case kCases[] = {
      {"unknown layout", "lfi extended a flat 1 0 x f f f x field_end",
       "{ERROR_INVALID_LFI_LAYOUT}\n", "test.cfg", 1},
      {"layout with number 0", "lfi 0 a flat 1 0 x f f f x", "{ERROR_INVALID_LFI_LAYOUT}\n",
       "test.cfg", 1},
      {"no field_end", "lfi standard a flat 1 0 x f f f x", "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
       "String value", 1},
      {"field cut short", "lfi standard a flat 1 0 x f", "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
       "Boolean value", 0},
      {"index too large", "lfi standard a flat 100000 0 x f f f x field_end",
       "{ERROR_GREATER_THAN_MAX}", "4", 0},
      {"negative subindex", "lfi standard a flat 1 -1 x f f f x field_end",
       "{ERROR_LESS_THAN_MIN}", "5", 0},
      {"index not a number", "lfi standard a flat 1x 0 x f f f x field_end",
       "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "Integer value", 0},
      {"no boolean", "lfi standard a flat 1 0 x yes f f x field_end",
       "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "Boolean value", 0},
      {"negative position", "lfi -2 a flat x 1 0 / t t x x expanded x",
       "{ERROR_INVALID_LFI_POSITION}", "-2", 1},
      {"huge position", "lfi 2147483647 a flat x 1 0 / t t x x expanded x",
       "{ERROR_INVALID_LFI_POSITION}", "2147483647", 1},
  };
  for (const Case& k : kCases) {
    TestContext c;
    // Gives the boolean label a known text, which PARAM1 must carry in the two cases that fail on
    // a boolean.
    SetLanguageModuleLocalVariable_E(c.ts(), "BOOLEAN_VALUE", "Boolean value");
    AddField(c, "keep", "flat", 1, 0, "", false, false, false, false);
    ReadBlock(c.ts(), k.text);
    EXPECT_TRUE(c.ts().errorFlag) << k.label;
    // The stream holds the message as an unexpanded variable name, so the detail has to be checked
    // separately through PARAM1.
    EXPECT_STREQ(ErrorStreamText(c.ts()), k.error) << k.label;
    EXPECT_EQ(GetLanguageModuleVariable_E(c.ts(), "PARAM1"), k.param1) << k.label;
    EXPECT_EQ(c.config().logFields.size(), k.fieldsLeft) << k.label;
  }
  // A field read before the failing one stays (the read stops the profile).
  TestContext c;
  // Field "a" is complete when the third flag of "b" fails. The size of 1 below also shows that
  // nothing is appended after an error.
  ReadBlock(c.ts(), "lfi standard a flat 1 0 x f f f x b flat 2 0 x f f nope x field_end");
  EXPECT_TRUE(c.ts().errorFlag);
  ASSERT_EQ(c.config().logFields.size(), 1u);
  EXPECT_EQ(c.config().logFields[0]->name, "a");
}

TEST(LogFieldInfoBlock, NumberedLayout) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  // Position, name, type, unused, index, subindex, dividers, two flags, two
  // unused, the open state, unused.
  std::string last = ReadBlock(ts, "lfi 2 date/time date/time x 4 1 / t f x x expanded x");
  // This layout has one field per option and no field_end, so the reader stops on the last unused
  // word.
  EXPECT_EQ(last, "x");
  // Options may come in any order of position: 1 follows 2 here. Although the kind is the
  // replacing one, a numbered option does not empty the list, so the fields add up.
  ReadBlock(ts, "lfi 1 host host x 1 1 . f f x x collapsed x");
  ReadBlock(ts, "lfi 4 operation flat x 5 1 / t t x x x x");
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_TRUE(c.config().oldProfile);
  // A reference to the live list, so the later reads and the closing of gaps show through it
  // without fetching it again.
  auto& fields = c.config().logFields;
  // Positions count from 1 and places from 0, so position 4 makes the list four long with place 2
  // empty. No visitor id is appended in this layout.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[2], nullptr);  // not given yet
  EXPECT_EQ(fields[0]->name, "host");
  EXPECT_EQ(fields[0]->subindex, 0);  // 1 read as 0 for other names
  EXPECT_EQ(fields[1]->subindex, 1);
  EXPECT_EQ(fields[3]->subindex, 1);
  EXPECT_TRUE(fields[1]->expanded);
  EXPECT_FALSE(fields[0]->expanded);
  // The numbered layout has no word for letter case. Its two flags are the direction and the
  // leading divider, both "f" for this field, yet the field comes out case-sensitive.
  EXPECT_TRUE(fields[0]->caseSensitive);
  EXPECT_FALSE(fields[1]->leadingDivider);

  // Look-ups by name while the text is read pass the empty place by (a
  // database field block may follow the numbered fields).
  EXPECT_EQ(GetExistingLogFieldNumFromFieldName_E(ts, "operation"), 3);
  // The number found above is the place with the gap counted: 3, not 2. An unknown name gives -1
  // and must not stumble over the empty place either.
  EXPECT_EQ(GetExistingLogFieldNumFromFieldName_E(ts, "nope"), -1);

  // A later option for the same position replaces the field.
  ReadBlock(ts, "lfi 1 client host x 1 0 . f f x x collapsed x");
  EXPECT_EQ(fields[0]->name, "client");
  // The writer skips the gap; closing it keeps the order.
  std::string written = GetLogFieldInfoAsString_E(ts, true).str();
  EXPECT_LT(written.find("\"client\""), written.find("\"operation\"")) << written;
  CloseLogFieldListGaps(ts);
  // Closing the gap moves "operation" from place 3 to place 2, so a field number taken before this
  // call may no longer fit.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[2]->name, "operation");

  // Read-only kinds check the field and drop it.
  TestContext d;
  ReadBlock(d.ts(), "lfi 1 host host x 1 1 . f f x x collapsed x",
            kConfigTypeLogFormatDescription);
  EXPECT_FALSE(d.ts().errorFlag);
  // Not even an empty place is left behind for position 1.
  EXPECT_TRUE(d.config().logFields.empty());
}

// Every value written reads back unchanged, including quotes, "%" escapes,
// "&" before digits, "#", line breaks and bytes above 127; a second write
// gives the same text.
TEST(LogFieldInfoBlock, RoundTrip) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  AddField(c, "a \"quoted\" name", "flat", 1, 0, "/?&", true, false, true, true);
  AddField(c, "100%25 & 1 &0 #x", "Page", 2, 3, "%", false, true, false, false);
  // 99999 is the largest index the reader takes; 100000 is refused in the Errors test. The divider
  // is itself a quote, so it has to survive inside a quoted value.
  AddField(c, "line\nbreak\rand\ttab 'single'", "hierarchical", 99999, 0, "\"", true, true, true,
           false);
  AddField(c, "caf\xc3\xa9", "url", 4, 0, "", false, false, false, true);
  // A derived field is not written, which is why four of the five fields are expected back.
  AddField(c, "derived", "flat", 0, 0, "", false, false, false, false, 1);
  for (bool shortForm : {false, true}) {
    std::string written = GetLogFieldInfoAsString_E(ts, shortForm).str();
    // Reading into a second context makes sure that what is compared comes from the text and not
    // from the fields added above.
    TestContext r;
    ReadBlock(r.ts(), written);
    ASSERT_FALSE(r.ts().errorFlag) << ErrorStreamText(r.ts()) << "\n" << written;
    const auto& in = c.config().logFields;
    const auto& out = r.config().logFields;
    ASSERT_EQ(ReadFieldCount(out), 4u) << written;
    for (size_t i = 0; i < 4; i++) {
      EXPECT_EQ(out[i]->name, in[i]->name) << i;
      EXPECT_EQ(out[i]->type, in[i]->type) << i;
      EXPECT_EQ(out[i]->index, in[i]->index) << i;
      EXPECT_EQ(out[i]->subindex, in[i]->subindex) << i;
      EXPECT_EQ(out[i]->hierarchyDividers, in[i]->hierarchyDividers) << i;
      EXPECT_EQ(out[i]->leftToRightHierarchy, in[i]->leftToRightHierarchy) << i;
      EXPECT_EQ(out[i]->leadingDivider, in[i]->leadingDivider) << i;
      EXPECT_EQ(out[i]->caseSensitive, in[i]->caseSensitive) << i;
      EXPECT_EQ(out[i]->expanded, in[i]->expanded) << i;
    }
    // The reading context also holds the appended visitor id and derived fields, so equal text
    // shows that the writer leaves those out again.
    EXPECT_EQ(GetLogFieldInfoAsString_E(r.ts(), shortForm).str(), written);
  }
}

}  // namespace
