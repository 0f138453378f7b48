#include "runtime/utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"

namespace {

TEST(NumberTexts, PoolAndBufferForms) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  EXPECT_STREQ("-42", LongToString_E(ts, -42));
  EXPECT_STREQ("9223372036854775807", LongToString_E(ts, 9223372036854775807L));
  EXPECT_STREQ("18446744073709551615", ULongToString_E(ts, -1));
  EXPECT_STREQ("07", TwoDigitLongToString_E(ts, 7));
  EXPECT_STREQ("00", TwoDigitLongToString_E(ts, 0));
  EXPECT_STREQ("123", TwoDigitLongToString_E(ts, 123));
  EXPECT_STREQ("-5", TwoDigitLongToString_E(ts, -5));  // "%02ld" counts the sign
  EXPECT_STREQ("3.14", DoubleToString_E(ts, 3.14159));
  EXPECT_STREQ("2.50", DoubleToString_E(ts, 2.5));
  EXPECT_STREQ("-0.01", DoubleToString_E(ts, -0.005000001));
  EXPECT_STREQ("12345678901234.00", DoubleToString_E(ts, 12345678901234.0));

  // The buffer form is overwritten by the next integer conversion, but a
  // double conversion leaves it alone.
  char* first = LongToString(ts, 17);
  EXPECT_STREQ("17", first);
  DoubleToString_E(ts, 1.5);
  EXPECT_STREQ("17", first);
  LongToString(ts, 99);
  EXPECT_STREQ("99", first);
  EXPECT_FALSE(ts.errorFlag);
}

TEST(HitsOrBytes, Counts) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  c.config().entry_name = "hit";
  struct Case {
    double value;
    bool withUnit;
    bool sampled;
    long skip;
    const char* want;
  };
  const Case kCases[] = {
      {1, true, false, 0, "1 hit"},
      {2, true, false, 0, "2 hits"},
      {0, true, false, 0, "0 hits"},
      {1.7, false, false, 0, "1"},  // cut toward zero
      {1.7, true, false, 0, "1 hit"},
      {3, false, true, 9, "30"},                       // sampled: one in ten was counted
      {5e9, false, false, 0, "5000000000"},            // no 32-bit wrap
      {1e30, false, false, 0, "9223372036854775807"},  // saturates
  };
  for (const Case& k : kCases) {
    c.config().skip_log_entries = k.skip;
    EXPECT_EQ(k.want, HitsOrBytes(ts, true, k.value, k.withUnit, k.sampled, false, false))
        << k.value;
  }
}

TEST(HitsOrBytes, ByteSizes) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  const double kMeg = 1048576, kGig = 1073741824;
  struct Case {
    double value;
    bool shortUnits;
    bool twoDecimals;
    const char* want;
  };
  const Case kCases[] = {
      {1, false, false, "1 byte"},
      {0, false, false, "0 bytes"},
      {4096, false, false, "4096 bytes"},
      {4096, true, false, "4096b"},
      {4097, false, false, "4k"},
      {4097, true, true, "4.00k"},
      {6144, false, true, "6.00k"},
      {4 * kMeg + 1, false, false, "4 Meg"},
      {4 * kMeg + 1, true, false, "4M"},
      {5 * kGig, false, false, "5 Gig"},
      {5 * kGig, true, false, "5G"},
      {1.5 * 5 * kGig, true, true, "7.50G"},
      {3e21, true, false, "2793967723846G"},  // whole number, never an exponent
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(k.want, HitsOrBytes(ts, false, k.value, true, false, k.shortUnits, k.twoDecimals))
        << k.value;
  }
  c.config().internal_scratch_option = "export_csv";
  EXPECT_EQ("5368709120", HitsOrBytes(ts, false, 5 * kGig, true, false, true, true));
  EXPECT_EQ("3000000000000000000000", HitsOrBytes(ts, false, 3e21, true, false, false, false));
}

TEST(ColorToHTMLColor, Shades) {
  const CCColor color{0x40, 0x80, 0xc0};
  struct Case {
    double shade;
    const char* want;
  };
  const Case kCases[] = {
      {0.5, "#4080c0"},  {-1, "#4080c0"},   {0, "#4080c0"}, {1, "#ffffff"},
      {0.25, "#204060"}, {0.75, "#9fbfdf"}, {3, "#ffffff"},  // beyond white stays white
  };
  for (const Case& k : kCases) EXPECT_EQ(k.want, ColorToHTMLColor(color, k.shade)) << k.shade;
}

TEST(SizeTexts, ReadByTheEndOfTheText) {
  struct Case {
    const char* text;
    unsigned long asLong;
    double asDouble;
  };
  const Case kCases[] = {
      {"100", 102400, 102400},  // a bare number means kilobytes
      {"100b", 100, 100},
      {"100 bytes", 100, 100},
      {"100KB", 100, 100},  // ends in a byte unit
      {"100k", 102400, 102400},
      {" 3 Meg", 3145728, 3145728},
      {"3MB", 3145728, 3145728},
      {"1.5M", 1048576, 1048576},  // the fraction is not read
      {"2G", 2147483648UL, 2147483648.0},
      {"4G", 4294967296UL, 4294967296.0},  // no wrap at 32 bits
      {"7 gig", 7516192768UL, 7516192768.0},
      {"10BYTES", 10240, 10},  // only the double reader knows "BYTES"
      {"", 0, 0},
      {"junk", 0, 0},
      {"-5b", 0, 0},
      {"99999999999999999999999G", 18446744073709551615UL, 18446744073709551615.0},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(k.asLong, SizeToLong(k.text)) << k.text;
    EXPECT_EQ(k.asDouble, SizeToDouble(k.text)) << k.text;
  }
}

