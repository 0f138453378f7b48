#include "config/option_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/option_tables.h"
#include "config_test_util.h"
#include "driver/name_tables.h"

namespace {

const std::vector<std::shared_ptr<ConfigCommand>>& Registry(RegistryContext& ctx) {
  return ctx.config().optionRegistry;
}

// The argument kinds of an option as a compact signature: b bool, l long,
// y bytes, s string, p pathname, m permissions.
std::string Signature(const ConfigCommand& command) {
  std::string sig;
  for (const auto& var : command.GetConfigVars()) {
    if (dynamic_cast<ConfigBool*>(var.get())) sig += 'b';
    else if (dynamic_cast<ConfigLong*>(var.get())) sig += 'l';
    else if (dynamic_cast<ConfigBytes*>(var.get())) sig += 'y';
    else if (dynamic_cast<ConfigPathname*>(var.get())) sig += 'p';
    else if (dynamic_cast<ConfigString*>(var.get())) sig += 's';
    else if (dynamic_cast<ConfigPermissions*>(var.get())) sig += 'm';
    else sig += '?';
  }
  return sig;
}

TEST(OptionRegistry, GroupsRegisterInOrderAtTheirPositions) {
  RegistryContext ctx;
  const auto& reg = Registry(ctx);
  // 227 tabled options, then the anonymous FTP password.
  ASSERT_EQ(228u, reg.size());
  // First and last option of every group, by registry position (from 1).
  const std::pair<int, const char*> kPositions[] = {
      {1, "log_analysis_info_directory"},
      {35, "administrative_bar_color"},
      {36, "date_offset"},
      {44, "reject_entries_after"},
      {45, "server_root"},
      {46, "log_field_info"},
      {70, "log_field_index"},
      {80, "log_entry_pool_size"},
      {81, "configuration_mode"},
      {93, "place_view_menu_at_top"},
      {94, "read_from_config_file"},
      {106, "show_configuration_status"},
      {107, "date_line_graph_height"},
      {115, "pie_chart_slice_color"},
      {116, "ignore_last_points_for_equation"},
      {123, "use_3d_graphs"},
      {124, "table_bar_height"},
      {147, "statistics_font"},
      {148, "page_header"},
      {156, "hidden_views_url"},
      {157, "database_directory"},
      {192, "cross_reference_groups"},
      {193, "show_full_instructions"},
      {199, "interview"},
      {200, "look_up_ip_numbers"},
      {214, "running_statistics_url"},
      {215, "config_view_statistics_password"},
      {220, "logout_url"},
      {221, "server_side_include_mode"},
      {224, "write_log_entry_for_page"},
      {225, "optimize"},
      {227, "share_bar_box_images"},
      {228, "ftp_anonymous_password"},
  };
  for (const auto& [position, name] : kPositions) {
    EXPECT_STREQ(name, reg[position - 1]->GetName()) << "position " << position;
  }
  // The tables and the registry agree row for row.
  const auto& specs = BuiltInOptionSpecs();
  ASSERT_EQ(reg.size(), specs.size());
  for (size_t i = 0; i < reg.size(); i++) {
    EXPECT_STREQ(specs[i]->longName, reg[i]->GetName());
    EXPECT_EQ(specs[i]->args.size(), reg[i]->NumVars()) << specs[i]->longName;
  }
}

TEST(OptionRegistry, NamesAreUniqueExceptTheSharedFieldShortcut) {
  RegistryContext ctx;
  std::set<std::string> names, shortcuts;
  for (const auto& command : Registry(ctx)) {
    EXPECT_TRUE(names.insert(command->GetName()).second) << command->GetName();
    if (std::string(command->GetName()) == "log_field_index") continue;
    EXPECT_TRUE(shortcuts.insert(command->GetShortcut()).second) << command->GetShortcut();
  }
  // No shortcut is another option's long name either, so a word never names
  // two options.
  for (const std::string& s : shortcuts) {
    if (names.count(s)) ADD_FAILURE() << s << " is both a shortcut and a long name";
  }
}

TEST(OptionRegistry, CountsByCategoryTypeFlagAndArguments) {
  RegistryContext ctx;
  std::map<int, int> byCategory, byType, byArgCount;
  int inConfig = 0;
  for (const auto& command : Registry(ctx)) {
    byCategory[command->GetCategory()]++;
    byType[command->GetCommandType()]++;
    byArgCount[static_cast<int>(command->NumVars())]++;
    if (command->IsInConfig()) inConfig++;
  }
  // The anonymous FTP password adds one to global_security, type 17, one
  // argument and in-configuration.
  const std::map<int, int> kCategories = {
      {1, 3},  {2, 19}, {3, 10},  {4, 1},   {5, 2},   {6, 16},  {7, 4},   {8, 9},  {9, 1},
      {10, 1}, {11, 7}, {12, 17}, {13, 1},  {14, 5},  {15, 15}, {16, 12}, {17, 1}, {18, 9},
      {19, 6}, {20, 5}, {21, 5},  {22, 15}, {23, 20}, {24, 16}, {25, 28}};
  EXPECT_EQ(kCategories, byCategory);
  const std::map<int, int> kTypes = {{0, 20}, {1, 3},  {2, 6},  {3, 30}, {4, 17},
                                     {5, 26}, {7, 1},  {8, 1},  {9, 21}, {10, 6},
                                     {11, 1}, {13, 1}, {14, 1}, {17, 94}};
  EXPECT_EQ(kTypes, byType);
  const std::map<int, int> kArgCounts = {{0, 4}, {1, 204}, {2, 1}, {3, 16},
                                         {4, 1}, {6, 1},   {13, 1}};
  EXPECT_EQ(kArgCounts, byArgCount);
  EXPECT_EQ(225, inConfig);
  // Booleans that start true before the defaults are applied.
  std::set<std::string> startTrue;
  for (const auto& command : Registry(ctx)) {
    for (const auto& var : command->GetConfigVars()) {
      auto* b = dynamic_cast<ConfigBool*>(var.get());
      if (b && b->LongValue() == 1) startTrue.insert(command->GetName());
    }
  }
  const std::set<std::string> kStartTrue = {"never_look_up_ip_numbers",
                                            "only_look_up_log_ip_numbers",
                                            "european_dates",
                                            "show_full_instructions",
                                            "show_hide_menus_affect_all_views",
                                            "show_statistics_credit_in_information_banner",
                                            "look_up_ip_numbers",
                                            "use_tcp_for_dns",
                                            "look_up_ip_numbers_before_filtering"};
  EXPECT_EQ(kStartTrue, startTrue);
  for (const char* out : {"log_field_index", "get_hits", "pie_chart_slice_color"}) {
    EXPECT_FALSE(FindCommandFromName_E(ctx.ts(), out)->IsInConfig()) << out;
  }
}

TEST(OptionRegistry, CgiProtectedOptions) {
  RegistryContext ctx;
  // Everything that names a command or a path, changes a log source, carries
  // raw HTML, security or mail settings, and every global option.
  std::set<std::string> expected = {"log_field_info",
                                    "log_source_url",
                                    "log_pathname",
                                    "log_regular_expression_directory",
                                    "log_filename_regular_expression",
                                    "log_source_ftp_server",
                                    "log_source_ftp_username",
                                    "log_source_ftp_password",
                                    "log_source_ftp_directory",
                                    "log_source_ftp_filename",
                                    "log_command",
                                    "write_accepted_entries_to_log",
                                    "log_entry_pool_size",
                                    "log_field_index",
                                    "log_filters",
                                    "log_parsing_filters",
                                    "database_field_info",
                                    "cross_reference_groups",
                                    "database_directory",
                                    "num_database_segments",
                                    "num_database_fields",
                                    "apparent_statistics_root",
                                    "count_hits",
                                    "count_page_views",
                                    "count_bandwidth",
                                    "count_visitors",
                                    "track_session_information",
                                    "tally_hits_on_directories_only",
                                    "omit_ip_numbers_from_host_hierarchy",
                                    "hash_table_expansion_factor",
                                    "write_to_config_file",
                                    "config_name",
                                    "generate_html_to_directory",
                                    "page_header",
                                    "page_footer",
                                    "page_header_file",
                                    "page_footer_file",
                                    "page_frame_command",
                                    "hidden_views_url",
                                    "dns_server",
                                    "secondary_dns_server",
                                    "use_tcp_for_dns",
                                    "maximum_simultaneous_dns_lookups",
                                    "ip_numbers_cache_file",
                                    "smtp_server_hostname",
                                    "return_address",
                                    "actions_email_address",
                                    "view_email_address",
                                    "config_view_statistics_password",
                                    "server_side_include_mode",
                                    "log_to_write_pathname",
                                    "write_log_entry_for_page",
                                    "master_process_id",
                                    "security_mode",
                                    "log_analysis_info_directory",
                                    "statistics_server_directory"};
  for (const auto& command : Registry(ctx)) {
    if (IsGlobalCategory(command->GetCategory())) expected.insert(command->GetName());
  }
  std::set<std::string> actual;
  for (const auto& command : Registry(ctx)) {
    if (command->IsCGIProtected()) actual.insert(command->GetName());
  }
  EXPECT_EQ(expected, actual);
}

TEST(OptionRegistry, SampleOfEveryGroup) {
  RegistryContext ctx(/*withDefaults=*/true);
  struct Case {
    const char* name;
    const char* shortcut;
    const char* signature;
    const char* category;
    int type;
    const char* written;  // the value after the defaults, long form, blank-joined
    long min, max;        // bounds of the first long argument
  };
  const long kMax = kLongMax;
  const Case kCases[] = {
      {"log_analysis_info_directory", "laid", "p", "commandline", 3, "", 0, 0},
      {"web_server_port", "wsp", "l", "global_server", 17, "8987", 0, kMax},
      {"maximum_number_of_threads", "mnot", "l", "global_misc", 17, "4", 1, kMax},
      {"max_cpu_usage_percent", "mcup", "l", "global_misc", 5, "100", 1, 100},
      {"image_file_permissions", "ifp", "m", "global_security", 17, "644", 0, 0},
      {"database_directory_permissions", "ddp", "m", "global_security", 17, "1755", 0, 0},
      {"administrative_bar_color", "abc", "lll", "global_misc", 5, "247 201 131", 0, 255},
      {"never_look_up_ip_numbers", "nluin", "b", "global_misc", 17, "false", 0, 0},
      {"reject_entries_after", "rea", "s", "filter", 17, "31/Dec/9999 23:59:59", 0, 0},
      {"log_filters", "lf", "", "filter", 7, "", 0, 0},
      {"server_root", "sr", "s", "loginfo", 0, "", 0, 0},
      {"log_data_type", "ldt", "s", "logformat", 9, "http_access", 0, 0},
      {"default_log_date_year", "dldy", "s", "logformat", 9, "", 0, 0},
      {"log_field_index", "lfi",
       "lssslls"
       "bbssss",
       "logfield", 14, "0    0 0  false false    ", 0, kMax},
      {"european_dates", "ed", "b", "obsolete", 9, "false", 0, 0},
      {"log_entry_pool_size", "leps", "l", "loginfo", 0, "1000", 1, kMax},
      {"print_subitems", "ps", "bs", "commandline", 17, "false path", 0, 0},
      {"log_block_size", "lbs", "l", "database", 17, "65536", 1, kMax},
      {"verbose", "v", "s", "commandline", 5, "egb", 0, 0},
      {"generate_html_to_directory", "ghtd", "p", "output", 5, "", 0, 0},
      {"date_line_graph_equation_line_color", "dlgelc", "lll", "statscolors", 4, "204 0 0", 0,
       255},
      {"pie_chart_slice_color", "pcsc", "llll", "statscolors", 11, "0 0 0 0", 0, kMax},
      {"pie_chart_slice_minimum_degrees", "pcsmd", "l", "statssizes", 4, "1", 0, 360},
      {"light_direction_vector", "ldv", "lll", "statsmisc", 3, "-2 -3 4", kLongMin, kMax},
      {"calendar_month_columns", "cmc", "l", "statssizes", 3, "4", 1, 12},
      {"first_day_of_week", "fdow", "l", "statssizes", 3, "1", 1, 7},
      {"bar_unit_image", "bui", "p", "obsolete", 3, "defbbaru.gif", 0, 0},
      {"statistics_font", "sf", "sslbbs", "statsfonts", 3, "  0 false false ", kLongMin, kMax},
      {"page_frame_command", "pfc", "s", "header", 10, "", 0, 0},
      {"database_write_buffer_size", "dwbs", "y", "database", 17, "10 Meg", 0, 0},
      {"database_disk_write_buffer_size", "ddwbs", "y", "database", 17, "200 Meg", 0, 0},
      {"hash_table_surplus_factor", "htsf", "l", "database", 17, "1", 1, 9},
      {"hash_table_expansion_factor", "htef", "l", "database", 17, "2", 2, kMax},
      {"database_field_info", "dfi", "", "database_fields", 13, "", 0, 0},
      {"cross_reference_groups", "crg", "s", "xrefs", 17, "xref_groups_end", 0, 0},
      {"active_category", "ac", "s", "internal", 2, "logsource", 0, 0},
      {"show_full_instructions", "sfi", "b", "statsshow", 2, "false", 0, 0},
      {"return_address", "ra", "s", "network", 17, kPlaceholderEmailAddress, 0, 0},
      {"view_email_subject", "ves", "s", "network", 17, "{CONFIG_NAME}: {VIEW_TO_SEND_BY_EMAIL}",
       0, 0},
      {"ip_numbers_cache_file", "incf", "p", "network", 17, "IPNumberCache", 0, 0},
      {"require_password", "rp", "b", "security", 17, "false", 0, 0},
      {"logout_url", "lu", "s", "global_security", 17, "", 0, 0},
      {"log_to_write_pathname", "ltwp", "p", "commandline", 0, "", 0, 0},
      {"optimize", "o", "b", "statsmisc", 1, "false", 0, 0},
      {"share_bar_box_images", "sbbi", "b", "obsolete", 1, "true", 0, 0},
      {"ftp_anonymous_password", "fap", "s", "global_security", 17, "zuvaziz@", 0, 0},
  };
  for (const Case& c : kCases) {
    ConfigCommand* command = FindCommandFromName_E(ctx.ts(), c.name);
    ASSERT_NE(nullptr, command) << c.name;
    EXPECT_STREQ(c.shortcut, command->GetShortcut()) << c.name;
    EXPECT_EQ(c.signature, Signature(*command)) << c.name;
    EXPECT_STREQ(c.category, categoryshortnames[command->GetCategory()]) << c.name;
    EXPECT_EQ(c.type, command->GetCommandType()) << c.name;
    EXPECT_FALSE(command->HasHandler());
    std::string written;
    for (unsigned long i = 0; i < command->NumVars(); i++) {
      if (i) written += ' ';
      written += command->Var(i)->ValueString_E(ctx.ts(), false);
    }
    EXPECT_EQ(c.written, written) << c.name;
    for (const auto& var : command->GetConfigVars()) {
      if (auto* l = dynamic_cast<ConfigLong*>(var.get())) {
        EXPECT_EQ(c.min, l->GetMin()) << c.name;
        EXPECT_EQ(c.max, l->GetMax()) << c.name;
        break;
      }
    }
  }
  // Registered initial values that the defaults change or keep.
  RegistryContext fresh;
  EXPECT_TRUE(GetBoolConfigVar_E(fresh.ts(), "show_full_instructions", 0));
  EXPECT_TRUE(GetBoolConfigVar_E(fresh.ts(), "never_look_up_ip_numbers", 0));
  EXPECT_FALSE(GetBoolConfigVar_E(fresh.ts(), "count_page_views", 0));
  EXPECT_EQ(0, GetDoubleConfigVar_E(fresh.ts(), "database_write_buffer_size", 0));
  EXPECT_FALSE(fresh.ts().errorFlag);
}

TEST(OptionRegistry, DefaultsAddTheTwentyPieSlices) {
  RegistryContext ctx(/*withDefaults=*/true);
  ASSERT_FALSE(ctx.ts().errorFlag);
  const auto& reg = Registry(ctx);
  ASSERT_EQ(248u, reg.size());
  EXPECT_FALSE(reg[114]->IsInConfig()) << "the template stays, outside the configuration";
  long slice = 1;
  for (size_t i = 228; i < reg.size(); i++, slice++) {
    EXPECT_STREQ("pie_chart_slice_color", reg[i]->GetName());
    EXPECT_TRUE(reg[i]->IsInConfig());
    EXPECT_EQ(slice, reg[i]->Var(0)->LongValue());
  }
  EXPECT_EQ(51, reg[247]->Var(1)->LongValue());  // slice 20 is 51 204 204
  EXPECT_EQ(204, reg[247]->Var(3)->LongValue());
}

TEST(ConfigCommand, NameMatching) {
  RegistryContext ctx;
  ConfigCommand* cm = FindCommandFromName_E(ctx.ts(), "configuration_mode");
  for (const char* word : {"cm", "-cm", "CM", "configuration_mode", "-Configuration_Mode"}) {
    EXPECT_TRUE(cm->NameMatches(word)) << word;
  }
  for (const char* word : {"--cm", "cm ", "c", "configuration", "-"}) {
    EXPECT_FALSE(cm->NameMatches(word)) << word;
  }
  ConfigCommand* lf = FindCommandFromName_E(ctx.ts(), "log_filters");
  for (const char* word : {"lf", "log_filters", "log_filter", "LOG_FILTER", "-Log_Filter"}) {
    EXPECT_TRUE(lf->NameMatches(word)) << word;
  }
  EXPECT_FALSE(cm->NameMatches("log_filter"));
  // The first option that matches a word is the one the reader takes.
  const auto& reg = Registry(ctx);
  auto first = std::find_if(reg.begin(), reg.end(),
                            [](const auto& c) { return c->NameMatches("LFI"); });
  EXPECT_STREQ("log_field_info", (*first)->GetName());
}

TEST(OptionRegistry, ExactLookups) {
  RegistryContext ctx;
  EXPECT_STREQ("log_field_info", FindCommandFromShortcut_E(ctx.ts(), "lfi")->GetName());
  EXPECT_STREQ("log_field_index", FindCommandFromName_E(ctx.ts(), "log_field_index")->GetName());
  EXPECT_STREQ("cgi_directory", FindCommandFromShortcut_E(ctx.ts(), "cd")->GetName());
  EXPECT_STREQ("smtp_server_hostname", FindCommandFromShortcut_E(ctx.ts(), "ssh")->GetName());
  EXPECT_STREQ("optimize", FindCommandFromShortcut_E(ctx.ts(), "o")->GetName());
  for (const char* bad : {"CONFIGURATION_MODE", "-configuration_mode", "cm"}) {
    EXPECT_FALSE(CommandExists_E(ctx.ts(), bad)) << bad;
    EXPECT_FALSE(ctx.ts().errorFlag);
    EXPECT_EQ(nullptr, FindCommandFromName_E(ctx.ts(), bad)) << bad;
    EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ctx.ts()).message) << bad;
  }
  EXPECT_TRUE(CommandExists_E(ctx.ts(), "configuration_mode"));
  EXPECT_EQ(nullptr, FindCommandFromShortcut_E(ctx.ts(), "CM"));
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ctx.ts()).message);
}

