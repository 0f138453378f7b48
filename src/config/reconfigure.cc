/*
 * Applies the words of one configuration text to the calling thread's configuration. Reconfigure_E
 * walks them with a single iterator: it handles the "$" directives, sends list texts to
 * ReadListEntry_E, and sends option words to GetCommandFromConfig_E, which reads plain options
 * into a clone and puts that in the registry after its checks. Readers leave the iterator on the
 * last word they used, because the loop then steps past it. Includes and converted obsolete
 * options go back through the file and string readers, so Reconfigure_E can run nested. Failures
 * travel in ts.errorFlag, and callers return once they find it set.
 */
#include "config/reconfigure.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config_escape.h"
#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/web_login.h"
#include "text/language_module.h"

namespace {

// --- Obsolete options ----------------------------------------------------------

enum class ObsoleteKind {
  // The number in a skip kind is how many value words are dropped after the option. It must match
  // what the old option took, or the next option name would be swallowed or a leftover value read
  // as an option.
  kSkip1,
  kSkip2,
  kSkip3,
  kToPermissions,  // "laidp " + value, a global option
  kToPlain,        // target + " " + value
  kToQuoted,       // target + " " + the value as one word
  kSeparatorTab,   // only for the value "true"
  kSeparatorBar,
  kSeparatorComma,
};

// One retired option and what becomes of its values. HandleObsoleteCommand_E looks here only after
// the registry has failed to recognise the word, so an entry whose name is still registered has no
// effect.
struct ObsoleteOption {
  const char* longName;
  // When true the word may also be the initials, so "vidp" stands for
  // "vendrix_info_directory_permissions". When false only the long name matches.
  bool hasShortcut;  // the initials of the long name's parts
  ObsoleteKind kind;
  // Needed by the three kTo kinds, which build their new text from it. The skip and separator
  // kinds hold nullptr here and must not read it.
  const char* target;  // the option a conversion sets
};

// Compared in this order; the first entry whose long name or shortcut equals
// the word (one leading "-" removed, letter case counting) decides.
constexpr ObsoleteOption kObsoleteOptions[] = {
    {"vendrix_info_directory_permissions", true, ObsoleteKind::kToPermissions, "laidp"},
    {"show_vendrix_credit_in_information_banner", false, ObsoleteKind::kToPlain, "ssciib"},
    {"running_vendrix_url", false, ObsoleteKind::kToQuoted, "rsu"},
    {"vendrix_info_directory", true, ObsoleteKind::kToQuoted, "laid"},
    {"vendrix_server_directory", false, ObsoleteKind::kToQuoted, "ssd"},
    {"vendrix_server_url", false, ObsoleteKind::kToQuoted, "ssu"},
    {"single_tab_between_log_fields", true, ObsoleteKind::kSeparatorTab, nullptr},
    {"vertical_bar_between_log_fields", true, ObsoleteKind::kSeparatorBar, nullptr},
    {"comma_space_between_log_fields", true, ObsoleteKind::kSeparatorComma, nullptr},
    {"pie_chart_outline_color", true, ObsoleteKind::kSkip3, nullptr},
    {"pie_chart_line_color", true, ObsoleteKind::kSkip3, nullptr},
    {"summary_button_color", true, ObsoleteKind::kSkip3, nullptr},
    {"options_button_color", true, ObsoleteKind::kSkip3, nullptr},
    {"documentation_title_color", true, ObsoleteKind::kSkip3, nullptr},
    {"menu_button_color", true, ObsoleteKind::kSkip3, nullptr},
    {"interview_title_color", true, ObsoleteKind::kSkip3, nullptr},
    {"date_line_graph_line_color", true, ObsoleteKind::kSkip3, nullptr},
    {"date_line_graph_shading_color", true, ObsoleteKind::kSkip3, nullptr},
    {"date_bar_graph_bar_color", true, ObsoleteKind::kSkip3, nullptr},
    {"stats_page_by_number", true, ObsoleteKind::kSkip2, nullptr},
    {"stats_page", true, ObsoleteKind::kSkip2, nullptr},
#define SKIP1(name) \
  { name, true, ObsoleteKind::kSkip1, nullptr }
    SKIP1("config_password"),
    SKIP1("edit_limits"),
    SKIP1("show_full_info_on_single_hits"),
    SKIP1("default_page_name"),
    SKIP1("enable_interview_jump_navigation"),
    SKIP1("browse_for_pathname"),
    SKIP1("browse_for_command"),
    SKIP1("browse_for_interview_page"),
    SKIP1("fill_pathname_fields_with"),
    SKIP1("show_all_overview_data"),
    SKIP1("generate_weekdays"),
    SKIP1("generate_domain_descriptions"),
    SKIP1("max_open_files"),
    SKIP1("log_data_seen_before"),
    SKIP1("show_show_hide_toolbar"),
    SKIP1("show_flatten_toolbar"),
    SKIP1("show_table_toolbar"),
    SKIP1("disable_calendar_view_offline"),
    SKIP1("generate_date_line_graph_equations"),
    SKIP1("show_advanced_log_source_types"),
    SKIP1("generate_search_terms_table"),
    SKIP1("generate_hits_pie_chart"),
    SKIP1("generate_hits_table"),
    SKIP1("generate_bandwidth_pie_chart"),
    SKIP1("generate_bandwidth_table"),
    SKIP1("generate_line_graph"),
    SKIP1("generate_reverse_chronological_line_graph"),
    SKIP1("generate_hours_of_day_table"),
    SKIP1("generate_hours_of_day_average_table"),
    SKIP1("generate_days_of_week_table"),
    SKIP1("generate_days_of_week_average_table"),
    SKIP1("num_log_filters"),
    SKIP1("site_name"),
    SKIP1("config_interview_type"),
    SKIP1("fully_load_database_segments"),
    SKIP1("cache_superitems"),
    SKIP1("starting_database_write_buffer_size"),
    SKIP1("max_resident_database_bytes"),
    SKIP1("max_simultaneous_database_reads"),
    SKIP1("max_simultaneous_database_writes"),
    SKIP1("fine_tune_database"),
    SKIP1("erase_database_on_connect"),
    SKIP1("num_database_fields"),
    SKIP1("generate_related_pages_links"),
    SKIP1("make_pie_chart_slices_clickable"),
    SKIP1("make_date_graph_bars_clickable"),
    SKIP1("autodetect_log_format"),
    SKIP1("print_configuration"),
    SKIP1("print_version"),
    SKIP1("help"),
    SKIP1("omit_leaf_links_offline"),
    SKIP1("omit_cross_reference_links_offline"),
    SKIP1("max_hits_table_rows"),
    SKIP1("max_bandwidth_table_rows"),
    SKIP1("hits_cutoff"),
    SKIP1("bandwidth_cutoff"),
    SKIP1("sort_chronologically"),
    SKIP1("sort_by"),
    SKIP1("sort_full_time_trace_chronologically"),
    SKIP1("use_tables"),
    SKIP1("flatten_page_hierarchy"),
    SKIP1("show_unique_hosts"),
    SKIP1("show_percentages_in_tables"),
    SKIP1("show_visitors_percentages_in_tables"),
    SKIP1("show_bandwidth_percentages_in_tables"),
    SKIP1("show_num_entries_in_tables"),
    SKIP1("show_bandwidth_in_tables"),
    SKIP1("show_entries_bar_in_tables"),
    SKIP1("show_bandwidth_bar_in_tables"),
    SKIP1("show_visitors_bar_in_tables"),
    SKIP1("show_pie_chart"),
    SKIP1("show_entries_pie_chart"),
    SKIP1("show_bandwidth_pie_chart"),
    SKIP1("show_visitors_pie_chart"),
    SKIP1("show_entries_cumulative_graph"),
    SKIP1("show_visitors_cumulative_graph"),
    SKIP1("show_bandwidth_cumulative_graph"),
    SKIP1("show_entries_bar_graph"),
    SKIP1("show_visitors_bar_graph"),
    SKIP1("show_bandwidth_bar_graph"),
    SKIP1("show_crosslink_icons"),
    SKIP1("link_subitems"),
    SKIP1("show_summary_table_hints"),
    SKIP1("show_options"),
    SKIP1("show_stats"),
    SKIP1("show_summary_table"),
    SKIP1("show_instructions"),
    SKIP1("show_information_banner"),
    SKIP1("show_field_limits_editor_panel"),
    SKIP1("show_view_menu"),
    SKIP1("show_views_sidebar"),
    SKIP1("place_limits_at_top"),
    SKIP1("place_sort_bar_at_top"),
    SKIP1("disable_all_computed_views"),
    SKIP1("disable_all_computed_views_offline"),
    SKIP1("disable_session_info_view_offline"),
    SKIP1("disable_session_info_view"),
    SKIP1("disable_individual_hits_view_offline"),
    SKIP1("disable_individual_hits_view"),
    SKIP1("disable_all_views_view_offline"),
    SKIP1("disable_all_views_view"),
    SKIP1("multitask"),
    SKIP1("multitask_ticks"),
    SKIP1("get_hits_by_number"),
    SKIP1("show_section_turndown_controls"),
    SKIP1("log_modification_time"),
    SKIP1("omit_empty_page_links"),
    SKIP1("hide_options_controls"),
    SKIP1("hide_reload_link"),
    SKIP1("hide_summary_table_section"),
    SKIP1("show_basic_config_annotation_table"),
    SKIP1("show_database_annotation_table"),
    SKIP1("show_filters_annotation_table"),
    SKIP1("show_global_annotation_table"),
    SKIP1("show_header_annotation_table"),
    SKIP1("show_item_annotation_table"),
    SKIP1("show_line_graph_annotation_table"),
    SKIP1("show_log_field_info_annotation_table"),
    SKIP1("show_log_format_annotation_table"),
    SKIP1("show_log_source_annotation_table"),
    SKIP1("show_mac_annotation_table"),
    SKIP1("show_misc_options_annotation_table"),
    SKIP1("show_network_annotation_table"),
    SKIP1("show_optimization_annotation_table"),
    SKIP1("show_pie_chart_annotation_table"),
    SKIP1("show_program_output_annotation_table"),
    SKIP1("show_security_options_annotation_table"),
    SKIP1("show_server_side_include_annotation_table"),
    SKIP1("show_structure_annotation_table"),
    SKIP1("show_table_annotation_table"),
#undef SKIP1
};

// The first letters of the underscore-separated parts: "config_password" ->
// "cp".
sstring Initials(const char* longName) {
  sstring initials;
  // Starts true so that the first part counts as well. Two underscores in a row add no letter,
  // since the flag simply stays set.
  bool atStart = true;
  for (const char* p = longName; *p; p++) {
    if (*p == '_') {
      atStart = true;
    } else if (atStart) {
      initials += *p;
      atStart = false;
    }
  }
  return initials;
}

// True for the three text types the program or its command line supplies. For other types the
// globalOptionsWaived service decides, and when no such service is installed the answer is no.
bool MayTextSetGlobalOptions(ThreadStruct& ts, ConfigurationType type) {
  if (type == kConfigInternal || type == kConfigCommandLine || type == kConfigBuiltInDefaults) {
    return true;
  }
  auto waived = GetConfigServices().globalOptionsWaived;
  return waived && waived(ts);
}

// Moves position forward by count words; false when the text ends first.
bool SkipWords(ConfigTokenIterator& position, ConfigTokenIterator end, int count) {
  for (int i = 0; i < count; i++) {
    // Needs position to stand on a word, not on end. The look-ahead stops on the last word instead
    // of reaching end, so after a failure the ++position in Reconfigure_E's loop still lands
    // exactly on end. With two words left after position and a count of 3, it moves twice and
    // returns false.
    if (position + 1 == end) return false;
    ++position;
  }
  return true;
}

// True when the word at position is an obsolete option, which has then been
// skipped or converted (position on its last value).
bool HandleObsoleteCommand_E(ThreadStruct& ts, ConfigTokenIterator& position,
                             ConfigTokenIterator end, ConfigurationType type) {
  const char* word = position->c_str();
  // Only one "-" is dropped: "-cp" is compared as "cp" and matches config_password by its
  // initials, while "--cp" is compared as "-cp" and matches nothing.
  if (*word == '-') word++;
  for (const ObsoleteOption& entry : kObsoleteOptions) {
    bool matches = std::strcmp(word, entry.longName) == 0 ||
                   (entry.hasShortcut && Initials(entry.longName) == word);
    if (!matches) continue;
    // The separator and conversion kinds take one value, like kSkip1. For "cp x lf y" position
    // moves from "cp" to "x", and the main loop goes on with "lf".
    int values = entry.kind == ObsoleteKind::kSkip2   ? 2
                 : entry.kind == ObsoleteKind::kSkip3 ? 3
                                                      : 1;
    // An obsolete option cut short by the end of the text raises no error and converts nothing.
    // Position is then on the last word, so the caller's loop finishes.
    if (!SkipWords(position, end, values)) return true;  // the text ends here
    const sstring& value = *position;
    sstring text;
    sstring source = "(handing converted command)";
    switch (entry.kind) {
      case ObsoleteKind::kSkip1:
      case ObsoleteKind::kSkip2:
      case ObsoleteKind::kSkip3: return true;
      case ObsoleteKind::kToPermissions:
        // The converted text is applied as kConfigInternal, for which the global-option test
        // passes every time. The test therefore has to be made here, with the type of the text
        // that held the old option. A refused option is dropped without an error, its value
        // already consumed.
        if (!MayTextSetGlobalOptions(ts, type)) return true;
        text = sstring(entry.target) + " " + EscapeConfigWord(value);
        source = "(handing converted command " + Initials(entry.longName) + ")";
        break;
      case ObsoleteKind::kToPlain:
      case ObsoleteKind::kToQuoted:
        // The value was decoded once already; written as one word it reads
        // back as that word, exactly as if it had followed the new option.
        text = sstring(entry.target) + " " + EscapeConfigWord(value);
        break;
      case ObsoleteKind::kSeparatorTab:
        // Only the exact word "true" converts. With another value, "false" or "TRUE" for example,
        // the value word is consumed and the separator stays as it is.
        if (value != "true") return true;
        // The quotes are part of the text: a bare tab would be taken as a gap between words and
        // the option would be left without a value. The blank in the comma form below needs them
        // for the same reason.
        text = "log_field_separator '\t'";
        source = "(handing obsolete command stblf)";
        break;
      case ObsoleteKind::kSeparatorBar:
        if (value != "true") return true;
        text = "log_field_separator '|'";
        source = "(handing obsolete command vbblf)";
        break;
      case ObsoleteKind::kSeparatorComma:
        if (value != "true") return true;
        text = "log_field_separator ', '";
        source = "(handing obsolete command csblf)";
        break;
    }
    // Runs the tokenizer and a nested Reconfigure_E over the new text before the outer text
    // continues, so the converted option takes effect at its own place in the order. The source
    // name shows up in errors raised from the converted text.
    ReadConfigString_E(ts, text, source.c_str(), kConfigInternal);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return true;
  }
  return false;
}


// --- One option --------------------------------------------------------------

// Options that name a command to run or a file or directory to read or write.
// Request words never set them, whoever asks.
constexpr const char* kCommandOrPathShortcuts[] = {
    "lsu",   "lf",   "lpf", "lfi",  "dfi",   "crg", "pfc", "acl", "wtcf", "rfcf", "ltwp",
    "wlefp", "incf", "dd",  "ghtd", "waetl", "ph",  "pf",  "phf", "pff",  "hvu",  "lmp",
};

// Matches either a listed shortcut, compared exactly, or an option with at least one
// ConfigPathname value. The list is needed for options whose values have another type, while a new
// option with a ConfigPathname value is covered without being added to it.
bool NamesCommandOrPath(ConfigCommand* option) {
  for (const char* shortcut : kCommandOrPathShortcuts) {
    if (std::strcmp(option->GetShortcut(), shortcut) == 0) return true;
  }
  for (const auto& var : option->GetConfigVars()) {
    if (dynamic_cast<ConfigPathname*>(var.get())) return true;
  }
  return false;
}

// Whether request text of this type may set the protected option.
bool ProtectedOptionRefused(ThreadStruct& ts, ConfigCommand* option, ConfigurationType type) {
  // True means refused. Texts that are not from a request pass, and so do options not marked as
  // protected. Of the protected ones, request words (kConfigCGI) may not set a command or path
  // option even for an administrator; form text may, and everything else depends on the
  // administrator flag of the login.
  if (type != kConfigCGI && type != kConfigCGIForm) return false;
  if (!option->IsCGIProtected()) return false;
  if (type == kConfigCGI && NamesCommandOrPath(option)) return true;
  return !Login(ts).isAdministrator;
}

void RaiseProtected(ThreadStruct& ts, ConfigCommand* option, const char* sourceName) {
  Raise_E(ts, "{ERROR_CGI_PROTECTED}", {Literal(option->GetName()), Literal(sourceName)}, __FILE__,
          __LINE__);
}

// get_hits: a truth word sets the flag, the empty word clears it, any other
// text is kept as the configuration's get-hits text.
void ReadGetHits_E(ThreadStruct& ts, ConfigCommand* copy, const char* sourceName,
                   ConfigTokenIterator& position, ConfigTokenIterator end) {
  // The word is read as text first because the option's own first value is a ConfigBool, which has
  // no place for free text. This temporary takes the word, and the value is sorted out below.
  ConfigString text(ts, "");
  text.GetFromConfig_E(ts, copy, sourceName, 1, position, end);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  sstring value = text.GetValue();
  auto* flag = dynamic_cast<ConfigBool*>(copy->Var(0));
  if (!flag) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  if (EqualNocase(value, "true") || EqualNocase(value, "t")) {
    flag->SetValue(ts, true);
  } else if (value.empty() || EqualNocase(value, "false") || EqualNocase(value, "f")) {
    flag->SetValue(ts, false);
  } else {
    // The flag in the copy is left alone here and keeps the value it was cloned with. The text
    // goes straight into the thread's configuration, not into the option.
    ts.config->getHitsText = value;
  }
}

// The registry slot the copy replaces; null when a new slice colour entry is
// to be appended.
std::shared_ptr<ConfigCommand>* ChooseEntry(ThreadStruct& ts, ConfigCommand* matched,
                                            ConfigCommand* copy) {
  auto& registry = ts.config->optionRegistry;
  if (copy->GetCommandType() == kCommandTypePieChartSliceColor) {
    // Slice colours are told apart by their first value, the slice number, so several entries of
    // this command type can stand side by side. A copy for slice 3 replaces the entry already
    // holding 3, and if there is none it is appended. An option without values counts as slice 0.
    long slice = copy->NumVars() > 0 ? copy->Var(0)->LongValue() : 0;
    for (auto& entry : registry) {
      // Entries not marked as being in the configuration are passed over even when their slice
      // number is the same, so they stay in the registry unchanged.
      if (entry->GetCommandType() == kCommandTypePieChartSliceColor && entry->IsInConfig() &&
          entry->NumVars() > 0 && entry->Var(0)->LongValue() == slice) {
        return &entry;
      }
    }
    return nullptr;
  }
  // Other options are found by identity, not by name: matched is the registered object itself. The
  // result points at the registry's own element, so assigning through it swaps the option in
  // place.
  for (auto& entry : registry) {
    if (entry.get() == matched) return &entry;
  }
  return nullptr;
}

}  // namespace

