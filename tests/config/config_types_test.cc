/*
 * Reads single option values from tokens and checks what is stored, which error is raised and how
 * the value is written back. ReadOne builds a token list of an option word and at most one value,
 * lets the variable read it, and returns the raised error with its parameters, clearing it so the
 * next case starts without one. MakeOption wraps a variable in an option where an error has to
 * name it. The tables run these helpers over accepted and refused texts. Later tests cover the
 * marks for set, used and copied values, cloning, comparison, and labels taken from the language
 * module.
 */
#include "config/config_types.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

#include "runtime/config_struct.h"
#include "config_test_util.h"

namespace {

// Reads one value into var from the token text, as the option reader does for
// argument 2 of an option named "opt" read from the source "(test)". A null
// token means the text ended after the option word.
RaisedError ReadOne(ThreadStruct& ts, ConfigVar& var, const char* token,
                    ConfigCommand* command = nullptr) {
  // The iterator starts on the option word, not on the value, so the reader has to step forward
  // before it reads. With a null token the list holds just "opt", and that one step lands on
  // tokens.end().
  ConfigTokenList tokens{"opt"};
  if (token) tokens.push_back(token);
  ConfigTokenIterator it = tokens.begin();
  var.GetFromConfig_E(ts, command, "(test)", 2, it, tokens.end());
  // One step is expected on success, after a refusal and at the end of the text alike; a reader
  // that stayed put on an error would fail here.
  EXPECT_TRUE(it == tokens.begin() + 1) << "the reader advances by one token";
  return TakeRaisedError(ts);
}

// Builds an option around one variable, for errors that report the option. The names given here
// come back in the checks: "test_option" as parameter 3 of an unexpected token, and "to" inside
// OPTION_LABEL_to for a bound error. Callers pass a variable made with new and do not delete it
// themselves, so the address of a local variable does not belong here.
std::unique_ptr<ConfigCommand> MakeOption(ThreadStruct& ts, ConfigVar* var) {
  (void)ts;
  return std::make_unique<ConfigCommand>(true, false, CommandType(17), kCategoryFilter, nullptr,
                                         "test_option", "to", std::vector<ConfigVar*>{var});
}

TEST(ConfigBool, ReadsTruthWordsInAnyCase) {
  TestContext ctx;
  struct Case {
    const char* token;
    bool ok;
    bool value;
  };
  const Case kCases[] = {
      {"TRUE", true, true},   {"T", true, true},  {"true", true, true},
      {"False", true, false}, {"f", true, false}, {"yes", false, false},
      {"1", false, false},    {"", false, false}, {"truex", false, false},
  };
  for (const Case& c : kCases) {
    // The opposite start makes both outcomes visible: an accepted word has to change the variable
    // and a refused one has to leave it. For "yes" the table says false, so the variable starts
    // true and must still be true afterwards.
    ConfigBool var(!c.value);  // starts with the other value
    // The option holds a separate ConfigBool. The token is read into var, and the option is there
    // to supply the name for the error.
    auto option = MakeOption(ctx.ts(), new ConfigBool(false));
    RaisedError e = ReadOne(ctx.ts(), var, c.token, option.get());
    if (c.ok) {
      EXPECT_EQ("", e.message) << c.token;
      EXPECT_EQ(c.value, var.LongValue() == 1) << c.token;
      EXPECT_TRUE(var.IsSet()) << c.token;
    } else {
      // An unexpected token reports, in order, the kind of value wanted, the argument number, the
      // option's long name, the source and the token in quotes. The "2" and "(test)" are the
      // values ReadOne passes in.
      EXPECT_EQ("{ERROR_UNEXPECTED_CONFIG_TOKEN}", e.message) << c.token;
      EXPECT_EQ("Boolean value", e.params[1]) << c.token;
      EXPECT_EQ("2", e.params[2]) << c.token;
      EXPECT_EQ("test_option", e.params[3]) << c.token;
      EXPECT_EQ("(test)", e.params[4]) << c.token;
      EXPECT_EQ(std::string("\"") + c.token + "\"", e.params[5]) << c.token;
      EXPECT_FALSE(var.IsSet()) << c.token;
      EXPECT_EQ(!c.value, var.LongValue() == 1) << "value unchanged: " << c.token;
    }
  }
}

TEST(ConfigVarReading, EndOfTextNamesTheKindExpected) {
  TestContext ctx;
  // Defining this text replaces the "Boolean value" seen in the test above, which shows that the
  // kind is looked up in the language module. The other four kinds keep their built-in wording.
  SetLanguageModuleLocalVariable_E(ctx.ts(), "BOOLEAN_VALUE", "a truth value");
  ConfigBool b(false);
  ConfigLong l(0, kLongMin, kLongMax);
  ConfigString s(ctx.ts(), "");
  ConfigPathname p(ctx.ts(), "");
  ConfigPermissions m(0);
  struct Case {
    ConfigVar* var;
    const char* expected;
  };
  const Case kCases[] = {{&b, "a truth value"},
                         {&l, "Integer value"},
                         {&s, "String value"},
                         {&p, "Pathname value"},
                         {&m, "Permissions value"}};
  for (const Case& c : kCases) {
    // No option is passed here, so the reader has to cope with a null command and still report the
    // kind of value.
    RaisedError e = ReadOne(ctx.ts(), *c.var, nullptr);
    EXPECT_EQ("{ERROR_UNEXPECTED_CONFIG_TOKEN}", e.message) << c.expected;
    EXPECT_EQ(c.expected, e.params[1]);
    // The end of the text is reported without quotes, which keeps it apart from an empty token,
    // reported as a pair of quotes.
    EXPECT_EQ("{END_OF_CONFIG}", e.params[5]) << c.expected;
    EXPECT_FALSE(c.var->IsSet());
  }
}

TEST(ConfigLong, ReadsWithBoundsBeforeTrailingText) {
  RegistryContext ctx;
  struct Case {
    long min, max;
    const char* token;
    const char* error;  // null: accepted
    const char* param3;
    const char* param4;
    long value;
  };
  // The number is read first, then checked against the bounds, and the rest of the token is looked
  // at last. With bounds 1 to 100, "999x" gives 999 and fails on the maximum before the "x"
  // matters; with 1 to 12, "7x" passes the bounds and is refused for the "x". Numbers too large
  // for 32 bits stop at the nearest limit, so 99999999999 becomes 2147483647 without an error.
  const Case kCases[] = {
      {1, 12, "  7 ", nullptr, "", "", 7},
      {1, 12, "0", "{ERROR_LESS_THAN_MIN}", "0", "1", 0},
      {1, 12, "13", "{ERROR_GREATER_THAN_MAX}", "13", "12", 0},
      {1, 12, "7x", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "", "", 0},
      {1, 12, "", "{ERROR_LESS_THAN_MIN}", "0", "1", 0},              // empty reads as 0
      {1, 12, "   ", "{ERROR_LESS_THAN_MIN}", "0", "1", 0},           // so do blanks
      {1, 100, "999x", "{ERROR_GREATER_THAN_MAX}", "999", "100", 0},  // bound first
      {kLongMin, kLongMax, "", nullptr, "", "", 0},
      {kLongMin, kLongMax, "-5", nullptr, "", "", -5},
      {kLongMin, kLongMax, "99999999999", nullptr, "", "", 2147483647},
      {kLongMin, kLongMax, "-99999999999", nullptr, "", "", -2147483648L},
      {kLongMin, kLongMax, "\t42", nullptr, "", "", 42},  // strtol skips other space
      {0, kLongMax, "abc", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "", "", 0},
      // No digit at all is no number, not 0 below the minimum.
      {1, 12, "abc", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "", "", 0},
      {1, 12, "-", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "", "", 0},
  };
  for (const Case& c : kCases) {
    // The starting 5 is not the result of any accepted row, so a value that was not stored shows
    // up, and a refused row can be checked for still holding 5.
    auto* var = new ConfigLong(5, c.min, c.max);
    auto option = MakeOption(ctx.ts(), var);
    RaisedError e = ReadOne(ctx.ts(), *var, c.token, option.get());
    if (!c.error) {
      EXPECT_EQ("", e.message) << "[" << c.token << "]";
      EXPECT_EQ(c.value, var->LongValue()) << "[" << c.token << "]";
      continue;
    }
    EXPECT_EQ(c.error, e.message) << "[" << c.token << "]";
    EXPECT_EQ(5, var->LongValue()) << "unchanged [" << c.token << "]";
    EXPECT_FALSE(var->IsSet());
    if (e.message == "{ERROR_UNEXPECTED_CONFIG_TOKEN}") {
      EXPECT_EQ("Integer value", e.params[1]);
      EXPECT_EQ(std::string("\"") + c.token + "\"", e.params[5]);
    } else {
      // Bound errors order their parameters differently from unexpected tokens: argument number,
      // option label, value read, then the bound that was broken. For "13" with bounds 1 to 12 the
      // last two are "13" and "12".
      EXPECT_EQ("2", e.params[1]);
      EXPECT_EQ("OPTION_LABEL_to", e.params[2]);  // no label text defined
      EXPECT_EQ(c.param3, e.params[3]);
      EXPECT_EQ(c.param4, e.params[4]);
    }
  }
}

TEST(ConfigLong, SyntaxFromBounds) {
  TestContext ctx;
  // A bound equal to kLongMin or kLongMax counts as no bound and is left out of the format, which
  // gives the four shapes checked here.
  EXPECT_EQ("{integer}", ConfigLong(0, kLongMin, kLongMax).SyntaxDescription_E(ctx.ts()));
  EXPECT_EQ("{integer >= 0}", ConfigLong(0, 0, kLongMax).SyntaxDescription_E(ctx.ts()));
  EXPECT_EQ("{integer <= 255}", ConfigLong(0, kLongMin, 255).SyntaxDescription_E(ctx.ts()));
  EXPECT_EQ("{integer 1 - 7}", ConfigLong(0, 1, 7).SyntaxDescription_E(ctx.ts()));
}

TEST(ConfigBytes, ReadsUnitsFromTheEndOfTheText) {
  TestContext ctx;
  struct Case {
    const char* token;
    double value;
  };
  // The end of the token picks the unit and the leading digits give the number. "100" has no unit
  // and becomes 100 * 1024 = 102400, while "2KB" ends in a byte unit, so the K is passed over and
  // the result is 2. "10 Meg" and "3 Gig" both end in "g" and must still be told apart. In "1.5M"
  // the number stops at the point, giving 1 * 1048576.
  const Case kCases[] = {
      {"100", 102400},  // a bare number means kilobytes
      {"100b", 100},
      {"5k", 5120},
      {"10M", 10485760},
      {"10 Meg", 10485760},
      {"2G", 2147483648.0},
      {"4G", 4294967296.0},  // no 32-bit wrap-around
      {"3 Gig", 3221225472.0},
      {"10BYTES", 10},
      {"2KB", 2},         // ends in a byte unit
      {"1.5M", 1048576},  // no fraction is read
      {"abc", 0},
      {"5000000000b", 5000000000.0},
  };
  for (const Case& c : kCases) {
    // No row expects 7, so each result must have been stored by the read. That includes "abc",
    // which is accepted as 0 instead of being refused.
    ConfigBytes var(7, 0, DBL_MAX);
    RaisedError e = ReadOne(ctx.ts(), var, c.token);
    EXPECT_EQ("", e.message) << c.token;
    EXPECT_EQ(c.value, var.GetValue()) << c.token;
  }
}

TEST(ConfigBytes, RefusesValuesOutsideItsBounds) {
  RegistryContext ctx;
  auto* var = new ConfigBytes(7, 1024, 2048);
  auto option = MakeOption(ctx.ts(), var);
  // Bounds are compared in bytes, after the unit is applied: 3 * 1024 = 3072 is above 2048. The
  // error shows both numbers with two decimals.
  RaisedError e = ReadOne(ctx.ts(), *var, "3k", option.get());
  EXPECT_EQ("{ERROR_GREATER_THAN_MAX}", e.message);
  EXPECT_EQ("3072.00", e.params[3]);
  EXPECT_EQ("2048.00", e.params[4]);
  e = ReadOne(ctx.ts(), *var, "10b", option.get());
  EXPECT_EQ("{ERROR_LESS_THAN_MIN}", e.message);
  EXPECT_EQ("10.00", e.params[3]);
  EXPECT_EQ("1024.00", e.params[4]);
  // The starting 7 lies below the minimum of 1024 and is kept, so the bounds apply to what is read
  // and not to the value given to the constructor.
  EXPECT_EQ(7, var->GetValue());
}

TEST(ConfigBytes, WrittenTextReadsBackExactly) {
  TestContext ctx;
  struct Case {
    double value;
    const char* longForm;
    const char* shortForm;
  };
  // The writer picks the largest unit that divides the value exactly, because fractions cannot be
  // read back. 5120 is 5 * 1024 and becomes "5k", but 1536 is one and a half kilobytes and stays
  // in bytes. The "b" must be written: a bare "100" would read back as 102400.
  const Case kCases[] = {
      {10485760, "10 Meg", "10M"},
      {209715200, "200 Meg", "200M"},
      {2147483648.0, "2 Gig", "2G"},
      {5120, "5k", "5k"},
      {1536, "1536b", "1536b"},
      {100, "100b", "100b"},
      {1073741824.0 * 1048576.0, "1048576 Gig", "1048576G"},
  };
  for (const Case& c : kCases) {
    ConfigBytes var(c.value, 0, DBL_MAX);
    EXPECT_STREQ(c.longForm, var.ValueString_E(ctx.ts(), false));
    EXPECT_STREQ(c.shortForm, var.ValueString_E(ctx.ts(), true));
    for (bool shortForm : {false, true}) {
      ConfigBytes back(0, 0, DBL_MAX);
      RaisedError e = ReadOne(ctx.ts(), back, var.ValueString_E(ctx.ts(), shortForm));
      EXPECT_EQ("", e.message);
      EXPECT_EQ(c.value, back.GetValue()) << var.ValueString_E(ctx.ts(), shortForm);
    }
  }
}

TEST(ConfigPermissions, ReadsThreeOrFourOctalDigits) {
  TestContext ctx;
  struct Case {
    const char* token;
    bool ok;
    const char* written;
  };
  // A token needs three or four characters, all of them octal digits. "0x44" has the right length
  // but fails on the "x", and "648" fails on the 8. A leading zero is dropped on writing, so
  // "0644" comes back as "644", while "4755" keeps its fourth digit.
  const Case kCases[] = {
      {"644", true, "644"},   {"0644", true, "644"}, {"0755", true, "755"},
      {"4755", true, "4755"}, {"64", false, ""},     {"01234", false, ""},
      {"0x44", false, ""},    {"648", false, ""},    {"", false, ""},
  };
  for (const Case& c : kCases) {
    ConfigPermissions var(0600);
    RaisedError e = ReadOne(ctx.ts(), var, c.token);
    if (c.ok) {
      EXPECT_EQ("", e.message) << c.token;
      EXPECT_STREQ(c.written, var.ValueString_E(ctx.ts(), false)) << c.token;
    } else {
      EXPECT_EQ("{ERROR_UNEXPECTED_CONFIG_TOKEN}", e.message) << c.token;
      EXPECT_EQ("Permissions value", e.params[1]) << c.token;
      EXPECT_EQ(0600, var.LongValue()) << c.token;
    }
  }
}

TEST(ConfigString, TakesTheWholeTokenAndDecodesEscapes) {
  TestContext ctx;
  ConfigString s(ctx.ts(), "old");
  // "%20" becomes a blank, but the final "%2" lacks its second hex digit and stays as it is,
  // without an error.
  EXPECT_EQ("", ReadOne(ctx.ts(), s, "a%20b%2").message);
  EXPECT_STREQ("a b%2", s.GetValue());
  EXPECT_EQ("", ReadOne(ctx.ts(), s, "two words %7Bx%7d").message);
  EXPECT_STREQ("two words {x}", s.GetValue());
  EXPECT_EQ("", ReadOne(ctx.ts(), s, "").message);
  EXPECT_STREQ("", s.GetValue());
  // The setter stores text unchanged.
  s.SetValue(ctx.ts(), "a%20b");
  EXPECT_STREQ("a%20b", s.ValueString_E(ctx.ts(), true));
  ConfigPathname p(ctx.ts(), "");
  EXPECT_EQ("{pathname}", p.SyntaxDescription_E(ctx.ts()));
  EXPECT_EQ("{value}", s.SyntaxDescription_E(ctx.ts()));
}

TEST(ConfigVar, ValueChangesClearTheCopiedMark) {
  TestContext ctx;
  ConfigLong var(0, kLongMin, kLongMax);
  // The mark is set by hand before each step, so finding it cleared means that the step itself
  // cleared it.
  ctx.config().copiedToGlobals = true;
  EXPECT_EQ("", ReadOne(ctx.ts(), var, "3").message);
  EXPECT_FALSE(ctx.config().copiedToGlobals);
  ctx.config().copiedToGlobals = true;
  ReadOne(ctx.ts(), var, "x");  // a refused value changes nothing
  EXPECT_TRUE(ctx.config().copiedToGlobals);
  var.SetValue(ctx.ts(), 4);
  EXPECT_FALSE(ctx.config().copiedToGlobals);
}

TEST(ConfigVar, WrittenForms) {
  TestContext ctx;
  ConfigBool t(true), f(false);
  EXPECT_STREQ("true", t.ValueString_E(ctx.ts(), false));
  EXPECT_STREQ("t", t.ValueString_E(ctx.ts(), true));
  EXPECT_STREQ("false", f.ValueString_E(ctx.ts(), false));
  EXPECT_STREQ("f", f.ValueString_E(ctx.ts(), true));
  EXPECT_STREQ("-12", ConfigLong(-12, kLongMin, kLongMax).ValueString_E(ctx.ts(), false));
  EXPECT_FALSE(t.IsUsed()) << "writing text does not count as a read";
}

TEST(ConfigVar, ClonesKeepMarksAndEqualsMarksBothUsed) {
  TestContext ctx;
  ConfigLong var(0, 1, 12);
  ConfigTokenList tokens{"opt", "7"};
  ConfigTokenIterator it = tokens.begin();
  var.GetFromConfig_E(ctx.ts(), nullptr, "(test)", 1, it, tokens.end());
  // Called for its side effect: reading the value through GetValue marks the variable as used, and
  // the clone below has to carry that mark over.
  var.GetValue();
  std::unique_ptr<ConfigVar> clone(var.Clone_E(ctx.ts()));
  EXPECT_TRUE(clone->IsSet());
  EXPECT_TRUE(clone->IsUsed());
  // The bounds are copied along with the value, as the format built from them shows.
  EXPECT_EQ("{integer 1 - 12}", clone->SyntaxDescription_E(ctx.ts()));

  ConfigString a(ctx.ts(), "x"), b(ctx.ts(), "x"), c(ctx.ts(), "X");
  EXPECT_TRUE(a.Equals(b));
  EXPECT_TRUE(a.IsUsed());
  EXPECT_TRUE(b.IsUsed());
  EXPECT_FALSE(a.Equals(c)) << "letter case counts";
  ConfigPathname p(ctx.ts(), "x");
  // Both hold "x", so the difference in kind alone makes them unequal.
  EXPECT_FALSE(a.Equals(p)) << "different kinds";
  ConfigBool yes(true);
  EXPECT_FALSE(yes.Equals(var));
}

TEST(ConfigCommand, EqualsNeedsSetArguments) {
  RegistryContext ctx;
  ConfigCommand* cm = FindCommandFromName_E(ctx.ts(), "configuration_mode");
  std::unique_ptr<ConfigCommand> clone(cm->Clone_E(ctx.ts()));
  // The clone holds the same values, but no argument has been set yet, and Equals treats unset
  // arguments as different.
  EXPECT_FALSE(cm->Equals(*clone)) << "never set, even with equal values";
  // Setting the value marks the argument as set. The second clone copies that mark, which is why
  // it compares equal while the first did not.
  SetStringConfigVar_E(ctx.ts(), "configuration_mode", 0, "view_statistics");
  std::unique_ptr<ConfigCommand> clone2(cm->Clone_E(ctx.ts()));
  EXPECT_TRUE(clone2->IsInConfig());
  EXPECT_TRUE(cm->Equals(*clone2));
  // The clone has variables of its own, so this changes one side of the comparison.
  static_cast<ConfigString*>(clone2->Var(0))->SetValue(ctx.ts(), "other");
  EXPECT_FALSE(cm->Equals(*clone2));

  // A clone of an option outside the saved configuration is inside it.
  ConfigCommand* gh = FindCommandFromName_E(ctx.ts(), "get_hits");
  EXPECT_FALSE(gh->IsInConfig());
  std::unique_ptr<ConfigCommand> ghClone(gh->Clone_E(ctx.ts()));
  EXPECT_TRUE(ghClone->IsInConfig());
  EXPECT_EQ(gh->GetCategory(), ghClone->GetCategory());
}

TEST(ConfigCommand, LabelsAndDescriptionsFromTheLanguageModule) {
  RegistryContext ctx;
  ConfigCommand* cm = FindCommandFromName_E(ctx.ts(), "configuration_mode");
  EXPECT_EQ("Action", cm->Label_E(ctx.ts()));
  // Finding the text at position 0 checks the beginning of the description and leaves the rest of
  // its wording free to change.
  EXPECT_EQ(0u, sstring(cm->Description_E(ctx.ts())).find("The action to perform"));
  EXPECT_FALSE(ctx.ts().errorFlag);
  // A request's local text takes precedence over the language files.
  SetLanguageModuleLocalVariable_E(ctx.ts(), "OPTION_LABEL_cm", "Mode");
  EXPECT_EQ("Mode", cm->Label_E(ctx.ts()));
}

}  // namespace