TEST(SizeTexts, ExactTextReadsBackAsTheSameNumber) {
  const double kValues[] = {0,
                            1,
                            100,
                            1023,
                            1024,
                            5120,
                            4096,
                            4097,
                            1048576,
                            3145728,
                            1048577,
                            1073741824,
                            5368709120.0,
                            4294967296.0,
                            1099511627776.0,
                            123456789012.0};
  for (double v : kValues) {
    for (bool shortUnits : {false, true}) {
      sstring text = SizeToExactText(v, shortUnits);
      EXPECT_EQ(v, SizeToDouble(text)) << text;
      EXPECT_EQ(static_cast<unsigned long>(v), SizeToLong(text)) << text;
    }
  }
  EXPECT_EQ("5 Gig", SizeToExactText(5368709120.0, false));
  EXPECT_EQ("5k", SizeToExactText(5120, true));
  EXPECT_EQ("4097b", SizeToExactText(4097, true));
}

TEST(Times, TimeStampAndDuration) {
  TestContext c;
  sstring stamp = TimeStamp();
  ASSERT_EQ(20u, stamp.length()) << stamp;
  EXPECT_EQ('/', stamp[2]);
  EXPECT_EQ(':', stamp[14]);

  const std::pair<long, const char*> kCases[] = {
      {0, "00:00:00"},    {5, "00:00:05"},     {65, "00:01:05"},
      {3600, "01:00:00"}, {36000, "10:00:00"}, {360000 + 61, "100:01:01"},
      {-3, "00:00:00"},
  };
  for (const auto& [seconds, text] : kCases) {
    EXPECT_EQ(text, DurationText(c.ts(), seconds)) << seconds;
  }
}

TEST(ItemName, DateTimeHostAndPageItems) {
  TestContext c;
  GlobalsStruct& g = c.globals();
  g.fieldNums->dateTimeDBFieldNum = 0;
  g.fieldNums->pageDBFieldNum = 1;
  g.fieldNums->hostDBFieldNum = 2;
  struct Case {
    long field;
    const char* item;
    const char* want;
  };
  const Case kCases[] = {
      {0, "", "entire log period"},
      {0, "__/___/2004 __:__:__", "2004"},
      {0, "__/Feb/2004 __:__:__", "Feb/2004"},
      {0, "12/Jan/2001 __:__:__", "12/Jan/2001"},
      {0, "12/Jan/2001 05:__:__", "12/Jan/2001 05:"},
      {0, "12/Jan/2001 05:06:__", "12/Jan/2001 05:06"},
      {0, "12/Jan/2001 05:06:07", "12/Jan/2001 05:06:07"},
      {0, "12/Jan/2001", "12/Jan/2001"},  // shorter than a date/time text
      {2, "", "entire network"},
      {2, ".ipnumberonly", "IP numbers"},
      {2, "host.example.com", "host.example.com"},
      {1, "", ""},
      {1, "/index.html", "/index.html"},
      {3, "", ""},
      {-1, "", ""},  // a field number of -1 is no well-known field
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(k.want, ItemName(c.ts(), k.field, k.item)) << k.field << " " << k.item;
  }
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(ItemTests, DayMonthHourHostAndPage) {
  struct Case {
    const char* item;
    bool day, month, hourOrFiner;
  };
  const Case kCases[] = {
      {"12/Jan/2001", true, false, false},
      {"12/Jan/2001 __:__:__", true, false, false},
      {"__/Jan/2001 __:__:__", false, true, false},
      {"__/___/2001 __:__:__", false, false, false},
      {"12/Jan/2001 05:__:__", false, false, true},
      {"12/Jan/2001 05:06:07", false, false, true},
      {"", false, false, false},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(k.day, IsDayName(k.item)) << k.item;
    EXPECT_EQ(k.month, IsMonthName(k.item)) << k.item;
    EXPECT_EQ(k.hourOrFiner, IsHourOrFinerName(k.item)) << k.item;
  }
  EXPECT_TRUE(IsOrdinaryHostName("host.example.com"));
  EXPECT_FALSE(IsOrdinaryHostName(""));
  EXPECT_FALSE(IsOrdinaryHostName(".ipnumberonly"));
  EXPECT_FALSE(IsOrdinaryHostName("IPNumbers"));
  EXPECT_TRUE(IsFilePageName("/a/index.html"));
  EXPECT_FALSE(IsFilePageName("/a/"));
  EXPECT_FALSE(IsFilePageName("/a?"));
  EXPECT_FALSE(IsFilePageName(""));
}

TEST(GetTextFromStringArray, JoinsPieces) {
  TestContext c;
  const char* const kPieces[] = {"one ", "", "two", nullptr};
  EXPECT_STREQ("one two", GetTextFromStringArray_E(c.ts(), kPieces));
  const char* const kNone[] = {nullptr};
  EXPECT_STREQ("", GetTextFromStringArray_E(c.ts(), kNone));
  std::string big(150000, 'x');  // larger than one pool
  const char* const kBig[] = {big.c_str(), "y", nullptr};
  EXPECT_EQ(big + "y", GetTextFromStringArray_E(c.ts(), kBig));
  EXPECT_FALSE(c.ts().errorFlag);
}

}  // namespace
