#include "wizard/xref_matrix.h"

#include <string>
#include <vector>

#include "database/xref_group.h"
#include "logformat/field_lookups.h"
#include "report/annotate.h"
#include "runtime/database_info.h"
#include "runtime/error_state.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"
#include "text/add_to_cgi.h"

void AddCrossReferencingTable_E(ThreadStruct& ts) {
  const long count = NumDatabaseFields(*ts.globals);
  if (count < 2) return;
  const long visitor = ts.globals->fieldNums->visitorIdDBFieldNum;
  std::vector<std::string> names;
  for (long field = 0; field < count; field++) {
    sstring name = GetFieldNameFromDBFieldNum_E(ts, field);
    CATCH_AND_RETURN();
    char* escaped = EscapeStringForHTML_E(ts, name.c_str());
    CATCH_AND_RETURN();
    names.emplace_back(escaped);
  }
  AddToCGIPageProcessed_E(ts, "{SIMULTANEOUS_LIMITS_TEXT}\n");
  CATCH_AND_RETURN();
  AddHelpOnLinkLabel_E(ts, "crg", "");
  CATCH_AND_RETURN();
  std::string html = "<p>\n<table border=1 cellspacing=0 cellpadding=3>\n<tr><td></td>\n";
  for (long field = 0; field < count; field++) {
    if (field == visitor) continue;
    html += "<td bgcolor=#e0e0e0 align=center><b>" + names[field] + "</b></td>\n";
  }
  html += "</tr>\n";
  const std::string last = std::to_string(count - 1);
  for (long row = 0; row < count - 1; row++) {
    if (row == visitor) continue;
    const std::string j = std::to_string(row);
    html += "<tr>\n<td bgcolor=\"#e0e0e0\" align=\"right\">\n<input type=\"hidden\" name=\"xref" +
            last + "x" + last + "\"><b>\n" + names[row] + "</b>\n</td>\n";
    for (long column = 0; column < count; column++) {
      if (column == visitor) continue;
      const std::string k = std::to_string(column);
      if (column < row) {
        html += "<td>&nbsp;</td>\n";
      } else if (column == row) {
        html += "<td align=center bgcolor=#f0f0f0>\n<input type=\"hidden\" name=xref" + j + "x" +
                k + " value=t>&nbsp\n</td>\n";
      } else {
        long marked = IsXreffed(ts, row, column);
        CATCH_AND_RETURN();
        html += "<td align=center bgcolor=#f0f0f0>\n<input type=checkbox name=xref" + j + "x" + k +
                (marked ? " checked" : "") + ">\n</td>\n";
      }
    }
    html += "<td bgcolor=\"#e0e0e0\" align=\"left\">\n<b>\n" + names[row] + "</b>\n</td>\n</tr>\n";
  }
  html += "</table>\n";
  AddToCGIPage_E(ts, html.c_str());
  CATCH_AND_RETURN();
}
