#include "config/post_config_setup.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/option_tables.h"
#include "config/post_config.h"
#include "config/read_config_file.h"
#include "config/write_config_file.h"
#include "runtime/file_utilities.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

struct ModeAlias {
  const char* alias;
  const char* action;
};

constexpr ModeAlias kModeAliases[] = {
    {"createdatabase", "create_database"},
    {"cd", "create_database"},
    {"updatedatabase", "update_database"},
    {"ud", "update_database"},
    {"ed", "expire_database"},
    {"expiredatabase", "expire_database"},
    {"c61d", "convert_61_database"},
    {"convert61database", "convert_61_database"},
    {"vs", "view_statistics"},
    {"viewstatistics", "view_statistics"},
    {"browsedatabase", "view_statistics"},
    {"browselog", "view_statistics"},
    {"ghf", "generate_html_files"},
    {"generatehtmlfiles", "generate_html_files"},
    {"svbe", "send_view_by_email"},
    {"evt", "export_view_table"},
};

constexpr const char* kActions[] = {
    "",
    "create_database",
    "update_database",
    "expire_database",
    "convert_61_database",
    "view_statistics",
    "generate_html_files",
    "send_view_by_email",
    "export_view_table",
};

// The last moment a reject time can name.
constexpr int64_t kLastValidTime = 253402300799;  // 31/Dec/9999 23:59:59
// The former default of reject_entries_after, which counts as no limit.
constexpr char kOldRejectAfterDefault[] = "01/Jan/2030 00:00:00";

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool ReadNumber(std::string_view text, size_t at, size_t digits, long& value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + digits; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "dd/Mon/yyyy hh:mm:ss" in universal time; false when the text names no
// moment from 1970 to 9999.
bool ReadRejectTime(const sstring& text, int64_t& seconds) {
  std::string_view t = text.view();
  long day, year, hour, minute, second;
  if (t.size() != 20 || t[2] != '/' || t[6] != '/' || t[11] != ' ' || t[14] != ':' ||
      t[17] != ':') {
    return false;
  }
  if (!ReadNumber(t, 0, 2, day) || !ReadNumber(t, 7, 4, year) || !ReadNumber(t, 12, 2, hour) ||
      !ReadNumber(t, 15, 2, minute) || !ReadNumber(t, 18, 2, second)) {
    return false;
  }
  int month = -1;
  for (int m = 0; m < 12; m++) {
    if (t.substr(3, 3) == std::string_view(kMonthNames[m])) month = m;
  }
  if (month < 0 || year < 1970 || year > 9999) return false;
  struct tm broken {};
  broken.tm_year = static_cast<int>(year - 1900);
  broken.tm_mon = month;
  broken.tm_mday = static_cast<int>(day);
  broken.tm_hour = static_cast<int>(hour);
  broken.tm_min = static_cast<int>(minute);
  broken.tm_sec = static_cast<int>(second);
  int64_t value = timegm(&broken);
  if (value < 0 || value > kLastValidTime) return false;
  seconds = value;
  return true;
}

int64_t RejectTime(const sstring& option) {
  std::string text = option.str();
  ConvertEscapeSequences(text.data());
  text.resize(std::strlen(text.c_str()));
  int64_t seconds = 0;
  return ReadRejectTime(sstring(text), seconds) ? seconds : 0;
}

void AddFinalSlash(sstring& path) {
  if (!path.empty() && !path.endsWith('/')) path += '/';
}

}  // namespace

void PostConfigSetupDirectories_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  GlobalsStruct& g = *ts.globals;
  c.statistics_server_directory = GetStringConfigVar_E(ts, "statistics_server_directory", 0);
  c.statistics_server_url = GetStringConfigVar_E(ts, "statistics_server_url", 0);
  c.log_analysis_info_directory = GetStringConfigVar_E(ts, "log_analysis_info_directory", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  c.infoDirectory = StandardizePathname(ts, c.log_analysis_info_directory);
  c.serverDirectory = StandardizePathname(ts, c.statistics_server_directory);
  if (!c.statistics_server_url.empty()) {
    c.serverURL = c.statistics_server_url;
    AddFinalSlash(c.serverURL);
  }
  const sstring webServerRoot = GetVedEduvevuzAzavDirectory() + "WebServerRoot/";
  if (g.builtInWebServer) {
    c.serverURL = "/";
    c.serverDirectory = webServerRoot;
  }
  if (c.serverDirectory.empty()) c.serverDirectory = webServerRoot;
  if (c.cgi_directory.empty()) c.cgi_directory = "/cgi-bin/";
  // The database beside the others, named after the profile: a name that
  // would lead out of "Databases" (a divider, ".." or a leading ".") names
  // none, so that no request can make the data directory a database.
  const std::string& name = c.configName.str();
  const bool nameStaysInside = !name.empty() && name[0] != '.' &&
                               name.find_first_of("/\\") == std::string::npos;
  if (c.database_directory.empty() && nameStaysInside) {
    c.database_directory = GetVedEduvevuzAzavDirectory() + "Databases/" + c.configName;
  }
  if (!c.server_root.empty() && c.server_root != "http:/" && c.server_root.endsWith('/')) {
    c.server_root = c.server_root.substr(0, c.server_root.length() - 1);
  }
  g.imagesReady = false;
  if (g.livePages) {
    g.pictsDirectory = c.serverDirectory + "picts/";
    g.pictsURL = c.serverURL + "picts/";
    MakeDirectory_E(ts, c.serverDirectory.c_str(), 0,
                    static_cast<int>(c.server_directory_permissions));
    MakeDirectory_E(ts, g.pictsDirectory.c_str(), 0,
                    static_cast<int>(c.server_directory_permissions));
  }
}