// The lookups answer from an index; each must give what a walk of the
// registry from the start gives, also after the registry grew, after an entry
// was replaced, and after it was emptied and refilled.
ConfigCommand* WalkForWord(RegistryContext& ctx, const sstring& word) {
  for (const auto& command : Registry(ctx)) {
    if (command->NameMatches(word)) return command.get();
  }
  return nullptr;
}

ConfigCommand* WalkForText(RegistryContext& ctx, const char* text, bool byShortcut) {
  for (const auto& command : Registry(ctx)) {
    if (std::strcmp(byShortcut ? command->GetShortcut() : command->GetName(), text) == 0) {
      return command.get();
    }
  }
  return nullptr;
}

void ExpectLookupsAgreeWithWalk(RegistryContext& ctx) {
  ThreadStruct& ts = ctx.ts();
  std::vector<sstring> words = {"log_filter", "-log_filter",    "LOG_FILTER",        "",    "-",
                                "--cm",       "no_such_option", sstring("cm\0x", 4), "cm ", "lfi",
                                "LFI"};
  std::vector<std::string> texts;
  for (const auto& command : Registry(ctx)) {
    const std::string name = command->GetName(), shortcut = command->GetShortcut();
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& w : {name, shortcut, "-" + name, "-" + shortcut, upper, name + "x"}) {
      words.push_back(w.c_str());
    }
    texts.push_back(name);
    texts.push_back(shortcut);
  }
  for (const sstring& word : words) {
    EXPECT_EQ(WalkForWord(ctx, word), FindCommandFromWord(ts, word)) << word.c_str();
  }
  for (const std::string& text : texts) {
    for (bool byShortcut : {false, true}) {
      ConfigCommand* walked = WalkForText(ctx, text.c_str(), byShortcut);
      ConfigCommand* found = byShortcut ? FindCommandFromShortcut_E(ts, text.c_str())
                                        : FindCommandFromName_E(ts, text.c_str());
      EXPECT_EQ(walked, found) << text << (byShortcut ? " (shortcut)" : " (name)");
      if (!walked) TakeRaisedError(ts);
      if (!byShortcut) {
        EXPECT_EQ(walked != nullptr, CommandExists_E(ts, text.c_str())) << text;
      }
    }
  }
  EXPECT_FALSE(ts.errorFlag);
}

