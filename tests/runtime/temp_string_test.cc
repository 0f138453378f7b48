#include "runtime/temp_string.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/string_ops_imp.h"
#include "support/test_context.h"

namespace {
TEST(TempStringPool, LargestFittingTextAndFirstDedicated) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  ResetTempString(ts);
  char* first = ts.tempStringPool;
  std::string fits(99998, 'x');
  char* copy = CopyToTempString_E(ts, fits.c_str());
  EXPECT_EQ(first, copy);  // 99999 bytes with the NUL, one byte stays free
  EXPECT_TRUE(ts.retiredTempStringPools.empty());
  EXPECT_EQ(99999u, ts.tempStringPoolUsed);

  ResetTempString(ts);
  std::string tooBig(99999, 'y');
  char* dedicated = CopyToTempString_E(ts, tooBig.c_str());
  EXPECT_EQ(1u, ts.retiredTempStringPools.size());
  EXPECT_EQ(100000u, ts.tempStringPoolUsed);  // a pool of its own, full
  EXPECT_EQ(ts.tempStringPoolSize, ts.tempStringPoolUsed);
  EXPECT_EQ(tooBig, dedicated);
  // The next normal string retires the dedicated pool.
  CopyToTempString_E(ts, "small");
  EXPECT_EQ(2u, ts.retiredTempStringPools.size());
  EXPECT_EQ(kTempStringPoolSize, ts.tempStringPoolSize);
  EXPECT_FALSE(ts.errorFlag);
}

TEST(TempStringPool, ResetReusesTheCurrentPoolFromItsStart) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  ResetTempString(ts);
  std::string chunk(999, 'z');
  for (int i = 0; i < 250; i++) CopyToTempString_E(ts, chunk.c_str());  // 250000 bytes
  EXPECT_EQ(2u, ts.retiredTempStringPools.size());
  char* current = ts.tempStringPool;
  ResetTempString(ts);
  EXPECT_TRUE(ts.retiredTempStringPools.empty());
  EXPECT_EQ(current, CopyToTempString_E(ts, "again"));
}

TEST(TempStringPool, AlignedBlocks) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  ResetTempString(ts);
  CopyToTempString_E(ts, "abc");  // leaves the offset unaligned
  char* block = GetTempString_E(ts, 16);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 8);
  char* next = CopyToTempString_E(ts, "after");
  EXPECT_GE(next, block + 17);
}
TEST(TempStringPool, ReleasingToAMarkKeepsTheOlderTexts) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  ResetTempString(ts);
  char* label = CopyToTempString_E(ts, "row label");
  TempStringMark mark = MarkTempString(ts);
  // Scratch texts after the mark fill the pool and spill into new pools.
  std::string chunk(40000, 's');
  for (int i = 0; i < 6; i++) CopyToTempString_E(ts, chunk.c_str());
  std::string huge(250000, 'h');
  CopyToTempString_E(ts, huge.c_str());
  EXPECT_GE(ts.retiredTempStringPools.size(), 2u);
  ReleaseTempStringToMark(ts, mark);
  EXPECT_EQ(mark.pool, ts.tempStringPool);
  EXPECT_EQ(mark.used, ts.tempStringPoolUsed);
  EXPECT_EQ(mark.retired, ts.retiredTempStringPools.size());
  EXPECT_STREQ("row label", label);
  // Releasing again, and within the same pool, is harmless.
  CopyToTempString_E(ts, "scratch");
  ReleaseTempStringToMark(ts, mark);
  EXPECT_EQ(mark.used, ts.tempStringPoolUsed);
  EXPECT_STREQ("row label", label);
  EXPECT_FALSE(ts.errorFlag);
}

}  // namespace
