#include "config/post_config_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/option_tables.h"
#include "config_test_util.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"

namespace {

// Options that the process state does not hold: structured blocks, the
// template of the pie slices (and the slices), the date and time formats (the
// log set-up reads them) and obsolete options nothing reads.
const std::set<std::string> kNotCopied = {"log_filters",
                                          "log_parsing_filters",
                                          "log_field_info",
                                          "log_source_url",
                                          "view_info",
                                          "statistics_font",
                                          "database_field_info",
                                          "cross_reference_groups",
                                          "log_field_index",
                                          "pie_chart_slice_color",
                                          "log_date_format",
                                          "log_time_format",
                                          "log_source_type",
                                          "log_pathname",
                                          "log_regular_expression_directory",
                                          "log_filename_regular_expression",
                                          "log_source_ftp_server",
                                          "log_source_ftp_username",
                                          "log_source_ftp_password",
                                          "log_source_ftp_directory",
                                          "log_source_ftp_filename",
                                          "log_command",
                                          "force_database_steal",
                                          "num_database_fields"};

TEST(CopyConfigToGlobals, ReadsEveryOptionTheProcessStateHolds) {
  RegistryContext ctx(/*withDefaults=*/true);
  CopyConfigToGlobals_E(ctx.ts());
  ASSERT_FALSE(ctx.ts().errorFlag) << ErrorStreamText(ctx.ts());
  EXPECT_TRUE(ctx.config().copiedToGlobals);
  int copied = 0;
  for (const auto& command : ctx.config().optionRegistry) {
    std::string name = command->GetName();
    bool expectCopied = kNotCopied.count(name) == 0;
    for (const auto& var : command->GetConfigVars()) {
      EXPECT_EQ(expectCopied, var->IsUsed()) << name;
    }
    if (expectCopied) copied++;
  }
  EXPECT_EQ(204, copied);  // 203 of the tables and the anonymous FTP password
}

TEST(CopyConfigToGlobals, CopiesTheDefaultsIntoTypedMembers) {
  RegistryContext ctx(/*withDefaults=*/true);
  ConfigStruct& c = ctx.config();
  CopyConfigToGlobals_E(ctx.ts());
  ASSERT_FALSE(ctx.ts().errorFlag);
  EXPECT_EQ(kOutputErrors | kOutputBanner | kOutputServerStatus, c.verboseMask);
  EXPECT_EQ("browse_and_modify", c.security_mode);
  EXPECT_EQ(8987, c.web_server_port);
  EXPECT_EQ(4, c.maximum_number_of_threads);
  EXPECT_EQ(static_cast<mode_t>(01755), c.logAnalysisInfoDirectoryPermissions);
  EXPECT_EQ(static_cast<mode_t>(0644), c.image_file_permissions);
  EXPECT_EQ(static_cast<mode_t>(0700), c.temporary_config_file_permissions);
  EXPECT_EQ((OptionColor{247, 201, 131}), c.administrative_bar_color);
  EXPECT_EQ((OptionColor{204, 0, 0}), c.date_line_graph_equation_line_color);
  EXPECT_EQ((OptionColor{0, 0, 0}), c.bar_top_color);
  EXPECT_EQ((OptionVector{-2.0, -3.0, 4.0}), c.light_direction_vector);
  EXPECT_EQ(5.0 * 1048576, c.maximum_visitor_memory_usage);
  EXPECT_FALSE(c.print_subitems);
  EXPECT_EQ("path", c.print_subitems_field);
  EXPECT_EQ(65536, c.log_block_size);
  EXPECT_EQ("31/Dec/9999 23:59:59", c.reject_entries_after);
  EXPECT_EQ("", c.default_log_date_year);
  EXPECT_EQ("zuvaziz@", c.ftp_anonymous_password);
  EXPECT_EQ("", c.configName);
  EXPECT_TRUE(c.show_hide_menus_affect_all_views);
  EXPECT_FALSE(c.show_full_instructions);
  EXPECT_TRUE(c.only_look_up_log_ip_numbers);
  EXPECT_FALSE(c.never_look_up_ip_numbers);

  // Changed options reach the members at the next copy.
  SetStringConfigVar_E(ctx.ts(), "config_name", 0, "demo");
  SetStringConfigVar_E(ctx.ts(), "configuration_mode", 0, "update_database");
  SetConfigVarFromText_E(ctx.ts(), "print_subitems", 0, "true", "(test)");
  SetConfigVarFromText_E(ctx.ts(), "print_subitems", 1, "host", "(test)");
  SetConfigVarFromText_E(ctx.ts(), "light_direction_vector", 0, "7", "(test)");
  SetConfigVarFromText_E(ctx.ts(), "all_output_to_master_config", 0, "true", "(test)");
  EXPECT_FALSE(c.copiedToGlobals);
  EXPECT_EQ("", c.configName);
  CopyConfigToGlobals_E(ctx.ts());
  ASSERT_FALSE(ctx.ts().errorFlag);
  EXPECT_EQ("demo", c.configName);
  EXPECT_EQ("update_database", c.configurationMode);
  EXPECT_TRUE(c.print_subitems);
  EXPECT_EQ("host", c.print_subitems_field);
  EXPECT_EQ(7.0, c.light_direction_vector.x);
  EXPECT_TRUE(c.allOutputToMasterConfig);
  EXPECT_TRUE(c.copiedToGlobals);
}

TEST(CopyConfigToGlobals, DatabaseSettingsGoToTheDatabaseInfo) {
  RegistryContext ctx(/*withDefaults=*/true);
  DatabaseInfo& info = *ctx.globals().databaseInfo;
  // Poison the members so that the copy, not the initialisers, must set them.
  info.database_access_chunk_size = -1;
  info.num_database_segments = -1;
  info.database_read_cache_size = -1;
  info.database_write_buffer_size = -1;
  info.maximum_session_memory_usage = -1;
  info.database_disk_write_buffer_size = -1;
  CopyConfigToGlobals_E(ctx.ts());
  ASSERT_FALSE(ctx.ts().errorFlag) << ErrorStreamText(ctx.ts());
  EXPECT_EQ(1024, info.database_access_chunk_size);
  EXPECT_EQ(10, info.num_database_segments);
  EXPECT_EQ(5000, info.database_read_cache_size);
  EXPECT_EQ(10.0 * 1048576, info.database_write_buffer_size);
  EXPECT_EQ(10.0 * 1048576, info.maximum_session_memory_usage);
  EXPECT_EQ(200.0 * 1048576, info.database_disk_write_buffer_size);

  // Distinct values show that no two rows are crossed.
  const struct {
    const char* option;
    const char* text;
  } kChanges[] = {
      {"database_access_chunk_size", "77"},   {"num_database_segments", "3"},
      {"database_read_cache_size", "0"},      {"database_write_buffer_size", "64M"},
      {"maximum_session_memory_usage", "5k"}, {"database_disk_write_buffer_size", "1G"}};
  for (const auto& change : kChanges) {
    SetConfigVarFromText_E(ctx.ts(), change.option, 0, change.text, "(test)");
    ASSERT_FALSE(ctx.ts().errorFlag) << change.option;
  }
  CopyConfigToGlobals_E(ctx.ts());
  ASSERT_FALSE(ctx.ts().errorFlag) << ErrorStreamText(ctx.ts());
  EXPECT_EQ(77, info.database_access_chunk_size);
  EXPECT_EQ(3, info.num_database_segments);
  EXPECT_EQ(0, info.database_read_cache_size);
  EXPECT_EQ(64.0 * 1048576, info.database_write_buffer_size);
  EXPECT_EQ(5.0 * 1024, info.maximum_session_memory_usage);
  EXPECT_EQ(1024.0 * 1048576, info.database_disk_write_buffer_size);
}

TEST(CopyConfigToGlobals, LogBlockSizeIsAtLeast64KiB) {
  struct Case {
    const char* text;
    long copied;
  };
  const Case kCases[] = {{"1", 65536},     {"100", 65536},   {"65535", 65536},
                         {"65536", 65536}, {"65537", 65537}, {"1048576", 1048576}};
  for (const Case& c : kCases) {
    RegistryContext ctx(/*withDefaults=*/true);
    SetConfigVarFromText_E(ctx.ts(), "log_block_size", 0, c.text, "(test)");
    CopyConfigToGlobals_E(ctx.ts());
    ASSERT_FALSE(ctx.ts().errorFlag) << c.text;
    EXPECT_EQ(c.copied, ctx.config().log_block_size) << c.text;
  }
}

TEST(CopyConfigToGlobals, VerboseLettersAndPresets) {
  struct Case {
    const char* text;
    uint32_t mask;
    char bad;  // 0: accepted
  };
  const Case kCases[] = {
      {"egb", 0x806, 0}, {"1", 0x806, 0}, {"1x", 0x806, 0},
      {"0", 0x4, 0},     {"", 0, 0},      {"egbwfpidDslamnNto", 0x37fff, 0},
      {"7", 0x17fff, 0}, {"8", 0, '8'},   {"egbx", 0, 'x'},
      {"e1", 0, '1'},    {"E", 0, 'E'},   {"e-", 0, '-'},
  };
  for (const Case& c : kCases) {
    RegistryContext ctx(/*withDefaults=*/true);
    ConfigStruct& config = ctx.config();
    SetStringConfigVar_E(ctx.ts(), "verbose", 0, c.text);
    SetLongConfigVar_E(ctx.ts(), "calendar_month_columns", 0, 9);  // copied in stage 4
    config.verboseMask = 0x1;
    CopyConfigToGlobals_E(ctx.ts());
    if (!c.bad) {
      EXPECT_FALSE(ctx.ts().errorFlag) << c.text;
      EXPECT_EQ(c.mask, config.verboseMask) << c.text;
      continue;
    }
    ASSERT_TRUE(ctx.ts().errorFlag) << c.text;
    EXPECT_EQ(
        std::string("Unknown verbose option: ") + c.bad + " valid options are egbwfpidDslamnNto",
        ErrorStreamText(ctx.ts()));
    EXPECT_EQ(0x1u, config.verboseMask) << "mask unchanged: " << c.text;
    EXPECT_FALSE(config.copiedToGlobals);
    EXPECT_EQ(1, config.max_pie_chart_slices == 20) << "stage 3 was copied";
    EXPECT_EQ(0, config.calendar_month_columns) << "stage 4 was not: " << c.text;
  }
}

TEST(CopyConfigToGlobals, MissingOptionStopsTheCopy) {
  RegistryContext ctx(/*withDefaults=*/true);
  auto& reg = ctx.config().optionRegistry;
  // Without the registry entry of a stage-2 option the copy stops there.
  for (auto it = reg.begin(); it != reg.end(); ++it) {
    if (std::string((*it)->GetName()) == "count_visitors") {
      reg.erase(it);
      break;
    }
  }
  CopyConfigToGlobals_E(ctx.ts());
  RaisedError e = TakeRaisedError(ctx.ts());
  EXPECT_EQ("{ERROR_INTERNAL_MISC}", e.message);
  EXPECT_FALSE(ctx.config().copiedToGlobals);
  EXPECT_TRUE(ctx.config().count_page_views) << "rows before the failure are copied";
  EXPECT_EQ(0, ctx.config().session_timeout) << "rows after it are not";
}

TEST(CopyConfigToGlobals, RunTwiceGivesTheSameMembers) {
  RegistryContext ctx(/*withDefaults=*/true);
  CopyConfigToGlobals_E(ctx.ts());
  sstring url = ctx.config().view_email_subject;
  CopyConfigToGlobals_E(ctx.ts());
  EXPECT_FALSE(ctx.ts().errorFlag);
  EXPECT_TRUE(ctx.config().copiedToGlobals);
  EXPECT_EQ(url, ctx.config().view_email_subject);
}

}  // namespace
