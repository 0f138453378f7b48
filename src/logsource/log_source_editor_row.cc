// The tree-editor row of one configured log source (LogSourceInfo).
#include <string>

#include "logsource/log_source_info.h"
#include "runtime/config_struct.h"
#include "runtime/error_state.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"

namespace {

// The kinds the type menu offers, in its order.
const char* const kMenuTypes[] = {"local", "ftp", "http", "command"};

std::string FieldName(const char* parameter, long index) {
  return "treevar_logsource_" + std::string(parameter) + "_" + std::to_string(index);
}

// A label cell and the start of the value cell, with the example above the
// control when there is one.
void BeginRow_E(ThreadStruct& ts, const char* labelVariable, const char* exampleVariable) {
  AddToCGIPage_E(ts, "<tr><td width=\"175\" align=\"right\">");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, (std::string("{") + labelVariable + "}:").c_str());
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td><td>");
  CATCH_AND_RETURN();
  if (exampleVariable) {
    AddToCGIPage_E(ts, "<font face=\"geneva,arial\" size=\"-3\">");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, (std::string("{") + exampleVariable + "}").c_str());
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</font><br>");
    CATCH_AND_RETURN();
  }
}

void TextRow_E(ThreadStruct& ts, const char* labelVariable, const char* exampleVariable,
               const char* parameter, long index, const sstring& value, bool password) {
  BeginRow_E(ts, labelVariable, exampleVariable);
  CATCH_AND_RETURN();
  sstring shown = EscapeForForm_E(ts, value);
  CATCH_AND_RETURN();
  std::string input = "<input size=\"60\" type=\"" + std::string(password ? "password" : "text") +
                      "\" name=\"" + FieldName(parameter, index) + "\" value=\"" + shown.str() +
                      "\"></td>";
  AddToCGIPage_E(ts, input.c_str());
  CATCH_AND_RETURN();
}

void CheckboxRow_E(ThreadStruct& ts, const char* labelVariable, const char* parameter, long index,
                   bool value) {
  const std::string name = FieldName(parameter, index);
  std::string row = "<tr><td width=\"175\"></td><td><input type=\"hidden\" name=\"" + name +
                    "\" value=\"false\"><input type=\"checkbox\" name=\"" + name +
                    "\" value=\"true\"" + (value ? " checked" : "") + "> ";
  AddToCGIPage_E(ts, row.c_str());
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, (std::string("{") + labelVariable + "}").c_str());
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr>\n");
  CATCH_AND_RETURN();
}

}  // namespace

void LogSourceInfo::AddAnnotation_E(ThreadStruct& ts, const sstring& /*kind*/, long index) {
  if (!expanded && ts.config->logSources.size() >= 2) {
    // The description texts name their parts PARAM, PARAM2 and PARAM3: the
    // source's own texts, shown as they stand.
    auto part = [&](const char* name, const sstring& value) {
      if (ts.errorFlag) return;
      sstring shown = EscapeForForm_E(ts, value);
      if (!ts.errorFlag) SetLanguageModuleLiteralVariable_E(ts, name, shown);
    };
    if (type == "command") {
      part("PARAM", command);
    } else if (type != "stdin") {
      part("PARAM", pathname);
      part("PARAM2", hostname);
      part("PARAM3", username);
    }
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</td><td><b>");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "{LOG_SOURCE_DESCRIPTION_" + type + "}");
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</b>");
    CATCH_AND_RETURN();
    return;
  }

  GlobalsStruct& g = *ts.globals;
  if (type == "local" && g.browseForOption == "lsu" + sstring(std::to_string(index))) {
    auto chosen = g.cgiVariables.find("cgionly_browse_fileselected");
    if (chosen != g.cgiVariables.end()) {
      sstring path = chosen->second;
      path.ConvertEscapeSequencesS_E(ts);
      CATCH_AND_RETURN();
      pathname = StandardizePathname(ts, path);
    }
  }

  AddToCGIPage_E(ts, "</td><td bgcolor=\"#f0f0f0\"><table border=\"0\">\n");
  CATCH_AND_RETURN();
  // 1. The type menu; changing it shows the fields of the new type.
  BeginRow_E(ts, "LOG_SOURCE_TYPE_LABEL", nullptr);
  CATCH_AND_RETURN();
  const char* form = ts.config->interview == "editoptions" ? "optionsForm" : "mainform";
  std::string menu = "<select name=\"" + FieldName("type", index) + "\" onchange=\"document." +
                     form + ".submit()\">\n";
  AddToCGIPage_E(ts, menu.c_str());
  CATCH_AND_RETURN();
  for (const char* kind : kMenuTypes) {
    AddToCGIPage_E(ts, type == kind ? "<option selected>" : "<option>");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, (std::string("{LOG_SOURCE_TYPE_") + kind + "}").c_str());
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</select></td></tr>\n");
  CATCH_AND_RETURN();

  // 2. The text fields of the type.
  if (type == "local") {
    TextRow_E(ts, "LOG_SOURCE_PATHNAME_LABEL", "LOG_SOURCE_LOCAL_EXAMPLE", "pathname", index,
              pathname, false);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "<td>");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(
        ts, "<input type=\"submit\" value=\"{BROWSE_BUTTON}\" name=\"browsefor_lsu" +
                sstring(std::to_string(index)) + "\">");
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</td></tr>\n");
    CATCH_AND_RETURN();
  } else if (type == "ftp") {
    struct Row {
      const char* label;
      const char* example;
      const char* parameter;
      const sstring* value;
    };
    const Row rows[] = {
        {"LOG_SOURCE_FTP_HOSTNAME_LABEL", "LOG_SOURCE_FTP_HOST_EXAMPLE", "hostname", &hostname},
        {"LOG_SOURCE_USERNAME_LABEL", nullptr, "username", &username},
        {"LOG_SOURCE_PASSWORD_LABEL", nullptr, "password", nullptr},
        {"LOG_SOURCE_PATHNAME_LABEL", "LOG_SOURCE_FTP_PATHNAME_EXAMPLE", "pathname", &pathname},
    };
    for (const Row& row : rows) {
      // The stored password never goes to the browser; an empty field keeps it.
      TextRow_E(ts, row.label, row.example, row.parameter, index,
                row.value ? *row.value : sstring(), row.value == nullptr);
      CATCH_AND_RETURN();
      AddToCGIPage_E(ts, "</tr>\n");
      CATCH_AND_RETURN();
    }
  } else if (type == "http" || type == "command") {
    const bool http = type == "http";
    TextRow_E(ts, http ? "LOG_SOURCE_HTTP_HOSTNAME_LABEL" : "LOG_SOURCE_COMMAND_LABEL",
              http ? "LOG_SOURCE_HTTP_EXAMPLE" : "LOG_SOURCE_COMMAND_EXAMPLE",
              http ? "hostname" : "command", index, http ? hostname : command, false);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</tr>\n");
    CATCH_AND_RETURN();
  }

  // 3. The flags, each sent even when clear.
  if (type == "local") {
    CheckboxRow_E(ts, "LOG_SOURCE_RECURSE_LABEL", "recurse", index, recurse);
    CATCH_AND_RETURN();
  }
  if (type == "local" || type == "ftp") {
    CheckboxRow_E(ts, "LOG_SOURCE_REGEXP_LABEL", "regexp", index, regexp);
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</table><!-- end of log field info item table -->\n");
  CATCH_AND_RETURN();
}
