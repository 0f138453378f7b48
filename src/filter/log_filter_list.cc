// The two filter lists of a profile, their compilation and their profile
// blocks.
#include "filter/log_filter_list.h"

#include <memory>
#include <string>

#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/well_known_fields.h"
#include "filter/collect_statements.h"
#include "filter/log_filter.h"
#include "logformat/log_field_info.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/language_module.h"

namespace {

// Turns the profile's filter blocks into two lists of LogFilter records, writes them back as text
// and compiles them before log data is read. The registered readers and writers differ only in a
// parsing flag, which picks the list and is handed down through the functions here. The lists hold
// raw pointers and own the records. A numbered block can leave null places that stay until
// CompileLogFilterList_E erases them, so code that walks a list before then skips nulls. Reading
// must come first and compiling second, since AnyFilterCollects looks only at compiled records.
const char* OptionName(bool parsing, bool shortForm) {
  if (shortForm) return parsing ? "lpf" : "lf";
  return parsing ? "log_parsing_filters" : "log_filters";
}

// The caller passes its own file and line, so the error points at the failed check and not at this
// helper.
void RaiseFilterError(ThreadStruct& ts, const char* message, long number, const sstring& param2,
                      const char* file, int line) {
  Raise_E(ts, message, {std::to_string(number), Literal(param2)}, file, line);
}

// Reads the words of one block; each read moves to the next word, and the
// end of the words is the configuration reader's missing-value error.
class FilterWordReader {
 public:
  // position is kept by reference, so each word read here also moves the caller's iterator. A null
  // source becomes an empty text for the error message.
  FilterWordReader(ThreadStruct& ts, ConfigTokenIterator& position, ConfigTokenIterator end,
                   const char* source, const char* optionName)
      : ts_(ts),
        position_(position),
        end_(end),
        source_(source ? source : ""),
        optionName_(optionName) {}

  // The next word, "%" escapes decoded once.
  bool Read_E(sstring& value) {
    // Counted before the end test, so the error gives the place of the missing word: a block that
    // stops after "standard" reports 2.
    argument_++;
    // Looks ahead on a copy, so a failed read leaves position on the last word that exists. On
    // entry position must not already be at the end.
    ConfigTokenIterator next = position_;
    ++next;
    if (next == end_) {
      Raise_E(ts_, "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
              {"String value", std::to_string(argument_), optionName_, Literal(source_),
               "{END_OF_CONFIG}"},
              __FILE__, __LINE__);
      return false;
    }
    position_ = next;
    // The escapes are decoded in place, which needs a writable copy. The copy keeps its old
    // length, so the value is taken only up to the zero byte that ends the decoded text.
    std::string text(position_->view());
    ConvertEscapeSequences(text.data());
    value = sstring(text.c_str());
    return true;
  }

