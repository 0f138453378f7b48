// ConfigStruct: the option values of one profile.
//
// Provisional: holds only the copied option values that the runtime reads
// (verbose mask, configuration name, output options). The option registry and
// the full copy into typed members replace this with the configuration
// subsystem.
#ifndef VENDRIX_CONFIG_CONFIG_STRUCT_H_
#define VENDRIX_CONFIG_CONFIG_STRUCT_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/output.h"
#include "runtime/sstring.h"

class LogFieldInfo;
struct StatisticsFontTable;

class ConfigStruct {
 public:
  ConfigStruct() = default;
  ~ConfigStruct();
  ConfigStruct(const ConfigStruct&) = delete;
  ConfigStruct& operator=(const ConfigStruct&) = delete;

  bool copiedToGlobals = false;
  bool oldProfile = false;

  // The profile's log fields in definition order; owned.
  std::vector<LogFieldInfo*> logFields;

  // Copies of option values.
  uint32_t verboseMask = kOutputErrors | kOutputBanner | kOutputServerStatus;  // "egb"
  bool allOutputToMasterConfig = false;
  sstring configurationMode;
  sstring configName = "cmdlineconfig";
  sstring showConfigurationStatus;
  mode_t logAnalysisInfoDirectoryPermissions = 0755;
  sstring languageModulePathname = "English";
  bool showDocsLinksInStats = true;

  // One font per text type of the statistics pages, made on first use
  // (text/statistics_fonts.h); shared by the threads of the profile.
  std::shared_ptr<StatisticsFontTable> statisticsFonts;

  // Copies read by the number and item formatting of the runtime (option
  // defaults until the copy into process state fills them):
  // skip_log_entries, entry_name, internal_scratch_option.
  long skipLogEntries = 0;
  sstring entryName = "default";
  sstring internalScratchOption;

  // Options read by the file utilities, directory creation and error reports,
  // named after the options and holding their defaults. Modes are applied
  // with their low nine bits.
  mode_t default_permissions = 0644;
  mode_t temporary_config_file_permissions = 0700;
  mode_t configuration_directory_permissions = 01755;
  mode_t image_directory_permissions = 0755;
  bool share_bar_box_images = true;
  bool show_full_operating_system_details_in_errors = true;
  sstring actions_email_address;
  // The statistics server directory and URL as set up from the options
  // statistics_server_directory and statistics_server_url (each ending in "/").
  sstring statisticsServerDirectory;
  sstring statisticsServerURL;

  // Options read by the statistics database, with their defaults.
  mode_t database_file_permissions = 0644;
  long hash_table_surplus_factor = 1;    // tenths of a table kept free
  long hash_table_expansion_factor = 2;  // at least 2 where used
  bool omit_ip_numbers_from_host_hierarchy = false;
  bool count_visitors = false;
  bool multithread_log_reading = false;
};

#endif  // VENDRIX_CONFIG_CONFIG_STRUCT_H_
