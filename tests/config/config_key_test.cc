// The key kinds of option values (ConfigDBId, ConfigDBIdNums), with a small
// in-memory item numbering standing in for the statistics database.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config_test_util.h"
#include "logformat/database_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/string_ops_imp.h"

namespace {

// Items of each database field, numbered from 1 in order of creation; item 1
// of every field is its root, the empty text.
std::map<long, std::vector<std::string>> fakeItems;

std::vector<std::string>& FieldItems(long field) {
  std::vector<std::string>& items = fakeItems[field];
  if (items.empty()) items.push_back("");
  return items;
}

unsigned long FakeGetNumFromItem(ThreadStruct&, long field, const char* text) {
  std::vector<std::string>& items = FieldItems(field);
  for (unsigned long i = 0; i < items.size(); i++) {
    if (items[i] == text) return i + 1;
  }
  items.push_back(text);
  return items.size();
}

char* FakeGetItemFromNum(ThreadStruct& ts, long field, unsigned long item) {
  std::vector<std::string>& items = FieldItems(field);
  if (item == 0 || item > items.size()) {
    RaisePlainError(ts, "no such item", __FILE__, __LINE__);
    return CopyToTempString_E(ts, "");
  }
  return CopyToTempString_E(ts, items[item - 1].c_str());
}

unsigned long FakeGetRoot(ThreadStruct&, long field, bool) {
  FieldItems(field);
  return 1;
}

const ConfigKeyItemNaming kFakeNaming = {FakeGetNumFromItem, FakeGetItemFromNum, FakeGetRoot};

// A request with the database fields page, host and date_time, and the fake
// numbering installed.
class ConfigKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeItems.clear();
    for (const char* name : {"page", "host", "date_time"}) {
      ctx_.globals().databaseInfo->databaseFields.push_back(new DatabaseFieldInfo(name));
    }
    SetConfigKeyItemNaming(&kFakeNaming);
  }
  void TearDown() override { SetConfigKeyItemNaming(nullptr); }

  ThreadStruct& ts() { return ctx_.ts(); }

  // Reads var from the tokens after an option word; returns how many tokens
  // the reader moved past the option word, and the raised error.
  long Read(ConfigVar& var, const std::vector<const char*>& tokens, RaisedError& error) {
    ConfigTokenList list{"opt"};
    for (const char* token : tokens) list.push_back(token);
    ConfigTokenIterator it = list.begin();
    var.GetFromConfig_E(ts(), command_.get(), "(test)", 1, it, list.end());
    error = TakeRaisedError(ts());
    return static_cast<long>(it - list.begin());
  }

  TestContext ctx_;
  std::unique_ptr<ConfigCommand> command_ = std::make_unique<ConfigCommand>(
      true, false, CommandType(0), kCategoryInternal, nullptr, "key_option", "ko",
      std::vector<ConfigVar*>{});
};

TEST_F(ConfigKeyTest, NumbersReadOnePerDatabaseField) {
  struct Case {
    std::vector<const char*> tokens;
    bool ok;
    ConfigKeyItems key;  // after the read: numbers before a failure stay stored
    const char* param5;  // the refused token as reported
  };
  const Case kCases[] = {
      {{"5", "0", "12"}, true, {5, 0, 12}, ""},
      {{" 7", "+3", ""}, true, {7, 3, 0}, ""},  // leading space and sign as strtol; empty 0
      {{"99999999999", "1", "1"}, true, {2147483647, 1, 1}, ""},
      {{"5", "x", "1"}, false, {5, 9, 9}, "\"x\""},
      {{"5", "7 ", "1"}, false, {5, 9, 9}, "\"7 \""},  // no trimming
      {{"5", "6", "-3"}, false, {5, 6, 9}, "\"-3\""},  // names no item
      {{"5", "6"}, false, {5, 6, 9}, "{END_OF_CONFIG}"},
  };
  for (const Case& c : kCases) {
    std::string label = std::to_string(c.tokens.size()) + " tokens, first " + c.tokens[0];
    ConfigDBIdNums key(ts(), {9, 9, 9});
    RaisedError e;
    long moved = Read(key, c.tokens, e);
    EXPECT_EQ(c.key, key.GetValue()) << label;
    EXPECT_EQ(c.ok, key.IsSet()) << label;
    if (c.ok) {
      EXPECT_EQ("", e.message) << label;
      EXPECT_EQ(3, moved) << label;
      continue;
    }
    EXPECT_EQ("{ERROR_UNEXPECTED_CONFIG_TOKEN}", e.message) << label;
    EXPECT_EQ(c.param5[0] == '{' ? "String value" : "Integer value", e.params[1]) << label;
    EXPECT_EQ("key_option", e.params[3]) << label;
    EXPECT_EQ(c.param5, e.params[5]) << label;
  }
}

TEST_F(ConfigKeyTest, TextsReadAsItemsOfTheirFields) {
  ConfigDBId key(ts(), {});
  RaisedError e;
  EXPECT_EQ(3, Read(key, {"/index.html", "root", "01/Feb/2024"}, e));
  EXPECT_EQ("", e.message);
  EXPECT_TRUE(key.IsSet());
  // New texts are added to their own field; "root" is the field's root.
  EXPECT_EQ((ConfigKeyItems{2, 1, 2}), key.GetValue());
  EXPECT_EQ("/index.html", FieldItems(0)[1]);
  EXPECT_EQ(1u, FieldItems(1).size()) << "root adds nothing";

  // A known text keeps its number; "ROOT" is a text like any other.
  EXPECT_EQ(3, Read(key, {"/index.html", "ROOT", "01/Feb/2024"}, e));
  EXPECT_EQ((ConfigKeyItems{2, 2, 2}), key.GetValue());

  // The token list ends early: the first component is stored, the rest kept.
  EXPECT_EQ(2, Read(key, {"/a.html"}, e));
  EXPECT_EQ("{ERROR_UNEXPECTED_CONFIG_TOKEN}", e.message);
  EXPECT_EQ("String value", e.params[1]);
  EXPECT_EQ("{END_OF_CONFIG}", e.params[5]);
  EXPECT_EQ((ConfigKeyItems{3, 2, 2}), key.GetValue());
}