 private:
  ThreadStruct& ts_;
  ConfigTokenIterator& position_;
  ConfigTokenIterator end_;
  sstring source_;
  const char* optionName_;
  // Words asked for so far, counted from 1 after the option word.
  long argument_ = 0;
};

// The first word decides the layout: a number other than 0 reads one filter for that place,
// "standard" reads filters up to "filter_end", and any other word is an error.
void ReadBlock_E(ThreadStruct& ts, ConfigTokenIterator& position, const char* source,
                 ConfigTokenIterator end, ConfigurationType type, bool parsing) {
  EnsureLanguageModuleInitialized_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // When nothing is kept the words are still read and checked, because position must end on the
  // block's last word for the reading to go on behind it.
  bool keep = type != kConfigLogFormat && type != kConfigProfileList;
  FilterWordReader reader(ts, position, end, source, OptionName(parsing, false));

  sstring layout;
  if (!reader.Read_E(layout)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // A result of 0 leads on to the test for "standard", so a layout word of "0" is refused there as
  // unknown.
  long number = ReadFilterDecimal(layout.c_str());
  if (number != 0) {
    // The older layout: one filter per block at its number. A number below
    // 1 names no place; it is refused like an unknown layout.
    if (number < 1 || number > 100000) {
      Raise_E(ts, "{ERROR_INVALID_FILTER_LAYOUT}",
              {Literal(layout), Literal(source ? source : "")}, __FILE__, __LINE__);
      return;
    }
    ts.config->oldProfile = true;
    // Held by a unique_ptr until the list takes it, so each early return below frees the
    // half-filled record.
    auto filter = std::make_unique<LogFilter>();
    sstring word;
    if (!reader.Read_E(word)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (word != "extended") {
      Raise_E(ts, "{ERROR_EXTENDED_FILTER_REQUIRED}", {}, __FILE__, __LINE__);
      return;
    }
    // Words 3..19: ten texts, the else-statement's first four, one ignored
    // word, then Param4 of each statement (word 18 also opens the record).
    sstring* targets[17] = {&filter->type,
                            &filter->leftExpressionType,
                            &filter->leftExpressionValue,
                            &filter->expressionOperator,
                            &filter->rightExpressionType,
                            &filter->rightExpressionValue,
                            &filter->thenStatementType,
                            &filter->thenStatementParam1,
                            &filter->thenStatementParam2,
                            &filter->thenStatementParam3,
                            &filter->elseStatementType,
                            &filter->elseStatementParam1,
                            &filter->elseStatementParam2,
                            &filter->elseStatementParam3,
                            nullptr,
                            &filter->thenStatementParam4,
                            &filter->elseStatementParam4};
    // The null target makes word 17 be read and dropped, which keeps words 18 and 19 on their own
    // texts.
    for (sstring* target : targets) {
      if (!reader.Read_E(word)) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (target) *target = word;
    }
    // Word 18 serves twice: it stays in the then-statement's Param4 and also sets the flag.
    filter->expanded = filter->thenStatementParam4 == "expanded";
    if (filter->expressionOperator == "matches")
      filter->expressionOperator = "matches_using_regexp";
    if (!keep) return;
    filter->inParsingList = parsing;
    std::vector<LogFilter*>& list = LogFilterList(ts, parsing);
    // Block 3 read into an empty list goes to slot 2, and slots 0 and 1 are filled with null.
    size_t slot = static_cast<size_t>(number - 1);
    if (list.size() <= slot) list.resize(slot + 1, nullptr);
    // A second block with the same number replaces the first. Deleting a null place does nothing.
    delete list[slot];
    list[slot] = filter.release();
    return;
  }
  if (layout != "standard") {
    Raise_E(ts, "{ERROR_INVALID_FILTER_LAYOUT}", {Literal(layout), Literal(source ? source : "")},
            __FILE__, __LINE__);
    return;
  }

  // The old list goes only after the layout word has been accepted, so a block with an unknown
  // layout leaves it as it was. An error further down leaves the filters added up to then.
  if (keep) DeleteAllLogFilters(ts, parsing);
  while (true) {
    auto filter = std::make_unique<LogFilter>();
    // The first word is either a filter type or the end mark, so the record made for the last
    // round is simply freed.
    if (!reader.Read_E(filter->type)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (filter->type == "filter_end") return;
    bool ok = true;
    // With the type before and the expanded word after, these fifteen texts make 17 words per
    // filter. The loop stops at the first failed read, so only one error is raised.
    for (int i = 2; i <= 16 && ok; i++) ok = reader.Read_E(filter->KeyedText(i));
    sstring expandedWord;
    if (ok) ok = reader.Read_E(expandedWord);
    if (!ok) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    filter->expanded = expandedWord == "expanded";
    if (filter->expressionOperator == "matches")
      filter->expressionOperator = "matches_using_regexp";
    // These six texts are treated as log field names whatever the statement type is. Empty ones
    // name no field and are skipped.
    for (sstring* name : {&filter->leftExpressionType, &filter->rightExpressionType,
                          &filter->thenStatementParam3, &filter->thenStatementParam4,
                          &filter->elseStatementParam3, &filter->elseStatementParam4}) {
      if (name->length() == 0) continue;
      TranslateLogFieldName_E(ts, *name);
      // Leaves only the inner loop; the test behind it does the return.
      if (ts.errorFlag) break;
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // If the record is not kept, the unique_ptr frees it at the end of the round.
    if (keep) AddLogFilter(ts, filter.release(), parsing);
  }
}

void ReadLogFilters(ThreadStruct& ts, ConfigCommand* option, ConfigTokenIterator& position,
                    const char* source, ConfigTokenIterator end, ConfigurationType type) {
  GetLogFiltersFromConfig_E(ts, option, position, source, end, type, false);
}

void ReadLogParsingFilters(ThreadStruct& ts, ConfigCommand* option, ConfigTokenIterator& position,
                           const char* source, ConfigTokenIterator end, ConfigurationType type) {
  GetLogFiltersFromConfig_E(ts, option, position, source, end, type, true);
}

// An empty list is written out like any other, as a block without filters, so markEmpty has no
// effect.
sstring WriteLogFilters(ThreadStruct& ts, ConfigCommand* /*option*/, bool shortForm,
                        bool /*markEmpty*/) {
  return GetAllLogFiltersAsString_E(ts, shortForm, false);
}

sstring WriteLogParsingFilters(ThreadStruct& ts, ConfigCommand* /*option*/, bool shortForm,
                               bool /*markEmpty*/) {
  return GetAllLogFiltersAsString_E(ts, shortForm, true);
}

}  // namespace

// Returns the profile's own vector, so changes made through the reference change the profile.
std::vector<LogFilter*>& LogFilterList(ThreadStruct& ts, bool parsing) {
  return parsing ? ts.config->logParsingFilters : ts.config->logFilters;
}

// The result is also null for an empty place left by numbered blocks, so callers must test it even
// when the index is in range.
LogFilter* GetLogFilter(ThreadStruct& ts, long index, bool parsing) {
  std::vector<LogFilter*>& list = LogFilterList(ts, parsing);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<size_t>(index)];
}

void DeleteAllLogFilters(ThreadStruct& ts, bool parsing) {
  std::vector<LogFilter*>& list = LogFilterList(ts, parsing);
  for (LogFilter* filter : list) delete filter;
  list.clear();
}

// Works on the given profile and needs no thread, so it does not depend on which profile a thread
// currently uses.
void DeleteAllLogFilters(ConfigStruct& config) {
  for (std::vector<LogFilter*>* list : {&config.logFilters, &config.logParsingFilters}) {
    for (LogFilter* filter : *list) delete filter;
    list->clear();
  }
}

// The record must come from new, because the list later frees it with delete.
void AddLogFilter(ThreadStruct& ts, LogFilter* filter, bool parsing) {
  filter->inParsingList = parsing;
  LogFilterList(ts, parsing).push_back(filter);
}

void CompileLogFilterList_E(ThreadStruct& ts, bool parsing) {
  std::vector<LogFilter*>& list = LogFilterList(ts, parsing);
  // Numbered blocks may leave empty places; the walk cannot apply them.
  std::erase(list, nullptr);
  // Taken after the empty places are gone, so filters are numbered by what is left: blocks 1 and 3
  // become filters 1 and 2.
  long count = static_cast<long>(list.size());
  for (long i = 0; i < count; i++) {
    LogFilter& filter = *list[static_cast<size_t>(i)];
    filter.inParsingList = parsing;
    filter.Compile_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    long number = i + 1;
    for (bool then : {true, false}) {
      // A filter of this type never runs its else statement, so a jump left in those texts is not
      // checked.
      if (!then && filter.filterTypeCode == kFilterDoB) continue;
      if (filter.StatementCode(then) != kStmtGotoFilterNumber) continue;
      long target = filter.GetParam1Integer(then);
      const sstring& text = then ? filter.thenStatementParam1 : filter.elseStatementParam1;
      // In a list of four, filter 3 may jump to 1 or to 9, but a jump to 3 would apply the same
      // filter again without end.
      if (target == number) {
        RaiseFilterError(ts, "{ERROR_FILTER_GOTO_SELF}", number, text, __FILE__, __LINE__);
        return;
      }
      // A target past the last filter ends the walk as at the end of the
      // list; 0, a negative number or a text that is no number names no filter.
      if (target < 1) {
        RaiseFilterError(ts, "{ERROR_FILTER_GOTO_TARGET}", number, text, __FILE__, __LINE__);
        return;
      }
    }
    if (filter.filterTypeCode != kFilterIfThenElse) continue;
    for (bool left : {true, false}) {
      int kind = left ? filter.leftKind : filter.rightKind;
      // The range test relies on the filter-number kinds having consecutive codes between these
      // two.
      if (kind < kSideFilterNumberResult || kind > kSideFilterNumberRejects) continue;
      // A side that asks for the result of its own filter would need that result before it exists.
      if (filter.SideInteger(left) == number) {
        RaiseFilterError(ts, "{ERROR_FILTER_REFERS_TO_ITSELF}", number,
                         left ? filter.leftExpressionValue : filter.rightExpressionValue, __FILE__,
                         __LINE__);
        return;
      }
    }
  }
  // -1 stands for a field whose number is not known. The walk is prepared only after every filter
  // has compiled, since each error above returns first.
  const WellKnownFieldNumbers* nums = ts.globals ? ts.globals->fieldNums.get() : nullptr;
  LogFilter::PrepareWalk(list, nums ? nums->pageLogFieldNum : -1,
                         nums ? nums->wormLogFieldNum : -1);
}

void CompileAllLogFilters_E(ThreadStruct& ts) {
  CompileLogFilterList_E(ts, true);
  // Skipped after an error in the parsing filters, so that the first error is the one reported.
  if (!ts.errorFlag) CompileLogFilterList_E(ts, false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool AnyFilterCollects(ThreadStruct& ts) {
  for (bool parsing : {true, false}) {
    for (LogFilter* filter : LogFilterList(ts, parsing)) {
      // Statement codes are read only from compiled records; before compilation the answer is
      // therefore false.
      if (!filter || !filter->compiled) continue;
      if (IsCollectingStatement(filter->StatementCode(true))) return true;
      bool elseRuns = filter->filterTypeCode != kFilterDoB;
      if (elseRuns && IsCollectingStatement(filter->StatementCode(false))) return true;
    }
  }
  return false;
}

void ReplaceAllInFilters_E(ThreadStruct& ts, const sstring& from, const sstring& to,
                           bool parsing) {
  // Positions for KeyedText. 2, 4, 5, 7 and 12 are left out, so a replacement cannot alter a type
  // or an operator.
  static constexpr int kValueTexts[10] = {3, 6, 8, 9, 10, 11, 13, 14, 15, 16};
  for (LogFilter* filter : LogFilterList(ts, parsing)) {
    if (!filter) continue;
    for (int i : kValueTexts) {
      // An error ends the work at once; texts replaced before it keep their new value.
      filter->KeyedText(i).ReplaceAll_E(ts, from.c_str(), to.c_str());
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
}

// Writes what the standard branch of ReadBlock_E reads, so filters from numbered blocks come out
// in the standard layout too. Empty places are skipped and the later filters move up.
sstring GetAllLogFiltersAsString_E(ThreadStruct& ts, bool shortForm, bool parsing) {
  std::string out = OptionName(parsing, shortForm);
  out += "\n  standard\n";
  for (LogFilter* filter : LogFilterList(ts, parsing)) {
    if (!filter) continue;
    sstring line = filter->GetFilterDescription_E(ts, true);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      // The text built so far is dropped, so a caller never gets a block that lacks its end.
      return sstring();
    }
    out += "  ";
    out += line.c_str();
    out += "\n";
  }
  out += "  filter_end";
  return sstring(out.c_str());
}

void GetLogFiltersFromConfig_E(ThreadStruct& ts, ConfigCommand* /*option*/,
                               ConfigTokenIterator& position, const char* source,
                               ConfigTokenIterator end, ConfigurationType type, bool parsing) {
  ReadBlock_E(ts, position, source, end, type, parsing);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Each option gets its reader and writer together, so what one writes the other can read back.
void RegisterLogFilterOptions() {
  RegisterStructuredOption("lf", ReadLogFilters, WriteLogFilters);
  RegisterStructuredOption("lpf", ReadLogParsingFilters, WriteLogParsingFilters);
}
