// Helpers of the filter tests: a small web-like profile and filters built
// from their texts.
#ifndef VENDRIX_TESTS_FILTER_FILTER_TEST_UTIL_H_
#define VENDRIX_TESTS_FILTER_FILTER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "filter/log_filter.h"
#include "filter/log_filter_list.h"
#include "logformat/log_entry.h"
#include "logformat/log_test_profile.h"
#include "support/test_context.h"

// Fields split from "PAGE HOST BYTES STATUS TEXT": page, host, bytes
// (integer), status (response), text (flat).
inline void DefineWebFields(TestContext& c) {
  DefineTestFields(c.ts(), {{"page", "page", 1, 0},
                            {"host", "host", 2, 0},
                            {"bytes", "integer", 3, 0},
                            {"status", "response", 4, 0},
                            {"text", "flat", 5, 0}});
}

struct FilterTexts {
  const char* type = "do_b";
  const char* leftType = "";
  const char* leftValue = "";
  const char* op = "";
  const char* rightType = "";
  const char* rightValue = "";
  const char* thenType = "goto_next_filter";
  const char* then1 = "";
  const char* then2 = "";
  const char* then3 = "";
  const char* then4 = "";
  const char* elseType = "goto_next_filter";
  const char* else1 = "";
  const char* else2 = "";
  const char* else3 = "";
  const char* else4 = "";
};

inline LogFilter* MakeFilter(const FilterTexts& t) {
  auto* f = new LogFilter();
  const char* texts[16] = {t.type,     t.leftType, t.leftValue, t.op,    t.rightType, t.rightValue,
                           t.thenType, t.then1,    t.then2,     t.then3, t.then4,     t.elseType,
                           t.else1,    t.else2,    t.else3,     t.else4};
  for (int i = 0; i < 16; i++) f->KeyedText(i + 1) = texts[i];
  return f;
}

// An if/then/else filter: then accept as hit, else reject.
inline FilterTexts Condition(const char* leftType, const char* leftValue, const char* op,
                             const char* rightType, const char* rightValue) {
  FilterTexts t;
  t.type = "if_a_then_b_else_c";
  t.leftType = leftType;
  t.leftValue = leftValue;
  t.op = op;
  t.rightType = rightType;
  t.rightValue = rightValue;
  t.thenType = "accept_as_hit";
  t.elseType = "reject";
  return t;
}

// A condition on a field's value choosing between two statements.
inline FilterTexts Choice(const char* field, const char* op, const char* value,
                          const char* thenType, const char* elseType) {
  FilterTexts t = Condition(field, "", op, "value", value);
  t.thenType = thenType;
  t.elseType = elseType;
  return t;
}

// A do_b filter running one statement.
inline FilterTexts Statement(const char* type, const char* p1, const char* p2, const char* p3,
                             const char* p4 = "") {
  FilterTexts t;
  t.thenType = type;
  t.then1 = p1;
  t.then2 = p2;
  t.then3 = p3;
  t.then4 = p4;
  return t;
}

// The walk applied filter by filter through the interpreter (DoFilter_E),
// following jumps: the reference for the walk's quicker roads.
LogFilterResult InterpretedWalk(ThreadStruct& ts, LogEntry& entry,
                                const std::vector<LogFilter*>& list);

#endif  // VENDRIX_TESTS_FILTER_FILTER_TEST_UTIL_H_
