// The log entry record: field access, setting and invalidation, and the
// reuse of its buffers from line to line.
#include "logformat/log_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/date_time_normalize.h"
#include "logformat/log_field_info.h"
#include "logformat/log_file_format.h"
#include "logformat/log_format_services.h"
#include "logformat/log_test_profile.h"
#include "logsource/stdin_log_source.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"

namespace {

// One database field for each log field of the profile, in their order.
void AddDatabaseFieldPerLogField(ThreadStruct& ts, GlobalsStruct& g) {
  for (size_t n = 0; n < ts.config->logFields.size(); n++) {
    auto* field = new DatabaseFieldInfo(ts.config->logFields[n]->name);
    field->logFieldNum = static_cast<long>(n);
    g.databaseInfo->databaseFields.push_back(field);
  }
}

TEST(LogEntry, FieldNumberMinusOneAndOutOfRange) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}});
  LogEntry entry(ts, "a b");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, -1), "unknown");
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_EQ(entry.parsePosition, nullptr);  // nothing was split

  const long past = static_cast<long>(ts.config->logFields.size());
  for (long n : {-1L, past}) {
    entry.SetFieldByLogFieldNum(ts, n, "x");
    EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_INTERNAL_MISC}") << n;
    ResetErrorStream(ts);
  }
  EXPECT_FALSE(entry.FieldMade(0));
  EXPECT_FALSE(entry.FieldMade(1));
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, past + 3), "");
  EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_INTERNAL_MISC}");
}

TEST(LogEntry, ValuesThatCleanUpToNothingReadEmpty) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}});
  LogEntry entry(ts, "x");
  struct Case {
    const char* set;
    const char* read;
  };
  const Case kCases[] = {
      {"", "(empty)"},    {"\"\"", "(empty)"},
      {"\"", "(empty)"},                     // a lone double quote becomes empty
      {"\"a\"\"", "a\""},                    // one pair only
      {"a%2", "a%2"},     {"%25%41", "%A"},  // decoded once
      {"plain", "plain"}, {"a\"", "a\""},    // a closing quote alone stays
      {"a b%41", "a bA"},                    // an escape after the first byte
  };
  for (const Case& k : kCases) {
    entry.Reset(ts, "x");
    entry.SetFieldByLogFieldNum(ts, 0, k.set);
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), k.read) << k.set;
    EXPECT_EQ(entry.FieldView_E(ts, 0), std::string_view(k.read)) << k.set;
  }
  // A value whose first byte is a NUL reads empty, whatever follows it.
  entry.Reset(ts, "x");
  entry.SetFieldByLogFieldNum(ts, 0, std::string_view("\0ab", 3));
  EXPECT_EQ(entry.FieldView_E(ts, 0), "(empty)");
}

// A value set to a field not read yet is decoded and unquoted on its first
// read at every length a set takes without a call (up to 32 bytes) and past
// it, wherever its "%xx" or quotes stand: the set's own test of whether the
// value needs that clean-up must never let one through as plain.
TEST(LogEntry, SetValuesOfEveryShortLengthAreCleanedUpOnTheirFirstRead) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}});
  LogEntry entry(ts, "");
  for (size_t length = 3; length <= 34; length++) {
    for (size_t at = 0; at + 3 <= length; at++) {
      std::string value(length, 'v');
      value.replace(at, 3, "%41");
      std::string read = value;
      read.replace(at, 3, "A");
      entry.Reset(ts, "a b");
      entry.SetFieldByLogFieldNum(ts, 1, value);
      EXPECT_EQ(entry.FieldView_E(ts, 1), read) << value;
    }
    const std::string plain(length, 'p');
    const std::string quoted = "\"" + std::string(length - 2, 'q') + "\"";
    entry.Reset(ts, "a b");
    entry.SetFieldByLogFieldNum(ts, 1, plain);
    EXPECT_EQ(entry.FieldView_E(ts, 1), plain);
    entry.Reset(ts, "a b");
    entry.SetFieldByLogFieldNum(ts, 1, quoted);
    EXPECT_EQ(entry.FieldView_E(ts, 1), quoted.substr(1, length - 2));
  }
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

// A value set by a filter is cleaned up on the field's first read, also when
// the line has already been split past the field (the split values of a
// plain line are marked clean ahead of their reads); a field read before the
// new value keeps it as set.
TEST(LogEntry, SetValueIsCleanedUpOnlyWhenTheFieldWasNotReadBefore) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
  struct Case {
    const char* line;
    bool readBefore;  // field f2 read before the new value is set
    const char* read;
  };
  const Case kCases[] = {
      {"a b c", false, "q"},       {"a b c", true, "\"q\""},  {"a%41 b c", false, "q"},
      {"a%41 b c", true, "\"q\""}, {"a \"b\" c", false, "q"}, {"a \"b\" c", true, "\"q\""},
  };
  LogEntry entry(ts, "");
  for (const Case& k : kCases) {
    entry.Reset(ts, k.line);
    // The first read splits the line.
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), k.line[1] == '%' ? "aA" : "a") << k.line;
    if (k.readBefore) entry.GetFieldByLogFieldNum_E(ts, 1);
    entry.SetFieldByLogFieldNum(ts, 1, "\"q\"");
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), k.read) << k.line << " " << k.readBefore;
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "c") << k.line;
  }
  EXPECT_FALSE(ts.errorFlag);
}

// A value set before the field's first read reads as its clean-up makes it,
// whatever values the field was given before on the line: a plain one is
// read as set (inline), the date/time is normalised, a quoted one or one
// with %xx is cleaned up; a copy of another field's value (already cleaned
// up) is cleaned up once more.
TEST(LogEntry, SetValuesBeforeTheFirstReadReadCleanedUp) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(
      ts, {{"f1", "flat", 1, 0}, {"date/time", "date/time", 2, 0}, {"copy", "flat", 3, 0}});
  c.globals().fieldNums->dateTimeLogFieldNum = 1;
  c.globals().dateTimeIsDerived = false;
  c.config().logDateFormatCode = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().logTimeFormatCode = TimeFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().date_offset = "0";
  LogEntry entry(ts, "");
  struct Case {
    long field;
    std::vector<const char*> set;  // in this order, none read
    const char* read;
  };
  const Case kCases[] = {
      {0, {"plain"}, "plain"},
      {0, {"plain", "\"q\""}, "q"},
      {0, {"plain", "a%41"}, "aA"},
      {0, {"plain", ""}, "(empty)"},
      {0, {"\"q\"", "plain"}, "plain"},
      {1, {"21/Apr/1998:08:12:45"}, "21/Apr/1998 08:12:45"},
      {1, {"x", "21/Apr/1998:08:12:45"}, "21/Apr/1998 08:12:45"},
  };
  for (const Case& k : kCases) {
    entry.Reset(ts, "a 21/Apr/1998:09:00:00");
    for (const char* value : k.set) entry.SetFieldByLogFieldNum(ts, k.field, value);
    EXPECT_EQ(entry.FieldView_E(ts, k.field), std::string_view(k.read)) << k.set.back();
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, k.field), k.read) << k.set.back();
  }
  // The copy of a decoded value: "%2541" reads "%41", and its copy to a
  // field not read yet is decoded again.
  entry.Reset(ts, "%2541 21/Apr/1998:09:00:00");
  const std::string_view decoded = entry.FieldView_E(ts, 0);
  EXPECT_EQ(decoded, "%41");
  entry.SetFieldByLogFieldNum(ts, 2, decoded);
  EXPECT_EQ(entry.FieldView_E(ts, 2), "A");
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

