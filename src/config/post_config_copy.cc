#include "config/post_config_copy.h"

#include <span>
#include <variant>

#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"

namespace {

using C = ConfigStruct;
using D = DatabaseInfo;

// Where a copied value goes; the member's type decides which getter reads it.
// Colours and the light vector read three long values (indexes 0 to 2). The
// database settings go into the DatabaseInfo of the request's GlobalsStruct.
struct VerboseText {};  // the verbose letters, turned into verboseMask
struct BlockSize {};    // log_block_size, at least 65536
using CopyTarget =
    std::variant<sstring C::*, bool C::*, long C::*, mode_t C::*, double C::*, OptionColor C::*,
                 OptionVector C::*, VerboseText, BlockSize, long D::*, double D::*>;

struct CopyRow {
  const char* name;
  long index;
  CopyTarget target;
};

// The values are copied in four stages in this order; a failure ends the copy
// at once. The verbose letters (read in stage 3) are converted when stage 3
// has been read.
const CopyRow kStage1[] = {
    {"log_analysis_info_directory", 0, &C::log_analysis_info_directory},
    {"statistics_server_directory", 0, &C::statistics_server_directory},
    {"statistics_server_url", 0, &C::statistics_server_url},
    {"server_hostname", 0, &C::server_hostname},
    {"max_resident_configurations", 0, &C::max_resident_configurations},
    {"maximum_number_of_threads", 0, &C::maximum_number_of_threads},
    {"automatically_update_when_older_than", 0, &C::automatically_update_when_older_than},
    {"never_look_up_ip_numbers", 0, &C::never_look_up_ip_numbers},
    {"dns_timeout", 0, &C::dns_timeout},
    {"log_entry_pool_size", 0, &C::log_entry_pool_size},
    {"temporary_files_lifespan", 0, &C::temporary_files_lifespan},
    {"only_look_up_log_ip_numbers", 0, &C::only_look_up_log_ip_numbers},
    {"security_mode", 0, &C::security_mode},
    {"configuration_mode", 0, &C::configurationMode},
    {"use_multithreading", 0, &C::use_multithreading},
    {"max_cpu_usage_percent", 0, &C::max_cpu_usage_percent},
    {"multithread_log_reading", 0, &C::multithread_log_reading},
    {"log_parsing_threads", 0, &C::log_parsing_threads},
    {"log_filtering_threads", 0, &C::log_filtering_threads},
    {"database_feeding_threads", 0, &C::database_feeding_threads},
    {"database_consolidating_threads", 0, &C::database_consolidating_threads},
    {"web_server", 0, &C::web_server},
    {"web_server_port", 0, &C::web_server_port},
    {"trusted_hosts", 0, &C::trusted_hosts},
    {"show_full_operating_system_details_in_errors", 0,
     &C::show_full_operating_system_details_in_errors},
    {"show_logo_in_administrative_header", 0, &C::show_logo_in_administrative_header},
    {"authentication_command_line", 0, &C::authentication_command_line},
    {"administrative_bar_color", 0, &C::administrative_bar_color},
    {"cgi_directory", 0, &C::cgi_directory},
    {"look_up_ip_numbers", 0, &C::look_up_ip_numbers},
    {"dns_server", 0, &C::dns_server},
    {"secondary_dns_server", 0, &C::secondary_dns_server},
    {"use_tcp_for_dns", 0, &C::use_tcp_for_dns},
    {"maximum_simultaneous_dns_lookups", 0, &C::maximum_simultaneous_dns_lookups},
    {"look_up_ip_numbers_before_filtering", 0, &C::look_up_ip_numbers_before_filtering},
    {"ip_numbers_cache_file", 0, &C::ip_numbers_cache_file},
    {"smtp_server_hostname", 0, &C::smtp_server_hostname},
    {"return_address", 0, &C::return_address},
    {"actions_email_address", 0, &C::actions_email_address},
    {"view_email_address", 0, &C::view_email_address},
    {"view_to_send_by_email", 0, &C::view_to_send_by_email},
    {"view_email_subject", 0, &C::view_email_subject},
    {"running_statistics_url", 0, &C::running_statistics_url},
    {"logout_url", 0, &C::logout_url},
    {"require_password", 0, &C::require_password},
    {"config_view_statistics_password", 0, &C::config_view_statistics_password},
    {"command_line_password", 0, &C::command_line_password},
    {"share_bar_box_images", 0, &C::share_bar_box_images},
    {"default_permissions", 0, &C::default_permissions},
    {"database_file_permissions", 0, &C::database_file_permissions},
    {"database_directory_permissions", 0, &C::database_directory_permissions},
    {"configuration_file_permissions", 0, &C::configuration_file_permissions},
    {"configuration_directory_permissions", 0, &C::configuration_directory_permissions},
    {"temporary_config_file_permissions", 0, &C::temporary_config_file_permissions},
    {"default_configuration_file_permissions", 0, &C::default_configuration_file_permissions},
    {"password_file_permissions", 0, &C::password_file_permissions},
    {"image_file_permissions", 0, &C::image_file_permissions},
    {"image_directory_permissions", 0, &C::image_directory_permissions},
    {"server_directory_permissions", 0, &C::server_directory_permissions},
    {"log_analysis_info_directory_permissions", 0, &C::logAnalysisInfoDirectoryPermissions},
    {"entry_name", 0, &C::entry_name},
    {"language_module_pathname", 0, &C::language_module_pathname},
    {"expanded_edit_limits_items", 0, &C::expanded_edit_limits_items},
    {"expanded_session_paths", 0, &C::expanded_session_paths},
    {"master_process_id", 0, &C::master_process_id},
    {"generate_html_to_directory", 0, &C::generate_html_to_directory},
    {"generate_html_click_depth", 0, &C::generate_html_click_depth},
    {"page_hits_link_cutoff", 0, &C::page_hits_link_cutoff},
    {"config_name", 0, &C::configName},
    {"database_directory", 0, &C::database_directory},
    {"server_root", 0, &C::server_root},
    {"write_accepted_entries_to_log", 0, &C::write_accepted_entries_to_log},
    {"use_regular_expressions_for_log_source", 0, &C::use_regular_expressions_for_log_source},
    {"process_log_source_subdirectories", 0, &C::process_log_source_subdirectories},
    {"server_side_include_mode", 0, &C::server_side_include_mode},
    {"generate_image", 0, &C::generate_image},
    {"log_to_write_pathname", 0, &C::log_to_write_pathname},
    {"write_log_entry_for_page", 0, &C::write_log_entry_for_page},
    {"help_on", 0, &C::help_on},
    {"show_configuration_status", 0, &C::showConfigurationStatus},
    {"interview", 0, &C::interview},
    {"interview_page", 0, &C::interview_page},
    {"read_from_config_file", 0, &C::read_from_config_file},
    {"write_to_config_file", 0, &C::write_to_config_file},
    {"print_subitems", 0, &C::print_subitems},
    {"print_subitems", 1, &C::print_subitems_field},
    {"database_access_chunk_size", 0, &D::database_access_chunk_size},
    {"database_freshness", 0, &C::database_freshness},
    {"hash_table_starting_size", 0, &C::hash_table_starting_size},
    {"hash_table_expansion_factor", 0, &C::hash_table_expansion_factor},
    {"hash_table_surplus_factor", 0, &C::hash_table_surplus_factor},
    {"num_database_segments", 0, &D::num_database_segments},
    {"database_write_buffer_size", 0, &D::database_write_buffer_size},
    {"maximum_visitor_memory_usage", 0, &C::maximum_visitor_memory_usage},
    {"maximum_session_memory_usage", 0, &D::maximum_session_memory_usage},
    {"database_disk_write_buffer_size", 0, &D::database_disk_write_buffer_size},
    {"database_read_cache_size", 0, &D::database_read_cache_size},
    {"filters", 0, &C::filters},
    {"session_information_filters", 0, &C::session_information_filters},
    {"log_block_size", 0, BlockSize{}},
    {"get_hits", 0, &C::get_hits},
    {"hide_in_user_menu", 0, &C::hide_in_user_menu},
    {"show_docs_links_in_stats", 0, &C::show_docs_links_in_stats},
    {"ftp_anonymous_password", 0, &C::ftp_anonymous_password},
};

const CopyRow kStage2[] = {
    {"generate_bookmark", 0, &C::generate_bookmark},
    {"apparent_statistics_root", 0, &C::apparent_statistics_root},
    {"count_hits", 0, &C::count_hits},
    {"count_page_views", 0, &C::count_page_views},
    {"count_bandwidth", 0, &C::count_bandwidth},
    {"count_visitors", 0, &C::count_visitors},
    {"track_session_information", 0, &C::track_session_information},
    {"tally_hits_on_directories_only", 0, &C::tally_hits_on_directories_only},
    {"omit_ip_numbers_from_host_hierarchy", 0, &C::omit_ip_numbers_from_host_hierarchy},
    {"session_timeout", 0, &C::session_timeout},
    {"max_session_duration", 0, &C::max_session_duration},
    {"prompt_before_erasing_database", 0, &C::prompt_before_erasing_database},
    {"force_database_reload", 0, &C::force_database_reload},
    {"allow_empty_log_source", 0, &C::allow_empty_log_source},
    {"place_view_menu_at_top", 0, &C::place_view_menu_at_top},
    {"active_category", 0, &C::active_category},
    {"active_statistics_view", 0, &C::active_statistics_view},
    {"optimize", 0, &C::optimize},
    {"optimize_items", 0, &C::optimize_items},
    {"page_header", 0, &C::page_header},
    {"page_footer", 0, &C::page_footer},
    {"page_header_file", 0, &C::page_header_file},
    {"page_footer_file", 0, &C::page_footer_file},
    {"page_frame_command", 0, &C::page_frame_command},
    {"preprocess_headers_and_footers", 0, &C::preprocess_headers_and_footers},
    {"expire_database_data", 0, &C::expire_database_data},
    {"internal_scratch_option", 0, &C::internal_scratch_option},
    {"show_full_instructions", 0, &C::show_full_instructions},
    {"show_hide_menus_affect_all_views", 0, &C::show_hide_menus_affect_all_views},
    {"show_statistics_credit_in_information_banner", 0,
     &C::show_statistics_credit_in_information_banner},
    {"show_only_remote_user_configurations", 0, &C::show_only_remote_user_configurations},
    {"administrative_remote_user", 0, &C::administrative_remote_user},
    {"ignore_last_points_for_equation", 0, &C::ignore_last_points_for_equation},
    {"pie_chart_slice_minimum_degrees", 0, &C::pie_chart_slice_minimum_degrees},
    {"date_offset", 0, &C::date_offset},
};

const CopyRow kStage3[] = {
    {"generate_path_reference_icons", 0, &C::generate_path_reference_icons},
    {"use_3d_graphs", 0, &C::use_3d_graphs},
    {"compact_tables", 0, &C::compact_tables},
    {"max_pie_chart_slices", 0, &C::max_pie_chart_slices},
    {"light_direction_vector", 0, &C::light_direction_vector},
    {"use_progress_bar", 0, &C::use_progress_bar},
    {"show_advanced_progress_info", 0, &C::show_advanced_progress_info},
    {"progress_page_interval", 0, &C::progress_page_interval},
    {"verbose", 0, VerboseText{}},
    {"all_output_to_master_config", 0, &C::allOutputToMasterConfig},
    {"log_field_separator", 0, &C::log_field_separator},
    {"european_dates", 0, &C::european_dates},
    {"treat_brackets_as_quotes", 0, &C::treat_brackets_as_quotes},
    {"common_log_format", 0, &C::common_log_format},
    {"ignore_format_lines", 0, &C::ignore_format_lines},
    {"parse_only_with_filters", 0, &C::parse_only_with_filters},
    {"log_file_format", 0, &C::log_file_format},
    {"log_data_type", 0, &C::log_data_type},
    {"detail_level", 0, &C::detail_level},
    {"log_file_format_regular_expression", 0, &C::log_file_format_regular_expression},
    {"global_date_regular_expression", 0, &C::global_date_regular_expression},
    {"default_log_date_year", 0, &C::default_log_date_year},
    {"global_date_filename_regular_expression", 0, &C::global_date_filename_regular_expression},
    {"log_format_autodetect_regular_expression", 0, &C::log_format_autodetect_regular_expression},
    {"log_format_description_string", 0, &C::log_format_description_string},
    {"apache_log_format_description_string", 0, &C::apache_log_format_description_string},
};

const CopyRow kStage4[] = {
    {"date_line_graph_height", 0, &C::date_line_graph_height},
    {"date_bar_graph_height", 0, &C::date_bar_graph_height},
    {"date_line_graph_width", 0, &C::date_line_graph_width},
    {"date_line_graph_equation_line_color", 0, &C::date_line_graph_equation_line_color},
    {"date_line_graph_background_color", 0, &C::date_line_graph_background_color},
    {"date_line_graph_outline_color", 0, &C::date_line_graph_outline_color},
    {"date_line_graph_text_color", 0, &C::date_line_graph_text_color},
    {"skip_log_entries", 0, &C::skip_log_entries},
    {"skip_processed_filenames_on_update", 0, &C::skip_processed_filenames_on_update},
    {"reject_entries_before", 0, &C::reject_entries_before},
    {"reject_entries_after", 0, &C::reject_entries_after},
    {"skip_first_log_entries", 0, &C::skip_first_log_entries},
    {"filter_before_skipping", 0, &C::filter_before_skipping},
    {"use_tables_for_legend_squares", 0, &C::use_tables_for_legend_squares},
    {"use_tables_for_table_bars", 0, &C::use_tables_for_table_bars},
    {"stretch_bar_unit", 0, &C::stretch_bar_unit},
    {"pie_chart_height", 0, &C::pie_chart_height},
    {"pie_chart_width", 0, &C::pie_chart_width},
    {"pie_chart_depth", 0, &C::pie_chart_depth},
    {"calendar_month_columns", 0, &C::calendar_month_columns},
    {"first_day_of_week", 0, &C::first_day_of_week},
    {"max_table_bar_length", 0, &C::max_table_bar_length},
    {"table_bar_height", 0, &C::table_bar_height},
    {"max_table_item_length", 0, &C::max_table_item_length},
    {"max_table_item_rows", 0, &C::max_table_item_rows},
    {"sample_time_units", 0, &C::sample_time_units},
    {"bar_unit_image", 0, &C::bar_unit_image},
    {"left_bar_cap_image", 0, &C::left_bar_cap_image},
    {"right_bar_cap_image", 0, &C::right_bar_cap_image},
    {"hidden_views_url", 0, &C::hidden_views_url},
    {"statistics_page_background_color", 0, &C::statistics_page_background_color},
    {"view_sidebar_background_color", 0, &C::view_sidebar_background_color},
    {"bar_top_color", 0, &C::bar_top_color},
    {"bar_middle_color", 0, &C::bar_middle_color},
    {"bar_bottom_color", 0, &C::bar_bottom_color},
    {"html_table_bar_color", 0, &C::html_table_bar_color},
    {"page_views_table_bar_color", 0, &C::page_views_table_bar_color},
    {"bandwidth_table_bar_color", 0, &C::bandwidth_table_bar_color},
    {"visitors_table_bar_color", 0, &C::visitors_table_bar_color},
    {"sessions_information_color", 0, &C::sessions_information_color},
};

// Copies one row; the value is stored even when its read failed (the
// getter's empty result), and the caller tests the error flag.
class RowCopier {
 public:
  RowCopier(ThreadStruct& ts, const CopyRow& row, sstring& verbose)
      : ts_(ts), config_(*ts.config), row_(row), verbose_(verbose) {}

