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
}  // namespace
