// Splitting a log line into the parsed log fields of a LogEntry: the
// per-thread (index, subindex) tables, the tokenizer and the format regular
// expression. The LogEntry members that do the splitting are declared in
// log_entry.h and defined in parse_log_entry.cc.
//
// A profile describes its lines either by a format regular expression with
// one group per log field, or by positions: each field's index (its token,
// counted from 1) and subindex (its blank-separated part of a quoted or
// bracketed token, counted from 1; 0 for the whole token). Tokens are cut at
// runs of blanks, or at log_field_separator; quotes (and optionally brackets)
// group a token.
#ifndef VENDRIX_LOGFORMAT_PARSE_LOG_ENTRY_H_
#define VENDRIX_LOGFORMAT_PARSE_LOG_ENTRY_H_

struct ThreadStruct;

// The tokenizer's quote state while the Common Log Format rule collects a
// token (a user name with blanks) up to the "[" of the date/time field.
inline constexpr char kCollectUntilBracket = '\x01';

// The bytes a LogEntry's split buffer holds past its copy of the line and
// the NUL that ends it: the whole-line splitter's scans load up to 32 bytes
// at any place of the text without looking where it ends.
inline constexpr unsigned long kSplitBufferSlack = 32;

// The largest (index, subindex) map a thread builds.
inline constexpr unsigned long kMaxSubindexMapEntries = 1UL << 24;

// Rebuilds the calling thread's (index, subindex) map and has-subfields table
// from the profile's log fields. Raises "{ERROR_LOG_FIELD_POSITION_RANGE}"
// for an index or subindex outside 0-99999 and
// "{ERROR_LOG_FIELD_MAP_TOO_LARGE}" when the map would exceed
// kMaxSubindexMapEntries; the thread then has no tables.
void ComputeSubindexing_E(ThreadStruct& ts);

// Whether the whole-line split of the usual layouts, and the copy of a line
// into the split buffer where the reader did not copy it, take their AVX2
// roads, which they do from start-up where the processor has AVX2: use false
// sends them down the SSE2 and plain roads (the same values), use true back
// where the processor allows. Returns whether the roads were taken before.
bool SetLineSplitAvx2(bool use);

#endif  // VENDRIX_LOGFORMAT_PARSE_LOG_ENTRY_H_
