// The scheduling page: the schedule in the tree editor, for the
// administrator; the scheduled action's row and the taking over of its
// submitted fields.
#include <string>

#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "web/cgi_util.h"
#include "web/form_dispatch.h"
#include "web/password.h"
#include "web/title_bar.h"
#include "wizard/tree_editor.h"

#include "driver/scheduler.h"
#include "runtime/error_state.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "web/main_menu.h"

namespace {

// The actions of the "What to do" menu, in menu order, with their labels.
struct ActionLabel {
  // Stored in the entry's action field; AddAnnotation_E compares it to preselect the menu option
  // and SetTreeVariable_E writes it back.
  const char* action;
  const char* label;
};
// The options carry no value attribute, so the browser submits the expanded label and
// SetTreeVariable_E looks the action up by that text. Labels must therefore expand to distinct
// texts: with two equal ones the earlier row would win.
constexpr ActionLabel kActionLabels[] = {
    {"update_database", "{SCHEDULER_UPDATE_DATABASE}"},
    {"create_database", "{SCHEDULER_BUILD_DATABASE}"},
    {"expire_database", "{SCHEDULER_EXPIRE_DATABASE}"},
    {"send_view_by_email", "{SCHEDULER_SEND_VIEW_BY_EMAIL}"},
    {"generate_html_files", "{SCHEDULER_GENERATE_HTML_FILES}"},
    {"convert_61_database", "{SCHEDULER_CONVERT_61_DATABASE}"},
};

// The time units of the "When" row, with the number of their values.
struct TimeUnit {
  const char* name;
  // For month, weekday and monthday this is also the highest value, since they count from 1. The
  // hour and minute ranges are fixed in AddScheduleUnitMenu_E, which does not read their count.
  int count;
};

// The expansion of a template, as text.
sstring Expand_E(ThreadStruct& ts, const sstring& text) {
  const char* expanded = ProcessDocPage_E(ts, text);
  CATCH_AND_RETURN(sstring());
  return sstring(expanded ? expanded : "");
}

// The label of value in the menu of unit: the month's name, "every Sunday",
// "day 3 of the month", or the hour or minute in two digits.
sstring UnitValueLabel_E(ThreadStruct& ts, const std::string& unit, int value) {
  const std::string number = std::to_string(value);
  if (unit == "month") return Expand_E(ts, sstring("{MONTH_" + number + "}"));
  if (unit == "weekday" || unit == "monthday") {
    SetLanguageModuleLocalVariable_E(ts, "PARAM1", sstring(number));
    CATCH_AND_RETURN(sstring());
    return Expand_E(ts, unit == "weekday" ? "{EVERY_WEEKDAY}" : "{DAY_N_OF_THE_MONTH}");
  }
  return sstring(value < 10 ? "0" + number : number);
}

// The "any" label of unit ("any month", "any day").
sstring AnyLabel_E(ThreadStruct& ts, const std::string& unit) {
  // Two expansions are needed: the unit's own name first, for instance {SCHED_UNIT_NAME_month},
  // then the sentence that receives the result as UNIT_NAME.
  sstring name = Expand_E(ts, sstring("{SCHED_UNIT_NAME_" + unit + "}"));
  CATCH_AND_RETURN(sstring());
  SetLanguageModuleLiteralVariable_E(ts, "UNIT_NAME", name);
  CATCH_AND_RETURN(sstring());
  return Expand_E(ts, "{ANY_UNIT_NAME}");
}

// The menu of one time unit (open row), or its text (closed row).
void AddScheduleUnitMenu_E(ThreadStruct& ts, const ScheduledItem& entry, const char* unitName,
                           int value, int count, const sstring& kind, long index) {
  const std::string unit = unitName;
  const bool open = entry.expanded != 0;
  const bool numeric = unit == "hour" || unit == "minute";
  std::string html;
  if (open) {
    html += "<select name=treevar_" + kind.str() + "_" + unit + "_" + std::to_string(index) +
            ">\n<option" + (value == -1 ? " selected" : "") + ">";
  }
  if (numeric) {
    // The asterisk is the text SetTreeVariable_E reads back as -1, so both places must use the
    // same character.
    if (open || value == -1) html += "*\n";
  } else if (open) {
    sstring any = AnyLabel_E(ts, unit);
    CATCH_AND_RETURN();
    html += any.str() + "\n";
  }
  if (open) html += "</option>\n";

  const int first = numeric ? 0 : 1;
  // Hours run from 0 to 23 and minutes from 0 to 59, while months, weekdays and days of the month
  // run from 1 to count.
  const int last = unit == "hour" ? 23 : unit == "minute" ? 59 : count;
  // A closed row walks the same range but prints only at the matching number, so a stored value
  // outside the range shows no label.
  for (int number = first; number <= last; number++) {
    if (open) html += std::string("<option") + (value == number ? " selected" : "") + ">\n";
    if (open || value == number) {
      sstring label = UnitValueLabel_E(ts, unit, number);
      CATCH_AND_RETURN();
      html += label.str();
    }
    if (open) html += "</option>\n";
  }
  if (open) {
    html += "</select>\n";
    if (!numeric) html += "<br>\n";
  } else if (!numeric && value != -1) {
    // Separates the parts of a closed row's text; a unit set to "any" printed nothing and so gets
    // no separator either.
    html += "; ";
  }
  AddToCGIPage_E(ts, html.c_str());
  CATCH_AND_RETURN();
}

// Whether text can stand in a text variable's name.
bool IsVariableNamePart(const sstring& text) {
  for (char c : text.view()) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_';
    if (!ok) return false;
  }
  return !text.empty();
}

