// The statements of a filter that change a field of the current entry or a
// filter variable (replace, set, copy, regular-expression copies, suffix and
// prefix, concatenation, case conversion, variables).
//
// Each routine runs in the thread of the filter pass and returns kFilterGoOn
// when it succeeds (changed or not), kFilterReject with the error raised
// when it fails. Sub-match positions go into an array of the calling thread.
#ifndef VENDRIX_FILTER_FILTER_STATEMENTS_H_
#define VENDRIX_FILTER_FILTER_STATEMENTS_H_

#include "filter/log_filter.h"

using StatementRoutine = LogFilterResult (*)(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                             bool then);

// The routine of a statement code, or null when the code is answered by the
// dispatcher itself or has no routine in this build.
StatementRoutine FindStatementRoutine(int code);

#endif  // VENDRIX_FILTER_FILTER_STATEMENTS_H_