// Setting a field sends every field derived from it, directly or through
// another derived field, back to "not produced", and forgets the date/time
// seconds.
TEST(LogEntry, SettingASourceInvalidatesDerivedFieldsTransitively) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"date", "date", 1, 0},
                        {"time", "time", 2, 0},
                        {"date/time", "date/time", 0, 0, 0, 1},
                        {"hour of day", "flat", 0, 0, 2},
                        {"other", "flat", 3, 0}});
  c.globals().fieldNums->dateTimeLogFieldNum = 2;
  LogEntry entry(ts, "d t o");
  // Values as the derivations would have stored them.
  entry.SetFieldValue_E(ts, 2, "01/Jan/2020 10:00:00");
  entry.SetFieldValue_E(ts, 3, "10");
  entry.SetFieldValue_E(ts, 4, "o");
  entry.dateTimeTimeT = 1577872800;
  entry.SetFieldByLogFieldNum(ts, 1, "11:00:00");
  EXPECT_FALSE(entry.FieldMade(2));
  EXPECT_FALSE(entry.FieldMade(3));
  EXPECT_TRUE(entry.FieldMade(4));
  EXPECT_EQ(entry.dateTimeTimeT, 0);

  // A cycle in the definitions does not recurse without end.
  ts.config->logFields[0]->derivedFrom1 = 3;
  NoteLogFieldDerivationsChanged();
  entry.SetFieldValue_E(ts, 0, "x");
  entry.SetFieldByLogFieldNum(ts, 3, "y");
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_FALSE(entry.FieldMade(0));
}

// Which fields a new value sends back, whatever the order of the fields in
// the list (a derived field may stand before its source) and whether the
// definitions changed since the last value was set.
TEST(LogEntry, SettingASourceInvalidatesWhatDerivesFromItInAnyListOrder) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  // 0 <- 3 <- 1 <- 4, and 2 from 4 and 0; 5 stands alone.
  DefineTestFields(ts, {{"a", "flat", 1, 0},
                        {"c", "flat", 0, 0, 3},
                        {"e", "flat", 0, 0, 4, 0},
                        {"b", "flat", 0, 0, 0},
                        {"d", "flat", 0, 0, 1},
                        {"f", "flat", 2, 0}});
  struct Case {
    long set;
    std::vector<int> computedAfter;  // whether fields 0-5 are made
  };
  const Case kCases[] = {
      {0, {1, 0, 0, 0, 0, 1}}, {3, {1, 0, 0, 1, 0, 1}}, {4, {1, 1, 0, 1, 1, 1}},
      {2, {1, 1, 1, 1, 1, 1}}, {5, {1, 1, 1, 1, 1, 1}},
  };
  LogEntry entry(ts, "x y");
  for (const Case& k : kCases) {
    for (long n = 0; n < 6; n++) entry.SetFieldValue_E(ts, n, "v");
    entry.SetFieldByLogFieldNum(ts, k.set, "w");
    for (size_t n = 0; n < 6; n++) {
      EXPECT_EQ(entry.FieldMade(n), k.computedAfter[n] != 0) << "set " << k.set << " field " << n;
    }
  }
  // A definition changed (and announced) between two values on one line
  // counts at once.
  ts.config->logFields[5]->derivedFrom1 = 2;
  NoteLogFieldDerivationsChanged();
  for (long n = 0; n < 6; n++) entry.SetFieldValue_E(ts, n, "v");
  entry.SetFieldByLogFieldNum(ts, 0, "w");
  EXPECT_FALSE(entry.FieldMade(5));
  ts.config->logFields[5]->derivedFrom1 = kNotDerived;
  NoteLogFieldDerivationsChanged();
  entry.SetFieldValue_E(ts, 5, "v");
  entry.SetFieldByLogFieldNum(ts, 0, "w");
  EXPECT_TRUE(entry.FieldMade(5));
  EXPECT_FALSE(ts.errorFlag);
}

// A value given with its length: only that piece is stored, and the fields
// derived from the field go back to "not produced", also when the value is
// the field's own.
TEST(LogEntry, ValueOfKnownLengthIsStoredAsThatPiece) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"a", "flat", 1, 0}, {"b", "flat", 2, 0}, {"from a", "flat", 0, 0, 0}});
  LogEntry entry(ts, "x y");
  const std::string text = "abcdef";
  entry.SetFieldValue_E(ts, 2, "old");
  entry.SetFieldByLogFieldNum(ts, 0, std::string_view(text).substr(1, 3));
  EXPECT_EQ(entry.FieldView_E(ts, 0), "bcd");
  EXPECT_FALSE(entry.FieldMade(2));

  entry.SetFieldValue_E(ts, 2, "old");
  entry.SetFieldByLogFieldNum(ts, 0, entry.FieldView_E(ts, 0));
  EXPECT_EQ(entry.FieldView_E(ts, 0), "bcd");
  EXPECT_FALSE(entry.FieldMade(2));
  // A value taken from another field.
  entry.SetFieldByLogFieldNum(ts, 0, entry.FieldView_E(ts, 1));
  EXPECT_EQ(entry.FieldView_E(ts, 0), "y");
  EXPECT_EQ(entry.FieldView_E(ts, 1), "y");
  EXPECT_FALSE(ts.errorFlag);
}

// A value set by SetFieldByLogFieldNum (which stores most values and marks
// them in one step) is stored and marked as SetFieldValue_E followed by
// MarkPlainIfSo store and mark it: for every kind of value, values that fit
// the field's buffer and values that do not, short values and longer ones
// in a grown buffer, the date/time field and others, a field not read yet,
// read already, holding a plain value or a long one.
TEST(LogEntry, SetValuesAreMarkedAsTheGeneralStoreMarksThem) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"date/time", "date/time", 2, 0}});
  c.globals().fieldNums->dateTimeLogFieldNum = 1;
  c.globals().dateTimeIsDerived = false;
  c.config().logDateFormatCode = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().logTimeFormatCode = TimeFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().date_offset = "0";
  const long dateTimeField = 1;
  LogEntry probe(ts, "");
  const size_t size = probe.fieldBufferSizes[0];
  const std::string kValues[] = {
      "", "p", "plain", "\"q\"", "a%41", std::string(size - 2, 'f') + "%",
      std::string(size - 1, 'f'), std::string(size, 'g'), std::string(size + 1, 'i'),
      std::string(size + 1, 'i') + "%", std::string(3 * size, 'h'),
      std::string(3 * size, 'h') + "%41", std::string("\0ab", 3),
      // Each side of the word sizes the short
      // road copies and tests with: "%", quotes
      // and NULs at its ends.
      "abcd", "abc%", "%bcdefg", "abcdefgh", std::string(16, 's'), std::string(15, 's') + "%",
      std::string(17, 't'), "%" + std::string(16, 't'),
      std::string(8, 'u') + "%" + std::string(8, 'u'), std::string(size - 2, 'v') + "%",
      std::string(size, 'w'), "\"" + std::string(18, 'q') + "\"",
      std::string("\0bcdefghijklmnopqrs", 20), std::string("\0bcdefg", 8)};
  enum Before { kNotRead, kRead, kPlainUnread, kGrown };
  for (long n : {0L, dateTimeField}) {
    for (Before before : {kNotRead, kRead, kPlainUnread, kGrown}) {
      for (const std::string& value : kValues) {
        LogEntry fast(ts, "a b");
        LogEntry general(ts, "a b");
        for (LogEntry* e : {&fast, &general}) {
          if (before == kRead) {
            e->SetFieldValue_E(ts, n, "21/Apr/1998:08:12:45");
            (void)e->FieldView_E(ts, n);
          }
          if (before == kPlainUnread) e->SetFieldByLogFieldNum(ts, n, "u");
          if (before == kGrown) e->SetFieldValue_E(ts, n, std::string(5 * size, 'x'));
        }
        fast.SetFieldByLogFieldNum(ts, n, value);
        general.SetFieldValue_E(ts, n, value);
        general.MarkPlainIfSo(n, dateTimeField);
        const std::string label = std::to_string(n) + " " + std::to_string(before) + " " +
                                  std::to_string(value.size()) + " " + value.substr(0, 8);
        EXPECT_EQ(fast.fieldStates[n], general.fieldStates[n]) << label;
        EXPECT_EQ(std::string_view(fast.fieldValues[n], fast.fieldLengths[n]), value) << label;
        EXPECT_EQ(std::string_view(general.fieldValues[n], general.fieldLengths[n]), value)
            << label;
      }
    }
  }
  // A piece of the field's own value moves within its buffer.
  LogEntry entry(ts, "a b");
  entry.SetFieldValue_E(ts, 0, "\"bcd\"ef");
  entry.SetFieldByLogFieldNum(ts, 0, std::string_view(entry.fieldValues[0] + 1, 3));
  EXPECT_EQ(entry.fieldStates[0], LogEntry::kMadePlain);
  EXPECT_EQ(entry.FieldView_E(ts, 0), "bcd");
  // So do pieces that overlap the words the short road copies with, ahead
  // of the value and behind it.
  for (size_t length : {5UL, 12UL, 20UL, 28UL}) {
    for (size_t at : {1UL, 2UL}) {
      const std::string text = "\"abcdefghijklmnopqrstuvwxyz12\"";
      entry.Reset(ts, "a b");
      entry.SetFieldValue_E(ts, 0, text);
      entry.SetFieldByLogFieldNum(ts, 0, std::string_view(entry.fieldValues[0] + at, length));
      EXPECT_EQ(entry.FieldView_E(ts, 0), text.substr(at, length)) << length << " " << at;
      entry.Reset(ts, "a b");
      entry.SetFieldValue_E(ts, 0, std::string_view(text).substr(at, length));
      entry.SetFieldByLogFieldNum(ts, 0, text);
      EXPECT_EQ(entry.FieldView_E(ts, 0), text.substr(1, text.size() - 2)) << length;
    }
  }
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

