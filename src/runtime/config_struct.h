// ConfigStruct: everything one loaded profile knows: the option registry with
// the current value of every option, typed copies of the option values that
// the rest of the program reads directly, the profile's log field list and a
// few values derived from options.
//
// The record is declared here, with the thread context and the process state,
// so that every layer can read option values; the configuration subsystem
// (config/) fills it. Members whose types belong to a higher layer (log
// fields, log filters, log sources, seen data, the option registry, the page
// descriptors of the filters) are released by that layer: the shared pointers
// carry their own deleter, and the lists of plain pointers are emptied by the
// releases the owning layers register (AddConfigStructRelease) at start-up.
//
// Option values live in two places. The registry (optionRegistry) is
// authoritative and is read by exact long name through the getters of
// config/option_registry.h. The typed members below are copies that
// CopyConfigToGlobals_E (config/post_config_copy.h) refreshes;
// copiedToGlobals tells whether they are current, and every change of an
// option value clears it. Per-line code reads the typed members, never the
// registry.
//
// A copied option is held in a member that bears the option's long name,
// except these, whose names other code already uses:
//   configuration_mode -> configurationMode    config_name -> configName
//   show_configuration_status -> showConfigurationStatus
//   all_output_to_master_config -> allOutputToMasterConfig
//   log_analysis_info_directory_permissions -> logAnalysisInfoDirectoryPermissions
//   verbose (as a mask of OutputType bits) -> verboseMask
//
// Threads: no lock. A configuration is built and changed by the thread of its
// request; the request's other threads only read it afterwards.
#ifndef VENDRIX_RUNTIME_CONFIG_STRUCT_H_
#define VENDRIX_RUNTIME_CONFIG_STRUCT_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/output.h"
#include "runtime/sstring.h"

class ConfigCommand;
class LogFieldInfo;
class LogFilter;
class LogSourceInfo;
class PageDescriptor;
struct SeenDataRecord;
class View;
struct StatisticsFontTable;

// A colour option: red, green and blue, each 0 to 255.
struct OptionColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const OptionColor&) const = default;
};

// light_direction_vector: the three integer values as doubles.
struct OptionVector {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool operator==(const OptionVector&) const = default;
};

// In-class initial values are the options' built-in defaults, so that a
// ConfigStruct not yet filled by the copy from the registry behaves as the
// default profile does.
class ConfigStruct {
 public:
  ConfigStruct() = default;
  ~ConfigStruct();
  ConfigStruct(const ConfigStruct&) = delete;
  ConfigStruct& operator=(const ConfigStruct&) = delete;

  // True after a complete CopyConfigToGlobals_E; cleared by every change of an
  // option value.
  bool copiedToGlobals = false;
  // Set by the readers of structured blocks when they meet an older layout;
  // cleared at the start of every configuration text and tested at its end.
  bool oldProfile = false;

  // --- Copies of option values (CopyConfigToGlobals_E) ---
  long max_resident_configurations = 0;
  long maximum_number_of_threads = 0;
  long automatically_update_when_older_than = 0;
  sstring ip_numbers_cache_file;
  sstring smtp_server_hostname;
  sstring return_address;
  sstring actions_email_address;
  sstring view_email_address;
  sstring view_to_send_by_email;
  sstring view_email_subject;
  sstring running_statistics_url;
  sstring logout_url;
  bool server_side_include_mode = false;
  sstring log_to_write_pathname;
  sstring write_log_entry_for_page;
  bool generate_image = false;
  sstring configName = "cmdlineconfig";  // config_name
  bool look_up_ip_numbers = false;
  sstring dns_server;
  sstring secondary_dns_server;
  bool use_tcp_for_dns = false;
  long maximum_simultaneous_dns_lookups = 0;
  bool look_up_ip_numbers_before_filtering = false;
  long dns_timeout = 0;
  long log_entry_pool_size = 0;
  bool never_look_up_ip_numbers = false;
  bool only_look_up_log_ip_numbers = false;
  bool use_3d_graphs = false;
  // Made a unit vector by the graph set-up after the copy.
  OptionVector light_direction_vector;
  long temporary_files_lifespan = 0;

