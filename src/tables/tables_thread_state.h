// TablesThreadState: what the statistics tables keep per thread, held by the
// thread context (ThreadStruct::tablesThread) and made on the thread's first
// use. Used by the context's own thread only.
#ifndef VENDRIX_TABLES_TABLES_THREAD_STATE_H_
#define VENDRIX_TABLES_TABLES_THREAD_STATE_H_

#include "runtime/sstring.h"
#include "runtime/thread_struct.h"
#include "tables/substring_matcher.h"

struct RecognitionListReader;

struct TablesThreadState {
  // The reader that a recognition list being read by this thread fills
  // (search engines, spiders, worms). Not owned; null outside such a read.
  RecognitionListReader* recognitionListReader = nullptr;
  // Copies of the NO_REFERRER and NOT_AN_URL texts, filled on first use by
  // the referrer description.
  sstring noReferrerText;
  sstring notAURLText;
  // The spider check's last walk of a new agent, which the next one may
  // start from.
  MultiSubstringMatcher::Resume spiderWalk;
};

inline TablesThreadState& TablesThread(ThreadStruct& ts) { return ts.tablesThread.Get(); }

#endif  // VENDRIX_TABLES_TABLES_THREAD_STATE_H_
