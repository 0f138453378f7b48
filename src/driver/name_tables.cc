#include "driver/name_tables.h"

#include <array>
#include <cstring>
#include <vector>

#include "runtime/process_values.h"

const char* const log_source_type[4] = {"local", "ftp", "http", "command"};

const char* const text_type[25] = {
    "table_text",     "table_heading",      "table_average",   "table_total",
    "instructions",   "menu_label",         "menu_contents",   "pie_chart_label",
    "filters_label",  "filters_text",       "subview_name",    "row_number",
    "toolbar",        "infobar",            "label",           "value",
    "overview_text",  "overview_view_link", "notes",           "text",
    "path_text",      "title_bar",          "calendar_day",    "calendar_month",
    "calendar_year",
};

const char* const filter_type_name[4] = {nullptr, "if_a_then_b_else_c", "do_b_then_c", "do_b"};

const char* const filter_op_name[16] = {
    "none",         nullptr,    "equals",   "not_equals",          "contains",
    "starts_with",  "ends_with", "less_than", "greater_than",      "greater_than_or_equal",
    "less_than_or_equal", "older_than", "and", "or",               "matches_using_regexp",
    "matches_using_wildcards",
};

const std::array<const char*, 109> filter_expression_type_name = [] {
  // Codes 0 to 100 name log fields by number and have no keyword.
  std::array<const char*, 109> names{};
  names[101] = "none";
  names[102] = "entire_line";
  names[103] = "value";
  names[104] = "variable";
  names[105] = "regular_expression";
  names[106] = "filter_number_result";
  names[107] = "filter_number_accepts";
  names[108] = "filter_number_rejects";
  return names;
}();

const char* const filter_statement_name[32] = {
    nullptr,
    "goto_next_filter",
    "accept_as_page_view",
    "accept_as_hit",
    "reject",
    "replace_first",
    "replace_last",
    "replace_all",
    "replace_after",
    "set_field",
    "copy_field",
    "copy_field_regexp",
    "convert_field_regexp",
    "rewrite_field_using_rules",
    "add_suffix_to_field",
    "add_prefix_to_field",
    "add_numerically_to_variable",
    "set_variable",
    "concatenate",
    "convert_to_lowercase",
    "convert_to_uppercase",
    "dns_lookup",
    "goto_filter_number",
    "collect_field_regexp",
    "collect_field_regexp2",
    "collect_multiple_fields_regexp",
    "collect_multiple_fields_regexp_listed",
    "accept_collected_entry",
    "accept_collected_entry_regexp",
    "accept_multiple_fields_regexp",
    "set_field_from_command",
    "set_fields_from_tcpip_server",
};

const char* const log_field_type_name[14] = {
    nullptr,    "page",      "url",      "date/time", "date",    "time",
    "host",     "visitorid", "response", "agent",     "size",    "integer",
    "hierarchical", "flat",
};

const char* const categoryshortnames[26] = {
    nullptr,          "global_server", "global_security", "global_misc",  "logsource",
    "logfield",       "logformat",     "loginfo",         "filter",       "database_fields",
    "xrefs",          "structure",     "database",        "statsviews",   "statsshow",
    "statssizes",     "statscolors",   "statsfonts",      "statsmisc",    "header",
    "security",       "output",        "network",         "commandline",  "internal",
    "obsolete",
};

long FindNameTableCode(const char* const* table, long count, const char* keyword) {
  for (long code = 0; code < count; code++) {
    if (table[code] && std::strcmp(table[code], keyword) == 0) return code;
  }
  return -1;
}

void InitializeTrueGlobals() {
  rightimage = "right.gif";
  downimage = "down.gif";
  checkimage = "check.gif";
  uncheckimage = "uncheck.gif";
}