// Profiles of more than 64 fields take the same rule.
TEST(LogEntry, InvalidationInLargeProfiles) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  // A chain: each field derives from the one before.
  DeleteAllLogFields(ts);
  for (long i = 0; i < 70; i++) {
    auto* field = new LogFieldInfo(*ts.globals, *ts.config);
    field->Set(("f" + std::to_string(i)).c_str(), "flat", i == 0 ? 1 : 0, 0, "", false, false,
               false, false);
    field->derivedFrom1 = i == 0 ? kNotDerived : i - 1;
    AddLogField(ts, field);
  }
  ComputeSubindexing_E(ts);
  ASSERT_FALSE(ts.errorFlag);
  LogEntry entry(ts, "x");
  for (long n = 0; n < 70; n++) entry.SetFieldValue_E(ts, n, "v");
  entry.SetFieldByLogFieldNum(ts, 65, "w");
  for (long n = 0; n < 70; n++) EXPECT_EQ(entry.FieldMade(n), n <= 65) << n;
  EXPECT_FALSE(ts.errorFlag);
}

// A set of fields is read at once only when every one of them is one an
// inline read takes (made, and cleaned up or plain): the plain ones are then
// marked read, and otherwise nothing changes. Profiles below sixteen fields,
// of sixteen and more (states tested sixteen at a time, the last sixteen
// overlapping) and of 64.
TEST(LogEntry, MadeFieldsAreReadAtOnceOnlyWhenEveryOneIs) {
  constexpr uint8_t kClean = LogEntry::kMadeClean;
  constexpr uint8_t kPlain = LogEntry::kMadePlain;
  constexpr uint8_t kUnclean = LogEntry::kFieldMade;  // made, to be cleaned up
  struct Case {
    const char* name;
    uint8_t inMask;  // the state of the fields of the set but the last
    uint8_t last;    // the state of the set's last field
    bool read;
  };
  const Case kCases[] = {
      {"all read", kClean, kClean, true},            // nothing to store
      {"plain ones", kPlain, kClean, true},          // marked read
      {"a plain last", kClean, kPlain, true},        // in the last sixteen
      {"one not made", kPlain, 0, false},            // the plain ones stay so
      {"one to clean up", kClean, kUnclean, false},  // its read cleans it up
  };
  for (long fields : {5L, 16L, 20L, 40L, 64L}) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    DeleteAllLogFields(ts);
    for (long i = 0; i < fields; i++) {
      auto* field = new LogFieldInfo(*ts.globals, *ts.config);
      field->Set(("f" + std::to_string(i)).c_str(), "flat", i + 1, 0, "", false, false, false,
                 false);
      AddLogField(ts, field);
    }
    ComputeSubindexing_E(ts);
    ASSERT_FALSE(ts.errorFlag);
    LogEntry entry(ts, "x");
    ASSERT_EQ(static_cast<unsigned long>(fields), entry.fieldCount);
    // Every third field, up to the last one, and the fields between them
    // plain and unread.
    uint64_t set = 0;
    long lastOfSet = 0;
    for (long n = 0; n < fields; n += 3) {
      set |= uint64_t{1} << n;
      lastOfSet = n;
    }
    if (fields == 64) {
      set |= uint64_t{1} << 63;
      lastOfSet = 63;
    }
    for (const Case& k : kCases) {
      for (long n = 0; n < fields; n++) {
        entry.fieldStates[n] = ((set >> n) & 1) == 0 ? kPlain : n == lastOfSet ? k.last : k.inMask;
      }
      std::vector<uint8_t> before(entry.fieldStates, entry.fieldStates + fields);
      EXPECT_EQ(k.read, entry.ReadMadeFields(set)) << fields << " " << k.name;
      for (long n = 0; n < fields; n++) {
        const uint8_t expected = k.read && ((set >> n) & 1) != 0 ? kClean : before[n];
        EXPECT_EQ(expected, entry.fieldStates[n]) << fields << " " << k.name << " field " << n;
      }
    }
    // Fields beyond those the inline reads cover are never read at once.
    for (long n = 0; n < fields; n++) entry.fieldStates[n] = kClean;
    entry.inlineReadCount = static_cast<unsigned long>(lastOfSet);
    EXPECT_FALSE(entry.ReadMadeFields(set)) << fields;
    EXPECT_TRUE(entry.ReadMadeFields(set & ~(uint64_t{1} << lastOfSet))) << fields;
    entry.inlineReadCount = entry.fieldCount;
    EXPECT_TRUE(entry.ReadMadeFields(0)) << fields;
  }
}

TEST(LogEntry, DerivedFieldWithoutDerivationIsNotSearchedInTheLine) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"page", "page", 1, 0}, {"page kind", "flat", 0, 0, 0}});
  LogEntry entry(ts, "/a.html");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "(empty)");
  EXPECT_EQ(entry.parsePosition, nullptr);
}

// How a field is produced is settled from the profile of each line: a
// well-known field number moved between two lines counts on the second, and
// entries of two profiles worked on in turn by one thread each take their
// own profile's way.
TEST(LogEntry, EachLineProducesItsFieldsByItsOwnProfile) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"page", "page", 1, 0}, {"page kind", "flat", 0, 0, 0}});
  LogEntry entry(ts, "/a.html");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "(empty)");
  c.globals().fieldNums->fileTypeLogFieldNum = 1;
  NoteWellKnownFieldNumbersChanged();
  entry.Reset(ts, "/b.gif");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "GIF");
  c.globals().fieldNums->fileTypeLogFieldNum = -1;
  NoteWellKnownFieldNumbersChanged();
  entry.Reset(ts, "/c.gif");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "(empty)");

  // A second profile on the same thread, where field 1 is split from the
  // line.
  TestContext other;
  ThreadStruct& ts2 = other.ts();
  DefineTestFields(ts2, {{"page", "page", 1, 0}, {"size", "flat", 2, 0}});
  c.globals().fieldNums->fileTypeLogFieldNum = 1;
  NoteWellKnownFieldNumbersChanged();
  LogEntry first(ts, "/d.png 10");
  LogEntry second(ts2, "/e.png 20");
  for (int line = 0; line < 3; line++) {
    first.Reset(ts, "/d.png 10");
    second.Reset(ts2, "/e.png 20");
    EXPECT_STREQ(first.GetFieldByLogFieldNum_E(ts, 0), "/d.png") << line;
    EXPECT_STREQ(second.GetFieldByLogFieldNum_E(ts2, 0), "/e.png") << line;
    EXPECT_STREQ(first.GetFieldByLogFieldNum_E(ts, 1), "PNG") << line;
    EXPECT_STREQ(second.GetFieldByLogFieldNum_E(ts2, 1), "20") << line;
  }
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_FALSE(ts2.errorFlag);
}