// Reads a decimal number made only of digits.
bool ReadDigits(const sstring& text, int& value) {
  // Six digits give at most 999999, which keeps the sum below within an int. On failure value is
  // left untouched, which the caller relies on.
  if (text.empty() || text.length() > 6) return false;
  int number = 0;
  for (char c : text.view()) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  value = number;
  return true;
}

}  // namespace

// Writes the date units, then beforeTime, then hour and minute around a colon. The closed row
// passes " at " to read as a sentence, the open row an empty string because its menus stand on
// separate lines.
void ScheduledItem::AddWhen_E(ThreadStruct& ts, const sstring& kind, long index,
                              const char* beforeTime) {
  const TimeUnit kUnits[] = {{"month", 12}, {"weekday", 7}, {"monthday", 31}};
  // Runs parallel to kUnits: both arrays must keep the same order, or a menu would show another
  // unit's value.
  const int values[] = {month, weekday, monthDay};
  for (int i = 0; i < 3; i++) {
    AddScheduleUnitMenu_E(ts, *this, kUnits[i].name, values[i], kUnits[i].count, kind, index);
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, beforeTime);
  CATCH_AND_RETURN();
  AddScheduleUnitMenu_E(ts, *this, "hour", hour, 24, kind, index);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, ":");
  CATCH_AND_RETURN();
  AddScheduleUnitMenu_E(ts, *this, "minute", minute, 60, kind, index);
  CATCH_AND_RETURN();
}

// Draws the row in one of two forms. The closed one is a text summary and returns early; the open
// one is a table of inputs named treevar_, kind, field and index. The field names used here are
// the ones SetTreeVariable_E tests for, so renaming one means changing both.
void ScheduledItem::AddAnnotation_E(ThreadStruct& ts, const sstring& kind, long index) {
  const std::string number = std::to_string(index);

  if (!expanded) {
    AddToCGIPage_E(ts, "</td><td>\n");
    CATCH_AND_RETURN();
    AddWhen_E(ts, kind, index, " at ");
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "<br>");
    CATCH_AND_RETURN();
    // Names from outside show as they stand, HTML-escaped.
    if (profile == "*") {
      SetLanguageModuleLocalVariable_E(ts, "PARAM2", "{SCHEDULER_ALL_CONFIGURATIONS}");
    } else if (profile.startsWith("pattern:")) {
      // The 8 skips the prefix "pattern:", so "pattern:web" is shown as "web". The edit box
      // further down skips the same prefix.
      SetLanguageModuleLiteralVariable_E(ts, "PARAM1",
                                         EscapeStringForHTML_E(ts, profile.c_str() + 8));
      SetLanguageModuleLocalVariable_E(ts, "PARAM2", "{SCHEDULER_SOME_CONFIGURATIONS}");
    } else {
      SetLanguageModuleLiteralVariable_E(ts, "PARAM1", EscapeStringForHTML_E(ts, profile.c_str()));
      SetLanguageModuleLocalVariable_E(ts, "PARAM2", "{SCHEDULER_CONFIGURATION}");
    }
    CATCH_AND_RETURN();
    if (IsVariableNamePart(action)) {
      // The action becomes part of the variable name, so update_database expands
      // {SCHEDULER_OPERATION_update_database}. Any action with other characters is printed as
      // escaped text instead.
      AddToCGIPageProcessed_E(ts, "{SCHEDULER_OPERATION_" + action + "}");
    } else {
      AddToCGIPage_E(ts, EscapeStringForHTML_E(ts, action.c_str()));
    }
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "\n");
    CATCH_AND_RETURN();
    return;
  }

  AddToCGIPage_E(ts, "</td><td bgcolor=#f0f0f0>\n<table border=0>\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(
      ts, "<tr><td align=right valign=center><b>{SCHEDULER_WHEN_LABEL}</b></td><td>\n");
  CATCH_AND_RETURN();
  AddWhen_E(ts, kind, index, "");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr>\n");
  CATCH_AND_RETURN();

  AddToCGIPageProcessed_E(
      ts, "<tr><td align=right valign=center><b>{SCHEDULER_CONFIGURATION_LABEL}</b></td><td>\n");
  CATCH_AND_RETURN();
  ReadConfigurations_E(ts, true);
  CATCH_AND_RETURN();
  // The menu marks its "all" entry when given that entry's own text.
  sstring selected = profile;
  if (profile == "*") {
    selected = GetLanguageModuleVariable_E(ts, "ALL_CONFIGURATIONS");
    CATCH_AND_RETURN();
  }
  const std::string menuName = "treevar_" + kind.str() + "_configname_" + number;
  GenerateConfigurationsMenu_E(ts, menuName.c_str(), selected.c_str(), "", true, true, true, false,
                               false);
  CATCH_AND_RETURN();
  // The box is written after the configname menu on purpose: SetTreeVariable_E decides whether the
  // pattern counts by what the menu's field has just said, so configname has to be handled first.
  std::string pattern = "<input type=text name=\"treevar_" + kind.str() + "_configpattern_" +
                        number + "\"";
  if (profile.startsWith("pattern:")) {
    pattern += std::string(" value=\"") + EscapeStringForHTML_E(ts, profile.c_str() + 8) + "\"";
  }
  pattern += ">\n</td></tr>\n";
  AddToCGIPage_E(ts, pattern.c_str());
  CATCH_AND_RETURN();

  AddToCGIPageProcessed_E(
      ts, "<tr><td align=right valign=center><b>{SCHEDULER_WHAT_TO_DO_LABEL}</b></td><td>\n");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts,
                 ("<select name=treevar_" + kind.str() + "_configmode_" + number + ">\n").c_str());
  CATCH_AND_RETURN();
  for (const ActionLabel& choice : kActionLabels) {
    // An action that is not in kActionLabels leaves every option unmarked.
    AddToCGIPage_E(ts, action == choice.action ? "<option selected" : "<option");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, sstring(">") + choice.label + "</options>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</select>\n</td></tr>\n</table>\n");
  CATCH_AND_RETURN();
}