TEST(OptionRegistry, IndexedLookupsAgreeWithAWalk) {
  RegistryContext ctx;
  ThreadStruct& ts = ctx.ts();
  ExpectLookupsAgreeWithWalk(ctx);
  EXPECT_STREQ("log_field_info", FindCommandFromWord(ts, "-LFI")->GetName());
  EXPECT_STREQ("log_filters", FindCommandFromWord(ts, "Log_Filter")->GetName());

  // Appended after the index was built: the pie slices, with the template
  // still the first answer to their name.
  ApplyBuiltInDefaults_E(ts);
  ASSERT_FALSE(ts.errorFlag);
  ExpectLookupsAgreeWithWalk(ctx);
  EXPECT_EQ(Registry(ctx)[114].get(), FindCommandFromWord(ts, "pie_chart_slice_color"));

  // A replaced entry is found at its place.
  auto& registry = ctx.config().optionRegistry;
  registry[80].reset(registry[80]->Clone_E(ts));
  ExpectLookupsAgreeWithWalk(ctx);

  // Emptied and refilled: by ConfigInit, and behind the index's back with a
  // shorter registry, with options taken out and others appended, and with
  // the last option replaced.
  ConfigInit(ts);
  ExpectLookupsAgreeWithWalk(ctx);
  registry.erase(registry.begin(), registry.begin() + 50);
  ExpectLookupsAgreeWithWalk(ctx);
  EXPECT_EQ(nullptr, FindCommandFromWord(ts, "log_analysis_info_directory"));
  ConfigInit(ts);
  ConfigCommand* moved = FindCommandFromName_E(ts, "count_visitors");
  ConfigCommand* slice = FindCommandFromName_E(ts, "pie_chart_slice_color");
  registry.erase(registry.begin() + 3);
  for (int i = 0; i < 3; i++) AddConfigCommand(ts, slice->Clone_E(ts));
  ExpectLookupsAgreeWithWalk(ctx);
  EXPECT_EQ(moved, FindCommandFromName_E(ts, "count_visitors"));
  registry.back().reset(FindCommandFromName_E(ts, "log_field_info")->Clone_E(ts));
  ExpectLookupsAgreeWithWalk(ctx);
}

