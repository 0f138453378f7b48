// The per-line helpers (reading and writing date/time texts, integer texts in
// the thread's number buffer) must not touch the heap on each call. The whole
// test program's operator new counts allocations made on each thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "runtime/date_convert.h"
#include "runtime/utilities.h"
#include "support/test_context.h"

namespace {
thread_local long heapAllocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  heapAllocations++;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(NoHeap, PerLineHelpersAllocateNothing) {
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
}

}  // namespace