TEST_F(ConfigKeyTest, WrittenAsItemTextsEachFollowedByABlank) {
  ConfigDBIdNums nums(ts(), {});
  RaisedError e;
  Read(nums, {"1", "1", "1"}, e);
  FakeGetNumFromItem(ts(), 0, "/docs/");
  FakeGetNumFromItem(ts(), 1, "example.com");
  ConfigDBId texts(ts(), {2, 2, 1});
  EXPECT_EQ(std::string("/docs/ example.com  "), texts.ValueString_E(ts(), false));
  EXPECT_EQ(std::string("/docs/ example.com  "), texts.ValueString_E(ts(), true));
  EXPECT_EQ(std::string("   "), nums.ValueString_E(ts(), false)) << "three roots";
  EXPECT_FALSE(ts().errorFlag);
  EXPECT_FALSE(texts.IsUsed()) << "writing does not mark the value used";

  // What was written reads back to the same key.
  ConfigDBId back(ts(), {});
  Read(back, {"/docs/", "example.com", "root"}, e);
  EXPECT_EQ("", e.message);
  EXPECT_EQ(texts.GetValue(), back.GetValue());

  // An item without a text stops the walk with the empty result.
  ConfigDBIdNums unknown(ts(), {2, 40, 1});
  EXPECT_EQ(std::string(""), unknown.ValueString_E(ts(), false));
  EXPECT_EQ("no such item", TakeRaisedError(ts()).message);
}

TEST_F(ConfigKeyTest, WithoutItemNumberingTextsAreAnInternalError) {
  SetConfigKeyItemNaming(nullptr);
  ConfigDBId texts(ts(), {4, 5, 6});
  RaisedError e;
  Read(texts, {"/a", "b", "c"}, e);
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", e.message);
  EXPECT_EQ((ConfigKeyItems{4, 5, 6}), texts.GetValue());
  EXPECT_EQ(std::string(""), texts.ValueString_E(ts(), false));
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ts()).message);
  // Numbers need no numbering to be read.
  ConfigDBIdNums nums(ts(), {});
  Read(nums, {"4", "5", "6"}, e);
  EXPECT_EQ("", e.message);
  EXPECT_EQ((ConfigKeyItems{4, 5, 6}), nums.GetValue());
}

TEST_F(ConfigKeyTest, SizedForTheDatabaseFields) {
  EXPECT_EQ((ConfigKeyItems{1, 2, 0}), ConfigDBId(ts(), {1, 2}).GetValue());
  EXPECT_EQ((ConfigKeyItems{1, 2, 3}), ConfigDBIdNums(ts(), {1, 2, 3, 4}).GetValue());
  // Without database fields the key is empty and reads no token.
  TestContext bare;
  ConfigDBIdNums empty(bare.ts(), {7});
  ConfigTokenList list{"opt", "next_option"};
  ConfigTokenIterator it = list.begin();
  empty.GetFromConfig_E(bare.ts(), nullptr, "(test)", 1, it, list.end());
  EXPECT_FALSE(bare.ts().errorFlag);
  EXPECT_TRUE(it == list.begin());
  EXPECT_TRUE(empty.GetValue().empty());
}

TEST_F(ConfigKeyTest, ClonesEqualityAndSyntax) {
  ConfigDBId key(ts(), {});
  RaisedError e;
  Read(key, {"/", "root", "x"}, e);
  std::unique_ptr<ConfigVar> clone(key.Clone_E(ts()));
  ASSERT_NE(nullptr, dynamic_cast<ConfigDBId*>(clone.get()));
  EXPECT_TRUE(clone->IsSet());
  EXPECT_FALSE(clone->IsUsed());
  EXPECT_TRUE(key.Equals(*clone));
  EXPECT_TRUE(key.IsUsed());
  EXPECT_TRUE(clone->IsUsed());
  EXPECT_TRUE(std::unique_ptr<ConfigVar>(key.Clone_E(ts()))->IsUsed())
      << "clones carry the used mark too";

  ConfigDBId other(ts(), key.GetValue());
  EXPECT_TRUE(key.Equals(other));
  ConfigKeyItems changed = key.GetValue();
  changed[2]++;
  ConfigDBId different(ts(), changed);
  EXPECT_FALSE(key.Equals(different));
  ConfigDBIdNums sameNumbers(ts(), key.GetValue());
  EXPECT_FALSE(key.Equals(sameNumbers)) << "a key of the other kind is never equal";
  EXPECT_FALSE(sameNumbers.Equals(key));

  EXPECT_EQ("( {field values} )", key.SyntaxDescription_E(ts()));
  EXPECT_EQ("( {field values} )", sameNumbers.SyntaxDescription_E(ts()));
  EXPECT_EQ(-1, key.LongValue());
  EXPECT_EQ(-1, sameNumbers.LongValue());

  // Setting the value clears the copied mark, as every value change does.
  ctx_.config().copiedToGlobals = true;
  sameNumbers.SetValue(ts(), {1, 1, 1});
  EXPECT_FALSE(ctx_.config().copiedToGlobals);
  EXPECT_TRUE(sameNumbers.IsSet());
}

}  // namespace