// Reads the option at position with its values and puts it into effect. On entry position is on
// the option word. Values go into a clone first, then come the choice of registry entry, the
// comparison with the present value and the permission checks, and only then the replacement. An
// unknown word is tried as an obsolete option before it becomes an error.
void GetCommandFromConfig_E(ThreadStruct& ts, ConfigTokenIterator& position,
                            const char* sourceName, ConfigTokenIterator end,
                            ConfigurationType type) {
  // Copied because position moves on while an obsolete option is handled, and the error below must
  // still name the word that started it.
  const sstring word = *position;
  ConfigCommand* matched = FindCommandFromWord(ts, word);
  if (!matched) {
    bool handled = HandleObsoleteCommand_E(ts, position, end, type);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (handled) return;
    Raise_E(ts, "{ERROR_UNKNOWN_CONFIG_COMMAND}", {Literal(word), Literal(sourceName)}, __FILE__,
            __LINE__);
    return;
  }

  // Structured options leave the common path here. ReadStructuredOption_E consumes their block
  // itself, so the clone, the comparison and the replacement further down do not apply to them.
  if (IsStructuredOptionShortcut(matched->GetShortcut())) {
    // The blocks carry filters, sources and fields: request text is checked
    // here as for every other option, before the owner's reader sees it.
    if (ProtectedOptionRefused(ts, matched, type)) {
      RaiseProtected(ts, matched, sourceName);
      return;
    }
    ReadStructuredOption_E(ts, matched, position, sourceName, end, type);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  // Reading into a clone means that an error in the second of three values leaves the registered
  // option as it was, not half changed.
  std::unique_ptr<ConfigCommand> copy(matched->Clone_E(ts));
  const bool isGetHits = std::strcmp(matched->GetShortcut(), "gh") == 0;
  const bool isFont = std::strcmp(matched->GetShortcut(), "sf") == 0;
  for (unsigned long i = 0; i < copy->NumVars(); i++) {
    if (isGetHits && i == 0) {
      ReadGetHits_E(ts, copy.get(), sourceName, position, end);
    } else {
      // Each call takes its value from the words after position and advances it, so the values
      // must be read in declaration order. The number passed along counts from 1, while the index
      // counts from 0.
      copy->Var(i)->GetFromConfig_E(ts, copy.get(), sourceName, static_cast<long>(i + 1), position,
                                    end);
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // Called after every single value, not once at the end, so the font handling sees the copy
    // while its later values still hold what was cloned.
    if (isFont) {
      StatisticsFontValueRead_E(ts, copy.get(), sourceName, type);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }

  // A viewer password in request words is ignored: the profile's stored one
  // decides, and only an administrator's saved profile changes it.
  if (type == kConfigCGI && std::strcmp(matched->GetShortcut(), "cvsp") == 0) return;

  std::shared_ptr<ConfigCommand>* slot = ChooseEntry(ts, matched, copy.get());
  if (!slot) {
    if (ProtectedOptionRefused(ts, matched, type)) {
      RaiseProtected(ts, matched, sourceName);
      return;
    }
    // release gives up the unique_ptr's ownership, so AddConfigCommand has to take charge of the
    // object.
    AddConfigCommand(ts, copy.release());
    return;
  }
  // Repeating the present value is accepted without any permission check. A request that sends
  // back an unchanged protected option therefore raises no error.
  if ((*slot)->Equals(*copy)) return;
  // A global option that this text may not set is dropped silently, while a protected one raises
  // an error. Since this test comes first, an option that is both is ignored, not reported.
  if (IsGlobalCategory(matched->GetCategory()) && !MayTextSetGlobalOptions(ts, type)) return;
  if (ProtectedOptionRefused(ts, matched, type)) {
    RaiseProtected(ts, matched, sourceName);
    return;
  }
  *slot = std::move(copy);
}

// --- Profile names from outside ------------------------------------------------

void ValidateProfileName_E(ThreadStruct& ts, const sstring& name) {
  // Stays null while the name is acceptable; the first rule that is broken picks the error, and
  // later ones are not looked at. So "../x" is reported for its divider, not its leading dot. A
  // name of exactly kMaxProfileNameLength characters passes, one more does not. The empty case
  // must come before the look at name[0].
  const char* reference = nullptr;
  sstring param;
  if (name.contains('/') || name.contains('\\') || name.contains("..")) {
    reference = "{ERROR_DIR_DIVIDER_IN_CGI}";
  } else if (name.empty()) {
    reference = "{ERROR_NO_CONFIG_NAME}";
  } else if (name.length() >= kMaxProfileNameLength + 1) {
    reference = "{ERROR_CONFIG_NAME_TOO_LONG}";
    param = std::to_string(kMaxProfileNameLength);
  } else if (name[0] == '.') {
    reference = "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}";
    param = ".";
  } else {
    for (unsigned long i = 0; i < name.length(); i++) {
      // Where char is signed, a byte of 0x80 or above would be negative and fall under the 0x20
      // test. The cast lets such bytes pass, so names with non-ASCII letters are accepted.
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c == 0x7F || c == '"' || c == '\'') {
        reference = "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}";
        param = sstring(static_cast<char>(c));
        break;
      }
    }
  }
  if (!reference) return;
  Raise_E(ts, reference, {Literal(param)}, __FILE__, __LINE__);
}

// Takes a name that is already decoded. The order is fixed: check the name, read the profile, then
// record it from the options the profile has just set. When the check or the read fails, nothing
// is added to requestProfiles.
void ReadRequestProfile_E(ThreadStruct& ts, const sstring& decodedName) {
  const bool temporary = IsOwnTemporaryProfile(ts, decodedName);
  // A temporary profile is a path, and the "/" in it would fail the name check, so ownership is
  // tested instead.
  if (!temporary) {
    ValidateProfileName_E(ts, decodedName);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  ReadDecodedConfigFile_E(ts, decodedName, kConfigIncludedProfile);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // A temporary profile is a page's own state, written after the user was
  // allowed the profile it derives from: that profile is the one the request
  // reads. For a named profile, request words never set the viewer password,
  // so what the option holds now is its stored value (or the default it
  // inherits).
  GlobalsStruct::RequestProfile read;
  if (temporary) {
    // Read after the profile was applied, so this is the config_name the temporary profile
    // carries, not the path it was read from.
    read.name = GetStringConfigVar_E(ts, "config_name", 0);
  } else {
    read = {decodedName, GetStringConfigVar_E(ts, "config_view_statistics_password", 0)};
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ts.globals->requestProfiles.push_back(read);
  // Set after the read, so a value for this option inside the profile cannot replace the name that
  // was actually requested.
  SetStringConfigVar_E(ts, "read_from_config_file", 0, decodedName.c_str());
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Applies the same acceptance rule as ReadRequestProfile_E but reads nothing. The two need to stay
// in step, or a name could pass one and fail the other.
void VerifySecureConfigPathname_E(ThreadStruct& ts, const sstring& name) {
  if (IsOwnTemporaryProfile(ts, name)) return;
  ValidateProfileName_E(ts, name);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// --- A whole text -------------------------------------------------------------

namespace {

// Exact, case-sensitive comparison with the shortcut and the long name, each with or without one
// "-". Other spellings are not treated as an include.
bool IsIncludeWord(const sstring& w) {
  return w == "rfcf" || w == "-rfcf" || w == "read_from_config_file" ||
         w == "-read_from_config_file";
}

bool IsInfoDirectoryWord(const sstring& w) {
  return w == "laid" || w == "-laid" || w == "log_analysis_info_directory" ||
         w == "-log_analysis_info_directory";
}

// A data directory named on the command line: it is the data directory from
// now on (profiles named later on the same command line are looked up there),
// its DefaultConfig is the default configuration file, and no later search
// replaces it. It is made when missing.
void UseNamedDataDirectory_E(ThreadStruct& ts, sstring directory) {
  if (directory.empty()) return;
  // The slash is needed because "DefaultConfig" is simply appended below: "data" becomes "data/",
  // then an absolute path, and the default file is the DefaultConfig directly inside it.
  if (!directory.endsWith('/')) directory += '/';
  directory = AbsolutePathname(directory);
  SetVedEduvevuzAzavDirectory(directory);
  SetDefaultConfigFilename(directory + "DefaultConfig");
  ts.globals->infoDirectoryVerified = true;
  // Takes the permissions as they stand at this word, so a permissions option has to come earlier
  // on the command line to affect a directory made here.
  long mode = GetPermissionsConfigVar_E(ts, "log_analysis_info_directory_permissions", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  MakeDirectory_E(ts, directory.c_str(), true, static_cast<int>(mode));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// The option's first value as text, marked used.
sstring FirstValueText(ThreadStruct& ts, ConfigCommand* option) {
  if (option->NumVars() == 0) return "";
  ConfigVar* var = option->Var(0);
  if (auto* text = dynamic_cast<ConfigString*>(var)) return text->GetValue();
  // The results of these GetValue calls are dropped on purpose: they are made only to mark the
  // value as used. A cast that does not fit gives null and is skipped, and the text itself comes
  // from ValueString_E.
  if (auto* flag = dynamic_cast<ConfigBool*>(var)) flag->GetValue();
  if (auto* number = dynamic_cast<ConfigLong*>(var)) number->GetValue();
  if (auto* bytes = dynamic_cast<ConfigBytes*>(var)) bytes->GetValue();
  if (auto* mode = dynamic_cast<ConfigPermissions*>(var)) mode->GetValue();
  return var->ValueString_E(ts, false);
}

// "$if NAME == VALUE": on return position stands on the value word, or on the
// "$endif" that ends the skipped words.
void ReadIf_E(ThreadStruct& ts, ConfigTokenIterator& position, ConfigTokenIterator end) {
  if (!SkipWords(position, end, 1)) {
    Raise_E(ts, "{ERROR_UNTERMINATED_IF}", {}, __FILE__, __LINE__);
    return;
  }
  // The words are taken one at a time as name, "==" and value, and a text ending before the value
  // is an unterminated $if. In "$if a == b x $endif" position ends on "b" when the values agree,
  // so the main loop applies "x" next; otherwise it ends on "$endif".
  const sstring name = *position;
  if (!SkipWords(position, end, 1)) {
    Raise_E(ts, "{ERROR_UNTERMINATED_IF}", {}, __FILE__, __LINE__);
    return;
  }
  if (*position != "==") {
    Raise_E(ts, "{ERROR_ILLEGAL_IF_OPERATOR}", {Literal(*position)}, __FILE__, __LINE__);
    return;
  }
  if (!SkipWords(position, end, 1)) {
    Raise_E(ts, "{ERROR_UNTERMINATED_IF}", {}, __FILE__, __LINE__);
    return;
  }
  const sstring value = *position;
  if (!CommandExists_E(ts, name.c_str())) {
    RaisePlainError(ts, "Unknown variable \"" + name + "\" in $if construct", __FILE__, __LINE__);
    return;
  }
  ConfigCommand* option = FindCommandFromName_E(ts, name.c_str());
  if (!option) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  sstring current = FirstValueText(ts, option);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Recorded before the comparison, so every detail level a text tests for is collected, whether
  // or not it is the current one. Nothing is collected while detailLevels is null.
  if (ts.globals->detailLevels && name == "detail_level") {
    ts.globals->detailLevels->push_back(value);
  }
  if (value == current) return;
  // Skipped words are not interpreted, so unknown options among them raise no error. The first
  // "$endif" met ends the skip, whatever stands in between.
  while (*position != "$endif") {
    if (!SkipWords(position, end, 1)) {
      Raise_E(ts, "{ERROR_UNTERMINATED_IF}", {}, __FILE__, __LINE__);
      return;
    }
  }
}

// Groups one entry of a name/value or list text and hands it to its sink.
void ReadListEntry_E(ThreadStruct& ts, ConfigTokenIterator& position, ConfigTokenIterator end,
                     const char* sourceName, ConfigurationType type) {
  if (type == kConfigRewriteRules) {
    RewriteRuleReader reader = FindRewriteRuleReader();
    if (!reader) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    // Rewrite rules have no fixed word count, so their reader gets the iterator itself. It must
    // leave it on the last word of the rule.
    reader(ts, position, end, sourceName);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Two words is the size for language, database info, spider and worm entries; the switch changes
  // it where an entry is longer.
  int size = 2;
  const char* missing = "{ERROR_EXPECTED_LANG_MOD_VALUE}";
  switch (type) {
    case kConfigSchedule:
      size = 9;
      missing = "{ERROR_EXPECTED_SCHEDULE_FILE_END}";
      break;
    case kConfigSearchEngines:
      size = 3;
      missing = "{ERROR_MISSING_SEARCH_ENGINE_REGEXP}";
      break;
    case kConfigSpiders: missing = "{ERROR_MISSING_SPIDER_SUBSTRING}"; break;
    case kConfigWorms: missing = "{ERROR_MISSING_WORM_SUBSTRING}"; break;
    default: break;
  }
  ConfigTokenList entry{*position};
  // The first word is already in the entry, so a schedule entry of nine words takes eight steps
  // here and leaves position on the ninth.
  for (int i = 1; i < size; i++) {
    if (!SkipWords(position, end, 1)) {
      if (type != kConfigSchedule) {
        Raise_E(ts, missing, {Literal(entry[0])}, __FILE__, __LINE__);
      } else {
        Raise_E(ts, missing, {}, __FILE__, __LINE__);
      }
      return;
    }
    entry.push_back(*position);
  }
  // Looked up only once the entry is complete, so an incomplete entry is reported as such even
  // when no sink is registered for the type.
  ConfigEntrySink sink = FindConfigEntrySink(type);
  if (!sink) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  sink(ts, type, entry, sourceName);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Includes in command-line and request words: the profile is read at this
// place of the text.
void ReadInclude_E(ThreadStruct& ts, ConfigTokenIterator& position, ConfigTokenIterator end,
                   const char* sourceName, ConfigurationType type) {
  if (position + 1 == end) {
    RaisePlainError(ts, "Unexpected end of configuration", __FILE__, __LINE__);
    return;
  }
  sstring name = *(position + 1);
  if (type == kConfigCGI) {
    // Quotes written as %22 are decoded after the text was split, so they can still surround the
    // name here. A five-character word made of abc between two quotes gives substr(1, 3), which is
    // abc. The length test keeps a lone quote from counting as both ends.
    if (name.length() >= 2 && name.startsWith('"') && name.endsWith('"')) {
      name = name.substr(1, name.length() - 2);
    }
    // Decoded once by the tokenizer; checked, then used as it stands.
    ReadRequestProfile_E(ts, name);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // Steps onto the name. The option is not read again as an ordinary one, since
    // ReadRequestProfile_E has already stored the name in it.
    ++position;
    return;
  }
  ReadConfigFile_E(ts, name, kConfigIncludedProfile);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Position is still on the include word, so this reads the word and its name as an ordinary
  // option and moves past both. Coming after the profile, the value from the command line wins
  // over one stored in the profile.
  GetCommandFromConfig_E(ts, position, sourceName, end, type);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Runs the installed conversion service, if there is one, and then sets options through a built
// text. The log format is read after the service has run, so any change the service makes to it
// counts.
void ConvertOldProfile_E(ThreadStruct& ts) {
  if (auto convert = GetConfigServices().convertOldProfile) {
    convert(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  sstring text = "cv f ";
  sstring format = GetStringConfigVar_E(ts, "log_file_format", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (format == "ApacheExtended") {
    text += " ldf dd/mmm/yyyy:hh:mm:ss ltf dd/mmm/yyyy:hh:mm:ss tbaq t ";
  }
  // This leads to a nested Reconfigure_E, which clears oldProfile before its first word. The flag
  // that started this conversion therefore cannot start it a second time.
  ReadConfigString_E(ts, text, "Setting v5 conversion options", kConfigInternal);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

}  // namespace

// Applies the words from left to right, so of two settings for the same option the later one
// stands. It stops at the first error; options applied before that stay applied. The list must not
// change meanwhile, because every reader shares iterators into it.
void Reconfigure_E(ThreadStruct& ts, const ConfigTokenList& words, const char* sourceName,
                   ConfigurationType type) {
  // Cleared before the first word, so the test after the loop cannot react to a flag left over
  // from an earlier text.
  ts.config->oldProfile = false;
  ts.globals->notSupported.clear();

  const ConfigTokenIterator end = words.end();
  for (ConfigTokenIterator position = words.begin(); position != end; ++position) {
    const sstring& word = *position;
    if (word == "$notsupported") {
      if (!SkipWords(position, end, 1)) {
        Raise_E(ts, "{ERROR_UNTERMINATED_IF}", {}, __FILE__, __LINE__);
        return;
      }
      // The word after "$notsupported" becomes a key of the map. It is not looked up as an option,
      // so any word is accepted.
      ts.globals->notSupported[*position] = "true";
      continue;
    }
    if (word == "$if") {
      ReadIf_E(ts, position, end);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      continue;
    }
    // Reached when the condition held and its words were applied. After a skip, ReadIf_E has
    // already left position on the "$endif" and the loop steps past it.
    if (word == "$endif") continue;

    // Depends on the enum's numbering: types from 8 up carry entries, lower ones options. A new
    // option type needs a value below kConfigLanguageFile. The "$" directives above work in both
    // groups.
    if (type >= kConfigLanguageFile) {
      ReadListEntry_E(ts, position, end, sourceName, type);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      continue;
    }

    // Cleared for each option word. Entry texts have left through the continue above and do not
    // touch this flag.
    ts.config->copiedToGlobals = false;
    // Only command-line and request words include a profile at this point. In other option texts,
    // a profile for instance, the same word is read as an ordinary option and no file is opened.
    if ((type == kConfigCommandLine || type == kConfigCGI) && IsIncludeWord(word)) {
      ReadInclude_E(ts, position, end, sourceName, type);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      continue;
    }
    // There is no continue after this step: the directory is put to use first, and then the same
    // words are read below so that the option holds the value too. When no value follows, this
    // step is passed over and the ordinary reader deals with the missing word.
    if (type == kConfigCommandLine && IsInfoDirectoryWord(word) && position + 1 != end) {
      UseNamedDataDirectory_E(ts, *(position + 1));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    GetCommandFromConfig_E(ts, position, sourceName, end, type);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  // Tested after the loop because the conversion works on the finished configuration, not on one
  // that is still being filled.
  if (ts.config->oldProfile) {
    // The numbered block layouts may have left empty places in the field
    // lists; the conversion and everything after it expect none.
    auto closeGaps = GetConfigLayerHooks().closeFieldListGaps;
    if (closeGaps) closeGaps(ts);
    ConvertOldProfile_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}
