// The pie chart and equation options, the network options (DNS look-ups, the
// IP-number cache, e-mail), the security options of a profile, the
// server-side-include options and the optimisation options.
#include "config/option_tables.h"

namespace {

constexpr uint8_t kCgi = kOptionCgi;

constexpr ArgSpec kArgDegrees[] = {{ArgKind::kLong, 0, 0, 360}};
constexpr ArgSpec kArgVector[] = {{ArgKind::kLong, 0, kLongMin, kLongMax},
                                  {ArgKind::kLong, 0, kLongMin, kLongMax},
                                  {ArgKind::kLong, 0, kLongMin, kLongMax}};

constexpr OptionSpec kGraph2[] = {
    {"ignore_last_points_for_equation", "ilpfe", kArgLongFrom0, kCategoryStatsMisc, 4, 0, "1"},
    {"pie_chart_slice_minimum_degrees", "pcsmd", kArgDegrees, kCategoryStatsSizes, 4, 0, "1"},
    {"max_pie_chart_slices", "mpcs", kArgLongFrom1, kCategoryStatsSizes, 4, 0, "20"},
    {"pie_chart_height", "pch", kArgLongFrom1, kCategoryStatsSizes, 4, 0, "75"},
    {"pie_chart_width", "pcw", kArgLongFrom1, kCategoryStatsSizes, 4, 0, "150"},
    {"pie_chart_depth", "pcd", kArgLongFrom1, kCategoryStatsSizes, 4, 0, "15"},
    {"light_direction_vector", "ldv", kArgVector, kCategoryStatsMisc, 3, 0, "-2 -3 4"},
    {"use_3d_graphs", "u3g", kArgBool, kCategoryObsolete, 3, 0, "true"},
};

constexpr OptionSpec kNetwork[] = {
    {"look_up_ip_numbers", "luin", kArgBoolTrue, kCategoryNetwork, 17, 0, "false"},
    {"dns_server", "ds", kArgString, kCategoryNetwork, 17, kCgi, ""},
    {"secondary_dns_server", "sds", kArgString, kCategoryNetwork, 17, kCgi, ""},
    {"use_tcp_for_dns", "utfd", kArgBoolTrue, kCategoryNetwork, 17, kCgi, "false"},
    {"maximum_simultaneous_dns_lookups", "msdl", kArgLongFrom1, kCategoryNetwork, 17, kCgi,
     "1000"},
    {"look_up_ip_numbers_before_filtering", "luinbf", kArgBoolTrue, kCategoryNetwork, 17, 0,
     "false"},
    {"dns_timeout", "dt", kArgLongFrom0, kCategoryNetwork, 17, 0, "10"},
    {"ip_numbers_cache_file", "incf", kArgPath, kCategoryNetwork, 17, kCgi, "IPNumberCache"},
    {"smtp_server_hostname", "ssh", kArgString, kCategoryNetwork, 17, kCgi, ""},
    {"return_address", "ra", kArgString, kCategoryNetwork, 17, kCgi, kPlaceholderEmailAddress},
    {"actions_email_address", "aea", kArgString, kCategoryNetwork, 17, kCgi, ""},
    {"view_email_address", "vea", kArgString, kCategoryNetwork, 17, kCgi,
     kPlaceholderEmailAddress},
    {"view_to_send_by_email", "vtsbe", kArgString, kCategoryNetwork, 17, 0, "Overview"},
    {"view_email_subject", "ves", kArgString, kCategoryNetwork, 17, 0,
     "{CONFIG_NAME}: {VIEW_TO_SEND_BY_EMAIL}"},
    {"running_statistics_url", "rsu", kArgString, kCategoryNetwork, 17, 0, ""},
};

constexpr OptionSpec kSecurity[] = {
    {"config_view_statistics_password", "cvsp", kArgString, kCategorySecurity, 17, kCgi, ""},
    {"require_password", "rp", kArgBool, kCategorySecurity, 17, 0, "false"},
    {"command_line_password", "clp", kArgString, kCategoryCommandLine, 17, 0, ""},
    {"hide_in_user_menu", "hium", kArgBool, kCategorySecurity, 17, 0, "false"},
    {"show_docs_links_in_stats", "sdlis", kArgBool, kCategorySecurity, 17, 0, "true"},
    {"logout_url", "lu", kArgString, kCategoryGlobalSecurity, 17, kCgi, ""},
};

constexpr OptionSpec kServerSideInclude[] = {
    {"server_side_include_mode", "ssim", kArgBool, kCategoryCommandLine, 0, kCgi, "false"},
    {"generate_image", "gi", kArgBool, kCategoryCommandLine, 0, 0, "false"},
    {"log_to_write_pathname", "ltwp", kArgPath, kCategoryCommandLine, 0, kCgi, ""},
    {"write_log_entry_for_page", "wlefp", kArgString, kCategoryCommandLine, 0, kCgi, ""},
};

constexpr OptionSpec kOptimization[] = {
    {"optimize", "o", kArgBool, kCategoryStatsMisc, 1, 0, "false"},
    {"optimize_items", "oi", kArgBool, kCategoryStatsMisc, 1, 0, "false"},
    {"share_bar_box_images", "sbbi", kArgBool, kCategoryObsolete, 1, 0, "true"},
};

}  // namespace

const std::span<const OptionSpec> kGraph2Options = kGraph2;
const std::span<const OptionSpec> kNetworkOptions = kNetwork;
const std::span<const OptionSpec> kSecurityOptions = kSecurity;
const std::span<const OptionSpec> kServerSideIncludeOptions = kServerSideInclude;
const std::span<const OptionSpec> kOptimizationOptions = kOptimization;