// Takes over one submitted field per call. Menu fields arrive as the visible option text, so they
// are decoded by rebuilding the labels and comparing; unknown field names are ignored.
void ScheduledItem::SetTreeVariable_E(ThreadStruct& ts, const sstring& param, const sstring& value,
                                      long /*subIndex*/) {
  const std::string name = param.str();
  if (name == "month" || name == "weekday" || name == "monthday") {
    sstring any = AnyLabel_E(ts, name);
    CATCH_AND_RETURN();
    // Starts as "any". For month and weekday, text that matches no label keeps this -1 and is
    // stored as "any" as well.
    int found = -1;
    if (value != any) {
      const int last = name == "month" ? 12 : name == "weekday" ? 7 : 32;
      for (int number = 1; number <= last && found == -1; number++) {
        sstring label = UnitValueLabel_E(ts, name, number);
        CATCH_AND_RETURN();
        if (label == value) found = number;
      }
    }
    if (name == "month") {
      month = found;
    } else if (name == "weekday") {
      weekday = found;
    } else if (value == any || (found >= 1 && found <= 31)) {
      // A day that matches no label leaves the day as it was.
      monthDay = value == any ? -1 : found;
    }
  } else if (name == "hour" || name == "minute") {
    int number = -1;
    // "*" keeps the -1 for "any". Text that is not a plain number, or an hour of 24 or a minute of
    // 60, returns before the assignment and leaves the stored time as it was.
    if (value != "*" && !ReadDigits(value, number)) return;
    if (number > (name == "hour" ? 23 : 59)) return;
    (name == "hour" ? hour : minute) = number;
  } else if (name == "configname") {
    sstring all = GetLanguageModuleVariable_E(ts, "ALL_CONFIGURATIONS");
    CATCH_AND_RETURN();
    sstring some = GetLanguageModuleVariable_E(ts, "SOME_CONFIGURATIONS");
    CATCH_AND_RETURN();
    // Remembers the menu's choice for the configpattern field that follows. The "all" entry counts
    // as a named choice too, so leftover text in the box cannot replace "*". With the "some" entry
    // the profile stays unchanged until a pattern that is not empty arrives.
    namedProfileChosen_ = value != some;
    if (value == all) {
      profile = "*";
    } else if (value != some) {
      profile = value;
    }
  } else if (name == "configpattern") {
    // The pattern box keeps its text while the menu names a profile; it
    // counts only when the menu asks for a pattern.
    if (!value.empty() && !namedProfileChosen_) profile = "pattern:" + value;
    // Cleared after use, so that one submission's choice does not carry over into a later pattern
    // field.
    namedProfileChosen_ = false;
  } else if (name == "configmode") {
    for (const ActionLabel& choice : kActionLabels) {
      sstring label = Expand_E(ts, choice.label);
      CATCH_AND_RETURN();
      // Text that matches no label falls out of the loop and leaves the action unchanged.
      if (label == value) {
        action = choice.action;
        return;
      }
    }
  }
}