// The well-known field numbers move when the profile's fields are defined
// again, when a header line of the log lays its fields out anew, and on
// another thread: the next line of an entry (and of a thread that worked on
// lines before) is split and derived by the new numbers.
TEST(LogEntry, LinesFollowTheFieldNumbersWhereverTheyChange) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  const WellKnownFieldNumbers& nums = *c.globals().fieldNums;
  struct Expected {
    const char* page;
    const char* fileType;
    const char* size;
  };
  auto check = [&](LogEntry& entry, const char* line, const Expected& expected, const char* what) {
    entry.Reset(ts, line);
    ASSERT_GE(nums.pageLogFieldNum, 0) << what;
    ASSERT_GE(nums.fileTypeLogFieldNum, 0) << what;
    ASSERT_GE(nums.sizeLogFieldNum, 0) << what;
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, nums.pageLogFieldNum), expected.page) << what;
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, nums.fileTypeLogFieldNum), expected.fileType)
        << what;
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, nums.sizeLogFieldNum), expected.size) << what;
    EXPECT_FALSE(ts.errorFlag) << what << ": " << ErrorStreamText(ts);
  };

  DefineTestFields(ts, {{"page", "page", 1, 0}, {"size", "size", 2, 0}});
  const long firstPage = nums.pageLogFieldNum;
  LogEntry entry(ts, "/a.gif 10");
  check(entry, "/a.gif 10", {"/a.gif", "GIF", "10"}, "first profile");

  // The profile defined again: the page is now the second field.
  DefineTestFields(ts, {{"size", "size", 1, 0}, {"page", "page", 2, 0}});
  EXPECT_NE(nums.pageLogFieldNum, firstPage);
  check(entry, "20 /b.png", {"/b.png", "PNG", "20"}, "profile defined again");

  // A header line: its fields by their columns, then what depends on the
  // fields brought up to date (as HandleFormatLine_E does after reading the
  // line's settings).
  auto headerLine = [&](std::initializer_list<const char*> columns) {
    DeleteAllLogFields(ts);
    long column = 1;
    for (const char* name : columns) {
      const bool page = std::strcmp(name, "page") == 0;
      const char* type = page || std::strcmp(name, "size") == 0 ? name : "flat";
      AddLogField_E(ts, name, type, column++, 0, page ? "/?" : "", true, page, false);
    }
    LogFieldsChanged_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  };
  headerLine({"operation", "page", "size"});
  check(entry, "GET /c.jpg 30", {"/c.jpg", "JPG", "30"}, "header line");
  headerLine({"size", "operation", "page"});
  check(entry, "40 GET /d.css", {"/d.css", "CSS", "40"}, "second header line");

  // Another thread, which has worked on a line of the profile before the
  // numbers move, works on the next one after.
  std::binary_semaphore changed(0);
  std::binary_semaphore checkedBefore(0);
  std::thread worker([&] {
    LogEntry workerEntry(ts, "50 GET /e.gif");
    check(workerEntry, "50 GET /e.gif", {"/e.gif", "GIF", "50"}, "thread, before");
    checkedBefore.release();
    changed.acquire();
    check(workerEntry, "/f.png 60", {"/f.png", "PNG", "60"}, "thread, after");
  });
  checkedBefore.acquire();
  DefineTestFields(ts, {{"page", "page", 1, 0}, {"size", "size", 2, 0}});
  changed.release();
  worker.join();
  check(entry, "/g.png 70", {"/g.png", "PNG", "70"}, "back on the first thread");
}

// The fields a set sends back follow the profile as it stands at each set:
// a set twice, dependents made and already unmade, a field added to the
// profile in the middle of a line (and past the entry's arrays until it is
// read), the next line, and another profile on the same entry.
TEST(LogEntry, SetFieldClearsDependentsAsTheProfileStandsAtEachSet) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  // b from a, c from b; d alone.
  DefineTestFields(
      ts,
      {{"a", "flat", 1, 0}, {"b", "flat", 0, 0, 0}, {"c", "flat", 0, 0, 1}, {"d", "flat", 2, 0}});
  const long fields = static_cast<long>(ts.config->logFields.size());
  LogEntry entry(ts, "x y");
  auto makeAll = [&](ThreadStruct& t, long count) {
    for (long n = 0; n < count; n++) entry.SetFieldValue_E(t, n, "v");
  };
  auto made = [&](long count) {
    std::string out;
    for (long n = 0; n < count; n++) out += entry.FieldMade(n) ? '1' : '0';
    return out;
  };
  struct Case {
    bool remakeFirst;  // every field made before the set
    long set;
    const char* madeAfter;  // fields 0-3
  };
  const Case kCases[] = {
      {true, 0, "1001"},   // through b to c
      {false, 0, "1001"},  // set again, its dependents unmade already
      {true, 1, "1101"},  {true, 3, "1111"}, {false, 2, "1111"},
  };
  for (const Case& k : kCases) {
    if (k.remakeFirst) makeAll(ts, fields);
    entry.SetFieldByLogFieldNum(ts, k.set, "w");
    EXPECT_EQ(made(4), k.madeAfter) << "set " << k.set;
  }

  // e, from d, added while the line is worked on: the entry's arrays have no
  // place for it until it is read.
  auto* e = new LogFieldInfo(c.globals(), c.config());
  e->Set("e", "flat", 0, 0, "", false, false, false, false);
  e->derivedFrom1 = 3;
  AddLogField(ts, e);
  NoteLogFieldDerivationsChanged();
  makeAll(ts, fields);
  for (int again = 0; again < 2; again++) {
    entry.SetFieldByLogFieldNum(ts, 3, "w");
    EXPECT_EQ(made(4), "1111") << again;
    EXPECT_EQ(entry.fieldCount, static_cast<unsigned long>(fields)) << again;
  }
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, fields), "(empty)");
  ASSERT_EQ(entry.fieldCount, static_cast<unsigned long>(fields) + 1);
  for (int again = 0; again < 2; again++) {
    ASSERT_TRUE(entry.FieldMade(fields));
    entry.SetFieldByLogFieldNum(ts, 3, "w");
    EXPECT_FALSE(entry.FieldMade(fields)) << again;
    entry.SetFieldValue_E(ts, fields, "v");
  }

  // The next line, with e in the arrays from the start.
  entry.Reset(ts, "x y");
  makeAll(ts, fields + 1);
  entry.SetFieldByLogFieldNum(ts, 0, "w");
  EXPECT_EQ(made(4), "1001");
  EXPECT_TRUE(entry.FieldMade(fields));
  entry.SetFieldByLogFieldNum(ts, 3, "w");
  EXPECT_FALSE(entry.FieldMade(fields));

  // Another profile on the same entry: there c derives from a and b from
  // nothing. Then the first again.
  TestContext other;
  ThreadStruct& ts2 = other.ts();
  DefineTestFields(ts2, {{"a", "flat", 1, 0}, {"b", "flat", 2, 0}, {"c", "flat", 0, 0, 0}});
  for (int line = 0; line < 2; line++) {
    entry.Reset(ts2, "x y");
    makeAll(ts2, 3);
    entry.SetFieldByLogFieldNum(ts2, 0, "w");
    EXPECT_EQ(made(3), "110") << line;
    entry.Reset(ts, "x y");
    makeAll(ts, fields + 1);
    entry.SetFieldByLogFieldNum(ts, 0, "w");
    EXPECT_EQ(made(4), "1001") << line;
  }
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_FALSE(ts2.errorFlag);
}

