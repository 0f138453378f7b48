// The table options: sizes and colours of statistics tables and their bars,
// truncation of long items, the calendar layout, the report views and the
// statistics fonts.
#include "config/option_tables.h"

namespace {

constexpr ArgSpec kArgMonthColumns[] = {{ArgKind::kLong, 0, 1, 12}};
constexpr ArgSpec kArgWeekday[] = {{ArgKind::kLong, 0, 1, 7}};
// Text kind, face, size, bold, italic, colour.
constexpr ArgSpec kArgStatisticsFont[] = {
    {ArgKind::kString, 0, 0, 0},
    {ArgKind::kString, 0, 0, 0},
    {ArgKind::kLong, 0, kLongMin, kLongMax},
    {ArgKind::kBool, 0, 0, 0},
    {ArgKind::kBool, 0, 0, 0},
    {ArgKind::kString, 0, 0, 0},
};

constexpr OptionSpec kTable[] = {
    {"table_bar_height", "tbh", kArgLongFrom1, kCategoryStatsSizes, 3, 0, "12"},
    {"max_table_item_length", "mtil", kArgLongFrom1, kCategoryStatsSizes, 3, 0, "40"},
    {"max_table_item_rows", "mtir", kArgLongFrom1, kCategoryStatsSizes, 3, 0, "4"},
    {"sample_time_units", "stu", kArgLongFrom1, kCategoryStatsSizes, 3, 0, "5"},
    {"calendar_month_columns", "cmc", kArgMonthColumns, kCategoryStatsSizes, 3, 0, "4"},
    {"first_day_of_week", "fdow", kArgWeekday, kCategoryStatsSizes, 3, 0, "1"},
    {"max_table_bar_length", "mtbl", kArgLongFrom1, kCategoryStatsSizes, 3, 0, "100"},
    {"compact_tables", "ct", kArgBool, kCategoryStatsMisc, 3, 0, "false"},
    {"use_tables_for_table_bars", "utftb", kArgBool, kCategoryObsolete, 5, 0, "false"},
    {"stretch_bar_unit", "sbu", kArgBool, kCategoryObsolete, 5, 0, "true"},
    {"generate_path_reference_icons", "gpri", kArgBool, kCategoryStatsShow, 3, 0, "true"},
    {"bar_bottom_color", "bbc", kArgRgb, kCategoryObsolete, 3, 0, nullptr},
    {"bar_middle_color", "bmc", kArgRgb, kCategoryObsolete, 3, 0, nullptr},
    {"bar_top_color", "btc", kArgRgb, kCategoryObsolete, 3, 0, nullptr},
    {"html_table_bar_color", "tbc", kArgRgb, kCategoryStatsColors, 3, 0, "102 102 255"},
    {"page_views_table_bar_color", "pvtbc", kArgRgb, kCategoryStatsColors, 3, 0, "204 51 200"},
    {"bandwidth_table_bar_color", "btbc", kArgRgb, kCategoryStatsColors, 3, 0, "102 255 102"},
    {"visitors_table_bar_color", "vtbc", kArgRgb, kCategoryStatsColors, 3, 0, "255 102 102"},
    {"sessions_information_color", "sic", kArgRgb, kCategoryStatsColors, 3, 0, "52 204 204"},
    {"bar_unit_image", "bui", kArgPath, kCategoryObsolete, 3, 0, "defbbaru.gif"},
    {"right_bar_cap_image", "rbci", kArgPath, kCategoryObsolete, 3, 0, "defbbarr.gif"},
    {"left_bar_cap_image", "lbci", kArgPath, kCategoryObsolete, 3, 0, "defbbarl.gif"},
    {"view_info", "vi", kArgString, kCategoryStatsViews, 3, 0, "standard view_end"},
    {"statistics_font", "sf", kArgStatisticsFont, kCategoryStatsFonts, 3, 0, nullptr},
};

}  // namespace

const std::span<const OptionSpec> kTableOptions = kTable;
