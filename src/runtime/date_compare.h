// Ordering of date/time texts by their numbers (year, month, day, hour,
// minute, second), not by their letters: February is later than January
// although "F" sorts before "J". Any thread may call these.
#ifndef VENDRIX_RUNTIME_DATE_COMPARE_H_
#define VENDRIX_RUNTIME_DATE_COMPARE_H_

struct ThreadStruct;

// True when a is later (earlier) than b; equal texts give false. Each text is
// read as ReadDateTimeNumbers reads it (malformed pieces read as 0, a missing
// day or month as 1), which cannot fail.
bool DateTimeIsLater_E(ThreadStruct& ts, const char* a, const char* b);
bool DateTimeIsEarlier_E(ThreadStruct& ts, const char* a, const char* b);

#endif  // VENDRIX_RUNTIME_DATE_COMPARE_H_
