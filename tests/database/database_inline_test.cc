#include "database/database_inline.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_context.h"

namespace {

// An entry of a flag byte and five columns: 0 absent, 1 two bytes, 2 four
// bytes, 3 one byte, 4 the eight-byte bytes column; column 5 has a width that
// no table can have.
struct Fixture {
  unsigned char widths[6] = {0, 2, 4, 1, 8, 3};
  unsigned char offsets[6] = {1, 1, 3, 7, 8, 16};
  unsigned char entry[19] = {1};
  EntryColumnLayout layout{widths, offsets, 17};

  Fixture() {
    entry[1] = 0x34;
    entry[2] = 0x12;
    std::memset(entry + 3, 0xFF, 4);
    entry[7] = 200;
    double bytes = 123456789.5;
    uint64_t raw = std::bit_cast<uint64_t>(bytes);
    for (int i = 0; i < 8; i++) entry[8 + i] = static_cast<unsigned char>(raw >> (8 * i));
  }
};

}  // namespace

TEST(DatabaseInline, ReadsIntegerColumnsByWidth) {
  TestContext context;
  Fixture f;
  EXPECT_EQ(0u, GetEntryColumn_E(context.ts(), f.layout, f.entry, 0));
  EXPECT_EQ(4660u, GetEntryColumn_E(context.ts(), f.layout, f.entry, 1));
  EXPECT_EQ(4294967295u, GetEntryColumn_E(context.ts(), f.layout, f.entry, 2));
  EXPECT_EQ(200u, GetEntryColumn_E(context.ts(), f.layout, f.entry, 3));
  EXPECT_FALSE(context.ts().errorFlag);

  EXPECT_EQ(0.0, GetEntryColumnDouble_E(context.ts(), f.layout, f.entry, 0));
  EXPECT_EQ(4660.0, GetEntryColumnDouble_E(context.ts(), f.layout, f.entry, 1));
  EXPECT_EQ(4294967295.0, GetEntryColumnDouble_E(context.ts(), f.layout, f.entry, 2));
  EXPECT_EQ(123456789.5, GetEntryColumnDouble_E(context.ts(), f.layout, f.entry, 4));
  EXPECT_FALSE(context.ts().errorFlag);
}

TEST(DatabaseInline, WidthZeroDoesNotTouchTheEntry) {
  TestContext context;
  Fixture f;
  EXPECT_EQ(0u, GetEntryColumn_E(context.ts(), f.layout, nullptr, 0));
  EXPECT_EQ(0.0, GetEntryColumnDouble_E(context.ts(), f.layout, nullptr, 0));
}

TEST(DatabaseInline, ImpossibleWidthIsACorruptHeader) {
  TestContext context;
  Fixture f;
  // The integer reader refuses the double column; both refuse width 3.
  EXPECT_EQ(0u, GetEntryColumn_E(context.ts(), f.layout, f.entry, 4));
  EXPECT_TRUE(context.ts().errorFlag);
  EXPECT_STREQ("{ERROR_HEADER_CORRUPT}", ErrorStreamText(context.ts()));
  EXPECT_EQ("17", GetLanguageModuleVariable_E(context.ts(), "PARAM1").str());
  ResetErrorStream(context.ts());

  EXPECT_EQ(0u, GetEntryColumn_E(context.ts(), f.layout, f.entry, 5));
  EXPECT_TRUE(context.ts().errorFlag);
  ResetErrorStream(context.ts());
  EXPECT_EQ(0.0, GetEntryColumnDouble_E(context.ts(), f.layout, f.entry, 5));
  EXPECT_TRUE(context.ts().errorFlag);
  ResetErrorStream(context.ts());
}