  void operator()(sstring C::*member) {
    config_.*member = GetStringConfigVar_E(ts_, row_.name, row_.index);
  }
  void operator()(bool C::*member) {
    config_.*member = GetBoolConfigVar_E(ts_, row_.name, row_.index);
  }
  void operator()(long C::*member) {
    config_.*member = GetLongConfigVar_E(ts_, row_.name, row_.index);
  }
  void operator()(mode_t C::*member) {
    config_.*member = static_cast<mode_t>(GetPermissionsConfigVar_E(ts_, row_.name, row_.index));
  }
  void operator()(double C::*member) {
    config_.*member = GetDoubleConfigVar_E(ts_, row_.name, row_.index);
  }
  void operator()(OptionColor C::*member) {
    long parts[3] = {0, 0, 0};
    if (!ReadThree(parts)) return;
    // The registry bounds each part to 0..255; only the low 8 bits are kept.
    config_.*member = OptionColor{static_cast<uint8_t>(parts[0] & 0xff),
                                  static_cast<uint8_t>(parts[1] & 0xff),
                                  static_cast<uint8_t>(parts[2] & 0xff)};
  }
  void operator()(OptionVector C::*member) {
    long parts[3] = {0, 0, 0};
    if (!ReadThree(parts)) return;
    config_.*member = OptionVector{static_cast<double>(parts[0]), static_cast<double>(parts[1]),
                                   static_cast<double>(parts[2])};
  }
  // The value is read (and so marked used) even when the request has no
  // database information to hold it.
  void operator()(long D::*member) {
    long value = GetLongConfigVar_E(ts_, row_.name, row_.index);
    if (DatabaseInfo* info = ts_.globals->databaseInfo) info->*member = value;
  }
  void operator()(double D::*member) {
    double value = GetDoubleConfigVar_E(ts_, row_.name, row_.index);
    if (DatabaseInfo* info = ts_.globals->databaseInfo) info->*member = value;
  }
  void operator()(VerboseText) { verbose_ = GetStringConfigVar_E(ts_, row_.name, row_.index); }
  void operator()(BlockSize) {
    config_.log_block_size = GetLongConfigVar_E(ts_, row_.name, row_.index);
    // Reading works in blocks of at least 64 KiB.
    if (!ts_.errorFlag && config_.log_block_size <= 65535) config_.log_block_size = 65536;
  }

