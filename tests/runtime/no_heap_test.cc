// The per-line helpers (reading and writing date/time texts, integer texts in
// the thread's number buffer) must not touch the heap on each call. The
// sanitizer's allocation hooks count every malloc and operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "runtime/date_convert.h"
#include "runtime/utilities.h"
#include "support/test_context.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
#define VENDRIX_CAN_COUNT_ALLOCATIONS 1
#endif

namespace {

#ifdef VENDRIX_CAN_COUNT_ALLOCATIONS
std::atomic<long> heapAllocations{0};
void CountAllocation(const volatile void*, size_t) { heapAllocations++; }
void IgnoreFree(const volatile void*) {}
#endif

TEST(NoHeap, PerLineHelpersAllocateNothing) {
#ifndef VENDRIX_CAN_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocation counting needs the AddressSanitizer build";
#else
  __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
  TestContext c;
  ThreadStruct& ts = c.ts();
  char text[kDateTimeTextLength + 1];
  long checksum = 0;
  long before = heapAllocations;
  for (int64_t seconds = 0; seconds < 4000000000LL; seconds += 7777777) {
    FormatDateTime(seconds, text);
    int64_t back = 0;
    if (DateTimeToTimeT(text, back)) checksum += back & 1;
    DateTimeParts parts;
    ReadDateTimeNumbers(text, parts);
    checksum += parts.day + MonthNum(std::string_view(text + 3, 3));
    checksum += LongToString(ts, static_cast<long>(seconds))[0];
    checksum += DayOfWeekInt(parts.day, parts.month, parts.year);
  }
  EXPECT_EQ(0, heapAllocations - before);
  EXPECT_NE(0, checksum);

  // The counter does see allocations.
  before = heapAllocations;
  std::string* counted = new std::string(100, 'x');
  EXPECT_EQ(2, heapAllocations - before);
  delete counted;
#endif
}

}  // namespace
