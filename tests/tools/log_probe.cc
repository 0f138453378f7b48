// log_probe: a development probe of the log line road. Reads a profile text
// and a log file, gives each line to a log entry and prints every log field's
// value, so splitting can be checked before the database exists.
//
//   log_probe [-p] [-f] [-t LINES] PROFILE LOGFILE
//
// -p turns on the parsing trace. -f runs the filter passes too: the log
// parsing filters, the date checks and the log filters before the fields
// are printed, and prints the outcome of each line ("page view", "hit" or
// "reject"); the filters trace is on with -p. The profile is read with a
// small word splitter that understands the options this road uses:
// log_field_info (lfi), log_field_separator (lfs), treat_brackets_as_quotes
// (tbaq), common_log_format (clf), parse_only_with_filters (powf),
// log_file_format_regular_expression (lffre), log_date_format (ldf),
// log_time_format (ltf), reject_entries_before (reb), reject_entries_after
// (rea), log_filters (lf) and log_parsing_filters (lpf); other words are
// skipped.
//
// -t LINES times the road instead: the file's lines are taken again and
// again until LINES lines have passed the filter passes (as with -f), every
// field of an accepted line is read, and one line reports the lines per
// second and how many were accepted (entries that collecting statements
// complete included). Nothing else is printed.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../logformat/config_words_for_tests.h"
#include "runtime/config_struct.h"
#include "driver/subsystem_hooks.h"
#include "filter/log_filter.h"
#include "filter/log_filter_list.h"
#include "logformat/date_time_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/parse_log_entry.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"

namespace {

constexpr int kIncludedProfile = 2;

bool IsOption(const sstring& word, const char* longName, const char* shortcut) {
  const char* w = word.c_str();
  if (*w == '-') w++;
  return std::strcmp(w, longName) == 0 || std::strcmp(w, shortcut) == 0;
}

// The next word as an option's text value (decoded once more, as text
// options are) or truth value. False at the end of the words.
bool NextValue(ConfigTokenIterator& position, ConfigTokenIterator end, sstring& value) {
  ++position;
  if (position == end) return false;
  std::string text(position->view());
  ConvertEscapeSequences(text.data());
  value = sstring(text.c_str());
  return true;
}

bool Truth(const sstring& value) {
  sstring lower = value;
  lower.ConvertToLowercase();
  return lower == "t" || lower == "true";
}

int Fail(ThreadStruct& ts, const std::string& what) {
  RegisterError(ts);
  std::cerr << "log_probe: " << what << ": " << ts.errorMessage << ts.errorTrace << "\n";
  return 1;
}

// Applies the profile words; false with a message on error.
bool ReadProfile(ThreadStruct& ts, const std::string& path, const std::string& text) {
  ConfigStruct& config = *ts.config;
  ConfigTokenList words;
  if (!SplitConfigWordsForTests(text, words)) {
    std::cerr << "log_probe: unterminated quote in " << path << "\n";
    return false;
  }
  for (ConfigTokenIterator position = words.begin(); position != words.end(); ++position) {
    sstring value;
    const sstring& word = *position;
    if (IsOption(word, "log_field_info", "lfi")) {
      GetLogFieldInfoFromConfig_E(ts, nullptr, &position, path.c_str(), words.end(),
                                  kIncludedProfile);
      if (ts.errorFlag) return false;
      if (position == words.end()) break;
    } else if (IsOption(word, "log_field_separator", "lfs")) {
      if (!NextValue(position, words.end(), value)) break;
      config.log_field_separator = value;
    } else if (IsOption(word, "treat_brackets_as_quotes", "tbaq")) {
      if (!NextValue(position, words.end(), value)) break;
      config.treat_brackets_as_quotes = Truth(value);
    } else if (IsOption(word, "common_log_format", "clf")) {
      if (!NextValue(position, words.end(), value)) break;
      config.common_log_format = Truth(value);
    } else if (IsOption(word, "parse_only_with_filters", "powf")) {
      if (!NextValue(position, words.end(), value)) break;
      config.parse_only_with_filters = Truth(value);
    } else if (IsOption(word, "log_file_format_regular_expression", "lffre")) {
      if (!NextValue(position, words.end(), value)) break;
      config.log_file_format_regular_expression = value;
    } else if (IsOption(word, "log_date_format", "ldf")) {
      if (!NextValue(position, words.end(), value)) break;
      config.logDateFormatCode = DateFormatCodeFromText(value.c_str());
    } else if (IsOption(word, "log_time_format", "ltf")) {
      if (!NextValue(position, words.end(), value)) break;
      config.logTimeFormatCode = TimeFormatCodeFromText(value.c_str());
    } else if (IsOption(word, "reject_entries_before", "reb") ||
               IsOption(word, "reject_entries_after", "rea")) {
      bool before = IsOption(word, "reject_entries_before", "reb");
      if (!NextValue(position, words.end(), value)) break;
      int64_t t = DateTimeToTimeT_E(ts, value.c_str());
      if (ts.errorFlag) return false;
      (before ? config.reject_entries_before : config.reject_entries_after) = value;
      (before ? config.rejectEntriesBeforeTime : config.rejectEntriesAfterTime) = t;
      ts.globals->dateRangeActive = true;
    } else if (IsOption(word, "log_filters", "lf") ||
               IsOption(word, "log_parsing_filters", "lpf")) {
      bool parsing = IsOption(word, "log_parsing_filters", "lpf");
      GetLogFiltersFromConfig_E(ts, nullptr, position, path.c_str(), words.end(),
                                static_cast<ConfigurationType>(kIncludedProfile), parsing);
      if (ts.errorFlag) return false;
    }
  }
  // Numbered field blocks may leave gaps until the whole text is read.
  CloseLogFieldListGaps(ts);
  SetupDerivedLogFields_E(ts);
  if (ts.errorFlag) return false;
  ComputeSubindexing_E(ts);
  if (ts.errorFlag) return false;
  CompileAllLogFilters_E(ts);
  return !ts.errorFlag;
}

}  // namespace

