// Filter descriptions: the config-text form, the words form shown to users,
// the consistency check and the translation of menu labels into keywords.
#include <string>

#include "runtime/config_struct.h"
#include "filter/log_filter.h"
#include "logformat/log_field_info.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

sstring DecodedCopy(ThreadStruct& ts, const sstring& text) {
  sstring copy = text;
  copy.ConvertEscapeSequencesS_E(ts);
  return copy;
}

// Expands "{" + name + "}" (escape decoding as asked) into a copy.
bool ExpandReference_E(ThreadStruct& ts, const sstring& name, bool decode, sstring& out) {
  const char* text = ProcessDocPage_E(ts, sstring("{") + name + "}", decode);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  out = text;
  return true;
}

}  // namespace

// Helper with access to the record's private side parsing.
class LogFilterDescriber {
 public:
  static bool DescribeSide_E(LogFilter& filter, ThreadStruct& ts, bool left, sstring& out) {
    const sstring& typeText = left ? filter.leftExpressionType : filter.rightExpressionType;
    const sstring& valueText = left ? filter.leftExpressionValue : filter.rightExpressionValue;
    int kind = kSideNone;
    long field = -1;
    filter.ParseExpressionType_E(ts, typeText, kind, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    if (kind != kSideLogField) {
      SetLanguageModuleLiteralVariable_E(ts, "THIS_EXPRESSION_TYPE", typeText);
      SetLanguageModuleLiteralVariable_E(ts, "THIS_EXPRESSION_VALUE", DecodedCopy(ts, valueText));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return false;
      }
      return ExpandReference_E(ts, sstring("FILTER_EXPRESSION_DESCRIPTION_") + typeText, false,
                               out);
    }
    SetLanguageModuleLocalVariable_E(ts, "THIS_EXPRESSION_FIELD_TYPE", typeText);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    return ExpandReference_E(ts, "FILTER_EXPRESSION_DESCRIPTION_field", false, out);
  }
};

sstring LogFilter::GetFilterDescription_E(ThreadStruct& ts, bool asConfigText) {
  if (asConfigText) {
    std::string out;
    for (int i = 1; i <= 16; i++) {
      // Block words are decoded twice on reading (by the tokenizer and by
      // the word reader), so each escaped "%" is escaped once more.
      sstring word = EscapeForConfig_E(ts, KeyedText(i));
      word.ReplaceAll_E(ts, "%25", "%2525");
      out += word.c_str();
      out += ' ';
    }
    out += expanded ? "expanded " : "collapsed ";
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    return sstring(out.c_str());
  }

  SetThisFilterVariables_E(ts, 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  // The statement parameters are shown decoded and literally: a filter's
  // own texts never act as template syntax.
  for (bool then : {true, false}) {
    const sstring* params[4] = {
        then ? &thenStatementParam1 : &elseStatementParam1,
        then ? &thenStatementParam2 : &elseStatementParam2,
        then ? &thenStatementParam3 : &elseStatementParam3,
        then ? &thenStatementParam4 : &elseStatementParam4,
    };
    for (int i = 0; i < 4 && !ts.errorFlag; i++) {
      sstring name = sstring("THIS_FILTER_STATEMENT_PARAM") + static_cast<char>('1' + i);
      if (i >= 2) {
        // Field names form the name of a FIELD_NAME_ variable.
        SetLanguageModuleLocalVariable_E(ts, name, *params[i]);
      } else {
        SetLanguageModuleLiteralVariable_E(ts, name, DecodedCopy(ts, *params[i]));
      }
    }
    sstring description;
    if (!ts.errorFlag) {
      ExpandReference_E(ts,
                        sstring("FILTER_STATEMENT_DESCRIPTION_") +
                            (then ? thenStatementType : elseStatementType),
                        false, description);
    }
    if (!ts.errorFlag) {
      SetLanguageModuleLocalVariable_E(
          ts, then ? "FILTER_THEN_STATEMENT_DESCRIPTION" : "FILTER_ELSE_STATEMENT_DESCRIPTION",
          description);
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
  }
  for (bool left : {true, false}) {
    sstring description;
    if (!LogFilterDescriber::DescribeSide_E(*this, ts, left, description)) return sstring();
    SetLanguageModuleLocalVariable_E(
        ts, left ? "FILTER_LEFT_EXPRESSION_DESCRIPTION" : "FILTER_RIGHT_EXPRESSION_DESCRIPTION",
        description);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
  }
  sstring result;
  if (!ExpandReference_E(ts, sstring("FILTER_DESCRIPTION_") + type, true, result)) {
    return sstring();
  }
  return result;
}

void LogFilter::CheckExpressionComplete_E(ThreadStruct& ts) {
  if (type != "if_a_then_b_else_c") return;
  const char* message = nullptr;
  if (expressionOperator == "none" || expressionOperator.length() == 0) {
    message = "{ERROR_NO_FILTER_OPERATOR}";
  } else if (leftExpressionType == "none") {
    message = "{ERROR_NO_FILTER_LEFT_TYPE}";
  } else if (rightExpressionType == "none") {
    message = "{ERROR_NO_FILTER_RIGHT_TYPE}";
  }
  if (!message) return;
  Raise_E(ts, message, {}, __FILE__, __LINE__);
}

bool LogFilter::TranslateLabelsToNames_E(ThreadStruct& ts) {
  bool translated = false;
  // Replaces text by keyword when it equals the expansion of prefix+keyword.
  auto translate = [&](sstring& text, const char* prefix, const char* keyword) -> bool {
    sstring label;
    if (!ExpandReference_E(ts, sstring(prefix) + keyword, true, label)) return false;
    if (text == label) {
      text = keyword;
      translated = true;
    }
    return true;
  };
  if (type == "if_a_then_b_else_c") {
    if (leftExpressionType.length() == 0) leftExpressionType = "value";
    if (rightExpressionType.length() == 0) rightExpressionType = "value";
  }
  for (int i = 1; i < kNumFilterTypeSlots; i++) {
    if (!translate(type, "FILTER_TYPE_", filter_type_name[i])) return false;
  }
  for (int i = 2; i < kNumFilterOpSlots; i++) {
    if (!translate(expressionOperator, "FILTER_OP_", filter_op_name[i])) return false;
  }
  for (int i = kSideNone; i < kNumFilterExpressionTypeSlots; i++) {
    if (!translate(leftExpressionType, "FILTER_EXPRESSION_TYPE_",
                   filter_expression_type_name[i]) ||
        !translate(rightExpressionType, "FILTER_EXPRESSION_TYPE_",
                   filter_expression_type_name[i])) {
      return false;
    }
  }
  sstring* fieldTexts[6] = {&leftExpressionType,  &rightExpressionType, &thenStatementParam3,
                            &elseStatementParam3, &thenStatementParam4, &elseStatementParam4};
  for (LogFieldInfo* field : ts.config->logFields) {
    if (!field) continue;
    for (sstring* text : fieldTexts) {
      if (!translate(*text, "FIELD_NAME_", field->name.c_str())) return false;
    }
  }
  for (sstring* text : fieldTexts) {
    if (*text == "path") *text = "page";
    if (*text == "datetime") *text = "date/time";
  }
  for (int i = 1; i < kNumFilterStatementSlots; i++) {
    if (!translate(thenStatementType, "FILTER_STATEMENT_", filter_statement_name[i]) ||
        !translate(elseStatementType, "FILTER_STATEMENT_", filter_statement_name[i])) {
      return false;
    }
  }
  return translated;
}
