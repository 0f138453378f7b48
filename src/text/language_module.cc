#include "text/language_module.h"

#include <cstring>
#include <map>
#include <string>

#include "runtime/globals_struct.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

namespace {
struct BuiltInText {
  const char* name;
  const char* text;
};

const BuiltInText kBuiltInTexts[] = {
    {"PRODUCT_NAME", "Vendrix"},
    {"ERROR_OUT_OF_MEMORY2",
     "Unable to allocate {PARAM1} bytes of memory ({PARAM2}).  {PRODUCT_NAME} has run out of "
     "memory&151;please see Troubleshooting in the online documentation for suggestions on "
     "solving this problem."},
    {"ERROR_CREATE_THREAD", "Unable to create new thread"},
    {"ERROR_INTERNAL_MISC", "Internal error at {PARAM1}."},
    {"STACK_TRACE_ERROR_OCCURRED_AT", "Error occurred at: "},
    {"ERROR_FILE_WRITE_SHORT", "Unable to write {PARAM2} bytes to file {PARAM1}."},
    {"ERROR_WRITE_FILE", "Unable to write file {PARAM1}."},
    {"ERROR_RENAME_FILE", "Unable to rename file {PARAM1} to {PARAM2}."},
};

sstring UpperName(const sstring& name) {
  sstring upper = name;
  upper.ConvertToUppercase();
  return upper;
}

bool LookUp(ThreadStruct& ts, const sstring& name, sstring& value) {
  sstring key = UpperName(name);
  {
    GlobalsStruct& g = *ts.globals;
    MutexLockHolder hold(ts, g.localVariablesLock);
    auto it = g.localVariables.find(key);
    if (it != g.localVariables.end()) { value = it->second; return true; }
  }
  for (const BuiltInText& t : kBuiltInTexts) {
    if (key == t.name) { value = t.text; return true; }
  }
  return false;
}

void Expand(ThreadStruct& ts, std::string_view text, std::string& out, int depth) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t end = text.find('}', i + 1);
      if (end != std::string_view::npos) {
        sstring name(text.substr(i + 1, end - i - 1));
        sstring value;
        if (depth < 32 && LookUp(ts, name, value)) {
          Expand(ts, value.view(), out, depth + 1);
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
}
}  // namespace

void SetLanguageModuleLocalVariable_E(ThreadStruct& ts, const sstring& name, const sstring& value) {
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, g.localVariablesLock);
  g.localVariables[UpperName(name)] = value;
}

sstring GetLanguageModuleVariable_E(ThreadStruct& ts, const sstring& name) {
  sstring value;
  if (LookUp(ts, name, value)) return value;
  return name;
}

bool VariableDefined_E(ThreadStruct& ts, const sstring& name) {
  sstring value;
  return LookUp(ts, name, value);
}

const char* ProcessDocPage_E(ThreadStruct& ts, const char* text) {
  std::string out;
  Expand(ts, text ? text : "", out, 0);
  char* result = CopyToTempString_E(ts, out.c_str());
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return ""; }
  ConvertEscapeSequences(result);
  return result;
}

const char* ProcessDocPage_E(ThreadStruct& ts, const sstring& text) {
  return ProcessDocPage_E(ts, text.c_str());
}
