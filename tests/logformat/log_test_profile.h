// Helpers of the log format tests: define a profile's log fields in one call
// and find a field's number by name.
#ifndef VENDRIX_TESTS_LOGFORMAT_LOG_TEST_PROFILE_H_
#define VENDRIX_TESTS_LOGFORMAT_LOG_TEST_PROFILE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "runtime/config_struct.h"
#include "logformat/log_field_info.h"
#include "logformat/parse_log_entry.h"
#include "runtime/thread_struct.h"

struct TestFieldDef {
  const char* name;
  const char* type;
  long index;
  long subindex;
  long derivedFrom1 = kNotDerived;
  long derivedFrom2 = kNotDerived;
};

// Replaces the profile's log fields, records the well-known ones and builds
// the calling thread's splitting tables, as reading a profile does.
inline void DefineTestFields(ThreadStruct& ts, std::initializer_list<TestFieldDef> defs) {
  DeleteAllLogFields(ts);
  for (const TestFieldDef& d : defs) {
    auto* field = new LogFieldInfo(*ts.globals, *ts.config);
    field->Set(d.name, d.type, d.index, d.subindex, "/?", true, true, false, false);
    field->derivedFrom1 = d.derivedFrom1;
    field->derivedFrom2 = d.derivedFrom2;
    AddLogField(ts, field);
  }
  SetupDerivedLogFields_E(ts);
  ComputeSubindexing_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

inline long TestFieldNum(ThreadStruct& ts, const std::string& name) {
  const auto& fields = ts.config->logFields;
  for (size_t i = 0; i < fields.size(); i++) {
    if (fields[i] && fields[i]->name == name.c_str()) return static_cast<long>(i);
  }
  ADD_FAILURE() << "no log field " << name;
  return -1;
}

#endif  // VENDRIX_TESTS_LOGFORMAT_LOG_TEST_PROFILE_H_
