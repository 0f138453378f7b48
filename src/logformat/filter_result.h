// The result of a log filter, of one of its statements and of a filter pass
// over a log entry (LogEntry::Filter_E, LogEntry::filterResult). The filters
// themselves are in filter/; the result is declared here, with the entry that
// carries it.
#ifndef VENDRIX_LOGFORMAT_FILTER_RESULT_H_
#define VENDRIX_LOGFORMAT_FILTER_RESULT_H_

// The result of a filter, a statement and a filter pass. A value n >= 0 is a
// jump to the filter of index n of the same list.
using LogFilterResult = int;
inline constexpr LogFilterResult kFilterAcceptPageView = -99;
inline constexpr LogFilterResult kFilterAcceptHit = -98;
inline constexpr LogFilterResult kFilterReject = -97;
inline constexpr LogFilterResult kFilterGoOn = -96;

#endif  // VENDRIX_LOGFORMAT_FILTER_RESULT_H_
