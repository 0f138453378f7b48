// Checks the English language files that the program carries in data/lang:
// every file reads as language-file text, no name is defined twice, every
// {NAME} reference and [link] in a text names something that exists, and the
// families of texts that the program builds names for are complete.
//
// The files are read with a small reader of the language-file syntax of its
// own (words, quotes, comments, "&" byte escapes and "%" escapes), so that this
// check does not depend on the language module it feeds.

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The trailing slash is needed because file names are appended directly to this string.
const std::string kLangDir = std::string(VENDRIX_SOURCE_DIR) + "/data/lang/";

// Each entry is the middle part of a required file name: "Stats" stands for "English-Stats-v89".
const char* const kSections[] = {"Stats", "Docs", "Options",  "Messages",
                                 "Admin", "FAQ",  "Templates"};

// Names are compared in upper case on both sides, which is how {known} finds KNOWN. The cast to
// unsigned char is needed because toupper is undefined for negative values, which a plain char
// above 127 can have.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "%" and two hexadecimal digits become that byte; any other "%" stays.
std::string DecodePercent(const std::string& word) {
  std::string out;
  for (size_t i = 0; i < word.size(); i++) {
    // Both digits must lie inside the word, so a "%" near the end stays as it is: "a%2" comes back
    // unchanged.
    if (word[i] == '%' && i + 2 < word.size() && IsHex(word[i + 1]) && IsHex(word[i + 2])) {
      out += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
      // Together with the loop's own step this passes the whole escape. The decoded byte is not
      // read again, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

// When ok is false, words is empty, and only then does openQuoteLine tell of a fault; otherwise it
// holds the line of the last quote that was opened, or 0.
struct SplitResult {
  bool ok = true;
  int openQuoteLine = 0;  // line of an unterminated quote
  std::vector<std::string> words;
};

// Splits language-file text into words: blanks, tabs and line ends separate
// words; "#" outside quotes starts a comment to the end of the line; a quote
// keeps everything up to the same quote character and always makes a word;
// "&" and three characters starting with a digit give the byte of their
// leading decimal digits (a ";" right after is dropped); words are %-decoded.
SplitResult SplitLanguageText(const std::string& text) {
  SplitResult result;
  std::string word;
  // Tells an empty quoted word from no word at all: without it, "" would vanish and the names and
  // values after it would change places.
  bool keep = false;
  char quote = 0;
  int line = 1;
  // Ends the current word, if there is one, and is harmless to call between words. Percent escapes
  // are decoded only here, after quotes and blanks have done their work, so %22 gives a quote
  // character that opens nothing.
  auto finish = [&]() {
    if (!word.empty() || keep) result.words.push_back(DecodePercent(word));
    word.clear();
    keep = false;
  };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    // This comes before the handling of quotes, so an escape works inside and outside them, and
    // "&034;" puts a quote character into the word without opening or closing a quote. Three
    // characters must follow the "&"; with fewer it is an ordinary character.
    if (c == '&' && i + 3 < n && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      int value = 0;
      // Stops at the first character that is not a digit, yet the escape still takes up three
      // characters: "&06x" gives byte 6 and the "x" is dropped.
      for (size_t k = i + 1; k < i + 4 && std::isdigit(static_cast<unsigned char>(text[k])); k++) {
        value = value * 10 + (text[k] - '0');
      }
      // A value of zero is no escape. The "&" then goes on as an ordinary character, so "&000;"
      // stays in the word as written and no zero byte gets in.
      if (value != 0) {
        // Three digits can exceed a byte, and only the low eight bits are kept: 999 gives 231.
        word += static_cast<char>(value & 255);
        i += 4;
        if (i < n && text[i] == ';') i++;
        continue;
      }
    }
    // Counted before the quote test, so line ends inside a quoted value count too and the reported
    // line stays right after values of several lines.
    if (c == '\n') line++;
    if (quote) {
      // Only the character that opened the quote closes it, so "it's" in double quotes keeps its
      // apostrophe.
      if (c == quote) {
        quote = 0;
        // A closing quote ends the word at once, while an opening quote does not end the one
        // before it: a"b" is the single word ab, but "a"b is the two words a and b.
        keep = true;
        finish();
      } else {
        word += c;
      }
    } else if (c == '#') {
      // A comment also ends a word it touches: a#b gives only a.
      finish();
      while (i < n && text[i] != '\n' && text[i] != '\r') i++;
      // The line end itself is left for the next round, which counts it.
      continue;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      finish();
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Noted at each opening quote, because by the end of the text the line counter has moved on
      // and no longer tells where the open quote began.
      result.openQuoteLine = line;
    } else {
      word += c;
    }
    i++;
  }
  // An open quote has swallowed the rest of the text, so the words found so far are dropped too,
  // and a caller that ignores ok sees no definitions from that file.
  if (quote) {
    result.ok = false;
    result.words.clear();
    return result;
  }
  // The last word may reach the end of the text with no blank or line end after it.
  finish();
  return result;
}

// Binary mode keeps carriage returns and other bytes as they are in the file. A file that cannot
// be opened gives an empty string, which the section test reports as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A directory that cannot be opened gives an empty list instead of an error; the section test then
// fails for each missing file. Names starting with a dot are left out, which drops "." and ".." as
// well.
std::vector<std::string> LanguageFileNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(kLangDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  // readdir promises no order. Sorting makes the order of definitions, and so which of two
  // duplicates counts as the first, the same on each machine.
  std::sort(names.begin(), names.end());
  return names;
}

// The file is carried along for failure messages only; the checks themselves work on name and
// value.
struct Definition {
  std::string name;   // as written
  std::string value;  // after the reader's decoding
  std::string file;
};

// All definitions of all files, in file and text order.
std::vector<Definition> ReadAllDefinitions() {
  std::vector<Definition> all;
  for (const std::string& file : LanguageFileNames()) {
    SplitResult split = SplitLanguageText(ReadFile(kLangDir + file));
    // Words are taken in pairs of name and value. Writing the bound as i + 1 keeps an empty list
    // from wrapping below zero and leaves out a last name without a value, which the section test
    // reports.
    for (size_t i = 0; i + 1 < split.words.size(); i += 2) {
      all.push_back({split.words[i], split.words[i + 1], file});
    }
  }
  return all;
}

// A link may use either name, a reference to the option's value only the long one. The shortcut
// also ends the names of the option's label and descriptions, as in OPTION_LABEL_cm.
struct OptionName {
  const char* longName;
  const char* shortcut;
};

// Every registered option, with the anonymous FTP password option.
const OptionName kOptions[] = {
    {"log_field_info", "lfi"},
    {"log_source_type", "lst"},
    {"log_source_url", "lsu"},
    {"log_pathname", "lp"},
    {"log_regular_expression_directory", "lred"},
    {"log_filename_regular_expression", "lfre"},
    {"use_regular_expressions_for_log_source", "urefls"},
    {"log_source_ftp_server", "lsfs"},
    {"log_source_ftp_username", "lsfu"},
    {"log_source_ftp_password", "lsfp"},
    {"log_source_ftp_directory", "lsfd"},
    {"log_source_ftp_filename", "lsff"},
    {"log_command", "lc"},
    {"process_log_source_subdirectories", "plss"},
    {"log_file_format", "lff"},
    {"log_data_type", "ldt"},
    {"log_file_format_regular_expression", "lffre"},
    {"log_format_autodetect_regular_expression", "lfare"},
    {"log_format_description_string", "lfds"},
    {"apache_log_format_description_string", "alfds"},
    {"global_date_regular_expression", "gdre"},
    {"global_date_filename_regular_expression", "gdfre"},
    {"default_log_date_year", "dldy"},
    {"detail_level", "dl"},
    {"log_field_index", "lfi"},
    {"log_date_format", "ldf"},
    {"log_time_format", "ltf"},
    {"treat_brackets_as_quotes", "tbaq"},
    {"common_log_format", "clf"},
    {"parse_only_with_filters", "powf"},
    {"ignore_format_lines", "ifl"},
    {"log_field_separator", "lfs"},
    {"european_dates", "ed"},
    {"write_accepted_entries_to_log", "waetl"},
    {"log_entry_pool_size", "leps"},
    {"database_directory", "dd"},
    {"prompt_before_erasing_database", "pbed"},
    {"force_database_steal", "fds"},
    {"force_database_reload", "fdr"},
    {"allow_empty_log_source", "aels"},
    {"multithread_log_reading", "mlr"},
    {"log_parsing_threads", "lpt"},
    {"log_filtering_threads", "lft"},
    {"database_feeding_threads", "dft"},
    {"database_consolidating_threads", "dct"},
    {"database_write_buffer_size", "dwbs"},
    {"maximum_visitor_memory_usage", "mvmu"},
    {"database_read_cache_size", "drcs"},
    {"database_disk_write_buffer_size", "ddwbs"},
    {"maximum_session_memory_usage", "msmu"},
    {"automatically_update_when_older_than", "auwot"},
    {"database_freshness", "df"},
    {"database_access_chunk_size", "dacs"},
    {"hash_table_starting_size", "htss"},
    {"hash_table_surplus_factor", "htsf"},
    {"hash_table_expansion_factor", "htef"},
    {"num_database_segments", "nds"},
    {"num_database_fields", "ndf"},
    {"count_hits", "ch"},
    {"count_page_views", "cpv"},
    {"count_bandwidth", "cb"},
    {"count_visitors", "cv"},
    {"track_session_information", "tsi"},
    {"tally_hits_on_directories_only", "thodo"},
    {"omit_ip_numbers_from_host_hierarchy", "oinfhh"},
    {"session_timeout", "st"},
    {"max_session_duration", "msd"},
    {"apparent_statistics_root", "asr"},
    {"expire_database_data", "edd"},
    {"database_field_info", "dfi"},
    {"cross_reference_groups", "crg"},
    {"table_bar_height", "tbh"},
    {"max_table_item_length", "mtil"},
    {"max_table_item_rows", "mtir"},
    {"sample_time_units", "stu"},
    {"calendar_month_columns", "cmc"},
    {"first_day_of_week", "fdow"},
    {"max_table_bar_length", "mtbl"},
    {"compact_tables", "ct"},
    {"use_tables_for_table_bars", "utftb"},
    {"stretch_bar_unit", "sbu"},
    {"generate_path_reference_icons", "gpri"},
    {"bar_bottom_color", "bbc"},
    {"bar_middle_color", "bmc"},
    {"bar_top_color", "btc"},
    {"html_table_bar_color", "tbc"},
    {"page_views_table_bar_color", "pvtbc"},
    {"bandwidth_table_bar_color", "btbc"},
    {"visitors_table_bar_color", "vtbc"},
    {"sessions_information_color", "sic"},
    {"bar_unit_image", "bui"},
    {"right_bar_cap_image", "rbci"},
    {"left_bar_cap_image", "lbci"},
    {"view_info", "vi"},
    {"statistics_font", "sf"},
    {"read_from_config_file", "rfcf"},
    {"write_to_config_file", "wtcf"},
    {"config_name", "cn"},
    {"help_on", "ho"},
    {"use_progress_bar", "upb"},
    {"show_advanced_progress_info", "sapi"},
    {"progress_page_interval", "ppi"},
    {"verbose", "v"},
    {"all_output_to_master_config", "aotmc"},
    {"generate_html_to_directory", "ghtd"},
    {"generate_html_click_depth", "ghcd"},
    {"page_hits_link_cutoff", "phlc"},
    {"show_configuration_status", "scs"},
    {"date_line_graph_height", "dlgh"},
    {"date_bar_graph_height", "dbgh"},
    {"date_line_graph_width", "dlgw"},
    {"date_line_graph_background_color", "dlgbc"},
    {"date_line_graph_equation_line_color", "dlgelc"},
    {"date_line_graph_outline_color", "dlgoc"},
    {"date_line_graph_text_color", "dlgtc"},
    {"use_tables_for_legend_squares", "utfls"},
    {"pie_chart_slice_color", "pcsc"},
    {"page_header", "ph"},
    {"page_header_file", "phf"},
    {"page_footer", "pf"},
    {"page_footer_file", "pff"},
    {"page_frame_command", "pfc"},
    {"preprocess_headers_and_footers", "phaf"},
    {"statistics_page_background_color", "spbc"},
    {"view_sidebar_background_color", "vsbc"},
    {"hidden_views_url", "hvu"},
    {"date_offset", "do"},
    {"log_parsing_filters", "lpf"},
    {"log_filters", "lf"},
    {"skip_log_entries", "sle"},
    {"skip_first_log_entries", "sfle"},
    {"skip_processed_filenames_on_update", "spfou"},
    {"filter_before_skipping", "fbs"},
    {"reject_entries_before", "reb"},
    {"reject_entries_after", "rea"},
    {"server_root", "sr"},
    {"configuration_mode", "cm"},
    {"entry_name", "en"},
    {"filters", "f"},
    {"session_information_filters", "sif"},
    {"get_hits", "gh"},
    {"print_subitems", "ps"},
    {"log_block_size", "lbs"},
    {"generate_bookmark", "gb"},
    {"internal_scratch_option", "iso"},
    {"expanded_edit_limits_items", "eeli"},
    {"expanded_session_paths", "esp"},
    {"master_process_id", "mpi"},
    {"place_view_menu_at_top", "pvmat"},
    {"show_full_instructions", "sfi"},
    {"show_hide_menus_affect_all_views", "shmaav"},
    {"show_statistics_credit_in_information_banner", "ssciib"},
    {"active_category", "ac"},
    {"active_statistics_view", "asv"},
    {"interview_page", "ip"},
    {"interview", "i"},
    {"log_analysis_info_directory", "laid"},
    {"statistics_server_directory", "ssd"},
    {"statistics_server_url", "ssu"},
    {"security_mode", "sm"},
    {"web_server", "ws"},
    {"web_server_port", "wsp"},
    {"max_resident_configurations", "mrc"},
    {"maximum_number_of_threads", "mnot"},
    {"temporary_files_lifespan", "tfl"},
    {"trusted_hosts", "th"},
    {"authentication_command_line", "acl"},
    {"show_full_operating_system_details_in_errors", "sfosdie"},
    {"cgi_directory", "cd"},
    {"max_cpu_usage_percent", "mcup"},
    {"language_module_pathname", "lmp"},
    {"use_multithreading", "um"},
    {"never_look_up_ip_numbers", "nluin"},
    {"only_look_up_log_ip_numbers", "olulin"},
    {"show_only_remote_user_configurations", "soruc"},
    {"administrative_remote_user", "aru"},
    {"default_permissions", "dp"},
    {"database_file_permissions", "dfp"},
    {"database_directory_permissions", "ddp"},
    {"configuration_file_permissions", "cfp"},
    {"configuration_directory_permissions", "cdp"},
    {"temporary_config_file_permissions", "tcfp"},
    {"default_configuration_file_permissions", "dcfp"},
    {"password_file_permissions", "pfp"},
    {"image_file_permissions", "ifp"},
    {"image_directory_permissions", "idp"},
    {"server_directory_permissions", "sdp"},
    {"log_analysis_info_directory_permissions", "laidp"},
    {"server_hostname", "sh"},
    {"show_logo_in_administrative_header", "sliah"},
    {"administrative_bar_color", "abc"},
    {"look_up_ip_numbers", "luin"},
    {"dns_server", "ds"},
    {"secondary_dns_server", "sds"},
    {"use_tcp_for_dns", "utfd"},
    {"maximum_simultaneous_dns_lookups", "msdl"},
    {"look_up_ip_numbers_before_filtering", "luinbf"},
    {"dns_timeout", "dt"},
    {"ip_numbers_cache_file", "incf"},
    {"smtp_server_hostname", "ssh"},
    {"return_address", "ra"},
    {"actions_email_address", "aea"},
    {"view_email_address", "vea"},
    {"view_to_send_by_email", "vtsbe"},
    {"view_email_subject", "ves"},
    {"running_statistics_url", "rsu"},
    {"config_view_statistics_password", "cvsp"},
    {"require_password", "rp"},
    {"command_line_password", "clp"},
    {"hide_in_user_menu", "hium"},
    {"show_docs_links_in_stats", "sdlis"},
    {"logout_url", "lu"},
    {"server_side_include_mode", "ssim"},
    {"generate_image", "gi"},
    {"log_to_write_pathname", "ltwp"},
    {"write_log_entry_for_page", "wlefp"},
    {"optimize", "o"},
    {"optimize_items", "oi"},
    {"share_bar_box_images", "sbbi"},
    {"ignore_last_points_for_equation", "ilpfe"},
    {"pie_chart_slice_minimum_degrees", "pcsmd"},
    {"max_pie_chart_slices", "mpcs"},
    {"pie_chart_height", "pch"},
    {"pie_chart_width", "pcw"},
    {"pie_chart_depth", "pcd"},
    {"light_direction_vector", "ldv"},
    {"use_3d_graphs", "u3g"},
    {"ftp_anonymous_password", "fap"},
};

// Local variables that the program sets while it builds a page or message.
const char* const kLocals[] = {
    "PARAM",
    "PARAM1",
    "PARAM2",
    "PARAM3",
    "PARAM4",
    "PARAM5",
    "PARAM6",
    "PARAM7",
    "PARAM8",
    "PARAM9",
    "DIRECTORY_WORD",
    "ENTRY_NAME",
    "FAQPAGENAME",
    "SEARCH_TEXT",
    "SEARCH_MATCHES",
    "DOCS_TAB",
    "DOCS_PAGE_LABEL",
    "FIELDNAME",
    "PATTERN",
    "REGEXP",
    "SUBVIEWNAME",
    "SUBVIEWNUM",
    "NUMSUBVIEWS",
    "FIELD",
    "NAME",
    "SHORTCUT",
    "CATEGORY",
    "OBJECTNAME",
    "NUM_REMAINDER_ITEMS",
    "IGNORE_PREFIX",
    "TIMEUNIT",
    "AVERAGE",
    "FILTER_DESCRIPTION",
    "FILTER_THEN_STATEMENT_DESCRIPTION",
    "FILTER_ELSE_STATEMENT_DESCRIPTION",
    "FILTER_LEFT_EXPRESSION_DESCRIPTION",
    "FILTER_RIGHT_EXPRESSION_DESCRIPTION",
    "THIS_EXPRESSION_VALUE",
    "THIS_EXPRESSION_FIELD_TYPE",
    "THIS_EXPRESSION_TYPE",
    "THIS_FILTER_NUMBER",
    "THIS_FILTER_STATEMENT_PARAM1",
    "THIS_FILTER_STATEMENT_PARAM2",
    "THIS_FILTER_STATEMENT_PARAM3",
    "THIS_FILTER_STATEMENT_PARAM4",
    "THIS_FILTER_EXPRESSION_OPERATOR",
    "DURATION_YEARS",
    "DURATION_DAYS",
    "DURATION_TIME",
    "HOURS_ELAPSED",
    "MINUTES_ELAPSED",
    "SECONDS_ELAPSED",
    "HOURS_REMAINING",
    "MINUTES_REMAINING",
    "SECONDS_REMAINING",
    "ENTRIES_PER_SECOND",
    "BYTES_PER_SECOND",
    "FIELD_NAME",
    "CONFIGURATION_STATUS_CONFIGNAME",
    "PAGES_SENT",
    "BROWSER_TYPE",
    "BROWSER_VERSION",
    "LOG_SOURCE_DESCRIPTION",
    "NUM_LOG_ENTRIES",
    "DELETE_CONFIG_NAME",
    "TEMPLATE_CONFIG_NAME",
    "DELETING_DATABASE",
    "WARN_ABOUT_CGI_BIN",
    "SERVER_PORT",
    "PICTS_DIRECTORY",
    "SERVER_URL",
    "SERVING_URL",
    "IMAGES_AVAILABLE",
    "BROWSE_FOR_COMMAND",
    "BROWSE_FOR_PATHNAME",
    "GO_ICON",
    "X_GIF",
    "LOWER_GIF",
    "DUPLICATE_GIF",
    "RIGHT_GIF",
    "UNIT_NAME",
};

// Variables that the language module defines itself when it is loaded.
const char* const kBuiltIns[] = {
    "VERSION",      "PLATFORM",           "VEDEDUVEVUZAZAV_DIRECTORY", "RUNNING_USERNAME",
    "PRODUCT_NAME", "PRODUCT_EXECUTABLE", "PRODUCT_EXECUTABLE_DOCS",   "SUPPORT_EMAIL",
    "PRODUCT_URL",  "COPYRIGHT_HOLDER",
};

// Each entry needs a CATEGORY_NAME_ text and a CATEGORY_NAME_SHORT_ text. The links are checked
// against the language files and not against this list.
const char* const kCategories[] = {
    "global_server", "global_security", "global_misc", "logsource",       "logfield",
    "logformat",     "loginfo",         "filter",      "database_fields", "xrefs",
    "structure",     "database",        "statsviews",  "statsshow",       "statssizes",
    "statscolors",   "statsfonts",      "statsmisc",   "header",          "security",
    "output",        "network",         "commandline", "internal",        "obsolete",
};

// Checks the references and links of language texts against the names known.
class ReferenceChecker {
 public:
  // Names from the files and the options are put in upper case here, but locals and built-ins are
  // inserted as they stand, so those two tables must be written in upper case to be found.
  explicit ReferenceChecker(const std::vector<Definition>& definitions) {
    for (const Definition& d : definitions) defined_.insert(Upper(d.name));
    for (const char* name : kLocals) known_.insert(name);
    for (const char* name : kBuiltIns) known_.insert(name);
    for (const OptionName& option : kOptions) {
      optionNames_.insert(Upper(option.longName));
      // The shortcut goes only into the set for links: [cm] resolves, but {cm} is reported unless
      // some text has that name.
      optionNames_.insert(Upper(option.shortcut));
      // A reference by an option's long name gives the option's value.
      known_.insert(Upper(option.longName));
    }
    known_.insert(defined_.begin(), defined_.end());
  }

  // Problems found in one text, each described for the failure message.
  std::vector<std::string> Check(const std::string& text) {
    // The list is a member that the nested checks append to, so it must be emptied for each text.
    // One checker can serve many texts in turn, but not two at the same time.
    problems_.clear();
    CheckText(text);
    return problems_;
  }

 private:
  // Walks a template as the expansion does: curly brackets count only outside
  // a link, square brackets only outside a reference.
  void CheckText(const std::string& text) {
    // depth counts only brackets of the kind that opened the outermost pair, and open remembers
    // that kind; 0 means plain text. start is the position of the outermost opening bracket.
    int depth = 0;
    char open = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
      char c = text[i];
      // With open still 0 either kind may start a pair. After that the other kind is ordinary
      // text: in "{IFEQUAL:[cm]...}" the square brackets are passed over here and seen when the
      // pieces are checked in turn.
      if ((c == '{' && open != '[') || (c == '[' && open != '{')) {
        if (depth == 0) {
          open = c;
          start = i;
        }
        depth++;
      } else if ((c == '}' && open == '{') || (c == ']' && open == '[')) {
        // Only the outermost pair is handed on, with its nested pairs still inside. For
        // "{CAPITALIZE:{PLURALIZE:{ENTRY_NAME}}}" depth climbs to 3 and falls back to 0, and the
        // text passed on is "CAPITALIZE:{PLURALIZE:{ENTRY_NAME}}".
        if (--depth == 0) {
          std::string inner = text.substr(start + 1, i - start - 1);
          if (open == '{') CheckReference(inner);
          else CheckLink(inner);
          open = 0;
        }
      }
    }
    // An outermost pair left open gives this one problem and its content is not looked at:
    // "{KNOWN" counts 1.
    if (depth != 0) problems_.push_back("unbalanced brackets");
  }

  static bool StartsWith(const std::string& s, const char* prefix) {
    // If s is shorter than the prefix, compare takes what there is and finds it unequal, so short
    // and empty strings need no test of their own. Case matters here, unlike in the lookups of
    // names.
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
  }

  // Splits a conditional's text at colons outside curly brackets.
  static std::vector<std::string> SplitPieces(const std::string& text) {
    std::vector<std::string> pieces;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
      // Colons inside a nested reference belong to that reference: "IFDEFINED:{FAQ:x}:b" splits
      // into three pieces and "{FAQ:x}" stays whole.
      if (text[i] == '{') depth++;
      else if (text[i] == '}') depth--;
      else if (text[i] == ':' && depth == 0) {
        pieces.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    // The text after the last colon is always added, even when empty, so the result has at least
    // one piece.
    pieces.push_back(text.substr(start));
    return pieces;
  }

  void CheckReference(const std::string& ref) {
    // These return before anything nested is checked, so {QUOTE:{ANYTHING}} passes. The colon in
    // "QUOTE:" matters: without it this entry would also match QUOTEVAR and skip the check of its
    // name.
    for (const char* raw : {"FULLLINK:", "LOGFORMATS", "STARTFORM", "IMAGE:", "QUOTE:"}) {
      if (StartsWith(ref, raw)) return;  // literal arguments
    }
    if (StartsWith(ref, "QUOTEVAR:")) {
      // 9 is the length of "QUOTEVAR:". A name with a nested reference in it is known only when
      // the text is expanded, so it is passed over.
      std::string name = ref.substr(9);
      if (name.find('{') == std::string::npos && !known_.count(Upper(name))) {
        problems_.push_back("QUOTEVAR of undefined " + name);
      }
      return;
    }
    // The argument is text, not a name, so a plain word passes and only references and links
    // within it are checked.
    if (StartsWith(ref, "PLURALIZE:") || StartsWith(ref, "CAPITALIZE:")) {
      CheckText(ref.substr(ref.find(':') + 1));
      return;
    }
    if (StartsWith(ref, "FAQ:")) {
      // Looks in the names from the files alone, since a title must be a text there and a local
      // variable of the same name would not do.
      if (!defined_.count("FAQ_TITLE_" + Upper(ref.substr(4)))) {
        problems_.push_back("FAQ entry " + ref.substr(4) + " has no title");
      }
      return;
    }
    if (StartsWith(ref, "IFDEFINED:") || StartsWith(ref, "IFEQUAL:")) {
      std::vector<std::string> pieces = SplitPieces(ref);
      // The seven pieces are the word IFEQUAL and its six parts, as in IFEQUAL, {KNOWN}, a, THEN,
      // {KNOWN}, ELSE, {MISSING}. Without the ELSE pair there are only five, which is one problem.
      if (StartsWith(ref, "IFEQUAL:") && pieces.size() != 7) {
        problems_.push_back("IFEQUAL without six parts: " + ref);
      }
      // Piece 0 is the keyword. THEN, ELSE and bare values hold no brackets and pass as plain
      // text, so a bare name after IFDEFINED is not reported when it is undefined. That fits a
      // test for whether something is defined.
      for (size_t i = 1; i < pieces.size(); i++) CheckText(pieces[i]);
      return;
    }
    // Must stay below the keyword forms, whose arguments may also hold brackets; moved up, it
    // would take over IFEQUAL and the count of its parts would be lost. For "FIELD_NAME_{PARAM1}"
    // only PARAM1 is looked up.
    if (ref.find_first_of("{[") != std::string::npos) {
      // A name built from other values: only its parts can be checked.
      CheckText(ref);
      return;
    }
    if (!known_.count(Upper(ref))) problems_.push_back("undefined reference {" + ref + "}");
  }

  // The prefix decides which family of names must hold the target: "docs-toc" needs
  // DOCS_PAGE_TITLE_TOC and "cat-network" needs CATEGORY_NAME_NETWORK. A link without a known
  // prefix is taken as an option name.
  void CheckLink(const std::string& link) {
    bool ok;
    if (StartsWith(link, "docs-") || StartsWith(link, "DOCS-")) {
      ok = defined_.count("DOCS_PAGE_TITLE_" + Upper(link.substr(5))) != 0;
    } else if (StartsWith(link, "faq-") || StartsWith(link, "FAQ-")) {
      ok = defined_.count("FAQ_TITLE_" + Upper(link.substr(4))) != 0;
    } else if (StartsWith(link, "cat-")) {
      // "cat-all" is accepted without a CATEGORY_NAME_ALL text.
      ok = link == "cat-all" || defined_.count("CATEGORY_NAME_" + Upper(link.substr(4))) != 0;
    } else {
      ok = optionNames_.count(Upper(link)) != 0;
    }
    if (!ok) problems_.push_back("link to nothing known: [" + link + "]");
  }

  // defined_ holds only names from the language files, while known_ adds locals, built-ins and
  // long option names. Titles are looked up in the first and references in the second.
  std::set<std::string> defined_;
  std::set<std::string> known_;
  std::set<std::string> optionNames_;
  std::vector<std::string> problems_;
};

TEST(LanguageDataReader, SplitsWordsAsTheLanguageFileSyntaxSays) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // The cases pin down the corners: empty quotes still make words, a "#" inside quotes is text,
  // and "&065;&066;C" is one word because each ";" goes with its escape.
  const Case kCases[] = {
      {"A b\n  C  \"two words\"", {"A", "b", "C", "two words"}},
      {"X \"\" Y ''", {"X", "", "Y", ""}},
      {"N \"line one\nline two\" # comment \"not a word\"\nM v",
       {"N", "line one\nline two", "M", "v"}},
      {"N \"has # inside\"", {"N", "has # inside"}},
      {"N \"it's\" M 'say \"hi\"'", {"N", "it's", "M", "say \"hi\""}},
      {"N %22quoted%22", {"N", "\"quoted\""}},
      {"N a%2", {"N", "a%2"}},
      {"N &065;&066;C", {"N", "ABC"}},
      {"N &000;", {"N", "&000;"}},
      {"N &034;x", {"N", "\"x"}},
  };
  for (const Case& c : kCases) {
    SplitResult split = SplitLanguageText(c.text);
    EXPECT_TRUE(split.ok) << c.text;
    EXPECT_EQ(c.words, split.words) << c.text;
  }
  SplitResult open = SplitLanguageText("A 'b\nc\n");
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(1, open.openQuoteLine);
}

TEST(LanguageData, EverySectionFileIsPresentAndReads) {
  std::vector<std::string> files = LanguageFileNames();
  for (const char* section : kSections) {
    // The suffix is part of the name, so files renamed for another suffix fail here until this
    // line is changed with them.
    std::string name = std::string("English-") + section + "-v89";
    EXPECT_TRUE(std::find(files.begin(), files.end(), name) != files.end()) << name;
  }
  for (const std::string& file : files) {
    std::string text = ReadFile(kLangDir + file);
    // Stops the whole test, because a file that cannot be read would only add misleading failures
    // further down.
    ASSERT_FALSE(text.empty()) << file;
    SplitResult split = SplitLanguageText(text);
    ASSERT_TRUE(split.ok) << file << ": unterminated quote opened at line " << split.openQuoteLine;
    // One missing value makes each later name be read as a value and the reverse, so the failures
    // on names after this one may only be its echo.
    EXPECT_EQ(0u, split.words.size() % 2) << file << ": a name has no value";
    for (size_t i = 0; i < split.words.size(); i += 2) {
      const std::string& name = split.words[i];
      EXPECT_FALSE(name.empty()) << file << " word " << i;
      EXPECT_EQ(std::string::npos, name.find_first_of("{}[]\n")) << file << ": " << name;
      // Reader directives would change what the file defines.
      EXPECT_NE('$', name[0]) << file << ": " << name;
    }
  }
}

TEST(LanguageData, NoNameIsDefinedTwice) {
  std::map<std::string, std::string> seen;  // upper-case name -> file
  for (const Definition& d : ReadAllDefinitions()) {
    // emplace leaves an existing entry alone, so the message names the file that defined the name
    // first.
    auto [it, inserted] = seen.emplace(Upper(d.name), d.file);
    EXPECT_TRUE(inserted) << d.name << " in " << d.file << " is already defined in " << it->second;
  }
  // With no files read the loop above would pass without checking anything; this lower bound makes
  // that case fail.
  EXPECT_GT(seen.size(), 1500u);
}

TEST(LanguageData, EveryReferenceAndLinkResolves) {
  // All files are read before any text is checked, because a text may refer to a name that a later
  // file defines.
  std::vector<Definition> definitions = ReadAllDefinitions();
  ReferenceChecker checker(definitions);
  for (const Definition& d : definitions) {
    // The plural and capital rules are regular expressions, read and never expanded.
    std::string upper = Upper(d.name);
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the name.
    if (upper.rfind("PLURALIZE_RULE_", 0) == 0 || upper.rfind("CAPITALIZE_RULE_", 0) == 0) {
      continue;
    }
    for (const std::string& problem : checker.Check(d.value)) {
      ADD_FAILURE() << d.file << ": " << d.name << ": " << problem;
    }
  }
}

TEST(LanguageData, CheckerFindsFaultsInTemplates) {
  // The checker gets its own three definitions here, so the expected counts do not change when the
  // language files do.
  std::vector<Definition> definitions = {{"KNOWN", "x", "test"},
                                         {"DOCS_PAGE_TITLE_toc", "Contents", "test"},
                                         {"CATEGORY_NAME_network", "Network", "test"}};
  ReferenceChecker checker(definitions);
  struct Case {
    const char* text;
    size_t problems;
  };
  // The number is how many problems the text must give. In the IFEQUAL case with ELSE the seven
  // pieces are right, so its single problem is {MISSING}; {PARAM1} passes as a local and
  // {configuration_mode} as a long option name.
  const Case kCases[] = {
      {"plain text", 0},
      {"{KNOWN} and {known} and {PARAM1}", 0},
      {"{UNKNOWN_NAME}", 1},
      {"{KNOWN", 1},
      {"{CAPITALIZE:{PLURALIZE:{ENTRY_NAME}}}", 0},
      {"{IFEQUAL:{KNOWN}:a:THEN:{KNOWN}:ELSE:{MISSING}}", 1},
      {"{IFEQUAL:{KNOWN}:a:THEN:b}", 1},
      {"{QUOTE:{ANYTHING}}", 0},
      {"{FIELD_NAME_{PARAM1}}", 0},
      {"[docs-toc] [cm] [configuration_mode] [cat-all] [cat-network]", 0},
      {"[docs-nowhere]", 1},
      {"[no_such_option]", 1},
      {"[cat-nowhere]", 1},
      {"{configuration_mode}", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.problems, checker.Check(c.text).size()) << c.text;
  }
}

TEST(LanguageData, FamiliesOfNamesAreComplete) {
  // Should a name be defined twice, the last value wins here; the duplicate itself is the business
  // of another test.
  std::map<std::string, std::string> values;
  for (const Definition& d : ReadAllDefinitions()) values[Upper(d.name)] = d.value;
  // Puts the whole name in upper case, so the lower-case shortcuts and categories appended below
  // match the keys: OPTION_LABEL_cm is looked up as OPTION_LABEL_CM.
  auto expectDefined = [&](const std::string& name) {
    EXPECT_TRUE(values.count(Upper(name))) << name << " is not defined";
  };
  for (const OptionName& option : kOptions) {
    expectDefined(std::string("OPTION_LABEL_") + option.shortcut);
    expectDefined(std::string("OPTION_SHORT_DESCRIPTION_") + option.shortcut);
    expectDefined(std::string("OPTION_LONG_DESCRIPTION_") + option.shortcut);
  }
  for (const char* category : kCategories) {
    expectDefined(std::string("CATEGORY_NAME_") + category);
    expectDefined(std::string("CATEGORY_NAME_SHORT_") + category);
  }
  for (int i = 1; i <= 7; i++) expectDefined("WEEKDAY_" + std::to_string(i));
  for (int i = 1; i <= 12; i++) expectDefined("MONTH_" + std::to_string(i));
  // Months are needed under both forms of name, so MONTH_1 and MONTH_JAN must each exist.
  for (const char* month :
       {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"}) {
    expectDefined(std::string("MONTH_") + month);
  }
  // The rules are read from 1 up to the first gap, so a gap would hide the rest.
  for (const char* kind : {"PLURALIZE_RULE_", "CAPITALIZE_RULE_"}) {
    int count = 0;
    while (values.count(kind + std::to_string(count + 1))) {
      // The rule text must hold " -> " with a blank on each side, so a rule written without them
      // fails.
      EXPECT_NE(std::string::npos, values[kind + std::to_string(count + 1)].find(" -> "))
          << kind << count + 1;
      count++;
    }
    // After the loop, number count + 1 is missing, so this looks at the one behind it. With rules
    // 1, 2 and 4 the loop stops at count 2, and finding 4 shows the gap.
    EXPECT_FALSE(values.count(kind + std::to_string(count + 2))) << kind << " has a gap";
  }
  // Counts by prefix instead of by number, so a rule lost from the end of the row, which leaves no
  // gap, is still noticed. Adding a rule to the language file means raising this total too.
  EXPECT_EQ(4u, std::count_if(values.begin(), values.end(), [](const auto& v) {
              return v.first.rfind("PLURALIZE_RULE_", 0) == 0;
            }));
  // The same fixed total for the capital rules, apart from the gap test above, which cannot see a
  // row that merely ends early.
  EXPECT_EQ(26u, std::count_if(values.begin(), values.end(), [](const auto& v) {
              return v.first.rfind("CAPITALIZE_RULE_", 0) == 0;
            }));
  // The two short-write messages read the same.
  EXPECT_EQ(values["ERROR_WRITE_SHORT"], values["ERROR_FILE_WRITE_SHORT"]);
  // The product's own names come from the program, so that a language file that
  // renames the product takes effect.
  for (const char* name : kBuiltIns) EXPECT_FALSE(values.count(name)) << name;
}

}  // namespace