// A set sends back exactly the fields derived from the set one, directly or
// through others, and leaves every other field's state as it was, in
// profiles on each side of the size whose sets clear their dependents
// through per-field masks: fields with no dependent, one, three (through two
// derivations and a field derived from two) and all the fields after them.
TEST(LogEntry, SetFieldClearsExactlyItsDependentsInProfilesOfEverySize) {
  for (long count : {9L, 31L, 32L, 33L, 40L}) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    DeleteAllLogFields(ts);
    // 1 -> 2; 3 -> 4, 3 -> 5, 4 and 5 -> 6; 7 -> 8 -> 9 -> ... to the last.
    std::vector<std::vector<long>> from(static_cast<size_t>(count));
    from[2] = {1};
    from[4] = {3};
    from[5] = {3};
    from[6] = {4, 5};
    for (long i = 8; i < count; i++) from[static_cast<size_t>(i)] = {i - 1};
    for (long i = 0; i < count; i++) {
      auto* field = new LogFieldInfo(*ts.globals, *ts.config);
      field->Set(("f" + std::to_string(i)).c_str(), "flat", i == 0 ? 1 : 0, 0, "", false, false,
                 false, false);
      const std::vector<long>& parents = from[static_cast<size_t>(i)];
      if (!parents.empty()) field->derivedFrom1 = parents[0];
      if (parents.size() > 1) field->derivedFrom2 = parents[1];
      AddLogField(ts, field);
    }
    ComputeSubindexing_E(ts);
    ASSERT_FALSE(ts.errorFlag);
    // The general rule: the fields reached from n through the derivations.
    auto dependentsOf = [&](long n) {
      std::vector<bool> reached(static_cast<size_t>(count), false);
      for (bool grew = true; grew;) {
        grew = false;
        for (long i = 0; i < count; i++) {
          for (long parent : from[static_cast<size_t>(i)]) {
            if (!reached[static_cast<size_t>(i)] &&
                (parent == n || reached[static_cast<size_t>(parent)])) {
              reached[static_cast<size_t>(i)] = grew = true;
            }
          }
        }
      }
      return reached;
    };
    LogEntry entry(ts, "x");
    const long lastButOne = count - 2;
    for (long set : {0L, 1L, 3L, 7L, lastButOne, count - 1}) {
      const std::vector<bool> dependents = dependentsOf(set);
      // Long values take the short road, "w" the general one; each set is
      // made on fields all made, some read (their states differ).
      for (const char* value : {"wxyz1234", "w", "wxyz1234"}) {
        for (long n = 0; n < count; n++) entry.SetFieldValue_E(ts, n, "v%41");
        for (long n = 0; n < count; n += 3) entry.FieldView_E(ts, n);
        const std::vector<uint8_t> before(entry.fieldStates, entry.fieldStates + count);
        entry.SetFieldByLogFieldNum(ts, set, value);
        ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
        for (long n = 0; n < count; n++) {
          const auto k = static_cast<size_t>(n);
          if (n == set) {
            EXPECT_TRUE(entry.FieldMade(k)) << count << " set " << set << " " << value;
          } else if (dependents[k]) {
            EXPECT_FALSE(entry.FieldMade(k)) << count << " set " << set << " field " << n;
          } else {
            EXPECT_EQ(entry.fieldStates[n], before[k])
                << count << " set " << set << " field " << n << " " << value;
          }
        }
        EXPECT_EQ(entry.FieldView_E(ts, set), value) << count << " set " << set;
        // A dependent read again is worked out afresh.
        if (set == 1) {
          EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "(empty)");
        }
      }
    }
  }
}

// A derivation set on a field in the middle of a line counts at once: a
// field that now derives from nothing here reads "(empty)" instead of its
// text in the line.
TEST(LogEntry, DerivationSetInTheMiddleOfALineCountsAtOnce) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"a", "flat", 1, 0}, {"b", "flat", 2, 0}, {"c", "flat", 3, 0}});
  LogEntry entry(ts, "x y z");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "x");
  ts.config->logFields[2]->derivedFrom1 = 0;
  NoteLogFieldDerivationsChanged();
  entry.SetFieldByLogFieldNum(ts, 0, "w");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "y");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "(empty)");
  EXPECT_FALSE(ts.errorFlag);
}

TEST(LogEntry, LogFilenameComesFromTheSourceBeingRead) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"page", "page", 1, 0}, {"log filename", "flat", 0, 0, -2}});
  c.globals().fieldNums->logFilenameLogFieldNum = 1;
  LogEntry entry(ts, "/a.html");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "(empty)");
  StdinLogSource source(ts, false);
  c.globals().currentLogSource = &source;
  entry.Reset(ts, "/b.html");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "stdin");
  c.globals().currentLogSource = nullptr;
}

TEST(LogEntry, BuffersAreReusedFromLineToLine) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}});
  LogEntry entry(ts, "first line here");
  EXPECT_EQ(entry.lineBufferSize, 32u);  // twice (length + 1)
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "line");
  char* lineBuffer = entry.line;
  char* valueBuffer = entry.fieldBuffers[1];
  char* splitBuffer = entry.splitBuffer;
  for (const char* text : {"short x", "a b c d e f", "q"}) {
    entry.Reset(ts, text);
    entry.GetFieldByLogFieldNum_E(ts, 0);
    entry.GetFieldByLogFieldNum_E(ts, 1);
  }
  EXPECT_EQ(entry.line, lineBuffer);
  EXPECT_EQ(entry.fieldBuffers[1], valueBuffer);
  EXPECT_EQ(entry.splitBuffer, splitBuffer);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "(empty)");

  // A longer line gets twice its own need. A value read from the line is
  // kept in the split buffer at its place in the line: the field's own buffer
  // keeps its size until a long value is set, which gets twice its need.
  std::string longLine = "x " + std::string(60, 'y');
  entry.Reset(ts, longLine.c_str());
  EXPECT_EQ(entry.lineBufferSize, 2 * (longLine.size() + 1));
  const char* value = entry.GetFieldByLogFieldNum_E(ts, 1);
  EXPECT_EQ(std::string(value), std::string(60, 'y'));
  EXPECT_EQ(value, entry.splitBuffer + 2);
  EXPECT_EQ(entry.fieldBufferSizes[1], 32u);
  entry.SetFieldByLogFieldNum(ts, 1, std::string(60, 'z').c_str());
  EXPECT_EQ(std::string(entry.GetFieldByLogFieldNum_E(ts, 1)), std::string(60, 'z'));
  EXPECT_EQ(entry.fieldBufferSizes[1], 122u);
  EXPECT_EQ(std::string(entry.line), longLine);
}

// A line read where it lies: the entry keeps no copy, its values are those
// of the copied line, and a later copied line goes to the entry's own
// buffer, which the borrowed line left as it was. The first buffers of the
// fields lie in one block; a value too long for one moves the field to a
// buffer of its own, and the others keep theirs.
TEST(LogEntry, ABorrowedLineReadsAsACopiedOne) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
  LogEntry entry(ts, "own line");
  char* own = entry.line;
  const std::vector<std::string> lines = {"a %41 \"c d\"", "", "x", std::string(300, 'y') + " z"};
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    LogEntry copied(ts, text.c_str());
    std::vector<char> block(text.begin(), text.end());
    block.push_back('\0');
    entry.ResetBorrowing(ts, std::string_view(block.data(), text.size()));
    ASSERT_FALSE(ts.errorFlag);
    EXPECT_EQ(entry.line, block.data());
    EXPECT_EQ(entry.lineLength, text.size());
    for (long n = 0; n < 3; n++) {
      EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, n), copied.GetFieldByLogFieldNum_E(ts, n));
    }
  }
  entry.Reset(ts, "p q r");
  EXPECT_EQ(entry.line, own);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "r");

  const char* firstOf0 = entry.fieldBuffers[0];
  const char* firstOf2 = entry.fieldBuffers[2];
  EXPECT_EQ(entry.fieldBuffers[1], firstOf0 + entry.fieldBufferSizes[0]);
  const std::string longer(entry.fieldBufferSizes[1], 'v');
  entry.SetFieldByLogFieldNum(ts, 1, longer);
  EXPECT_EQ(std::string(entry.GetFieldByLogFieldNum_E(ts, 1)), longer);
  entry.SetFieldByLogFieldNum(ts, 0, "short");
  entry.SetFieldByLogFieldNum(ts, 2, "also short");
  EXPECT_EQ(entry.fieldBuffers[0], firstOf0);
  EXPECT_EQ(entry.fieldBuffers[2], firstOf2);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "short");
  EXPECT_EQ(std::string(entry.GetFieldByLogFieldNum_E(ts, 1)), longer);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "also short");
}

// A new value may be a piece of the field's current one; it fits the
// field's buffer up to one byte short of its size (the NUL), a longer one
// grows it; with an error pending nothing changes.
TEST(LogEntry, SettingAValueKeepsItsBytesAndLength) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}});
  LogEntry entry(ts, "x");
  entry.SetFieldValue_E(ts, 0, "abcdef");
  entry.SetFieldValue_E(ts, 0, std::string_view(entry.fieldValues[0] + 2, 3));
  EXPECT_STREQ(entry.fieldValues[0], "cde");
  EXPECT_EQ(entry.fieldLengths[0], 3u);

  const unsigned long size = entry.fieldBufferSizes[0];
  const std::string fits(size - 1, 'f');
  entry.SetFieldValue_E(ts, 0, fits);
  EXPECT_EQ(entry.fieldBufferSizes[0], size);
  EXPECT_EQ(std::string(entry.fieldValues[0]), fits);
  const std::string longer(size, 'g');
  entry.SetFieldValue_E(ts, 0, longer);
  EXPECT_EQ(entry.fieldBufferSizes[0], 2 * (size + 1));
  EXPECT_EQ(std::string(entry.fieldValues[0]), longer);
  EXPECT_EQ(entry.FieldView_E(ts, 0), longer);

  RaiseInternalError(ts, __FILE__, __LINE__);
  entry.SetFieldValue_E(ts, 0, "h");
  EXPECT_EQ(std::string(entry.fieldValues[0]), longer);
  EXPECT_EQ(entry.fieldLengths[0], longer.size());
  ResetErrorStream(ts);
}

