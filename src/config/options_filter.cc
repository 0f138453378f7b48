// The filter, location, miscellaneous and annotation options: log filter
// blocks, skipping and the accepted date range; the root URL of the analysed
// server; the action to run, statistics filters, queries, the log reading
// block size and values the web interface keeps between requests; what
// statistics pages show and the state of the option editor and interviews.
#include "config/option_tables.h"

namespace {

constexpr uint8_t kCgi = kOptionCgi;
constexpr uint8_t kOut = kOptionOut;

// Whether to print, and the database field whose hierarchy is printed.
constexpr ArgSpec kArgPrintSubitems[] = {{ArgKind::kBool, 0, 0, 0}, {ArgKind::kString, 0, 0, 0}};

constexpr OptionSpec kFilter[] = {
    {"date_offset", "do", kArgString, kCategoryFilter, 4, 0, "0"},
    {"log_parsing_filters", "lpf", kArgBlock, kCategoryLogFormat, 8, kCgi, nullptr},
    {"log_filters", "lf", kArgBlock, kCategoryFilter, 7, kCgi, nullptr},
    {"skip_log_entries", "sle", kArgLongFrom0, kCategoryFilter, 17, 0, "0"},
    {"skip_first_log_entries", "sfle", kArgLongFrom0, kCategoryFilter, 17, 0, "0"},
    {"skip_processed_filenames_on_update", "spfou", kArgBool, kCategoryFilter, 17, 0, "false"},
    {"filter_before_skipping", "fbs", kArgBool, kCategoryFilter, 17, 0, "false"},
    {"reject_entries_before", "reb", kArgString, kCategoryFilter, 17, 0, "01/Jan/1970 00:00:00"},
    // The last moment the date text can name, so that no current log is cut
    // off.
    {"reject_entries_after", "rea", kArgString, kCategoryFilter, 17, 0, "31/Dec/9999 23:59:59"},
};

constexpr OptionSpec kLocation[] = {
    {"server_root", "sr", kArgString, kCategoryLogInfo, 0, 0, ""},
};

constexpr OptionSpec kMisc[] = {
    {"configuration_mode", "cm", kArgString, kCategoryCommandLine, 17, 0, ""},
    {"entry_name", "en", kArgString, kCategoryLogInfo, 17, 0, "default"},
    {"filters", "f", kArgString, kCategoryCommandLine, 17, 0, "nofilters"},
    {"session_information_filters", "sif", kArgString, kCategoryCommandLine, 17, 0, "nofilters"},
    {"get_hits", "gh", kArgBool, kCategoryCommandLine, 17, kOut, "false"},
    {"print_subitems", "ps", kArgPrintSubitems, kCategoryCommandLine, 17, 0, "false path"},
    {"log_block_size", "lbs", kArgLongFrom1, kCategoryDatabase, 17, 0, "65536"},
    {"generate_bookmark", "gb", kArgBool, kCategoryInternal, 17, 0, "false"},
    {"internal_scratch_option", "iso", kArgString, kCategoryInternal, 17, 0, ""},
    {"expanded_edit_limits_items", "eeli", kArgString, kCategoryInternal, 17, 0, ""},
    {"expanded_session_paths", "esp", kArgString, kCategoryInternal, 17, 0, ""},
    {"master_process_id", "mpi", kArgString, kCategoryInternal, 17, kCgi, ""},
    {"place_view_menu_at_top", "pvmat", kArgBool, kCategoryStatsShow, 2, 0, "true"},
};

constexpr OptionSpec kAnnotations[] = {
    {"show_full_instructions", "sfi", kArgBoolTrue, kCategoryStatsShow, 2, 0, "false"},
    {"show_hide_menus_affect_all_views", "shmaav", kArgBoolTrue, kCategoryStatsShow, 2, 0, "true"},
    {"show_statistics_credit_in_information_banner", "ssciib", kArgBoolTrue, kCategoryStatsShow, 2,
     0, "true"},
    {"active_category", "ac", kArgString, kCategoryInternal, 2, 0, "logsource"},
    {"active_statistics_view", "asv", kArgString, kCategoryStatsMisc, 2, 0, "calendar"},
    {"interview_page", "ip", kArgString, kCategoryInternal, 3, 0, ""},
    {"interview", "i", kArgString, kCategoryInternal, 3, 0, ""},
};

}  // namespace

const std::span<const OptionSpec> kFilterOptions = kFilter;
const std::span<const OptionSpec> kLocationOptions = kLocation;
const std::span<const OptionSpec> kMiscOptions = kMisc;
const std::span<const OptionSpec> kAnnotationsOptions = kAnnotations;
