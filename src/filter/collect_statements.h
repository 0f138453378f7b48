// The collecting statements of filters (codes 23 to 29): they assemble one
// entry from the fields of several log lines under a key taken from each line,
// in the collected-entry store, and accept the assembled entry into log
// processing (through the handler set with SetCollectedEntryHandler).
//
// The store is shared by every thread of the profile and locked by its own
// mutex; that alone does not keep the lines of one key in log order. A
// multi-threaded read that runs these statements runs its filter passes in
// log-line order (processing/pipeline.h).
#ifndef VENDRIX_FILTER_COLLECT_STATEMENTS_H_
#define VENDRIX_FILTER_COLLECT_STATEMENTS_H_

#include "filter/filter_statements.h"

// The routine of a collecting statement code; null for any other code.
StatementRoutine FindCollectingStatementRoutine(int code);
bool IsCollectingStatement(int code);

#endif  // VENDRIX_FILTER_COLLECT_STATEMENTS_H_
