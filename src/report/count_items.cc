#include "report/count_items.h"

#include "report/hits_query.h"
#include "report/page_descriptor.h"
#include "runtime/thread_struct.h"

long NumSubitemsWithHitsLevel_E(ThreadStruct& ts, const PageDescriptor& page, long field,
                                long maxDepth, long depth) {
  PageDescriptor walked(page);
  CATCH_AND_RETURN(0);
  HitsRecord totals = Hits_E(ts, walked);
  CATCH_AND_RETURN(0);
  if (totals.hits == 0 && totals.bytes == 0 && totals.pageViews == 0 && totals.visitors == 0) {
    return 0;
  }
  FieldLimit& limit = *walked.GetFieldLimit(field);
  unsigned long item = limit.GetFirstSubitem_E(static_cast<unsigned long>(depth));
  CATCH_AND_RETURN(0);
  if (item == 0 || depth == maxDepth) return 1;
  PageDescriptor narrowed(page);
  CATCH_AND_RETURN(0);
  long sum = 0;
  for (; item != 0; item = limit.GetNextSubitem_E()) {
    narrowed.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), item));
    CATCH_AND_RETURN(0);
    sum += NumSubitemsWithHitsLevel_E(ts, narrowed, field, maxDepth, depth + 1);
    CATCH_AND_RETURN(0);
  }
  CATCH_AND_RETURN(0);
  return sum;
}

long NumLeavesWithHits_E(ThreadStruct& ts, const PageDescriptor& page, long field) {
  return NumSubitemsWithHitsLevel_E(ts, page, field, 2147483647L, 0);
}