 private:
  bool ReadThree(long parts[3]) {
    for (long i = 0; i < 3; i++) {
      parts[i] = GetLongConfigVar_E(ts_, row_.name, i);
      if (ts_.errorFlag) return false;
    }
    return true;
  }

  ThreadStruct& ts_;
  ConfigStruct& config_;
  const CopyRow& row_;
  sstring& verbose_;
};

void CopyStage_E(ThreadStruct& ts, std::span<const CopyRow> rows, sstring& verbose) {
  for (const CopyRow& row : rows) {
    std::visit(RowCopier(ts, row, verbose), row.target);
    if (ts.errorFlag) return;
  }
}

void ConvertVerbose_E(ThreadStruct& ts, const sstring& verbose) {
  uint32_t mask = 0;
  char badLetter = 0;
  if (!VerboseTextToMask(verbose, mask, badLetter)) {
    RaisePlainError(
        ts,
        sstring("Unknown verbose option: ") + badLetter + " valid options are egbwfpidDslamnNto",
        __FILE__, __LINE__);
    return;
  }
  ts.config->verboseMask = mask;
}

}  // namespace

void CopyConfigToGlobals_E(ThreadStruct& ts) {
  sstring verbose;
  CopyStage_E(ts, kStage1, verbose);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  CopyStage_E(ts, kStage2, verbose);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  CopyStage_E(ts, kStage3, verbose);
  if (!ts.errorFlag) ConvertVerbose_E(ts, verbose);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  CopyStage_E(ts, kStage4, verbose);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ts.config->copiedToGlobals = true;
}
