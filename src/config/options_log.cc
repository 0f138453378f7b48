// The log options: where log data comes from (the log source, and obsolete
// options naming a single file, directory, FTP location or command), how it is
// recognised and split (format, date and time formats, separator, log fields)
// and what is done with accepted entries.
#include "config/option_tables.h"

namespace {

constexpr uint8_t kCgi = kOptionCgi;

// Nothing reads these thirteen values; text read under this option's long
// name goes to the log field reader.
constexpr ArgSpec kArgLogFieldIndex[] = {
    {ArgKind::kLong, 0, 0, kLongMax}, {ArgKind::kString, 0, 0, 0},
    {ArgKind::kString, 0, 0, 0},      {ArgKind::kString, 0, 0, 0},
    {ArgKind::kLong, 0, 0, kLongMax}, {ArgKind::kLong, 0, 0, kLongMax},
    {ArgKind::kString, 0, 0, 0},      {ArgKind::kBool, 0, 0, 0},
    {ArgKind::kBool, 0, 0, 0},        {ArgKind::kString, 0, 0, 0},
    {ArgKind::kString, 0, 0, 0},      {ArgKind::kString, 0, 0, 0},
    {ArgKind::kString, 0, 0, 0},
};

constexpr OptionSpec kLog[] = {
    {"log_field_info", "lfi", kArgBlock, kCategoryLogField, 9, kCgi, nullptr},
    {"log_source_type", "lst", kArgString, kCategoryObsolete, 9, 0, nullptr},
    {"log_source_url", "lsu", kArgString, kCategoryLogSource, 0, kCgi, ""},
    {"log_pathname", "lp", kArgPath, kCategoryObsolete, 0, kCgi, nullptr},
    {"log_regular_expression_directory", "lred", kArgPath, kCategoryObsolete, 0, kCgi, nullptr},
    {"log_filename_regular_expression", "lfre", kArgString, kCategoryObsolete, 0, kCgi, nullptr},
    {"use_regular_expressions_for_log_source", "urefls", kArgBool, kCategoryObsolete, 0, 0,
     "false"},
    {"log_source_ftp_server", "lsfs", kArgString, kCategoryObsolete, 0, kCgi, nullptr},
    {"log_source_ftp_username", "lsfu", kArgString, kCategoryObsolete, 0, kCgi, nullptr},
    {"log_source_ftp_password", "lsfp", kArgString, kCategoryObsolete, 0, kCgi, nullptr},
    {"log_source_ftp_directory", "lsfd", kArgString, kCategoryObsolete, 0, kCgi, nullptr},
    {"log_source_ftp_filename", "lsff", kArgString, kCategoryObsolete, 0, kCgi, nullptr},
    {"log_command", "lc", kArgString, kCategoryObsolete, 0, kCgi, nullptr},
    {"process_log_source_subdirectories", "plss", kArgBool, kCategoryObsolete, 9, 0, "false"},
    {"log_file_format", "lff", kArgString, kCategoryLogFormat, 9, 0, ""},
    {"log_data_type", "ldt", kArgString, kCategoryLogFormat, 9, 0, "http_access"},
    {"log_file_format_regular_expression", "lffre", kArgString, kCategoryLogFormat, 9, 0, ""},
    {"log_format_autodetect_regular_expression", "lfare", kArgString, kCategoryLogFormat, 9, 0,
     ""},
    {"log_format_description_string", "lfds", kArgString, kCategoryLogFormat, 9, 0, ""},
    {"apache_log_format_description_string", "alfds", kArgString, kCategoryLogFormat, 9, 0, ""},
    {"global_date_regular_expression", "gdre", kArgString, kCategoryLogFormat, 9, 0, ""},
    {"global_date_filename_regular_expression", "gdfre", kArgString, kCategoryLogFormat, 9, 0, ""},
    // Empty: the year of the start of the run.
    {"default_log_date_year", "dldy", kArgString, kCategoryLogFormat, 9, 0, ""},
    {"detail_level", "dl", kArgString, kCategoryInternal, 9, 0, ""},
    {"log_field_index", "lfi", kArgLogFieldIndex, kCategoryLogField, 14, kOptionOut | kCgi,
     nullptr},
    {"log_date_format", "ldf", kArgString, kCategoryLogFormat, 9, 0, "mm/dd/yy"},
    {"log_time_format", "ltf", kArgString, kCategoryLogFormat, 9, 0, "hh:mm:ss"},
    {"treat_brackets_as_quotes", "tbaq", kArgBool, kCategoryLogFormat, 9, 0, "false"},
    {"common_log_format", "clf", kArgBool, kCategoryLogFormat, 9, 0, "false"},
    {"parse_only_with_filters", "powf", kArgBool, kCategoryLogFormat, 9, 0, "false"},
    {"ignore_format_lines", "ifl", kArgBool, kCategoryFilter, 9, 0, "false"},
    {"log_field_separator", "lfs", kArgString, kCategoryLogFormat, 9, 0, ""},
    {"european_dates", "ed", kArgBoolTrue, kCategoryObsolete, 9, 0, "false"},
    {"write_accepted_entries_to_log", "waetl", kArgPath, kCategoryLogInfo, 0, kCgi, ""},
    {"log_entry_pool_size", "leps", kArgLongFrom1, kCategoryLogInfo, 0, kCgi, "1000"},
};

}  // namespace

const std::span<const OptionSpec> kLogOptions = kLog;
