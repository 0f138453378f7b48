#include "config/config_defaults.h"

#include <span>
#include <string>

#include "config/config_escape.h"
#include "config/config_hooks.h"
#include "config/option_tables.h"
#include "config/read_config_file.h"
#include "runtime/thread_struct.h"

namespace {

// The option groups in registration order (Format and Structure register
// nothing).
const std::span<const OptionSpec>* const kGroups[] = {
    &kGlobalOptions,
    &kFilterOptions,
    &kLocationOptions,
    &kLogOptions,
    &kMiscOptions,
    &kOutputOptions,
    &kGraphOptions,
    &kGraph2Options,
    &kTableOptions,
    &kHeaderOptions,
    &kDatabaseOptions,
    &kAnnotationsOptions,
    &kNetworkOptions,
    &kSecurityOptions,
    &kServerSideIncludeOptions,
    &kOptimizationOptions,
    &kLogSourceGlobalOptions,
};

// The blocks owned by other subsystems start empty; these lines only show
// their form.
constexpr const char* kCommentLines[] = {
    "#log_field_info standard field_end",
    "#database_field_info standard field_end",
    "#log_filters standard filter_end",
    "#log_parsing_filters standard filter_end",
};

void AppendOption(std::string& out, const OptionSpec& spec) {
  out += spec.longName;
  out += ' ';
  sstring text = spec.defaultText;
  if (IsStructuredOptionShortcut(spec.shortcut) && !spec.args.empty() && !text.empty() &&
      sstring(spec.shortcut) != "lsu") {
    // A block: its words as they stand ("standard view_end").
    out += text.view();
    out += '\n';
    return;
  }
  if (spec.args.size() <= 1) {
    out += EscapeConfigWord(text).view();
    out += ' ';
  } else {
    unsigned long start = 0;
    while (start <= text.length()) {
      unsigned long blank = text.find(' ', start);
      if (blank == sstring::npos) blank = text.length();
      out += EscapeConfigWord(text.substr(start, blank - start)).view();
      out += ' ';
      start = blank + 1;
    }
  }
  out += '\n';
}

sstring BuildDefaultProfile() {
  std::string out;
  bool first = true;
  for (const auto* group : kGroups) {
    if (group->empty()) continue;
    if (!first) out += '\n';
    first = false;
    for (const OptionSpec& spec : *group) {
      if (spec.defaultText) AppendOption(out, spec);
    }
    if (group == &kGraphOptions) {
      for (const PieSliceDefault& slice : kDefaultPieSliceColors) {
        out += "pie_chart_slice_color " + std::to_string(slice.slice) + ' ' +
               std::to_string(slice.red) + ' ' + std::to_string(slice.green) + ' ' +
               std::to_string(slice.blue) + " \n";
      }
    }
  }
  out += '\n';
  for (const char* line : kCommentLines) {
    out += line;
    out += '\n';
  }
  out += "help f\n";
  return sstring(std::move(out));
}

}  // namespace

const sstring& BuiltInDefaultProfileText() {
  static const sstring text = BuildDefaultProfile();
  return text;
}

void ConfigDefaults_E(ThreadStruct& ts) {
  ReadConfigString_E(ts, BuiltInDefaultProfileText(), "(default config)", kConfigBuiltInDefaults);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
