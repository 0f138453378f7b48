// The output, graph and header options: the profile to read or write, help,
// progress display, console output classes and static HTML output; sizes and
// colours of date graphs and the pie chart slice colours; header, footer and
// frame of statistics pages.
#include "config/option_tables.h"

namespace {

constexpr uint8_t kCgi = kOptionCgi;
constexpr uint8_t kOut = kOptionOut;

// Slice number, then red, green and blue.
constexpr ArgSpec kArgSliceColor[] = {
    {ArgKind::kLong, 0, 0, kLongMax},
    {ArgKind::kLong, 0, 0, 255},
    {ArgKind::kLong, 0, 0, 255},
    {ArgKind::kLong, 0, 0, 255},
};

constexpr OptionSpec kOutput[] = {
    {"read_from_config_file", "rfcf", kArgString, kCategoryCommandLine, 5, 0, ""},
    {"write_to_config_file", "wtcf", kArgString, kCategoryCommandLine, 5, kCgi, ""},
    {"config_name", "cn", kArgString, kCategoryInternal, 5, kCgi, ""},
    {"help_on", "ho", kArgString, kCategoryCommandLine, 5, 0, ""},
    {"use_progress_bar", "upb", kArgBool, kCategoryOutput, 5, 0, "true"},
    {"show_advanced_progress_info", "sapi", kArgBool, kCategoryOutput, 5, 0, "false"},
    {"progress_page_interval", "ppi", kArgLongFrom1, kCategoryOutput, 5, 0, "5"},
    {"verbose", "v", kArgString, kCategoryCommandLine, 5, 0, "egb"},
    {"all_output_to_master_config", "aotmc", kArgBool, kCategoryCommandLine, 5, 0, "false"},
    {"generate_html_to_directory", "ghtd", kArgPath, kCategoryOutput, 5, kCgi, ""},
    {"generate_html_click_depth", "ghcd", kArgLongFrom0, kCategoryObsolete, 5, 0, "0"},
    {"page_hits_link_cutoff", "phlc", kArgLongFrom0, kCategoryOutput, 5, 0, "1"},
    {"show_configuration_status", "scs", kArgString, kCategoryInternal, 5, 0, ""},
};

constexpr OptionSpec kGraph[] = {
    {"date_line_graph_height", "dlgh", kArgLongFrom1, kCategoryStatsSizes, 4, 0, "130"},
    {"date_bar_graph_height", "dbgh", kArgLongFrom1, kCategoryStatsSizes, 4, 0, "50"},
    {"date_line_graph_width", "dlgw", kArgLongFrom1, kCategoryStatsSizes, 4, 0, "400"},
    {"date_line_graph_background_color", "dlgbc", kArgRgb, kCategoryStatsColors, 4, 0,
     "255 255 255"},
    {"date_line_graph_equation_line_color", "dlgelc", kArgRgb, kCategoryStatsColors, 4, 0,
     "204 0 0"},
    {"date_line_graph_outline_color", "dlgoc", kArgRgb, kCategoryStatsColors, 4, 0, "204 204 204"},
    {"date_line_graph_text_color", "dlgtc", kArgRgb, kCategoryStatsColors, 4, 0, "0 0 0"},
    {"use_tables_for_legend_squares", "utfls", kArgBool, kCategoryObsolete, 5, 0, "true"},
    // The template that lookups find; each slice read from text becomes an
    // option of its own (kDefaultPieSliceColors gives the default slices).
    {"pie_chart_slice_color", "pcsc", kArgSliceColor, kCategoryStatsColors,
     kCommandTypePieChartSliceColor, kOut, nullptr},
};

constexpr OptionSpec kHeader[] = {
    {"page_header", "ph", kArgString, kCategoryHeader, 10, kCgi, ""},
    {"page_header_file", "phf", kArgPath, kCategoryHeader, 10, kCgi, ""},
    {"page_footer", "pf", kArgString, kCategoryHeader, 10, kCgi, ""},
    {"page_footer_file", "pff", kArgPath, kCategoryHeader, 10, kCgi, ""},
    {"page_frame_command", "pfc", kArgString, kCategoryHeader, 10, kCgi, ""},
    {"preprocess_headers_and_footers", "phaf", kArgBool, kCategoryHeader, 10, 0, "false"},
    {"statistics_page_background_color", "spbc", kArgRgb, kCategoryStatsColors, 4, 0,
     "255 255 255"},
    {"view_sidebar_background_color", "vsbc", kArgRgb, kCategoryStatsColors, 4, 0, "255 255 255"},
    {"hidden_views_url", "hvu", kArgString, kCategoryStatsMisc, 4, kCgi, ""},
};

constexpr PieSliceDefault kPieSlices[] = {
    {1, 102, 102, 255}, {2, 153, 0, 153},    {3, 255, 102, 51},   {4, 51, 153, 51},
    {5, 255, 0, 153},   {6, 153, 153, 255},  {7, 51, 255, 51},    {8, 255, 51, 255},
    {9, 51, 255, 255},  {10, 153, 51, 51},   {11, 51, 51, 153},   {12, 255, 255, 204},
    {13, 153, 51, 255}, {14, 153, 153, 51},  {15, 204, 153, 153}, {16, 255, 153, 51},
    {17, 0, 101, 101},  {18, 204, 255, 153}, {19, 204, 101, 101}, {20, 51, 204, 204},
};

}  // namespace

const std::span<const OptionSpec> kOutputOptions = kOutput;
const std::span<const OptionSpec> kGraphOptions = kGraph;
const std::span<const OptionSpec> kHeaderOptions = kHeader;
const std::span<const PieSliceDefault> kDefaultPieSliceColors = kPieSlices;
