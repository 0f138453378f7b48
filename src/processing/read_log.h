// Reading a profile's log source into its database: the read as a whole and
// the loop that cuts the source's bytes into lines.
#ifndef VENDRIX_PROCESSING_READ_LOG_H_
#define VENDRIX_PROCESSING_READ_LOG_H_

class LogSource;
struct ThreadStruct;

void ReadLog_E(ThreadStruct& ts, bool addToDatabase, bool detectOnly, bool updating);
void ReadLogLines_E(ThreadStruct& ts, LogSource* source, char* buffer, bool detectOnly);

#endif  // VENDRIX_PROCESSING_READ_LOG_H_
