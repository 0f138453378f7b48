/*
 * Builds log fields and a regular expression for the log lines from a format string made of per
 * cent codes. Each reader first deletes all log fields, then walks the string: literal characters
 * are escaped into the expression, and a code adds its fields and a piece with a capture group for
 * each of them. ApplyFormatString_E then stores the expression and the date and time formats,
 * drops database fields that no longer have a log field, and has everything that depends on the
 * fields rebuilt. ApplyProfileFormatStrings_E runs the readers for the strings the profile has.
 */
#include "logformat/log_format_string.h"

#include <cstring>
#include <string>

#include "runtime/config_struct.h"
#include "config/read_config_file.h"
#include "logformat/database_field_info.h"
#include "logformat/date_time_normalize.h"
#include "logformat/log_field_info.h"
#include "logformat/log_file_format.h"
#include "logformat/log_format_services.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

namespace {

// One field of a code.
struct CodeField {
  const char* name;
  const char* type;
  const char* dividers;
  bool leftToRight, leadingDivider;
};

// One code: its character, up to three fields, its expression piece (null:
// the reader's default piece) and the date and time formats it sets (null:
// unchanged).
struct CodeRow {
  char code;
  CodeField fields[3];
  const char* piece;
  const char* dateFormat;
  const char* timeFormat;
};

// The null name ends a row's fields in AddCodeFields_E, so real fields must come before it.
constexpr CodeField kNoField{nullptr, nullptr, "", false, false};

// Makes the row of a code with one field. The null piece leaves the choice of expression to the
// reader: a run up to a blank in one, a run up to the next format character in the other.
CodeRow Plain(char code, const char* name, const char* type = "flat", const char* dividers = "",
              bool leftToRight = false, bool leadingDivider = false) {
  return CodeRow{code,
                 {{name, type, dividers, leftToRight, leadingDivider}, kNoField, kNoField},
                 nullptr,
                 nullptr,
                 nullptr};
}

// From "[10/Oct/2000:13:55:36 -0700]" this captures "10/Oct/2000:13:55:36". The zone has to be
// there but lies outside the group, so the piece yields one value for its one field.
const char kCommonDateTimePiece[] =
    "\\[([0-9][0-9]/[A-Z][a-z][a-z]/[0-9][0-9][0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9]) "
    "[+-][0-9][0-9][0-9][0-9]\\]";

// Case matters: 'a' is the source IP and 'A' the agent. A row's own piece must have as many groups
// as the row has fields, as 'r' has three of each. No row has the code zero, so a string that ends
// in "%" finds none.
const CodeRow* FindGreyKiteRow(char code) {
  static const CodeRow kRows[] = {
      Plain('a', "source IP", "flat", "."),
      Plain('b', "sc-bytes", "size"),
      Plain('c', "content type"),
      Plain('d', "supplier name"),
      Plain('e', "time taken"),
      Plain('f', "filter category"),
      {'g',
       {{"date/time", "date/time", "", false, false}, kNoField, kNoField},
       "([0-9]*\\.[0-9]*)",
       "seconds_since_jan1_1970",
       "seconds_since_jan1_1970"},
      Plain('h', "source IP", "host", "."),
      Plain('i', "URL", "page", "/?", true, true),
      Plain('k', "akamaization"),
      Plain('l', "client id"),
      Plain('m', "operation"),
      Plain('p', "origin server port"),
      {'r',
       {{"operation", "flat", "", false, false},
        {"URL", "page", "/?", true, true},
        {"protocol", "flat", "", false, false}},
       "([^ ]*) ([^ ]*) ([^ ]*)",
       nullptr,
       nullptr},
      Plain('s', "server response", "integer"),
      {'t',
       {{"date", "date", "", false, false}, {"time", "time", "", false, false}, kNoField},
       "\\[([0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9]):([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) GMT\\]",
       "dd/mm/yyyy",
       "hh:mm:ss"},
      Plain('u', "authenticated user"),
      Plain('v', "hostname", "host", "."),
      Plain('w', "action"),
      {'x',
       {{"date", "date", "", false, false}, kNoField, kNoField},
       nullptr,
       "dd/mm/yyyy",
       nullptr},
      {'y', {{"time", "time", "", false, false}, kNoField, kNoField}, nullptr, nullptr, "hh:mm:ss"},
      Plain('A', "agent", "agent"),
      Plain('B', "cs-bytes"),
      Plain('C', "cookie"),
      Plain('D', "supplier IP"),
      Plain('E', "policy message"),
      Plain('H', "hierarchy"),
      Plain('I', "server IP"),
      {'L',
       {{"date/time", "date/time", "", false, false}, kNoField, kNoField},
       kCommonDateTimePiece,
       "dd/mmm/yyyy:hh:mm:ss",
       "dd/mmm/yyyy:hh:mm:ss"},
      Plain('N', "server name"),
      Plain('P', "server port"),
      Plain('Q', "query"),
      Plain('R', "referrer", "URL", "/", true, false),
      Plain('S', "site name"),
      Plain('T', "duration"),
      Plain('U', "URI stem"),
      Plain('V', "protocol"),
      Plain('W', "filter result"),
      Plain('X', "forwarded for"),
  };
  for (const CodeRow& row : kRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// The last group of 'r' runs up to a double quote instead of a blank, so it takes whatever follows
// the second blank inside a quoted request. 'b' and 'B' define the same field.
const CodeRow* FindApacheRow(char code) {
  static const CodeRow kRows[] = {
      Plain('a', "source IP", "flat", "."),
      Plain('f', "filename"),
      Plain('h', "hostname", "host", "."),
      Plain('l', "client id"),
      Plain('m', "operation"),
      Plain('p', "server port"),
      Plain('q', "query"),
      {'r',
       {{"operation", "flat", "", false, false},
        {"page", "page", "/?", true, true},
        {"protocol", "flat", "", false, false}},
       "([^ ]*) ([^ ]*) ([^\"]*)",
       nullptr,
       nullptr},
      Plain('s', "server response", "integer"),
      {'t',
       {{"date/time", "date/time", "", false, false}, kNoField, kNoField},
       kCommonDateTimePiece,
       "dd/mmm/yyyy:hh:mm:ss",
       "dd/mmm/yyyy:hh:mm:ss"},
      Plain('u', "authenticated user"),
      Plain('v', "server hostname"),
      Plain('A', "local IP"),
      Plain('B', "bytes sent", "size"),
      Plain('b', "bytes sent", "size"),
      Plain('C', "cookie"),
      Plain('D', "time taken"),
      Plain('H', "protocol"),
      Plain('P', "process ID"),
      Plain('T', "duration"),
      Plain('U', "URI stem"),
      Plain('V', "server name"),
      Plain('X', "connection status"),
  };
  for (const CodeRow& row : kRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Appends a literal character, escaped when it means something in an
// extended regular expression.
void AppendLiteral(std::string& expression, char c) {
  // strchr also finds the terminating zero of the string it searches, hence the separate test for
  // it. A "[" in the format becomes "\[" and so matches itself.
  if (std::strchr(".[]()*+?{}|^$\\", c) && c != '\0') expression += '\\';
  expression += c;
}

// A run of anything but next, or the rest of the line at the end. Inside the
// bracket expression every character but a leading "^" stands for itself, and
// "]" right after "[^" does too.
std::string RunUntil(char next) {
  // For "%h %l" the piece of "%h" is "([^ ]*)", as a blank follows, and that of "%l" is "(.*)", as
  // nothing does.
  if (next == '\0') return "(.*)";
  return std::string("([^") + next + "]*)";
}

// A zero code, from a string that ends too early, is left out of the message, since it would end
// the text there. The caller passes its own file and line, so the error points to the reader that
// met the code.
void RaiseUnrecognizedCode(ThreadStruct& ts, char code, const char* file, unsigned long line) {
  std::string message = "Unrecognized code %";
  if (code != '\0') message += code;
  message += " in log format string";
  RaisePlainError(ts, sstring(message.c_str()), file, line);
}

void AddCodeFields_E(ThreadStruct& ts, const CodeRow& row) {
  for (const CodeField& f : row.fields) {
    if (!f.name) break;
    // These fields have no column, so index and subindex are 0. Other fields may share that place:
    // AddLogField_E moves its holders to (0, 0), where they already are.
    AddLogField_E(ts, f.name, f.type, 0, 0, f.dividers, f.leftToRight, f.leadingDivider, false);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

// The steps after the walk, common to both readers.
void ApplyFormatString_E(ThreadStruct& ts, const std::string& expression,
                         const std::string& dateFormat, const std::string& timeFormat) {
  // A string without a date or time code leaves the profile's formats.
  std::string text = "lffre '" + expression + "'";
  if (!dateFormat.empty()) text += " ldf \"" + dateFormat + "\"";
  if (!timeFormat.empty()) text += " ltf \"" + timeFormat + "\"";
  ReadConfigString_E(ts, sstring(text.c_str()),
                     "(internal config setting date format from format string", kConfigInternal);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ConfigStruct& config = *ts.config;
  // Assigned directly as well, so the member holds exactly the expression that was built.
  config.log_file_format_regular_expression = expression.c_str();
  // Needed before the database fields are checked below: one that counts a derived field would
  // otherwise find no log field of its name and be deleted.
  SetupDerivedLogFields_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  // Without a database there are no fields to match. The text of the cross-reference groups is
  // taken while the old database fields still exist, and is read back once the list has been
  // reduced.
  DatabaseInfo* info = ts.globals->databaseInfo;
  if (info) {
    auto groupsText = GetLogFormatServices().crossReferenceGroupsText_E;
    const sstring xrefs = groupsText ? groupsText(ts, false) : sstring();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    std::vector<DatabaseFieldInfo*>& fields = info->databaseFields;
    std::vector<DatabaseFieldInfo*> kept;
    std::string dropped;
    for (DatabaseFieldInfo* field : fields) {
      bool hasLogField = false;
      for (LogFieldInfo* logField : config.logFields) {
        // Names must be equal, case included. A null entry never matches and so disappears from
        // the list.
        if (field && logField && logField->name == field->name) hasLogField = true;
      }
      if (hasLogField) {
        kept.push_back(field);
      } else {
        if (field) dropped += std::string(dropped.empty() ? "" : ", ") + field->name.c_str();
        delete field;
      }
    }
    // Replaces the list before the error below can return, so no deleted pointer stays in it. The
    // order of the kept fields does not change.
    fields = kept;
    // A list that was empty from the start is no error; only losing the last field is.
    if (kept.empty() && !dropped.empty()) {
      // Nothing would be counted by any field: said here, where the reason
      // is known, rather than as a profile without database fields.
      RaisePlainError(
          ts,
          sstring(("The log format string gives no log field for any database field (" + dropped +
                   "); add the codes of those fields to it.")
                      .c_str()),
          __FILE__, __LINE__);
      return;
    }
    ReadConfigString_E(ts, xrefs, "(internal config restoring xrefs", kConfigInternal);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  LogFieldsChanged_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The first log read already uses the new formats.
  const int dateCode = DateFormatCodeFromText(dateFormat);
  const int timeCode = TimeFormatCodeFromText(timeFormat);
  // A negative code means the text is no known format, and the configuration keeps the code it
  // has.
  if (dateCode >= 0) config.logDateFormatCode = dateCode;
  if (timeCode >= 0) config.logTimeFormatCode = timeCode;
}

}  // namespace

// Starts from default formats, so the date and time formats are set even when no code names one.
// The expression is not anchored: "%x:%y" gives "([^ ]*):([^ ]*)". The old log fields are gone
// even if the string turns out to be bad.
void ParseGreyKiteLogFormatString_E(ThreadStruct& ts, const char* formatString) {
  DeleteAllLogFields(ts);
  std::string expression;
  std::string dateFormat = "dd/mm/yyyy";
  std::string timeFormat = "hh:mm:ss";
  for (const char* p = formatString; *p; ++p) {
    if (*p != '%') {
      AppendLiteral(expression, *p);
      continue;
    }
    ++p;
    const CodeRow* row = FindGreyKiteRow(*p);
    // Also taken when the string ends in "%". Returning here keeps the loop from stepping past the
    // terminating zero.
    if (!row) {
      RaiseUnrecognizedCode(ts, *p, __FILE__, __LINE__);
      return;
    }
    AddCodeFields_E(ts, *row);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    expression += row->piece ? row->piece : "([^ ]*)";
    // The last code that carries a format decides, for the date and the time separately.
    if (row->dateFormat) dateFormat = row->dateFormat;
    if (row->timeFormat) timeFormat = row->timeFormat;
  }
  ApplyFormatString_E(ts, expression, dateFormat, timeFormat);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Differs from the other reader in three ways: the formats start empty, so without a date code the
// profile's stay; a code's default piece depends on the character behind it; and names in braces
// are accepted.
void ParseApacheLogFormatString_E(ThreadStruct& ts, const char* formatString) {
  DeleteAllLogFields(ts);
  std::string expression;
  std::string dateFormat;
  std::string timeFormat;
  for (const char* p = formatString; *p; ++p) {
    if (*p != '%') {
      AppendLiteral(expression, *p);
      continue;
    }
    ++p;
    // The modifier is skipped, so "%>s" is read like "%s".
    if (*p == '>') ++p;
    if (*p == '{') {
      const char* close = std::strchr(p + 1, '}');
      if (!close) {
        RaiseUnrecognizedCode(ts, '{', __FILE__, __LINE__);
        return;
      }
      const std::string header(p + 1, close);
      p = close;
      // Moves from the brace to the letter behind it, as in "%{Referer}i", so that p[1] is the
      // next format character for RunUntil. With no letter there, p stays on the brace. The letter
      // does not affect the field.
      if ((p[1] >= 'a' && p[1] <= 'z') || (p[1] >= 'A' && p[1] <= 'Z')) ++p;
      // The comparison minds case: "%{referer}i" becomes a flat field named "referer".
      if (header == "Referer") {
        AddLogField_E(ts, "referrer", "URL", 0, 0, "/", true, false, false);
      } else if (header == "User-Agent") {
        AddLogField_E(ts, "agent", "agent", 0, 0, "", false, false, false);
      } else {
        AddLogField_E(ts, header.c_str(), "flat", 0, 0, "", false, false, false);
      }
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      expression += RunUntil(p[1]);
      continue;
    }
    // After "%" or "%>" the string may be at its end, which is reported as an unrecognized code.
    const CodeRow* row = *p ? FindApacheRow(*p) : nullptr;
    if (!row) {
      RaiseUnrecognizedCode(ts, *p, __FILE__, __LINE__);
      return;
    }
    AddCodeFields_E(ts, *row);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    expression += row->piece ? std::string(row->piece) : RunUntil(p[1]);
    if (row->dateFormat) dateFormat = row->dateFormat;
    if (row->timeFormat) timeFormat = row->timeFormat;
  }
  // The whole line has to match: "%h %l" gives "^([^ ]*) (.*)$".
  expression = "^" + expression + "$";
  ApplyFormatString_E(ts, expression, dateFormat, timeFormat);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// With both strings set, the second reader deletes the fields of the first and replaces its
// expression; the first one's date and time formats stay where the second string names none. An
// error in the first string stops before the second is read.
void ApplyProfileFormatStrings_E(ThreadStruct& ts) {
  ConfigStruct& config = *ts.config;
  if (!config.log_format_description_string.empty()) {
    ParseGreyKiteLogFormatString_E(ts, config.log_format_description_string.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!config.apache_log_format_description_string.empty()) {
    ParseApacheLogFormatString_E(ts, config.apache_log_format_description_string.c_str());
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}
