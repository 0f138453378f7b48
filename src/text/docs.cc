#include "text/docs.h"

#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

sstring GetDocPage_E(ThreadStruct& ts, const char* page, bool title) {
  EnsureLanguageModuleInitialized_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  sstring name = sstring(title ? "DOCS_PAGE_TITLE_" : "DOCS_PAGE_CONTENTS_") + page;
  bool defined = VariableDefined_E(ts, name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  if (!defined) return page;
  sstring value = GetLanguageModuleVariable_E(ts, name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  return value;
}

sstring GetFAQPage_E(ThreadStruct& ts, const char* entry, bool title) {
  EnsureLanguageModuleInitialized_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  if (title) {
    sstring name = sstring("FAQ_TITLE_") + entry;
    bool defined = VariableDefined_E(ts, name);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    if (defined) {
      sstring value = GetLanguageModuleVariable_E(ts, name);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return "";
      }
      return value;
    }
    // An undefined title: the reference expands to the variable's name.
    const char* text = ProcessDocPage_E(ts, "{" + name + "}");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    return text;
  }
  SetLanguageModuleLocalVariable_E(ts, "FAQPAGENAME", entry);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  const char* page = ProcessDocPage_E(ts, "{FAQ_PAGE}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  return page;
}