const char* ResultWords(LogFilterResult result) {
  switch (result) {
    case kFilterAcceptPageView: return "page view";
    case kFilterAcceptHit: return "hit";
    default: return "reject";
  }
}

// The -t mode: LINES lines through both filter passes, taken from the
// log's lines in turn; prints lines per second.
int TimeRoad(ThreadStruct& ts, std::istream& log, long lines) {
  std::vector<std::string> sample;
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) sample.push_back(line);
  }
  if (sample.empty()) {
    std::cerr << "log_probe: the log holds no line\n";
    return 1;
  }
  LogEntry entry(ts, "");
  if (ts.errorFlag) return Fail(ts, "making a log entry");
  const long fieldCount = static_cast<long>(ts.config->logFields.size());
  long accepted = 0;
  // Entries that collecting statements complete are accepted here too (the
  // program hands them to log processing).
  static long collectedAccepted = 0;
  SetCollectedEntryHandler([](ThreadStruct& thread, LogEntry* collected) {
    const long count = static_cast<long>(thread.config->logFields.size());
    for (long i = 0; i < count && !thread.errorFlag; i++)
      collected->GetFieldByLogFieldNum_E(thread, i);
    collectedAccepted++;
    delete collected;
  });
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < lines; n++) {
    entry.Reset(ts, std::string_view(sample[static_cast<size_t>(n) % sample.size()]));
    LogFilterResult result = entry.Filter_E(ts, true);
    if (!ts.errorFlag && result != kFilterReject) result = entry.Filter_E(ts, false);
    if (!ts.errorFlag && result != kFilterReject) {
      accepted++;
      for (long i = 0; i < fieldCount && !ts.errorFlag; i++) entry.GetFieldByLogFieldNum_E(ts, i);
    }
    if (ts.errorFlag) return Fail(ts, "line " + std::to_string(n % sample.size() + 1));
    ResetTempString(ts);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  accepted += collectedAccepted;
  std::cout << lines << " lines in " << seconds
            << " s: " << static_cast<long>(seconds > 0 ? lines / seconds : 0) << " lines/s, "
            << accepted << " accepted\n";
  return 0;
}