  // The report views in view-menu order, each owned by the list: made by the
  // report layer (report/view.h), whose deleter releases the views with the
  // list. Null until the first view_info block or view is made.
  std::shared_ptr<std::vector<View*>> views;
  // The statistics fonts: made and filled by their reader.
  // One font per text type of the statistics pages, made on first use
  // (text/statistics_fonts.h); shared by the threads of the profile.
  std::shared_ptr<StatisticsFontTable> statisticsFonts;

  bool web_server = false;
  long web_server_port = 0;
  sstring trusted_hosts;
  sstring authentication_command_line;
  sstring cgi_directory;
  bool show_full_operating_system_details_in_errors = true;
  bool show_logo_in_administrative_header = false;
  OptionColor administrative_bar_color;
  sstring log_field_separator;
  bool european_dates = false;
  bool parse_only_with_filters = false;
  bool share_bar_box_images = true;
  sstring entry_name = "default";
  sstring language_module_pathname = "English";
  sstring expire_database_data;
  sstring internal_scratch_option;
  sstring expanded_edit_limits_items;
  sstring expanded_session_paths;
  sstring master_process_id;
  sstring generate_html_to_directory;
  long generate_html_click_depth = 0;
  long page_hits_link_cutoff = 0;
  bool require_password = false;
  sstring config_view_statistics_password;
  sstring command_line_password;
  sstring database_directory;
  double maximum_visitor_memory_usage = 0;
  // The password used for anonymous FTP log sources.
  sstring ftp_anonymous_password = "zuvaziz@";

  // Permission modes; the starting values hold until the first copy.
  mode_t default_permissions = 0644;
  mode_t database_file_permissions = 0666;
  mode_t database_directory_permissions = 01777;
  mode_t configuration_file_permissions = 0666;
  mode_t configuration_directory_permissions = 01755;
  mode_t temporary_config_file_permissions = 0700;
  mode_t default_configuration_file_permissions = 0666;
  mode_t password_file_permissions = 0666;
  mode_t image_file_permissions = 0644;
  mode_t image_directory_permissions = 0755;
  mode_t server_directory_permissions = 0777;
  mode_t logAnalysisInfoDirectoryPermissions = 01755;  // log_analysis_info_directory_permissions

  // print_subitems: whether to print, and the database field whose item
  // hierarchy is printed.
  bool print_subitems = false;
  sstring print_subitems_field;
  sstring help_on;
  sstring showConfigurationStatus;  // show_configuration_status
  sstring filters;
  sstring session_information_filters;
  bool get_hits = false;
  // A value of get_hits read from text that is not a truth word.
  sstring getHitsText;
  sstring interview_page;
  sstring interview;
  bool count_hits = false;
  bool count_page_views = false;
  bool count_bandwidth = false;
  bool count_visitors = false;
  bool track_session_information = false;
  bool tally_hits_on_directories_only = false;
  bool omit_ip_numbers_from_host_hierarchy = false;
  long session_timeout = 0;
  long max_session_duration = 0;
  long database_freshness = 0;
  bool prompt_before_erasing_database = false;
  bool force_database_reload = false;
  bool allow_empty_log_source = false;
  sstring apparent_statistics_root;
  long hash_table_starting_size = 0;
  long hash_table_surplus_factor = 0;
  long hash_table_expansion_factor = 0;
  long log_block_size = 0;  // at least 65536 after the copy
  bool hide_in_user_menu = false;
  bool show_docs_links_in_stats = true;
  bool generate_bookmark = false;
  sstring reject_entries_before;
  int64_t rejectEntriesBeforeTime = 0;  // set by the post-configuration set-up
  sstring reject_entries_after;
  int64_t rejectEntriesAfterTime = 0;
  sstring read_from_config_file;
  sstring write_to_config_file;
  long skip_log_entries = 0;
  long skip_first_log_entries = 0;
  bool filter_before_skipping = false;
  bool skip_processed_filenames_on_update = false;

