// The options that describe the installation rather than one profile: the
// data and image directories, how the program serves, resource limits, the
// language module, DNS permission, file modes and the administrative colour.
// Registered first, so they win every name or shortcut lookup.
#include "config/option_tables.h"

namespace {

constexpr ArgSpec kArgPercent[] = {{ArgKind::kLong, 0, 1, 100}};
// A thread count of 0 would leave queued work with nobody to take it.
constexpr ArgSpec kArgThreadCount[] = {{ArgKind::kLong, 0, 1, kLongMax}};

constexpr uint8_t kCgi = kOptionCgi;

constexpr OptionSpec kGlobal[] = {
    {"log_analysis_info_directory", "laid", kArgPath, kCategoryCommandLine, 3, kCgi, ""},
    {"statistics_server_directory", "ssd", kArgPath, kCategoryCommandLine, 3, kCgi, ""},
    {"statistics_server_url", "ssu", kArgString, kCategoryCommandLine, 3, 0, ""},
    {"security_mode", "sm", kArgString, kCategoryCommandLine, 3, kCgi, "browse_and_modify"},
    {"web_server", "ws", kArgBool, kCategoryCommandLine, 0, 0, "false"},
    {"web_server_port", "wsp", kArgLongFrom0, kCategoryGlobalServer, 17, kCgi, "8987"},
    {"max_resident_configurations", "mrc", kArgLongFrom0, kCategoryGlobalMisc, 17, kCgi, "0"},
    {"maximum_number_of_threads", "mnot", kArgThreadCount, kCategoryGlobalMisc, 17, kCgi, "4"},
    {"temporary_files_lifespan", "tfl", kArgLongFrom0, kCategoryGlobalMisc, 5, kCgi, "3600"},
    {"trusted_hosts", "th", kArgString, kCategoryGlobalSecurity, 17, kCgi, ""},
    {"authentication_command_line", "acl", kArgString, kCategoryGlobalSecurity, 17, kCgi, ""},
    {"show_full_operating_system_details_in_errors", "sfosdie", kArgBool, kCategoryGlobalSecurity,
     17, kCgi, "true"},
    {"cgi_directory", "cd", kArgString, kCategoryGlobalServer, 17, kCgi, "/cgi-bin/"},
    {"max_cpu_usage_percent", "mcup", kArgPercent, kCategoryGlobalMisc, 5, kCgi, "100"},
    {"language_module_pathname", "lmp", kArgString, kCategoryGlobalMisc, 17, kCgi, "English"},
    {"use_multithreading", "um", kArgBool, kCategoryGlobalMisc, 5, kCgi, "true"},
    {"never_look_up_ip_numbers", "nluin", kArgBoolTrue, kCategoryGlobalMisc, 17, kCgi, "false"},
    {"only_look_up_log_ip_numbers", "olulin", kArgBoolTrue, kCategoryGlobalMisc, 17, kCgi, "true"},
    {"show_only_remote_user_configurations", "soruc", kArgBool, kCategoryGlobalSecurity, 17, kCgi,
     "false"},
    {"administrative_remote_user", "aru", kArgString, kCategoryGlobalSecurity, 17, kCgi,
     "administrator"},
    {"default_permissions", "dp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi, "644"},
    {"database_file_permissions", "dfp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi, "644"},
    {"database_directory_permissions", "ddp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi, "1755"},
    {"configuration_file_permissions", "cfp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi, "644"},
    {"configuration_directory_permissions", "cdp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi,
     "1755"},
    {"temporary_config_file_permissions", "tcfp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi,
     "700"},
    {"default_configuration_file_permissions", "dcfp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi,
     "644"},
    {"password_file_permissions", "pfp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi, "600"},
    // Images are served to everyone but written only by the program.
    {"image_file_permissions", "ifp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi, "644"},
    {"image_directory_permissions", "idp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi, "755"},
    {"server_directory_permissions", "sdp", kArgPerm, kCategoryGlobalSecurity, 17, kCgi, "755"},
    {"log_analysis_info_directory_permissions", "laidp", kArgPerm, kCategoryGlobalSecurity, 17,
     kCgi, "1755"},
    {"server_hostname", "sh", kArgString, kCategoryGlobalServer, 0, kCgi, ""},
    {"show_logo_in_administrative_header", "sliah", kArgBool, kCategoryGlobalMisc, 17, kCgi,
     "true"},
    {"administrative_bar_color", "abc", kArgRgb, kCategoryGlobalMisc, 5, kCgi, "247 201 131"},
};

// Registered after every other group, so that the positions of the others
// stay as they are.
constexpr OptionSpec kLogSourceGlobal[] = {
    // The password sent for anonymous FTP log sources.
    {"ftp_anonymous_password", "fap", kArgString, kCategoryGlobalSecurity, 17, kCgi, "zuvaziz@"},
};

}  // namespace

const std::span<const OptionSpec> kGlobalOptions = kGlobal;
const std::span<const OptionSpec> kLogSourceGlobalOptions = kLogSourceGlobal;
