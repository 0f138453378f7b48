// Log format descriptions: the built-in set and the data directory's
// "LogFormats" folder that holds one description file per format.
//
// Writing: every built-in description is carried in template form (snippet
// references such as {HEADER_COMMENT}, {QUOTE:...} around expressions, %xx
// escapes). A description whose file is missing is expanded and written; a
// file that exists, whatever it holds, is never touched, so user edits stay
// and a deleted file comes back on the next run.
//
// Loading: the description files are read once per GlobalsStruct through the
// configuration reader (ConfigurationType 3) into GlobalsStruct::logFormatInfos:
// each format's title, path and compiled autodetect expression. Detection
// matches a log line against every autodetect expression; the list form gives
// the sorted titles as HTML; the merge form reads the profile's format
// description on top of the profile. Reading a description goes through the
// option registry and changes the profile's options, so every use saves the
// configuration as text first and applies it again afterwards, on every path.
//
// Threads: the writer and the loader run in the calling thread with no lock of
// their own; expressions are compiled and matched through the regex wrapper
// (regexpLock).
#ifndef VENDRIX_LOGFORMAT_LOG_FORMATS_H_
#define VENDRIX_LOGFORMAT_LOG_FORMATS_H_

#include "runtime/sstring.h"

class CompiledRegex;
struct ThreadStruct;

// One built-in description as embedded from data/log_formats.
struct BuiltInLogFormat {
  const char* name;  // the key: the file name in LogFormats
  const char* text;  // template form, NUL-terminated
  unsigned long length;
};
extern const BuiltInLogFormat kBuiltInLogFormats[];  // in name order
extern const unsigned long kBuiltInLogFormatCount;

// A text shared by the built-in descriptions, set as a local text variable.
struct LogFormatSnippet {
  const char* name;
  const char* value;
};
extern const LogFormatSnippet kLogFormatSnippets[];
extern const unsigned long kLogFormatSnippetCount;

// One loaded description.
struct LogFormatInfo {
  LogFormatInfo() = default;
  ~LogFormatInfo();
  LogFormatInfo(const LogFormatInfo&) = delete;
  LogFormatInfo& operator=(const LogFormatInfo&) = delete;
  LogFormatInfo(LogFormatInfo&& other) noexcept;
  LogFormatInfo& operator=(LogFormatInfo&&) = delete;

  sstring name;      // the title (or its LOG_FILE_FORMAT_<title> translation)
  sstring pathname;  // data directory + "LogFormats/" + file name
  CompiledRegex* autodetectRegexp = nullptr;  // owned
};

// The folder path: data directory + "LogFormats/".
sstring LogFormatsDirectory();

// Makes the LogFormats folder when missing (mode configuration_directory_
// permissions; "{ERROR_CREATE_DIRECTORY}") and writes every missing built-in
// description.
void EnsureLogFormatsExist_E(ThreadStruct& ts);

// Sets the snippet variables, then writes each missing built-in description;
// the first failure ends the run (files written before it stay).
void WriteBuiltInLogFormats_E(ThreadStruct& ts);

// Writes one description from its template text when no directory entry of
// that key exists: expanded with escape decoding, written atomically with the
// mode default_permissions. A file that cannot be written raises
// "{ERROR_CREATE_FILE}" or a write error naming the file.
void WriteLogFormatFileIfMissing_E(ThreadStruct& ts, const char* key, const char* text);

// The same for a text held as a null-terminated list of lines (joined as they
// stand).
void WriteLogFormatLinesIfMissing_E(ThreadStruct& ts, const char* key, const char** lines);

// One entry for the four uses of the description list:
// - line given, both switches false: detection; each matching title is
//   appended once to GlobalsStruct::matchingLogFormats (which must exist);
// - asList: "<ul>\n", "<li>" title "\n" per format sorted by the ASCII
//   lower-case title, "</ul><p>\n";
// - no line, both switches false: merge the description whose title equals
//   log_file_format into the profile (no restore afterwards; the merge is the
//   point). "Unknown log file format: \"TITLE\"" when none has it.
// The configuration is restored on every path except a successful merge.
// Errors: "{ERROR_READ_DIR_CONTENTS}", "{ERROR_NO_AUTODETECT_FORMAT_FOUND}",
// "{ERROR_COMPILING_REGEXP}", and those of reading a description. A scan
// that fails part-way leaves no list, so the next call scans again.
sstring GetLogFileFormat_E(ThreadStruct& ts, const char* line, bool asMenu, bool asList);

// The merge form.
void GetLogFileFormat_E(ThreadStruct& ts);

// Detection of one line (see above).
void DetectLogLineFormat(ThreadStruct& ts, const char* line);

// False only when the profile's format is IAS (its key or its title).
bool LogFormatSupportVisitorInfo(ThreadStruct& ts);

#endif  // VENDRIX_LOGFORMAT_LOG_FORMATS_H_