int main(int argc, char** argv) {
  bool trace = false;
  bool filters = false;
  long timedLines = 0;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; arg++) {
    if (std::strcmp(argv[arg], "-p") == 0) {
      trace = true;
    } else if (std::strcmp(argv[arg], "-f") == 0) {
      filters = true;
    } else if (std::strcmp(argv[arg], "-t") == 0 && arg + 1 < argc) {
      timedLines = std::atol(argv[++arg]);
      if (timedLines <= 0) {
        std::cerr << "log_probe: -t needs a positive number of lines\n";
        return 2;
      }
    } else {
      break;
    }
  }
  if (argc - arg != 2) {
    std::cerr << "usage: log_probe [-p] [-f] [-t LINES] PROFILE LOGFILE\n";
    return 2;
  }
  std::string profilePath = argv[arg];
  std::string logPath = argv[arg + 1];

  InstallLayerHooks();
  ConfigStruct config;
  GlobalsStruct globals(&config);
  ThreadStruct ts(globals, config);
  if (trace) config.verboseMask |= kOutputParsing;
  if (trace && filters) config.verboseMask |= kOutputFiltering;
  config.date_offset = "0";
  // No date range until the profile sets one of its ends.
  config.rejectEntriesBeforeTime = 0;
  config.rejectEntriesAfterTime = INT64_MAX;

  std::ifstream profile(profilePath, std::ios::binary);
  if (!profile) {
    std::cerr << "log_probe: cannot read " << profilePath << "\n";
    return 1;
  }
  std::stringstream profileText;
  profileText << profile.rdbuf();
  if (!ReadProfile(ts, profilePath, profileText.str())) {
    if (ts.errorFlag) return Fail(ts, "reading " + profilePath);
    return 1;
  }

  std::ifstream log(logPath, std::ios::binary);
  if (!log) {
    std::cerr << "log_probe: cannot read " << logPath << "\n";
    return 1;
  }
  if (timedLines > 0) return TimeRoad(ts, log, timedLines);
  LogEntry entry(ts, "");
  if (ts.errorFlag) return Fail(ts, "making a log entry");
  std::string line;
  long lineNumber = 0;
  const auto& fields = config.logFields;
  while (std::getline(log, line)) {
    lineNumber++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    entry.Reset(ts, std::string_view(line));
    if (ts.errorFlag) return Fail(ts, "line " + std::to_string(lineNumber));
    std::cout << "line " << lineNumber << ": " << line << "\n";
    LogFilterResult result = kFilterReject;
    if (filters) {
      // The parsing pass applies the format regular expression itself; the
      // fields are printed as the log filters leave them.
      result = entry.Filter_E(ts, true);
      if (!ts.errorFlag && result != kFilterReject) result = entry.Filter_E(ts, false);
    } else {
      entry.ApplyFormatRegexp_E(ts);
    }
    if (ts.errorFlag) return Fail(ts, "line " + std::to_string(lineNumber));
    if (entry.formatRegexpNoMatch) {
      std::cout << "  (does not match the log format regular expression)\n";
    }
    for (size_t i = 0; i < fields.size(); i++) {
      const char* value = entry.GetFieldByLogFieldNum_E(ts, static_cast<long>(i));
      if (ts.errorFlag) return Fail(ts, "line " + std::to_string(lineNumber));
      std::cout << "  " << fields[i]->name << " = " << value << "\n";
    }
    if (filters) std::cout << "  result: " << ResultWords(result) << "\n";
    ResetTempString(ts);
  }
  std::cout.flush();
  return 0;
}