void PostConfigSetupMultithreading_E(ThreadStruct& ts) {
  bool use = GetBoolConfigVar_E(ts, "use_multithreading", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!use) multithreadingAvailable = 0;
}

void PostConfigSetupSecurity_E(ThreadStruct& ts) {
  const sstring& mode = ts.config->security_mode;
  if (mode != "browse_and_modify" && mode != "browse_and_modify_limited" &&
      mode != "browse_only") {
    Raise_E(ts, "{ERROR_SECURITY_MODE}", {Literal(mode)}, __FILE__, __LINE__);
    return;
  }
  ts.config->modificationAllowed = mode == "browse_and_modify" ? 1 : 0;
}

void PostConfigSetupNetworking_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (!ts.config->server_hostname.empty()) {
    g.serverHostName = ts.config->server_hostname;
  } else if (g.serverHostName.empty() || g.serverHostName == "(uncomputed)") {
    auto lookUp = GetConfigServices().localIPNumber;
    g.serverHostName = lookUp ? lookUp(ts) : sstring("127.0.0.1");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (std::getenv("HTTP_USER_AGENT")) ts.config->web_server_port = 0;
}

void PostConfigSetupInterviews_E(ThreadStruct& ts) {
  ts.config->interview = GetStringConfigVar_E(ts, "interview", 0);
  ts.config->interview_page = GetStringConfigVar_E(ts, "interview_page", 0);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void PostConfigSetupGraph_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  OptionVector& light = c.light_direction_vector;
  double length = std::sqrt(light.x * light.x + light.y * light.y + light.z * light.z);
  if (length == 0) {
    light = OptionVector{-1, 0, 0};
  } else {
    light.x /= length;
    light.y /= length;
    light.z /= length;
  }

  long slices = c.max_pie_chart_slices > 0 ? c.max_pie_chart_slices : 0;
  c.pieChartSliceColors.assign(static_cast<size_t>(3 * (slices + 1)), 0);
  std::vector<bool> configured(static_cast<size_t>(slices + 1), false);
  for (auto& option : c.optionRegistry) {
    if (option->GetCommandType() != kCommandTypePieChartSliceColor || !option->IsInConfig() ||
        option->NumVars() < 4) {
      continue;
    }
    long values[4];
    for (unsigned long k = 0; k < 4; k++) {
      auto* number = dynamic_cast<ConfigLong*>(option->Var(k));
      values[k] = number ? number->GetValue() : 0;
    }
    if (values[0] < 1 || values[0] > slices) continue;
    size_t at = static_cast<size_t>(3 * (values[0] - 1));
    for (size_t k = 0; k < 3; k++) {
      c.pieChartSliceColors[at + k] = static_cast<uint8_t>(values[k + 1]);
    }
    configured[static_cast<size_t>(values[0])] = true;
  }
  // A slice that no option colours takes the colour of slice ((i - 1) mod 20)
  // + 1, so that more than 20 slices repeat the first twenty.
  for (long i = 1; i <= slices; i++) {
    if (configured[static_cast<size_t>(i)]) continue;
    long source = (i - 1) % 20 + 1;
    size_t to = static_cast<size_t>(3 * (i - 1));
    if (source != i && source <= slices && configured[static_cast<size_t>(source)]) {
      size_t from = static_cast<size_t>(3 * (source - 1));
      for (size_t k = 0; k < 3; k++)
        c.pieChartSliceColors[to + k] = c.pieChartSliceColors[from + k];
    } else {
      const PieSliceDefault& color =
          kDefaultPieSliceColors[static_cast<size_t>(source - 1) % kDefaultPieSliceColors.size()];
      c.pieChartSliceColors[to] = static_cast<uint8_t>(color.red);
      c.pieChartSliceColors[to + 1] = static_cast<uint8_t>(color.green);
      c.pieChartSliceColors[to + 2] = static_cast<uint8_t>(color.blue);
    }
  }
}

void PostConfigSetupLog_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  PostConfigSetupDirectories_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  auto setUpLogFields = GetConfigLayerHooks().setUpLogFields_E;
  if (setUpLogFields) {
    setUpLogFields(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  c.rejectEntriesBeforeTime = RejectTime(c.reject_entries_before);
  c.rejectEntriesAfterTime = c.reject_entries_after == kOldRejectAfterDefault
                                 ? kLastValidTime
                                 : RejectTime(c.reject_entries_after);
}

void PostConfigSetupXrefs_E(ThreadStruct&) {}
void PostConfigSetupFilters_E(ThreadStruct&) {}

void PostConfigSetupDatabase_E(ThreadStruct& ts) {
  if (ts.config->interview_page.empty()) VerifyDatabaseFieldInfo_E(ts);
  PostConfigSetupXrefs_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  PostConfigSetupLog_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void PostConfigSetupOutput_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (g.currentOutputStream && g.currentOutputStream != g.runOutputStream &&
      g.currentOutputStream != &std::cout) {
    delete g.currentOutputStream;
  }
  g.currentOutputStream = g.runOutputStream;
}

void PostConfigSetupConfigMode_E(ThreadStruct& ts) {
  sstring mode = GetStringConfigVar_E(ts, "configuration_mode", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (const ModeAlias& alias : kModeAliases) {
    if (mode == alias.alias) {
      ReadConfigString_E(ts, sstring("cm ") + alias.action, "updating configuration_mode",
                         kConfigInternal);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      ts.config->configurationMode = alias.action;
      return;
    }
  }
  for (const char* action : kActions) {
    if (mode == action) {
      ts.config->configurationMode = mode;
      return;
    }
  }
  Raise_E(ts, "{ERROR_CONFIG_MODE}", {Literal(mode)}, __FILE__, __LINE__);
}