  // The OutputType bits of the verbose letters ("egb" until the first copy).
  uint32_t verboseMask = kOutputErrors | kOutputBanner | kOutputServerStatus;
  bool allOutputToMasterConfig = false;  // all_output_to_master_config
  bool compact_tables = false;
  long progress_page_interval = 0;
  bool use_progress_bar = false;
  bool show_advanced_progress_info = false;
  bool use_multithreading = false;
  long max_cpu_usage_percent = 100;
  bool multithread_log_reading = false;
  long log_parsing_threads = 0;
  long log_filtering_threads = 0;
  long database_feeding_threads = 0;
  long database_consolidating_threads = 0;
  bool generate_path_reference_icons = false;
  bool show_full_instructions = false;
  bool show_hide_menus_affect_all_views = false;
  sstring page_header;
  sstring page_footer;
  sstring page_header_file;
  sstring page_footer_file;
  sstring page_frame_command;
  bool preprocess_headers_and_footers = false;
  bool optimize = false;
  bool optimize_items = false;
  long calendar_month_columns = 0;
  long first_day_of_week = 0;
  long max_table_item_length = 0;
  long max_table_item_rows = 0;
  long sample_time_units = 0;
  long max_table_bar_length = 0;
  long table_bar_height = 0;
  sstring bar_unit_image;
  sstring left_bar_cap_image;
  sstring right_bar_cap_image;
  sstring hidden_views_url;
  OptionColor statistics_page_background_color;
  OptionColor view_sidebar_background_color;
  OptionColor bar_top_color;
  OptionColor bar_middle_color;
  OptionColor bar_bottom_color;
  OptionColor html_table_bar_color;
  OptionColor page_views_table_bar_color;
  OptionColor bandwidth_table_bar_color;
  OptionColor visitors_table_bar_color;
  OptionColor sessions_information_color;
  bool place_view_menu_at_top = false;
  sstring active_category;
  sstring active_statistics_view;
  bool show_statistics_credit_in_information_banner = false;
  bool show_only_remote_user_configurations = false;
  sstring administrative_remote_user;
  long pie_chart_width = 0;
  long pie_chart_height = 0;
  long pie_chart_depth = 0;
  long pie_chart_slice_minimum_degrees = 0;
  bool use_tables_for_legend_squares = false;
  bool use_tables_for_table_bars = false;
  bool stretch_bar_unit = false;
  long ignore_last_points_for_equation = 0;
  long date_line_graph_width = 0;
  long date_line_graph_height = 0;
  long date_bar_graph_height = 0;
  OptionColor date_line_graph_outline_color;
  OptionColor date_line_graph_equation_line_color;
  OptionColor date_line_graph_background_color;
  OptionColor date_line_graph_text_color;
  sstring date_offset;
  // date_offset in seconds, computed before a read starts its threads
  // (PrepareProfileDateOffset); -1 until then, 0 for no offset.
  long dateOffsetSeconds = -1;
  bool use_regular_expressions_for_log_source = false;
  bool process_log_source_subdirectories = false;
  sstring write_accepted_entries_to_log;
  sstring server_root;
  sstring server_hostname;
  sstring log_analysis_info_directory;
  sstring infoDirectory;  // log_analysis_info_directory made standard
  sstring statistics_server_directory;
  sstring serverDirectory;  // the statistics server directory in use
  sstring statistics_server_url;
  sstring serverURL;  // the statistics server URL in use
  // The same pair as set when the global default configuration file is read
  // and by the wizard's server-directory check.
  sstring defaultStatisticsServerDirectory;
  sstring defaultStatisticsServerURL;
  sstring security_mode;
  int modificationAllowed = 0;  // 1 for "browse_and_modify"
  sstring configurationMode;    // configuration_mode

