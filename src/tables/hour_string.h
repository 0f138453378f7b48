// The name of an hour of the day, for the hour-of-day rows and the hour of
// day log field. Any thread.
#ifndef VENDRIX_TABLES_HOUR_STRING_H_
#define VENDRIX_TABLES_HOUR_STRING_H_

struct ThreadStruct;

// "midnight" for 0, 24 and any hour outside 0..24, "noon" for 12, "9:00 AM"
// for 1 to 11, "1:00 PM" for 13 to 23. Numbered hours are made in the
// thread's temporary string pool (the empty text after a pool failure,
// raised in ts); the two words are constant texts.
const char* GetHourString_E(ThreadStruct& ts, int hour);

#endif  // VENDRIX_TABLES_HOUR_STRING_H_