// Connects the schedule to the tree editor. The kind's name must equal the one
// GenerateSchedulingPage_E passes when it handles the form and draws the tree.
void RegisterScheduleTreeKind() {
  TreeKind kind;
  kind.name = "scheduledaction";
  kind.labelVariable = "TREE_TYPE_SCHEDULED_ACTION";
  kind.list = [](ThreadStruct&) -> std::unique_ptr<TreeList> {
    return std::make_unique<VectorTreeList<ScheduledItem>>(ScheduledActions());
  };
  // Hands out a bare new object, so whoever calls this hook takes over its ownership.
  kind.create_E = [](ThreadStruct&) -> TreeObject* { return new ScheduledItem(); };
  kind.saveInstead_E = WriteSchedule_E;
  RegisterTreeKind(kind);
}

// Handles both the first view and the posted form. A post either leaves for the main menu or is
// applied, after which the page is drawn again with the updated entries.
void GenerateSchedulingPage_E(ThreadStruct& ts) {
  // Only a form of this page, posted with its anti-forgery field, changes
  // the schedule.
  const bool submitted = !GetCGIVar(ts, "using_scheduler").empty();
  const bool allowed = submitted ? AdministratorFormConfirmed_E(ts)
                                 : AuthenticateAdministrator_E(ts);
  CATCH_AND_RETURN();
  if (!allowed) return;
  // Runs before the submission is applied, so that the edits land on the reloaded entries;
  // reloading afterwards could discard them.
  ReloadScheduleIfChanged_E(ts);
  CATCH_AND_RETURN();

  if (submitted) {
    // This button leaves before HandleTreeFormSubmission_E, so the other fields of the form are
    // dropped.
    if (!GetCGIVar(ts, "cgionly_admin").empty()) {
      MainMenu_E(ts, false);
      CATCH_AND_RETURN();
      return;
    }
    HandleTreeFormSubmission_E(ts, "scheduledaction");
    CATCH_AND_RETURN();
    if (!GetCGIVar(ts, "cgionly_schedmainmenu").empty()) {
      // This path returns before the write at the end of the function, so the edits just taken
      // over have to be saved here.
      WriteSchedule_E(ts);
      CATCH_AND_RETURN();
      ReadConfigString_E(ts, "i \"\" ip \"\"", "(internal handling mainmenu)", kConfigInternal);
      CATCH_AND_RETURN();
      // Has to follow the reading of the configuration string, whose result it carries into the
      // globals.
      CopyConfigToGlobals_E(ts);
      CATCH_AND_RETURN();
      MainMenu_E(ts, false);
      CATCH_AND_RETURN();
      return;
    }
  }

  StartCGIPage_E(ts);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts,
                 "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n"
                 "<head>\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "<title>{SCHEDULER_TITLE}</title>\n");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</head>\n<body bgcolor=#ffffff>\n");
  CATCH_AND_RETURN();
  GenerateTitleBar_E(ts, "{SCHEDULER_TITLE}");
  CATCH_AND_RETURN();
  StartAuthenticatedForm_E(ts, "", "");
  CATCH_AND_RETURN();
  // The hidden field is what makes the next request count as submitted; its value only has to be
  // non-empty.
  AddToCGIPage_E(ts,
                 "<input type=\"hidden\" value=using_scheduler name=using_scheduler>\n"
                 "<table align=center border=0>\n<tr>\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts,
                          "<td><input type=submit name=cgionly_schedmainmenu "
                          "value=\"{BACK_TO_ADMIN_MENU_BUTTON}\"></td>\n"
                          "<td>&nbsp;&nbsp;&nbsp;&nbsp;{CLICK_BUTTON_SAVE_NOTE}</td>\n");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</tr>\n</table>\n<hr><br>\n");
  CATCH_AND_RETURN();
  AddTreeAnnotation_E(ts, "scheduledaction");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</form>");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "<p><center>{SCHEDULING_NOTE}</center><p>\n");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</body>\n</html>\n");
  CATCH_AND_RETURN();
  CloseCGIPage_E(ts);
  // The response goes out before the schedule is written, so an error raised by the write comes
  // too late to appear in this page.
  SendCGIPage_E(ts, false);
  CATCH_AND_RETURN();
  // The schedule is saved every time the page is shown.
  WriteSchedule_E(ts);
  CATCH_AND_RETURN();
  EndRequestQuietly(ts);
}
