// Text utilities: numbers, sizes, colours, times and database items as the
// texts that pages, messages and option values show; size texts read back as
// numbers; and the escapers that keep a value from breaking the syntax around
// it (URLs, HTML, configuration text, file names, regular expressions).
//
// Functions that return char* put their result in the calling thread's
// temporary string pool (valid until its next ResetTempString) and return the
// shared empty text after a pool failure, with the error set. Everything else
// is a pure function of its arguments, the thread context and read-only
// option values, and may be called from any thread.
#ifndef VENDRIX_RUNTIME_UTILITIES_H_
#define VENDRIX_RUNTIME_UTILITIES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// A colour: red, green and blue, 0 to 255 each.
struct CCColor {
  unsigned char red = 0;
  unsigned char green = 0;
  unsigned char blue = 0;
};

// ---- Numbers ----

// "%ld", "%lu" (the value taken as unsigned), "%02ld" and "%.2f" texts in the
// temporary pool.
char* LongToString_E(ThreadStruct& ts, long value);
char* ULongToString_E(ThreadStruct& ts, long value);
char* TwoDigitLongToString_E(ThreadStruct& ts, long value);
char* DoubleToString_E(ThreadStruct& ts, double value);
// "%ld" in the thread's own number buffer: valid only until the thread's next
// integer conversion. Allocates nothing.
char* LongToString(ThreadStruct& ts, long value);

// A count of log entries (hits) or a byte size for display. sampled scales
// the value by skip_log_entries + 1. Counts are cut to whole numbers, with the
// entry name ("s" added when not 1) when withUnit. Sizes change unit only
// above four of the next unit (4096 bytes, 4097 bytes "4k"), "G"/"M"/"k"/"b"
// with shortUnits, else " Gig"/" Meg"/"k"/" byte(s)"; with
// internal_scratch_option beginning with "export", a plain whole number.
sstring HitsOrBytes(ThreadStruct& ts, bool hits, double value, bool withUnit, bool sampled,
                    bool shortUnits, bool twoDecimals);

// "#rrggbb" of the colour shaded: 0.5 (or any shade <= 0) is the colour
// itself, smaller shades go toward black, larger toward white (1 is white).
sstring ColorToHTMLColor(const CCColor& color, double shade);

// A size text as bytes: the leading whole number times the unit that the end
// of the text names: k/K 1024; M, Mb, MB, m, Meg, MEG, meg 2^20; G, Gb, GB,
// g, Gig, GIG, gig 2^30; B, b, Bytes, bytes 1 (SizeToDouble also BYTES);
// anything else (a bare number too) 1024. Read and multiplied in 64 bits,
// saturating; an unreadable text gives 0.
unsigned long SizeToLong(const sstring& text);
double SizeToDouble(const sstring& text);
// A byte count as a size text that SizeToLong and SizeToDouble read back as
// exactly the same number: the largest of G, M and k that divides it, else
// the bytes with "b". The value is rounded to whole bytes.
sstring SizeToExactText(double bytes, bool shortUnits);

// ---- Times ----

// The local time now, "dd/Mmm/yyyy hh:mm:ss" with English month names.
sstring TimeStamp();
// "h:mm:ss" with a leading 0 on each part below 10 ("00:00:05"); hours are not
// limited to two digits. Negative durations show as 0.
sstring DurationText(ThreadStruct& ts, long seconds);

// ---- Database items ----

// The readable name of an item of a database field: date/time items by their
// unit ("entire log period", the year, "Mmm/yyyy", the day, the hour with its
// ":"...), host items "entire network" and "IP numbers" for the two special
// items, everything else unchanged.
sstring ItemName(ThreadStruct& ts, long field, const sstring& item);
// Tests on date/time items: one day (also an 11-character bare date); one
// month; an hour or finer.
bool IsDayName(const sstring& item);
bool IsMonthName(const sstring& item);
bool IsHourOrFinerName(const sstring& item);
// A host item that is a real host: not empty, not starting with ".", not
// "IPNumbers".
bool IsOrdinaryHostName(const sstring& item);
// A page item that names a file: not empty, not ending in "/" or "?".
bool IsFilePageName(const sstring& item);

// The pieces of a null-terminated array joined into one text in the pool.
char* GetTextFromStringArray_E(ThreadStruct& ts, const char* const* pieces);

// ---- Escaping ----

// Every byte except ASCII letters and digits as "%XX" (upper-case hex), "%"
// included.
char* FullyEscapeString_E(ThreadStruct& ts, const char* s);
// "&", "<", ">", '"' and "'" as "&amp;", "&lt;", "&gt;", "&quot;", "&#39;",
// for element text and quoted attribute values.
char* EscapeStringForHTML_E(ThreadStruct& ts, const char* s);
// The value as one word of configuration text that the reader gives back
// unchanged: '"' "%22", "#" "%23", "%" "%25", CR "%0D", LF "%0A", "&" before a
// digit "&038;"; wrapped in double quotes when it held a blank, a tab, an
// apostrophe or a line end, or is empty.
sstring EscapeForConfig_E(ThreadStruct& ts, const sstring& value);
// Appends the encoded bytes of EscapeForConfig_E without any quotes.
void AppendConfigEncoded(std::string& out, std::string_view value);
// The value for the value attribute of a form field (same five entities as
// EscapeStringForHTML_E).
sstring EscapeForForm_E(ThreadStruct& ts, const sstring& value);

// A POSIX extended regular expression matching what the wildcard pattern
// matches: "*" any text, "?" one byte, every other byte literally (all ERE
// special characters are escaped). Anchored adds "^" and "$".
sstring ConvertWildcardPatternToRegularExpression(const sstring& pattern, bool anchored);

// The name with every "/" and ":" made "_".
sstring MakeSafeFilename(const sstring& name);
// "_" + the name (its last 249 bytes when longer) with every byte that is not
// an ASCII letter or digit made "_".
sstring MakeIdentifier(const sstring& name);
// Appends to pieces the parts of text between occurrences of the (non-empty)
// divider; the part after the last divider is always appended.
void SplitOnDivider(std::vector<sstring>& pieces, const char* text, const char* divider);
// An unchanged copy of the text.
sstring CleanUpForCommandLine(const sstring& text);

#endif  // VENDRIX_RUNTIME_UTILITIES_H_
