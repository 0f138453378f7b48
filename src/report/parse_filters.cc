#include "report/parse_filters.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "logformat/field_lookups.h"
#include "database/database_directory.h"
#include "database/itemnums.h"
#include "runtime/config_struct.h"
#include "report/page_descriptor.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"

namespace {

// "%2C" (either case) becomes "," and "%25" becomes "%".
sstring DecodeElement(std::string_view item) {
  std::string out;
  out.reserve(item.size());
  for (size_t i = 0; i < item.size(); i++) {
    if (item[i] == '%' && i + 2 < item.size() && item[i + 1] == '2') {
      char c = item[i + 2];
      if (c == 'C' || c == 'c') {
        out += ',';
        i += 2;
        continue;
      }
      if (c == '5') {
        out += '%';
        i += 2;
        continue;
      }
    }
    out += item[i];
  }
  return sstring(std::move(out));
}

// The day item ("05/Mar/2004 __:__:__") or month item ("__/Mar/2004
// __:__:__") of a moment, in local time.
sstring DayItem(int64_t moment) {
  time_t t = static_cast<time_t>(moment);
  struct tm local {};
  localtime_r(&t, &local);
  char text[32];
  std::snprintf(text, sizeof(text), "%02d/%s/%04d __:__:__", local.tm_mday,
                MonthAbbreviation(local.tm_mon + 1), local.tm_year + 1900);
  return text;
}

sstring LastMonthItem(int64_t moment) {
  time_t t = static_cast<time_t>(moment);
  struct tm local {};
  localtime_r(&t, &local);
  int month = local.tm_mon;  // 0-based: the previous month as 1-based
  int year = local.tm_year + 1900;
  if (month == 0) {
    month = 12;
    year--;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "__/%s/%04d __:__:__", MonthAbbreviation(month), year);
  return text;
}

// Appends "*N" of the date/time item text when the field has it; true then.
bool AppendDateItem_E(ThreadStruct& ts, long field, const sstring& text, std::string& list) {
  if (field < 0) return false;
  bool exists = ItemExists_E(ts, field, text.c_str());
  if (ts.errorFlag || !exists) return false;
  unsigned long number = GetNumFromItem_E(ts, field, text.c_str());
  if (ts.errorFlag) return false;
  list += '*';
  list += std::to_string(number);
  return true;
}

void SetRoot_E(ThreadStruct& ts, PageDescriptor& page, long field, bool stored) {
  unsigned long root = GetRoot_E(ts, field, stored);
  CATCH_AND_RETURN();
  page.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), root));
  CATCH_AND_RETURN();
}

struct NamedForm {
  const char* prefix;
  const char* badFormat;
  const char* limitPrefix;  // put before the rest of the item for the limit
};
constexpr NamedForm kNamedForms[] = {
    {"singlefilter:", "Incorrect formatting in page descriptor: ", ""},
    {"singlelimit:", "Incorrect formatting in page descriptor: ", ""},
    {"matches:", "Incorrect formatting in filter: ", "matches:"},
    {"regexp:", "Incorrect formatting in regexp filter: ", "regexp:"},
};

}  // namespace

