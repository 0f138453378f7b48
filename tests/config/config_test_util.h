// Helpers shared by the configuration tests: a context with the built-in
// options registered, and the parameters of the last raised error.
#ifndef VENDRIX_TESTS_CONFIG_CONFIG_TEST_UTIL_H_
#define VENDRIX_TESTS_CONFIG_CONFIG_TEST_UTIL_H_

#include <string>

#include "runtime/config_struct.h"
#include "runtime/error_state.h"
#include "config/option_registry.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"
#include "text/language_module.h"

// A TestContext whose registry holds the built-in options, optionally with
// their defaults applied.
class RegistryContext : public TestContext {
 public:
  explicit RegistryContext(bool withDefaults = false) {
    ConfigInit(ts());
    if (withDefaults) ApplyBuiltInDefaults_E(ts());
  }
};

// The raised error as written to the error stream (the message reference)
// and its parameters; clears the error.
struct RaisedError {
  std::string message;
  std::string params[6];  // params[1] .. params[5]
};

inline RaisedError TakeRaisedError(ThreadStruct& ts) {
  RaisedError e;
  if (!ts.errorFlag) return e;
  e.message = ErrorStreamText(ts);
  for (int i = 1; i <= 5; i++) {
    sstring name = sstring("PARAM") + static_cast<char>('0' + i);
    // A literal parameter of the raise as it was given (as a text variable
    // it reads in its escaped form).
    const ErrorParam* param = FindMessageParam(ts, name.view());
    if (param && param->literal) {
      e.params[i] = param->value.c_str();
      SetLanguageModuleLocalVariable_E(ts, name, "");
      continue;
    }
    sstring value = GetLanguageModuleVariable_E(ts, name);
    e.params[i] = value == name ? "" : value.c_str();
    SetLanguageModuleLocalVariable_E(ts, name, "");
  }
  ResetErrorStream(ts);
  return e;
}

#endif  // VENDRIX_TESTS_CONFIG_CONFIG_TEST_UTIL_H_