  // The pages of the options filters and apparent_statistics_root, made by
  // PostConfigSetupPages_E (null before).
  std::shared_ptr<PageDescriptor> filtersPage;
  std::shared_ptr<PageDescriptor> apparentRootPage;

  // The profile's log fields in definition order; owned. A log field's number
  // is its position here. Fields are appended only while the profile is set
  // up and its filters are compiled, before other threads read the list.
  std::vector<LogFieldInfo*> logFields;
  // The log filters and the log parsing filters in list order; owned
  // (filter/log_filter_list.h). Changed only while the profile is read or
  // edited; compiled before log-processing threads start.
  std::vector<LogFilter*> logFilters;
  std::vector<LogFilter*> logParsingFilters;
  // The configured log sources in option order; owned.
  std::vector<LogSourceInfo*> logSources;
  // What earlier runs read of each log file; null until the first read
  // loads it; owned.
  std::vector<SeenDataRecord>* seenData = nullptr;

  sstring log_file_format;
  sstring log_data_type;
  sstring log_file_format_regular_expression;
  sstring log_format_autodetect_regular_expression;
  sstring log_format_description_string;
  sstring apache_log_format_description_string;
  sstring detail_level;
  int logDateFormatCode = 0;  // set by the post-configuration set-up
  int logTimeFormatCode = 0;
  sstring global_date_regular_expression;
  sstring global_date_filename_regular_expression;
  sstring default_log_date_year;
  bool treat_brackets_as_quotes = false;
  bool common_log_format = false;
  bool ignore_format_lines = false;
  long max_pie_chart_slices = 0;
  // Red, green and blue of each pie chart slice from 1 to
  // max_pie_chart_slices (slice n at 3 * (n - 1)); built by the graph set-up.
  std::vector<uint8_t> pieChartSliceColors;

  // The option registry in registration order; owns its options. Empty until
  // ConfigInit.
  std::vector<std::shared_ptr<ConfigCommand>> optionRegistry;

  // Where in optionRegistry the first option answering a word stands, for the
  // lookups of config/option_registry.h. It covers the first `indexed`
  // options, the last of them `last`: a lookup extends it when the registry
  // has grown, and rebuilds it when the registry is shorter or holds another
  // option at that place (options were taken out or put in before it).
  // Replacing an option in its place by one of the same names keeps it
  // valid. Keys view the options' names, which are static text.
  struct OptionIndex {
    // Long name, shortcut, and "log_filter" for the shortcut "lf": the words
    // a profile may use for an option (lower case, without the leading '-').
    std::unordered_map<std::string_view, unsigned long> byWord;
    std::unordered_map<std::string_view, unsigned long> byName;
    std::unordered_map<std::string_view, unsigned long> byShortcut;
    unsigned long indexed = 0;
    const ConfigCommand* last = nullptr;
  };
  OptionIndex optionIndex;

  // The words of structured blocks whose owning subsystem has registered no
  // reader yet, by shortcut; written back unchanged (config/config_hooks.h).
  std::map<sstring, std::vector<sstring>> keptConfigBlocks;
};

// Registers how a layer empties the members of a ConfigStruct that hold its
// objects. Called at start-up, by the layer's own hook installer, before a
// second thread exists; the destructor runs the releases in the opposite
// order of registration (the highest layer first). Registering one twice
// changes nothing.
void AddConfigStructRelease(void (*release)(ConfigStruct& config));

// Whether output of type may be wanted on behalf of config: its own verbose
// setting has the type, or it sends all output to the master profile, whose
// setting OutputStreamWithVerbose reads. A test of two members, for the
// per-line callers to make before asking for the stream.
inline bool MayWantOutput(const ConfigStruct* config, uint32_t type) {
  return config && ((config->verboseMask & type) || config->allOutputToMasterConfig);
}

#endif  // VENDRIX_RUNTIME_CONFIG_STRUCT_H_
