// Server format strings turned into log fields: a GreyKite custom-format
// string (option log_format_description_string) or an Apache LogFormat string
// (apache_log_format_description_string) becomes the profile's log field list,
// one regular expression with one group per field (log_file_format_regular_
// expression), and the log date and time formats. Literal text of the string
// is escaped in the expression, so it matches only itself.
//
// Threads: they change the profile's configuration; run while no other
// thread parses entries.
#ifndef VENDRIX_LOGFORMAT_LOG_FORMAT_STRING_H_
#define VENDRIX_LOGFORMAT_LOG_FORMAT_STRING_H_

struct ThreadStruct;

// Errors: "Unrecognized code %C in log format string" for an unknown code (the
// fields added before it stay, nothing else is applied), and those of the
// configuration reader and the field set-up.
void ParseGreyKiteLogFormatString_E(ThreadStruct& ts, const char* formatString);

// The same for an Apache LogFormat string ("%>s" reads as "%s"; "%{Name}i"
// names a header). A brace form that the string ends inside is an
// unrecognised code.
void ParseApacheLogFormatString_E(ThreadStruct& ts, const char* formatString);

// The profile's format strings, the GreyKite one and then the Apache one,
// each when set. They decide the log fields and so which database fields
// exist: every road that makes, reads or extends the database applies them
// before it looks at the database fields. Applying them again changes
// nothing.
void ApplyProfileFormatStrings_E(ThreadStruct& ts);

#endif  // VENDRIX_LOGFORMAT_LOG_FORMAT_STRING_H_