TEST(OptionRegistry, GetterFailuresAreInternalErrors) {
  RegistryContext ctx(/*withDefaults=*/true);
  ThreadStruct& ts = ctx.ts();
  EXPECT_FALSE(GetBoolConfigVar_E(ts, "no_such_option", 0));
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ts).message);
  EXPECT_EQ(0, GetLongConfigVar_E(ts, "verbose", 0)) << "a text, not a long";
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ts).message);
  EXPECT_STREQ("", GetStringConfigVar_E(ts, "print_subitems", 2)) << "past the arguments";
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ts).message);
  EXPECT_EQ(0.0, GetDoubleConfigVar_E(ts, "log_block_size", 0));
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ts).message);
  EXPECT_EQ(0, GetPermissionsConfigVar_E(ts, "web_server_port", 0));
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ts).message);
  SetStringConfigVar_E(ts, "no_such_option", 0, "x");
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", TakeRaisedError(ts).message);
  // Successful reads mark the argument used.
  ConfigCommand* mcup = FindCommandFromName_E(ts, "max_cpu_usage_percent");
  EXPECT_FALSE(mcup->Var(0)->IsUsed());
  EXPECT_EQ(100, GetLongConfigVar_E(ts, "max_cpu_usage_percent", 0));
  EXPECT_TRUE(mcup->Var(0)->IsUsed());
}