TEST(LogEntry, FieldsAddedToTheProfileGrowTheArrays) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}});
  const unsigned long before = ts.config->logFields.size();  // with the derived fields
  LogEntry entry(ts, "a b");
  EXPECT_EQ(entry.fieldCount, before);
  auto* added = new LogFieldInfo(c.globals(), c.config());
  added->Set("f2", "flat", 2, 0, "", false, false, false, false);
  AddLogField(ts, added);
  ComputeSubindexing_E(ts);
  const long f2 = static_cast<long>(before);
  // Used before the next Reset: grown on first use.
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, f2), "b");
  EXPECT_EQ(entry.fieldCount, before + 1);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "a");
  entry.Reset(ts, "c d");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, f2), "d");
}

// Growing the arrays in the middle of a line keeps what each field had: a
// value read and then set stays as set, a value set before its first read is
// still cleaned up on that read, and neither is split from the line again.
TEST(LogEntry, ArraysGrownMidLineKeepEachFieldsState) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}});
  const long before = static_cast<long>(ts.config->logFields.size());
  LogEntry entry(ts, "a b c d e");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "a");
  entry.SetFieldByLogFieldNum(ts, 0, "%41");  // read already: kept as set
  entry.SetFieldByLogFieldNum(ts, 1, "%42");  // not read yet: decoded on its read
  for (int added = 0; added < 3; added++) {
    auto* field = new LogFieldInfo(c.globals(), c.config());
    const std::string name = "g" + std::to_string(added);
    field->Set(name.c_str(), "flat", 3 + added, 0, "", false, false, false, false);
    AddLogField(ts, field);
  }
  ComputeSubindexing_E(ts);
  // Setting a field past the arrays grows them.
  entry.SetFieldByLogFieldNum(ts, before + 2, "new");
  ASSERT_EQ(entry.fieldCount, static_cast<unsigned long>(before) + 3);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, before + 2), "new");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "%41");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "B");
  EXPECT_FALSE(ts.errorFlag);
  // The next line starts with every field, old and new, not produced.
  entry.Reset(ts, "f g h i j");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "g");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, before), "h");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, before + 2), "j");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "f");
}

// A profile that lost fields since the entry last grew: the entry's arrays
// still hold the old fields, but a read of one past the profile is an
// internal error, not the value left in its place.
TEST(LogEntry, FieldsDroppedFromTheProfileAreNotRead) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
  LogEntry entry(ts, "a b c");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "c");
  DefineTestFields(ts, {{"f1", "flat", 1, 0}});
  const long past = static_cast<long>(ts.config->logFields.size());
  ASSERT_LT(static_cast<unsigned long>(past), entry.fieldCount);
  entry.Reset(ts, "d e f");
  entry.SetFieldValue_E(ts, past, "left over");
  ASSERT_FALSE(ts.errorFlag);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, past), "");
  EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_INTERNAL_MISC}");
  ResetErrorStream(ts);
  EXPECT_EQ(entry.FieldView_E(ts, past), "");
  EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_INTERNAL_MISC}");
  ResetErrorStream(ts);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "d");
  EXPECT_FALSE(ts.errorFlag);
}

// Values are copied into field buffers by word moves for short lengths: every
// length, and pieces of the buffer itself shifted either way, end up as
// memmove leaves them.
TEST(LogEntry, ValueBytesMoveAsMemmoveMovesThem) {
  char source[80];
  for (size_t i = 0; i < sizeof source; i++) source[i] = static_cast<char>('A' + i % 50);
  for (size_t length = 0; length <= 40; length++) {
    for (int shift : {-3, -1, 0, 1, 8, 17}) {
      char moved[80];
      char expected[80];
      std::memcpy(moved, source, sizeof source);
      std::memcpy(expected, source, sizeof source);
      const size_t from = 10;
      const size_t to = static_cast<size_t>(static_cast<long>(from) + shift);
      MoveValueBytes(moved + to, moved + from, length);
      std::memmove(expected + to, expected + from, length);
      EXPECT_EQ(0, std::memcmp(moved, expected, sizeof moved))
          << "length " << length << " shift " << shift;
    }
  }
}

// The test for a "%" in a value reads short values a word at a time: a "%"
// at every place of every length up to past the word sizes is found, bytes
// one away from it ('$' and '&', and those with the high bit) are not, and
// no byte outside the value counts.
TEST(LogEntry, PercentIsFoundAtEveryPlaceOfAValue) {
  for (size_t length = 0; length <= 24; length++) {
    for (const char near : {'$', '&', '\xa5', '\x05'}) {
      // "%" on both sides of the value, which must not be seen.
      std::string text = "%" + std::string(length, near) + "%";
      EXPECT_FALSE(HoldsPercent(text.data() + 1, length)) << "length " << length;
      for (size_t at = 0; at < length; at++) {
        std::string with = text;
        with[1 + at] = '%';
        EXPECT_TRUE(HoldsPercent(with.data() + 1, length)) << "length " << length << " at " << at;
      }
    }
  }
}

// An accepted entry has every database field made before the count: from
// the line, the log file name and a derived field, each where it is missing
// (a value a filter set stays), with "{default}" after a hierarchical value
// ending in a divider; a field nothing here derives stays unmade.
TEST(LogEntry, AcceptedEntryMakesEveryCountedField) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  enum : long { kPage, kFileName, kFileType, kUnmade };
  DefineTestFields(ts, {{"page", "page", 1, 0},
                        {"log filename", "flat", 0, 0, -2},
                        {"page kind", "flat", 0, 0, kPage},
                        {"other kind", "flat", 0, 0, kPage}});
  GlobalsStruct& g = c.globals();
  g.fieldNums->logFilenameLogFieldNum = kFileName;
  g.fieldNums->fileTypeLogFieldNum = kFileType;
  for (long n : {kPage, kFileName, kFileType, kUnmade}) {
    auto* field = new DatabaseFieldInfo(ts.config->logFields[static_cast<size_t>(n)]->name);
    field->logFieldNum = n;
    g.databaseInfo->databaseFields.push_back(field);
  }
  StdinLogSource source(ts, false);
  struct Case {
    const char* line;
    const char* setType;  // set by a filter before; null: none
    bool readBefore;      // the page read before (split already)
    const char* page;
    const char* type;
  };
  const Case kCases[] = {
      {"/img/a.gif", nullptr, false, "/img/a.gif", "GIF"},
      {"/docs/", nullptr, true, "/docs/{default}", nullptr},
      {"/b.png", "SET", false, "/b.png", "SET"},
      {"/c.jpeg?x=1", nullptr, true, "/c.jpeg?x=1", "JPEG"},
  };
  LogEntry entry(ts, "-");
  for (bool withSource : {false, true}) {
    g.currentLogSource = withSource ? &source : nullptr;
    for (const Case& k : kCases) {
      SCOPED_TRACE(std::string(k.line) + (withSource ? " with source" : ""));
      entry.Reset(ts, k.line);
      if (k.readBefore) {
        EXPECT_STRNE(entry.GetFieldByLogFieldNum_E(ts, kPage), "");
      }
      if (k.setType) entry.SetFieldByLogFieldNum(ts, kFileType, k.setType);
      entry.ProcessAfterFiltering_E(ts);
      ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      ASSERT_TRUE(entry.FieldMade(kPage));
      EXPECT_STREQ(entry.fieldValues[kPage], k.page);
      EXPECT_EQ(entry.fieldLengths[kPage], std::strlen(k.page));
      ASSERT_TRUE(entry.FieldMade(kFileType));
      if (k.type) {
        EXPECT_STREQ(entry.fieldValues[kFileType], k.type);
      }
      EXPECT_EQ(entry.FieldMade(kFileName), withSource);
      if (withSource) {
        EXPECT_STREQ(entry.fieldValues[kFileName], "stdin");
      }
      EXPECT_FALSE(entry.FieldMade(kUnmade));
      EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, kUnmade), "(empty)");
    }
  }
  g.currentLogSource = nullptr;
  EXPECT_FALSE(ts.errorFlag);
}