void ParseFilters_E(ThreadStruct& ts, PageDescriptor& page, sstring expression) {
  GlobalsStruct& g = *ts.globals;
  expression.ReplaceAll_E(ts, "((default))", "{default}");
  CATCH_AND_RETURN();
  long fields = NumDatabaseFields(g);

  if (!expression.contains("incremental,") && !expression.contains(",incremental")) {
    for (long i = 0; i < fields; i++) {
      SetRoot_E(ts, page, i, true);
      CATCH_AND_RETURN();
    }
  }
  if (expression == "allroots" || expression == "nofilters") {
    for (long i = 0; i < fields; i++) {
      SetRoot_E(ts, page, i, false);
      CATCH_AND_RETURN();
    }
    return;
  }

  std::string_view rest = expression.view();
  for (long position = 0; position < fields; position++) {
    if (rest.empty()) continue;
    size_t comma = rest.find(',');
    sstring item = DecodeElement(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

    if (item == "incremental") continue;

    const NamedForm* named = nullptr;
    for (const NamedForm& form : kNamedForms) {
      if (item.startsWith(form.prefix)) {
        named = &form;
        break;
      }
    }
    if (named) {
      unsigned long nameStart = item.find(':') + 1;
      unsigned long nameEnd = item.find(':', nameStart);
      if (nameEnd == sstring::npos) {
        Raise_E(ts, sstring(named->badFormat) + "{PARAM1}", {Literal(item)}, __FILE__, __LINE__);
        return;
      }
      sstring name = item.substr(nameStart, nameEnd - nameStart);
      long field = GetDBFieldNumFromFieldName_E(ts, name);
      CATCH_AND_RETURN();
      if (field < 0 || field >= fields) {
        Raise_E(ts, sstring("Unknown database field name in page descriptor: ") + "{PARAM1}",
                {Literal(name)}, __FILE__, __LINE__);
        return;
      }
      sstring limitText = sstring(named->limitPrefix) + item.substr(nameEnd + 1);
      page.SetFieldLimit(field, limitText.c_str());
      CATCH_AND_RETURN();
      position = field;
      continue;
    }

    long dateField = g.fieldNums->dateTimeDBFieldNum;
    if (item.startsWith("recentdays:")) {
      sstring digits = item.substr(11);
      long long n = std::strtoll(digits.c_str(), nullptr, 10);
      if (n < 1) {
        Raise_E(ts, "{ERROR_RECENTDAYS_INVALID}", {}, __FILE__, __LINE__);
        return;
      }
      if (n > kMaxRecentDays) {
        Raise_E(ts, sstring("Too many days in recentdays: in page descriptor: ") + "{PARAM1}",
                {Literal(digits)}, __FILE__, __LINE__);
        return;
      }
      std::string list;
      int64_t moment = current_time.load();
      for (long long k = 1; k <= n; k++) {
        AppendDateItem_E(ts, dateField, DayItem(moment), list);
        CATCH_AND_RETURN();
        moment -= 86400;
        if (k < n && !list.empty() && list.back() != ';') list += ';';
      }
      if (list.empty()) {
        Raise_E(ts, "{ERROR_RECENTDAYS_NO_MATCHES}", {n}, __FILE__, __LINE__);
        return;
      }
      page.SetFieldLimit(dateField, list.c_str());
      CATCH_AND_RETURN();
      continue;
    }
    if (item == "yesterday" || item == "lastmonth") {
      bool yesterday = item == "yesterday";
      int64_t now = current_time.load();
      sstring text = yesterday ? DayItem(now - 86400) : LastMonthItem(now);
      std::string list;
      bool found = AppendDateItem_E(ts, dateField, text, list);
      CATCH_AND_RETURN();
      if (!found) {
        if (yesterday) {
          Raise_E(ts, "{ERROR_RECENTDAYS_NO_MATCHES}", {"1"}, __FILE__, __LINE__);
        } else {
          Raise_E(ts, "{ERROR_LASTMONTH_NO_MATCHES}", {}, __FILE__, __LINE__);
        }
        return;
      }
      page.SetFieldLimit(dateField, list.c_str());
      CATCH_AND_RETURN();
      continue;
    }
    if (item == "root" || item == "nofilter") {
      SetRoot_E(ts, page, position, true);
      CATCH_AND_RETURN();
      continue;
    }
    if (position == g.fieldNums->visitorIdDBFieldNum && item != "*1") {
      Raise_E(ts, "{ERROR_VISITOR_ID_FILTER}", {Literal(item)}, __FILE__, __LINE__);
      return;
    }
    page.SetFieldLimit(position, item.c_str());
    CATCH_AND_RETURN();
  }
}

void PostConfigSetupPages_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  DatabaseInfo* info = ts.globals->databaseInfo;
  if (info && !info->databaseInitialized) {
    InitializeDatabase_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // The apparent root first: "nofilters" in filters reads it.
  c.apparentRootPage.reset(new PageDescriptor(ts));
  ParseFilters_E(ts, *c.apparentRootPage, c.apparent_statistics_root);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  c.filtersPage.reset(new PageDescriptor(ts));
  ParseFilters_E(ts, *c.filtersPage, c.filters);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}