TEST(OptionRegistry, SettersCheckKindAndBounds) {
  RegistryContext ctx(/*withDefaults=*/true);
  ThreadStruct& ts = ctx.ts();
  ctx.config().copiedToGlobals = true;

  const char* text = GetStringConfigVar_E(ts, "configuration_mode", 0);
  EXPECT_STREQ("", text);
  SetStringConfigVar_E(ts, "configuration_mode", 0, "a%20b");
  EXPECT_STREQ("a%20b", GetStringConfigVar_E(ts, "configuration_mode", 0)) << "no decoding";
  EXPECT_FALSE(ctx.config().copiedToGlobals);
  EXPECT_TRUE(FindCommandFromName_E(ts, "configuration_mode")->Var(0)->IsSet());

  struct Case {
    const char* name;
    long index;
    const char* text;
    const char* error;  // null: accepted
    const char* params[6];
  };
  const Case kCases[] = {
      {"max_cpu_usage_percent",
       0,
       "0",
       "{ERROR_LESS_THAN_MIN}",
       {"", "1", "Maximum CPU usage percent", "0", "1", ""}},
      {"max_cpu_usage_percent",
       0,
       "101",
       "{ERROR_GREATER_THAN_MAX}",
       {"", "1", "Maximum CPU usage percent", "101", "100", ""}},
      {"max_cpu_usage_percent",
       0,
       "50%",
       "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
       {"", "Integer value", "1", "max_cpu_usage_percent", "(test)", "\"50%\""}},
      {"administrative_bar_color",
       2,
       "256",
       "{ERROR_GREATER_THAN_MAX}",
       {"", "3", "Administrative bar color", "256", "255", ""}},
      {"web_server_port",
       0,
       "-1",
       "{ERROR_LESS_THAN_MIN}",
       {"", "1", "Web server port", "-1", "0", ""}},
      {"pie_chart_slice_minimum_degrees",
       0,
       "361",
       "{ERROR_GREATER_THAN_MAX}",
       {"", "1", "Minimum pie chart slice degrees", "361", "360", ""}},
      {"hash_table_expansion_factor",
       0,
       "1",
       "{ERROR_LESS_THAN_MIN}",
       {"", "1", "Hash table expansion factor", "1", "2", ""}},
      {"use_multithreading",
       0,
       "yes",
       "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
       {"", "Boolean value", "1", "use_multithreading", "(test)", "\"yes\""}},
      {"image_file_permissions",
       0,
       "999",
       "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
       {"", "Permissions value", "1", "image_file_permissions", "(test)", "\"999\""}},
      {"max_cpu_usage_percent", 0, "1", nullptr, {}},
      {"pie_chart_slice_minimum_degrees", 0, "360", nullptr, {}},
      {"database_write_buffer_size", 0, "64M", nullptr, {}},
      {"use_multithreading", 0, "F", nullptr, {}},
  };
  for (const Case& c : kCases) {
    ConfigVar* var = FindCommandFromName_E(ts, c.name)->Var(static_cast<unsigned long>(c.index));
    sstring before = var->ValueString_E(ts, false);
    ctx.config().copiedToGlobals = true;
    SetConfigVarFromText_E(ts, c.name, c.index, c.text, "(test)");
    RaisedError e = TakeRaisedError(ts);
    if (!c.error) {
      EXPECT_EQ("", e.message) << c.name << " " << c.text;
      EXPECT_FALSE(ctx.config().copiedToGlobals);
      continue;
    }
    EXPECT_EQ(c.error, e.message) << c.name << " " << c.text;
    for (int i = 1; i <= 5; i++) EXPECT_EQ(c.params[i], e.params[i]) << c.name << " " << i;
    EXPECT_EQ(before, sstring(var->ValueString_E(ts, false))) << "nothing written: " << c.name;
    EXPECT_TRUE(ctx.config().copiedToGlobals) << c.name;
  }

  SetLongConfigVar_E(ts, "calendar_month_columns", 0, 13);
  RaisedError e = TakeRaisedError(ts);
  EXPECT_EQ("{ERROR_GREATER_THAN_MAX}", e.message);
  EXPECT_EQ("12", e.params[4]);
  EXPECT_EQ(4, GetLongConfigVar_E(ts, "calendar_month_columns", 0));
  SetLongConfigVar_E(ts, "calendar_month_columns", 0, 12);
  EXPECT_EQ(12, GetLongConfigVar_E(ts, "calendar_month_columns", 0));
  SetBoolConfigVar_E(ts, "use_multithreading", 0, true);
  EXPECT_TRUE(GetBoolConfigVar_E(ts, "use_multithreading", 0));
  EXPECT_FALSE(ts.errorFlag);
}

}  // namespace