// "{default}" follows a hierarchical value ending in a divider, on the road
// that leaves fields to the count as on the one that makes every field, for
// lines that alternate with values that need none: a short value, one
// longer than any buffer on the stack, a value a filter set, one whose
// bytes stop at a NUL before its end (the value up to the NUL is taken) and
// one whose last byte is a NUL (the page has one divider: no second one
// matches it).
TEST(LogEntry, DefaultFollowsADividerOnEveryRoad) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"page", "page", 1, 0}, {"size", "size", 2, 0}});
  GlobalsStruct& g = c.globals();
  const long page = g.fieldNums->pageLogFieldNum;
  ASSERT_GE(page, 0);
  ts.config->logFields[page]->hierarchyDividers = "/";
  AddDatabaseFieldPerLogField(ts, g);
  const size_t fieldCount = ts.config->logFields.size();
  // No page is a worm (the road that makes every field asks).
  LogFormatServices& services = GetLogFormatServices();
  const LogFormatServices saved = services;
  services.checkWorms_E = [](ThreadStruct&, const char*) -> const char* { return nullptr; };
  const std::string longPage = "/" + std::string(300, 'd') + "/";
  struct Case {
    std::string line;
    std::string set;  // set by a filter after a read; empty: none
    std::string page;
  };
  const Case kCases[] = {
      {"/docs/ 10", "", "/docs/{default}"},
      {"/a.html 20", "", "/a.html"},
      {longPage + " 30", "", longPage + "{default}"},
      {"/b.html 40", "/set/", "/set/{default}"},
      {"/ 50", "", "/{default}"},
      {"/c.html 60", std::string("/a/\0b/", 6), "/a/{default}"},
      {"/d.html 70", "", "/d.html"},
      {"/e.html 80", std::string("/e/\0", 4), std::string("/e/\0", 4)},
      {"/f/ 90", "", "/f/{default}"},
  };
  const uint64_t everyField = (uint64_t{1} << fieldCount) - 1;
  LogEntry entry(ts, "-");
  for (const uint64_t leftToCount : {everyField, uint64_t{0}}) {
    for (int round = 0; round < 2; round++) {
      for (const Case& k : kCases) {
        SCOPED_TRACE(k.line.substr(0, 20) + " left " + std::to_string(leftToCount) + " round " +
                     std::to_string(round));
        entry.Reset(ts, k.line.c_str());
        if (!k.set.empty()) {
          EXPECT_STRNE(entry.GetFieldByLogFieldNum_E(ts, page), "");
          entry.SetFieldByLogFieldNum(ts, page, std::string_view(k.set));
        }
        entry.ProcessAfterFiltering_E(ts, leftToCount);
        ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
        ASSERT_TRUE(entry.FieldMade(page));
        EXPECT_EQ(std::string_view(entry.fieldValues[page], entry.fieldLengths[page]), k.page);
      }
    }
  }
  services = saved;
}

// With several hierarchical fields, the road that leaves fields to the
// count (whose memo knows from the line before which fields are made) gives
// each value ending in a divider its "{default}" as the road that makes
// every field does: for a few such fields and for more than the memo keeps
// apart, whichever of them end in a divider, with every field of the line
// made before (each read once), only the first one or none.
TEST(LogEntry, DefaultFollowsTheDividersOfManyFields) {
  const char* const kLines[] = {
      "a b c d e f",      "a/ b c d e f", "a b c d e f?",  "a/ b? c d/ e f/",
      "a b c/ d e f",     "/ / / / / /",  "a b c d e/ f",  "a b c d e f",
      "a?x b c d/x e f/", "a? b c d e f", "a b? c/ d e f", "a b c? d e f?",
  };
  for (const size_t fields : {size_t{2}, size_t{3}, size_t{6}}) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    const TestFieldDef kDefs[] = {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0},
                                  {"f3", "flat", 3, 0}, {"f4", "flat", 4, 0},
                                  {"f5", "flat", 5, 0}, {"f6", "flat", 6, 0}};
    DeleteAllLogFields(ts);
    for (size_t n = 0; n < fields; n++) {
      auto* field = new LogFieldInfo(*ts.globals, *ts.config);
      field->Set(kDefs[n].name, kDefs[n].type, kDefs[n].index, 0, "/?", true, true, false, false);
      AddLogField(ts, field);
    }
    SetupDerivedLogFields_E(ts);
    ComputeSubindexing_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    AddDatabaseFieldPerLogField(ts, c.globals());
    const uint64_t everyField = (uint64_t{1} << fields) - 1;
    LogEntry reused(ts, "-");
    for (int round = 0; round < 2; round++) {
      for (size_t at = 0; at < std::size(kLines); at++) {
        const std::string line = kLines[at];
        // The fields read before: none, the first one or all of them.
        const size_t readBefore = (at + static_cast<size_t>(round)) % 3 == 0   ? 0
                                  : (at + static_cast<size_t>(round)) % 3 == 1 ? 1
                                                                               : fields;
        SCOPED_TRACE(line + " fields " + std::to_string(fields) + " round " +
                     std::to_string(round) + " read " + std::to_string(readBefore));
        auto prepare = [&](LogEntry& entry, uint64_t leftToCount) {
          entry.Reset(ts, line.c_str());
          for (size_t n = 0; n < readBefore; n++) {
            EXPECT_STRNE(entry.GetFieldByLogFieldNum_E(ts, static_cast<long>(n)), "");
          }
          entry.ProcessAfterFiltering_E(ts, leftToCount);
          ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
        };
        prepare(reused, everyField);
        LogEntry general(ts, "-");
        prepare(general, 0);
        size_t from = 0;
        for (size_t n = 0; n < fields; n++) {
          const size_t to = line.find(' ', from);
          std::string expected = line.substr(from, to - from);
          from = to + 1;
          if (expected.back() == '/' || expected.back() == '?') expected += "{default}";
          ASSERT_TRUE(reused.FieldMade(static_cast<long>(n))) << n;
          ASSERT_TRUE(general.FieldMade(static_cast<long>(n))) << n;
          EXPECT_EQ(std::string_view(reused.fieldValues[n], reused.fieldLengths[n]), expected)
              << n;
          EXPECT_EQ(std::string_view(general.fieldValues[n], general.fieldLengths[n]), expected)
              << n;
        }
      }
    }
  }
}

