/*
 * Turns a header line of a log into the profile's log fields. HandleFormatLine_E sets the format
 * codes, separator and bracket quoting for the line's kind, then cuts the line into names while
 * counting columns. A name is looked up in three tables, with a few names handled in code between
 * them; the row found goes through DefineRow_E to AddLogField_E, and a name that nothing answers
 * becomes a flat field. LogFieldsChanged_E has to come after the last field is defined, because
 * the derived fields, the database fields and the subindex map depend on the finished list.
 */
#include "logformat/log_file_format.h"

#include <cstring>
#include <string>

#include "logformat/log_format_services.h"
#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "config/option_registry.h"
#include "config/read_config_file.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "logformat/parse_log_entry.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

namespace {

// A field that a header-line name defines.
struct FieldSpec {
  const char* name;
  const char* type;
  // Part of the column: 1, 2 and 3 where one column is split, as a request into operation, page
  // and protocol. The bracketed date/time column also uses 1; the other fields that take a whole
  // column use 0.
  long subindex;
  const char* dividers;
  // The tables fill these by position, so their order must not change. It is also the order of the
  // last three parameters of AddLogField_E.
  bool leftToRight, leadingDivider, caseSensitive;
};

// One row of the header-name table: the names it answers (separated by "|";
// compared ignoring ASCII case unless exact) and up to three fields.
struct NameRow {
  const char* names;
  bool exact;
  // Filled from the front: the first entry with a null name ends the list, so a field placed after
  // a kNone would be ignored.
  FieldSpec fields[3];
};

constexpr FieldSpec kNone{nullptr, nullptr, 0, "", false, false, false};

// Searched before the other tables and the names handled in code. Quotes and per cent signs belong
// to the name: the request rows answer only a name in double quotes, while the referrer, host and
// agent rows list both spellings.
const NameRow kNameRows[] = {
    {"[%SYSDATE%]", false, {{"date/time", "date/time", 1, "", true, true, false}, kNone, kNone}},
    {"%Ses->client.ip%", false, {{"hostname", "host", 0, ".", false, false, false}, kNone, kNone}},
    {"%Req->vars.auth-user%",
     false,
     {{"authenticated user", "flat", 0, "", false, false, true}, kNone, kNone}},
    {"%Req->srvhdrs.clf-status%",
     false,
     {{"server response", "response", 0, "", false, false, true}, kNone, kNone}},
    {"%Req->vars.p2c-cl%|%Req->srvhdrs.content-length%",
     false,
     {{"size", "size", 0, "", false, false, true}, kNone, kNone}},
    {"\"%Req->reqpb.clf-request%\"",
     false,
     {{"operation", "flat", 1, "", false, false, false},
      {"page", "page", 2, "/?", true, true, true},
      {"protocol", "flat", 3, "", false, false, false}}},
    {"%Req->headers.referer%|\"%Req->headers.referer%\"",
     false,
     {{"referrer", "url", 0, "/", true, false, false}, kNone, kNone}},
    {"%Req->headers.host%|\"%Req->headers.host%\"|CS(HOST)|HOSTFIELD",
     false,
     {{"server domain", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"%Req->headers.user-agent%|\"%Req->headers.user-agent%\"",
     false,
     {{"agent", "agent", 0, "", false, false, false}, kNone, kNone}},
    {"\"%Req->reqpb.proxy-request%\"",
     false,
     {{"operation", "flat", 1, "", false, false, false},
      {"url", "url", 2, "/", true, false, false},
      {"protocol", "flat", 3, "", false, false, false}}},
};

// Rows after the special ones; kept apart so the special ones can be handled
// in code between them.
const NameRow kLaterRows[] = {
    {"DATE", false, {{"date", "date", 0, "/", true, false, false}, kNone, kNone}},
    {"RESULT", false, {{"server response", "response", 0, "", false, false, false}, kNone, kNone}},
    {"TIME", false, {{"time", "time", 0, ":", true, false, false}, kNone, kNone}},
    {"URL|CS-URI", false, {{"page", "page", 0, "/?", true, true, false}, kNone, kNone}},
};

// The first row that answers wins, so "cs-status" is taken by the "CS-STATUS" row and not by the
// later one that also lists it; both define the same field. Only the exact row minds case: "len"
// is a size, but "LEN" falls through to a flat field of that name.
const NameRow kLastRows[] = {
    {"OPERATION", false, {{"operation", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"METHOD", false, {{"protocol", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"CS-HOST", false, {{"server domain", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"CS-STATUS",
     false,
     {{"server response", "response", 0, "", false, false, false}, kNone, kNone}},
    {"BYTES_SENT|BYTES", false, {{"size", "size", 0, "", false, false, true}, kNone, kNone}},
    {"len|total-bytes", true, {{"size", "size", 0, "", false, false, true}, kNone, kNone}},
    {"AFP_METHOD", false, {{"method", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"AFP_STATUS", false, {{"status", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"REFERER|CS(REFERER)", false, {{"referrer", "url", 0, "/", true, false, false}, kNone, kNone}},
    {"USER|c-username",
     false,
     {{"authenticated user", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"BROWSER|AGENT|CS(USER-AGENT)",
     false,
     {{"agent", "agent", 0, "", false, false, false}, kNone, kNone}},
    {"SERVER_PORT", false, {{"server port", "flat", 0, "", false, false, true}, kNone, kNone}},
    // "c-ip" is handled in code (it is remembered for "HOSTNAME").
    {"cs-username",
     false,
     {{"authenticated user", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"cs-status|sc-status|c-status",
     false,
     {{"server response", "response", 0, "", false, false, false}, kNone, kNone}},
    {"cs-method|s-operation",
     false,
     {{"operation", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"cs-version|cs-protocol",
     false,
     {{"protocol", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"cs-uri-stem", false, {{"page", "page", 0, "/?", true, true, false}, kNone, kNone}},
    {"sc-bytes|x-bytes-received",
     false,
     {{"size", "size", 0, "", false, false, true}, kNone, kNone}},
    {"filesize", false, {{"filesize", "size", 0, "", false, false, true}, kNone, kNone}},
    {"cs(User-Agent)|c-agent",
     false,
     {{"agent", "agent", 0, "", false, false, false}, kNone, kNone}},
    {"cs(Cookie)", false, {{"cookie", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"cs(Referer)|cs-referred",
     false,
     {{"referrer", "url", 0, "/", true, false, false}, kNone, kNone}},
    {"i/f_name", false, {{"interface name", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"i/f_dir", false, {{"interface direction", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"proto", false, {{"protocol", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"src", false, {{"source", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"dst|dest", false, {{"destination", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"s_port", false, {{"source port", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"icmp-type", false, {{"icmp type", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"icmp-code", false, {{"icmp code", "flat", 0, "", false, false, false}, kNone, kNone}},
    {"sys_msgs", false, {{"system messages", "flat", 0, "", false, false, false}, kNone, kNone}},
};

// Folds only the letters A to Z, so the result does not depend on the locale, and other bytes must
// match exactly.
bool EqualsAsciiNoCase(const std::string& a, const std::string& b) {
  // Besides being a quick way out, equal lengths keep b[i] within range in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Cuts the row's names at the bars and compares one piece at a time. With "URL|CS-URI", the name
// "cs-uri" fails on the first piece and matches the second; "cs-uri-stem" matches neither, since a
// whole piece must be equal.
bool RowAnswers(const NameRow& row, const std::string& name) {
  std::string names = row.names;
  size_t start = 0;
  for (;;) {
    const size_t bar = names.find('|', start);
    const std::string candidate = names.substr(
        start, bar == std::string::npos ? std::string::npos : bar - start);
    if (row.exact ? candidate == name : EqualsAsciiNoCase(candidate, name)) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

// Finds the row answering name in rows; null when none.
template <size_t N>
const NameRow* FindRow(const NameRow (&rows)[N], const std::string& name) {
  for (const NameRow& row : rows) {
    // Points into the caller's table, so the result is good for as long as that table lives; the
    // tables searched here are static.
    if (RowAnswers(row, name)) return &row;
  }
  return nullptr;
}

// Gives all fields of the row the same column and tells them apart by subindex. The quoted
// clf-request name in column 5 yields operation at (5, 1), page at (5, 2) and protocol at (5, 3).
// On an error the fields already added stay.
void DefineRow_E(ThreadStruct& ts, const NameRow& row, long column) {
  for (const FieldSpec& f : row.fields) {
    if (!f.name) break;
    AddLogField_E(ts, f.name, f.type, column, f.subindex, f.dividers, f.leftToRight,
                  f.leadingDivider, f.caseSensitive);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

// The Common Log Format layout named by "COMMON_LOG_FORMAT" or "CLF".
void SetUpCommonLogFormat_E(ThreadStruct& ts) {
  ReadConfigString_E(ts,
                     sstring("ldf dd/mmm/yyyy:hh:mm:ss ltf dd/mmm/yyyy:hh:mm:ss tbaq t lfs \"\""),
                     "(internal config setting up COMMON_LOG_FORMAT)", kConfigInternal);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ConfigStruct& config = *ts.config;
  config.logDateFormatCode = 17;
  config.logTimeFormatCode = 17;
  config.treat_brackets_as_quotes = true;
  config.common_log_format = true;
  // HandleFormatLine_E reads the separator again for each name, so the empty one already governs
  // the rest of the same header line.
  config.log_field_separator = "";
  // These rows are walked in order and not looked up, hence the empty names. Their position is the
  // column: hostname is 1, date/time 4, the three request parts share 5, and size is 7. Moving a
  // row moves its column.
  static const NameRow kClf[] = {
      {"", false, {{"hostname", "host", 0, ".", false, false, false}, kNone, kNone}},
      {"", false, {{"server domain", "flat", 0, "", false, false, false}, kNone, kNone}},
      {"", false, {{"authenticated user", "flat", 0, "", false, false, false}, kNone, kNone}},
      {"", false, {{"date/time", "date/time", 1, "", true, true, false}, kNone, kNone}},
      {"",
       false,
       {{"operation", "flat", 1, "", false, false, false},
        {"page", "page", 2, "/?", true, true, false},
        {"protocol", "flat", 3, "", false, false, false}}},
      {"", false, {{"server response", "response", 0, "", false, false, false}, kNone, kNone}},
      {"", false, {{"size", "size", 0, "", false, false, true}, kNone, kNone}},
  };
  long column = 1;
  for (const NameRow& row : kClf) {
    DefineRow_E(ts, row, column++);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

// Compares with the stored name as it is, without the translation that AddLogField_E applies. It
// never creates a field, and it passes over null entries.
LogFieldInfo* FindExistingField(ThreadStruct& ts, const char* name) {
  for (LogFieldInfo* field : ts.config->logFields) {
    if (field && field->name == name) return field;
  }
  return nullptr;
}

}  // namespace

void AddLogField_E(ThreadStruct& ts, const char* name, const char* type, long index, long subindex,
                   const char* hierarchyDividers, bool leftToRightHierarchy, bool leadingDivider,
                   bool caseSensitive) {
  // Frees the place before the field is set, so that a column and part have one holder and the
  // latest definition wins. If "hostname" held (3, 0) and "page" is now defined there, "hostname"
  // goes to (0, 0) but stays in the list.
  for (LogFieldInfo* field : ts.config->logFields) {
    if (field && field->index == index && field->subindex == subindex) {
      field->index = 0;
      field->subindex = 0;
    }
  }
  // The lookup and the stored name both use the translated text, so defining the same name again
  // reaches the same field instead of making a second one.
  sstring translated = name;
  TranslateLogFieldName_E(ts, translated);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  LogFieldInfo* field = GetLogFieldInfoFromFieldName_E(ts, translated);
  if (ts.errorFlag || !field) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  field->Set(translated.c_str(), type, index, subindex, hierarchyDividers, leftToRightHierarchy,
             leadingDivider, caseSensitive, false);
}

void LogFieldsChanged_E(ThreadStruct& ts) {
  // Comes first, while nothing has been rebuilt yet: what the thread made from the old fields must
  // not outlive them. Without the service there is nothing to drop.
  if (auto dropWalkers = GetLogFormatServices().logFieldsChanged) dropWalkers(ts);
  SetupDerivedLogFields_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (ts.config->track_session_information) {
    bool added = false;
    // A field number of -1 means that the profile has no such log field. The numbers are looked at
    // only after the derived fields were set up.
    if (ts.globals->fieldNums->pageLogFieldNum == -1) {
      AddLogField_E(ts, "page", "page", 99999, 0, "/?", true, true, true);
      added = true;
    }
    // Skipped when adding the page has failed, so that no more work is done on top of a pending
    // error.
    if (!ts.errorFlag && ts.globals->fieldNums->dateTimeLogFieldNum == -1) {
      AddLogField_E(ts, "date/time", "date/time", 99999, 0, "", true, true, false);
      added = true;
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // The derived fields were set up without the fields just added, so they are set up once more;
    // when nothing was added the first pass still holds.
    if (added) {
      SetupDerivedLogFields_E(ts);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
  // Both steps need the final list. Run before the additions above, they would leave numbers and a
  // map that lack the added fields.
  DatabaseFieldInfo::ForceAllLogFieldNumRecompute(ts);
  ComputeSubindexing_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void HandleFormatLine_E(ThreadStruct& ts, const char* line, const sstring& kind) {
  ConfigStruct& config = *ts.config;
  const std::string text = line;
  size_t skip = 0;
  if (kind == "WebSTAR") {
    // The length of "!!LOG_FORMAT" and one blank, so that the first name starts right behind them.
    skip = 13;
    config.logDateFormatCode = 12;
    config.logTimeFormatCode = 20;
    config.log_field_separator = "\t";
    config.treat_brackets_as_quotes = false;
  } else if (kind == "Netscape") {
    skip = 7;
    // No separator is set for this kind: the names are cut with the one the profile already has.
    config.logDateFormatCode = 17;
    config.logTimeFormatCode = 17;
    config.treat_brackets_as_quotes = true;
    config.common_log_format = true;
  } else if (kind == "W3C") {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. "#Fields: " is 9 characters long; the other W3C form starts with "# ", which is 2.
    const bool fieldsLine = text.rfind("#Fields: ", 0) == 0;
    skip = fieldsLine ? 9 : 2;
    config.logDateFormatCode = 30;
    config.logTimeFormatCode = fieldsLine ? 20 : 24;
    if (!(config.log_field_separator == "\t")) {
      // The counts cover the whole line, its prefix included. "#Fields: date<tab>time" has one
      // blank and one tab, so it is tabbed; "#Fields: date time c-ip" has three blanks and no tab,
      // so it is not. The limit of 3 leaves room for the prefix blank and one more.
      long blanks = 0, tabs = 0;
      for (char c : text) {
        if (c == ' ') ++blanks;
        if (c == '\t') ++tabs;
      }
      const bool tabbed = blanks == 0 || (tabs > 0 && blanks < 3);
      // A blank-separated log keeps an empty separator when the profile has
      // one: a run of blanks is then one boundary, as W3C servers that pad
      // their columns need, and quoted values keep their blanks.
      const char* separator = tabbed ? "\t" : config.log_field_separator.empty() ? "" : " ";
      config.log_field_separator = separator;
      SetStringConfigVar_E(ts, "log_field_separator", 0, separator);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    // Overrides the separator chosen above, a tab included. A bracketed pair such as "[date time]"
    // has to be cut at its blank here, yet count as one quoted column in the data lines.
    if (text.find('[') != std::string::npos) {
      config.log_field_separator = "";
      config.treat_brackets_as_quotes = true;
    } else {
      config.treat_brackets_as_quotes = false;
    }
  } else if (kind == "FW1") {
    // The line has no prefix: its first word, "num", is itself the name of column 1.
    skip = 0;
    config.logDateFormatCode = 8;
    config.logTimeFormatCode = 20;
    config.log_field_separator = ";";
    config.treat_brackets_as_quotes = false;
  } else {
    // Reached before any setting is changed, so an unknown kind leaves the configuration as it
    // was.
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  // A header line shorter than its prefix names no field.
  if (skip > text.size()) skip = text.size();

  // With a log date already known, the date field is taken off its column: columns count from 1,
  // so index 0 is none of them. This comes before the names are read, so a date name in this line
  // can still give the field a real column.
  if (ts.globals->currentLogDate.length() > 0) {
    LogFieldInfo* date = GetLogFieldInfoFromFieldName_E(ts, "date");
    if (ts.errorFlag || !date) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    date->Set("date", "date", 0, 0, "/", true, false, false, false);
  }

  // Makes "c-ip" win over "HOSTNAME" in either order. If "c-ip" came first, "HOSTNAME" defines
  // nothing but still uses up its column; if it comes second, it defines "hostname" again at its
  // own column.
  bool sawClientIp = false;
  long column = 1;
  size_t position = skip;
  // With nothing behind the prefix no name is read, but LogFieldsChanged_E still runs.
  bool last = skip >= text.size();
  while (!last) {
    // Read anew for each name, because COMMON_LOG_FORMAT empties the separator in the middle of
    // the line.
    const std::string separator = config.log_field_separator.c_str();
    size_t end = std::string::npos;
    end = separator.empty() ? text.find_first_of(" \t", position) : text.find(separator, position);
    // When the separator does not occur again, a tab and then a blank may still end the name. In
    // "num;date;time x" the third name is "time", cut at the blank, and "x" is the last one.
    if (end == std::string::npos) end = text.find('\t', position);
    if (end == std::string::npos) end = text.find(' ', position);
    std::string name;
    // The rest of the line is the last name. It is empty when the line ends in a separator; substr
    // allows a start equal to the length.
    if (end == std::string::npos) {
      name = text.substr(position);
      last = true;
    } else {
      name = text.substr(position, end - position);
      position = end + 1;
    }
    // Set when the next name belongs to the same column. For "c-ip [date time] cs-method" the
    // fields are hostname (1, 0), date (2, 1), time (2, 2) and operation (3, 0).
    bool sameColumnNext = false;
    // With no separator the data lines take a run of blanks as one boundary,
    // so the names do too.
    if (name.empty() && config.log_field_separator.empty()) continue;
    // The column is still counted: in "num;;src" the name "src" gets column 3.
    if (name.empty() || name == "-") {
      // The column is skipped.
    } else if (const NameRow* row = FindRow(kNameRows, name)) {
      DefineRow_E(ts, *row, column);
    } else if (EqualsAsciiNoCase(name, "COMMON_LOG_FORMAT") || EqualsAsciiNoCase(name, "CLF")) {
      // Numbers its own columns from 1, whatever the count here; this name itself moves the count
      // on by one.
      SetUpCommonLogFormat_E(ts);
    } else if (EqualsAsciiNoCase(name, "[DATE")) {
      AddLogField_E(ts, "date", "date", column, 1, "/", true, false, false);
      config.treat_brackets_as_quotes = true;
      sameColumnNext = true;
    } else if (EqualsAsciiNoCase(name, "TIME]")) {
      AddLogField_E(ts, "time", "time", column, 2, ":", true, false, false);
    } else if (const NameRow* later = FindRow(kLaterRows, name)) {
      DefineRow_E(ts, *later, column);
    } else if (EqualsAsciiNoCase(name, "HOSTNAME")) {
      if (!sawClientIp) AddLogField_E(ts, "hostname", "host", column, 0, ".", false, false, false);
    } else if (const NameRow* more = FindRow(kLastRows, name)) {
      DefineRow_E(ts, *more, column);
    } else if (EqualsAsciiNoCase(name, "c-ip")) {
      AddLogField_E(ts, "hostname", "host", column, 0, ".", false, false, false);
      sawClientIp = true;
    } else {
      // Quotes and per cent signs are dropped, so "%Foo%" gives a field "Foo". A name made only of
      // such characters defines no field, but its column counts.
      std::string cleaned;
      for (char c : name) {
        if (c != '"' && c != '%' && c != '\'') cleaned += c;
      }
      if (!cleaned.empty()) {
        AddLogField_E(ts, cleaned.c_str(), "flat", column, 0, "", true, false, false);
      }
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!sameColumnNext) ++column;
  }

  // Done after the loop because the names may come in either order. When "size" or "sc-bytes"
  // exists too, "filesize" becomes an ordinary flat field, and this happens before
  // LogFieldsChanged_E so that what it rebuilds sees the new type.
  for (const char* sizeName : {"size", "sc-bytes"}) {
    LogFieldInfo* filesize = FindExistingField(ts, "filesize");
    if (filesize && FindExistingField(ts, sizeName)) {
      filesize->type = "flat";
      filesize->typeCode = 0;  // the cached code follows the new type text
    }
  }
  LogFieldsChanged_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
