#include "report/file_title.h"

#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

sstring FileTitle_E(ThreadStruct& ts, const PageDescriptor&, bool, const char* name) {
  sstring given(name ? name : "");
  SetLanguageModuleLocalVariable_E(ts, "AVERAGE", given.contains("average") ? "true" : "false");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  const char* title = "{TITLE}";
  if (given.startsWith("__weekday")) {
    title = "{WEEKDAY_TABLE_TITLE}";
  } else if (given.startsWith("__hour")) {
    title = "{HOUR_TABLE_TITLE}";
  }
  const char* expanded = ProcessDocPage_E(ts, title);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return sstring(expanded);
}

sstring LabelIcon(ThreadStruct& ts, long field, const sstring& label) {
  if (field >= 0 && field == ts.globals->fieldNums->pageDBFieldNum && label.endsWith('/'))
    return "dir.gif";
  return "file.gif";
}