// The fields an accepted entry leaves to the count, and those it makes,
// are what the same line gives under a plan made for it alone, whatever the
// lines before it asked for: which fields the count takes, which a filter
// made, whether the line is a worm hit (which keeps its worm when a filter
// changes its page), and whether it has screen information. So for one
// entry taking every line, for a new entry per line, and for entries that
// take the lines in turns (each finding what another line left).
TEST(LogEntry, FieldsLeftToTheCountFollowEachLine) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"page", "page", 1, 0}, {"size", "size", 2, 0}});
  GlobalsStruct& g = c.globals();
  const WellKnownFieldNumbers& nums = *g.fieldNums;
  AddDatabaseFieldPerLogField(ts, g);
  const size_t fieldCount = ts.config->logFields.size();
  // Worms: the pages that name one.
  LogFormatServices& services = GetLogFormatServices();
  const LogFormatServices saved = services;
  services.checkWorms_E = [](ThreadStruct&, const char* page) -> const char* {
    return std::strstr(page, "worm") ? "a worm" : nullptr;
  };
  ASSERT_GE(nums.fileTypeLogFieldNum, 0);
  ASSERT_GE(nums.wormLogFieldNum, 0);
  ASSERT_GE(nums.screenDimensionsLogFieldNum, 0);
  const uint64_t everyField = (uint64_t{1} << fieldCount) - 1;
  const uint64_t fileType = uint64_t{1} << nums.fileTypeLogFieldNum;
  const uint64_t worm = uint64_t{1} << nums.wormLogFieldNum;
  struct Case {
    const char* line;
    uint64_t leftToCount;
    const char* setFileType;  // set by a filter; null: none
    const char* setPage;      // a filter reads the page (or the worm), then sets this one
    bool readWorm;
    const char* screen;  // the line's screen information; null: none
  };
  const char* const kScreen = "1024x768x24";
  const Case kCases[] = {
      {"/a.gif 10", everyField, nullptr, nullptr, false, nullptr},
      {"/b.gif 20", everyField, nullptr, nullptr, false, nullptr},
      {"/b.gif 21", everyField, nullptr, "/e.html", false, nullptr},
      {"/worm.ida 50", everyField, nullptr, "/e.html", true, nullptr},
      {"/b.gif 22", everyField, nullptr, "/e.html", false, nullptr},
      {"/b.gif 23", everyField, nullptr, nullptr, false, nullptr},
      {"/d.html 40", everyField, "SET", nullptr, false, nullptr},
      {"/c.html 30", everyField & ~fileType, nullptr, nullptr, false, nullptr},
      {"/worm.ida 55", everyField & ~worm, nullptr, nullptr, false, nullptr},
      {"/worm.ida 56", everyField, nullptr, nullptr, false, nullptr},
      {"/f.html 60", everyField, nullptr, nullptr, false, kScreen},
      {"/g.html 70", worm, nullptr, nullptr, false, nullptr},
      {"/h.html 80", everyField, nullptr, nullptr, false, nullptr},
      {"/i.html 90", 0, nullptr, nullptr, false, nullptr},
      {"/j.html 99", everyField, nullptr, nullptr, false, nullptr},
  };
  auto prepare = [&](LogEntry& entry, const Case& k) {
    entry.Reset(ts, k.line);
    if (k.setFileType) entry.SetFieldByLogFieldNum(ts, nums.fileTypeLogFieldNum, k.setFileType);
    if (k.setPage) {
      if (k.readWorm) {
        EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, nums.wormLogFieldNum), "a worm");
      } else {
        EXPECT_STRNE(entry.GetFieldByLogFieldNum_E(ts, nums.pageLogFieldNum), "");
      }
      entry.SetFieldByLogFieldNum(ts, nums.pageLogFieldNum, k.setPage);
      EXPECT_EQ(entry.isWorm, k.readWorm);
    }
    entry.screenInfo = k.screen;
    entry.ProcessAfterFiltering_E(ts, k.leftToCount);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  };
  // What each line gives alone: the derivations noted as changed make the
  // plan again, so nothing an earlier line worked out can answer it.
  struct Outcome {
    uint64_t deferred = 0;
    std::vector<std::string> values;  // "*" for a field not made
    bool worm = false;
  };
  auto outcomeOf = [&](const LogEntry& entry) {
    Outcome o{entry.deferredFields, {}, entry.isWorm};
    for (size_t n = 0; n < fieldCount; n++) {
      o.values.push_back(entry.FieldMade(static_cast<long>(n))
                             ? std::string(entry.fieldValues[n], entry.fieldLengths[n])
                             : std::string("*"));
    }
    return o;
  };
  std::vector<Outcome> alone;
  for (const Case& k : kCases) {
    NoteLogFieldDerivationsChanged();
    LogEntry entry(ts, "-");
    prepare(entry, k);
    alone.push_back(outcomeOf(entry));
  }
  auto expectAlone = [&](const LogEntry& entry, size_t at) {
    const Outcome o = outcomeOf(entry);
    EXPECT_EQ(o.deferred, alone[at].deferred);
    for (size_t n = 0; n < fieldCount; n++) {
      EXPECT_EQ(o.values[n], alone[at].values[n]) << ts.config->logFields[n]->name.c_str();
    }
    EXPECT_EQ(o.worm, alone[at].worm);
  };
  LogEntry reused(ts, "-");
  std::vector<std::unique_ptr<LogEntry>> turns;
  for (int i = 0; i < 3; i++) turns.push_back(std::make_unique<LogEntry>(ts, "-"));
  for (size_t round = 0; round < 3; round++) {
    for (size_t at = 0; at < std::size(kCases); at++) {
      const Case& k = kCases[at];
      SCOPED_TRACE(std::string(k.line) + " round " + std::to_string(round));
      prepare(reused, k);
      expectAlone(reused, at);
      LogEntry fresh(ts, "-");
      prepare(fresh, k);
      expectAlone(fresh, at);
      LogEntry& turn = *turns[(at + round) % turns.size()];
      prepare(turn, k);
      expectAlone(turn, at);
    }
  }
  services = saved;
  EXPECT_FALSE(ts.errorFlag);
}

// The road that leaves fields to the count reads the made states of all the
// entry's fields (up to 64) at once. Whatever the number of fields, and
// wherever the fields made before (the line's first tokens, the last one and
// two of the page's derived fields, set by filters) lie among those not made
// yet (the rest of the line, the other derived fields), each field is made
// or left to the count where the road that makes every field makes it, with
// the same value.
TEST(LogEntry, TheCountedStepsSeeEveryUnmadeField) {
  for (size_t flat = 10; flat <= 62; flat++) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    // No page is a worm (the road that makes every field asks).
    LogFormatServices& services = GetLogFormatServices();
    const LogFormatServices saved = services;
    services.checkWorms_E = [](ThreadStruct&, const char*) -> const char* { return nullptr; };
    DeleteAllLogFields(ts);
    for (size_t n = 0; n <= flat; n++) {
      auto* field = new LogFieldInfo(*ts.globals, *ts.config);
      const std::string name = n == 0 ? "page" : "f" + std::to_string(n);
      field->Set(name.c_str(), n == 0 ? "page" : "flat", static_cast<long>(n) + 1, 0, "/?", true,
                 true, false, false);
      AddLogField(ts, field);
    }
    SetupDerivedLogFields_E(ts);
    ComputeSubindexing_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    const size_t fieldCount = ts.config->logFields.size();
    if (fieldCount > 64) {
      services = saved;
      break;
    }
    AddDatabaseFieldPerLogField(ts, c.globals());
    // Derived fields right after the line's, each next to one that is made
    // by its own derivation.
    long visitorId = -1;
    long screenDepth = -1;
    for (size_t n = 0; n < fieldCount; n++) {
      const sstring& name = ts.config->logFields[n]->name;
      if (name == "visitor id") visitorId = static_cast<long>(n);
      if (name == "screen depth") screenDepth = static_cast<long>(n);
    }
    ASSERT_EQ(visitorId, static_cast<long>(flat) + 1);
    ASSERT_GE(screenDepth, 0);
    const uint64_t everyField = fieldCount == 64 ? ~uint64_t{0} : (uint64_t{1} << fieldCount) - 1;
    LogEntry leaving(ts, "-");
    LogEntry making(ts, "-");
    for (const size_t tokens :
         {size_t{1}, size_t{9}, size_t{16}, size_t{17}, size_t{33}, size_t{49}, flat + 1}) {
      if (tokens > flat + 1) continue;
      std::string line = "/a/b.gif";
      for (size_t n = 1; n < tokens; n++) line += " v" + std::to_string(n);
      SCOPED_TRACE(std::to_string(fieldCount) + " fields, " + std::to_string(tokens) + " tokens");
      auto prepare = [&](LogEntry& entry, uint64_t leftToCount) {
        entry.Reset(ts, line.c_str());
        EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "/a/b.gif");
        entry.SetFieldByLogFieldNum(ts, static_cast<long>(flat), "set");
        entry.SetFieldByLogFieldNum(ts, visitorId, "visitor");
        entry.SetFieldByLogFieldNum(ts, screenDepth, "24");
        entry.ProcessAfterFiltering_E(ts, leftToCount);
        ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      };
      prepare(leaving, everyField);
      prepare(making, 0);
      for (size_t n = 0; n < fieldCount; n++) {
        const auto field = static_cast<long>(n);
        const bool left = ((leaving.deferredFields >> n) & 1) != 0;
        ASSERT_EQ(leaving.FieldMade(field) || left, making.FieldMade(field))
            << ts.config->logFields[n]->name.c_str();
        if (leaving.FieldMade(field)) {
          EXPECT_STREQ(leaving.fieldValues[n], making.fieldValues[n]) << n;
        }
      }
    }
    services = saved;
  }
}

TEST(LogEntry, ProfileWithoutFields) {
  TestContext c;
  LogEntry entry(c.ts(), "anything");
  EXPECT_FALSE(c.ts().errorFlag);
  entry.Reset(c.ts(), "more");
  EXPECT_FALSE(c.ts().errorFlag);
  EXPECT_STREQ(entry.line, "more");
}

}  // namespace
