// Pieces of the log reader shared between its source files and its tests.
#ifndef VENDRIX_PROCESSING_READ_LOG_INTERNAL_H_
#define VENDRIX_PROCESSING_READ_LOG_INTERNAL_H_

#include <cstddef>

struct ThreadStruct;

// The smallest read block; smaller log_block_size values are raised to it.
inline constexpr long kMinLogBlockSize = 65536;
// The longest line the reader keeps: the block grows up to this to hold a
// whole line; a longer line is thrown away and counted as processed.
inline constexpr size_t kMaxLineBytes = 16u * 1024u * 1024u;

// Tests a line against the compiled global_date_regular_expression (which
// must exist). On a match the text of its first group becomes the current
// log date (on the pipeline once every entry handed on before is finished)
// and the result is true: the line is consumed.
bool MatchGlobalDateLine_E(ThreadStruct& ts, const char* line);

#endif  // VENDRIX_PROCESSING_READ_LOG_INTERNAL_H_
