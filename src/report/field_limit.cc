#include "report/field_limit.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <unordered_set>

#include "database/database_thread_state.h"
#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "database/compute_subs.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "report/hits_query.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/regex_wrapper.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

constexpr char kMatchesPrefix[] = "matches:";
constexpr char kRegexpPrefix[] = "regexp:";

// The item's text; the empty text (error flag set) on failure.
sstring ItemText_E(ThreadStruct& ts, unsigned long field, unsigned long item) {
  char* text = GetItemFromNum_E(ts, static_cast<long>(field), item);
  CATCH_AND_RETURN(sstring());
  return sstring(text);
}

// The walk of an item's enclosing levels, placed on the item's own level.
std::unique_ptr<SuperItems> SuperItemsOf_E(ThreadStruct& ts, unsigned long field,
                                           unsigned long item) {
  sstring text = ItemText_E(ts, field, item);
  CATCH_AND_RETURN(nullptr);
  std::unique_ptr<SuperItems> walk(
      GetSuperItems_E(ts, static_cast<long>(field), text.c_str(), false, true));
  if (ts.errorFlag || !walk) {
    if (!ts.errorFlag) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return nullptr;
    }
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return walk;
}

// Whether some strict ancestor of item (walking up to the stored root) is in
// the set.
bool HasAncestorIn_E(ThreadStruct& ts, unsigned long field, unsigned long item,
                     const std::unordered_set<uint32_t>& set) {
  std::unique_ptr<SuperItems> walk = SuperItemsOf_E(ts, field, item);
  CATCH_AND_RETURN(false);
  unsigned long root = GetRoot_E(ts, static_cast<long>(field), true);
  CATCH_AND_RETURN(false);
  for (;;) {
    long number = walk->GetCurrentSuperItem();
    CATCH_AND_RETURN(false);
    if (number <= 0) return false;
    unsigned long n = static_cast<unsigned long>(number);
    if (n != item && set.count(static_cast<uint32_t>(n))) return true;
    if (n == root) return false;
    walk->NextSuperItem();
  }
}

}  // namespace

unsigned long FieldItemCount(ThreadStruct& ts, long field) {
  DatabaseInfo* info = ts.globals->databaseInfo;
  if (!info || field < 0 || static_cast<size_t>(field) >= info->itemNumberTables.size() ||
      !info->itemNumberTables[static_cast<size_t>(field)]) {
    return 0;
  }
  return static_cast<unsigned long>(info->itemNumberTables[static_cast<size_t>(field)]->itemCount);
}

FieldLimit::FieldLimit(ThreadStruct& ts, unsigned long field, unsigned long item)
    : ts_(&ts), field_(static_cast<uint32_t>(field)) {
  if (item == 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  items_.push_back(static_cast<uint32_t>(item));
  valid_ = true;
}

FieldLimit::FieldLimit(ThreadStruct& ts, unsigned long field, const char* text)
    : ts_(&ts), field_(static_cast<uint32_t>(field)) {
  ParseText_E(text ? text : "");
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

FieldLimit::FieldLimit(const FieldLimit& other)
    : ts_(other.ts_),
      valid_(other.valid_),
      items_(other.items_),
      field_(other.field_),
      wildcard_(other.wildcard_),
      regexp_(other.regexp_) {}

FieldLimit::FieldLimit(const FieldLimit* other) : FieldLimit(*other) {}

bool FieldLimit::MatchItems_E(const sstring& expression, sstring& list) {
  ThreadStruct& ts = *ts_;
  CompiledRegex* regex = CompileRegex_E(ts, expression.c_str(), kRegexNoGroups);
  CATCH_AND_RETURN(false);
  unsigned long count = FieldItemCount(ts, static_cast<long>(field_));
  // A web request's matching stops after its time limit.
  const bool limited = ts.globals->cgiMode;
  const auto deadline = std::chrono::steady_clock::now() + kWebRegexTimeLimit;
  for (unsigned long i = 1; i <= count; i++) {
    if (limited && std::chrono::steady_clock::now() > deadline) {
      FreeRegex(regex);
      Raise_E(ts, "{ERROR_REGEXP_TIME_LIMIT}", {Literal(expression)}, __FILE__, __LINE__);
      return false;
    }
    char* text = GetItemFromNum_E(ts, static_cast<long>(field_), i);
    if (ts.errorFlag) {
      FreeRegex(regex);
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    if (MatchRegex(ts, *regex, text)) {
      list.Append(";*");
      list.Append(std::to_string(i));
    }
    // Item texts are pool copies; a field of many items must not exhaust the
    // pool.
    ResetTempString(ts);
  }
  FreeRegex(regex);
  return true;
}

bool WebRegularExpressionAllowed(std::string_view expression) {
  if (expression.size() > kMaxWebRegexBytes) return false;
  for (size_t at = 0; at + 1 < expression.size(); at++) {
    if (expression[at] != '\\') continue;
    if (expression[at + 1] >= '1' && expression[at + 1] <= '9') return false;
    at++;  // an escaped character, "\\" included
  }
  return true;
}

void FieldLimit::ParseText_E(const char* input) {
  ThreadStruct& ts = *ts_;
  sstring text(input);
  // Patterns in a web request come from its user: bounded in length, and
  // without back-references, whose matching can take exponential time.
  if (ts.globals->cgiMode) {
    sstring pattern;
    if (text.startsWith(kMatchesPrefix)) pattern = text.substr(sizeof(kMatchesPrefix) - 1);
    if (text.startsWith(kRegexpPrefix)) pattern = text.substr(sizeof(kRegexpPrefix) - 1);
    if (!WebRegularExpressionAllowed(pattern.view())) {
      Raise_E(ts, "{ERROR_REGEXP_FROM_WEB_REFUSED}", {Literal(pattern)}, __FILE__, __LINE__);
      return;
    }
  }
  if (text.startsWith(kMatchesPrefix)) {
    wildcard_ = text.substr(sizeof(kMatchesPrefix) - 1);
    sstring expression = ConvertWildcardPatternToRegularExpression(wildcard_, false);
    sstring list;
    if (!MatchItems_E(expression, list)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    text = list;
  }
  if (text.startsWith(kRegexpPrefix)) {
    regexp_ = text.substr(sizeof(kRegexpPrefix) - 1);
    sstring list;
    if (!MatchItems_E(regexp_, list)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    text = list;
  }
  ParseList_E(text);
  CATCH_AND_RETURN();
  Prune_E();
  CATCH_AND_RETURN();
  valid_ = true;
}

void FieldLimit::ParseList_E(const sstring& list) {
  ThreadStruct& ts = *ts_;
  unsigned long count = FieldItemCount(ts, static_cast<long>(field_));
  std::string_view rest = list.view();
  // A text ending in ";" has no empty last element; the empty text has none.
  if (rest.ends_with(';')) rest.remove_suffix(1);
  if (list.empty()) return;
  for (;;) {
    size_t end = rest.find(';');
    std::string_view element = rest.substr(0, end);
    if (element.starts_with('*')) {
      // An optional sign and decimal digits, stopping at the first other byte.
      std::string digits(element.substr(1));
      long long number = std::strtoll(digits.c_str(), nullptr, 10);
      if (number == 0) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return;
      }
      if (number < 0 || static_cast<unsigned long long>(number) > count) {
        number = 1;
        outOfRange_ = true;
      }
      items_.push_back(static_cast<uint32_t>(number));
    } else {
      // A plain item text; a text the field does not hold selects nothing.
      sstring text(element);
      bool exists = ItemExists_E(ts, static_cast<long>(field_), text.c_str());
      CATCH_AND_RETURN();
      if (exists) {
        unsigned long number = GetNumFromItem_E(ts, static_cast<long>(field_), text.c_str());
        CATCH_AND_RETURN();
        if (number == 0) {
          RaiseInternalError(ts, __FILE__, __LINE__);
          return;
        }
        items_.push_back(static_cast<uint32_t>(number));
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// Keeps the first of equal items and drops every item that lies below
// another item of the list; in a list of two or more the root goes first.
void FieldLimit::Prune_E() {
  ThreadStruct& ts = *ts_;
  if (items_.size() < 2) return;
  std::vector<uint32_t> kept;
  std::unordered_set<uint32_t> set;
  for (uint32_t item : items_) {
    if (item != 1 && set.insert(item).second) kept.push_back(item);
  }
  items_.clear();
  for (uint32_t item : kept) {
    bool below = HasAncestorIn_E(ts, field_, item, set);
    CATCH_AND_RETURN();
    if (!below) items_.push_back(item);
  }
}

unsigned long FieldLimit::GetSingleLimitItemNum_E() const {
  return items_.empty() ? 0 : items_[0];
}

bool FieldLimit::IsLimited_E(bool stored) const {
  ThreadStruct& ts = *ts_;
  if (items_.size() != 1) return true;
  unsigned long root = GetRoot_E(ts, static_cast<long>(field_), stored);
  CATCH_AND_RETURN(true);
  return items_[0] != root;
}

bool FieldLimit::Broaden_E() {
  ThreadStruct& ts = *ts_;
  if (items_.empty()) {
    items_.push_back(1);
    return true;
  }
  std::vector<std::unique_ptr<SuperItems>> walks;
  for (uint32_t item : items_) {
    walks.push_back(SuperItemsOf_E(ts, field_, item));
    CATCH_AND_RETURN(false);
  }
  if (items_.size() == 1) {
    unsigned long root = GetRoot_E(ts, static_cast<long>(field_), false);
    CATCH_AND_RETURN(false);
    if (items_[0] != root && walks[0]->GetCurrentSuperItemLevel() > 0) walks[0]->NextSuperItem();
  }
  long target = walks[0]->GetCurrentSuperItemLevel();
  for (const auto& walk : walks) target = std::min(target, walk->GetCurrentSuperItemLevel());
  // Align every walk on the target level; a walk that skips below it (levels
  // can be suppressed) lowers the target and the alignment starts again.
  for (size_t i = 0; i < walks.size();) {
    SuperItems& walk = *walks[i];
    while (walk.GetCurrentSuperItemLevel() > target) walk.NextSuperItem();
    if (walk.GetCurrentSuperItemLevel() < target) {
      target = walk.GetCurrentSuperItemLevel();
      i = 0;
      continue;
    }
    i++;
  }
  // Walk up together until all stand on the same item.
  for (;;) {
    long first = walks[0]->GetCurrentSuperItem();
    CATCH_AND_RETURN(false);
    bool same = true;
    for (const auto& walk : walks) {
      long number = walk->GetCurrentSuperItem();
      CATCH_AND_RETURN(false);
      if (number != first) same = false;
    }
    if (same || walks[0]->GetCurrentSuperItemLevel() <= 0) break;
    for (const auto& walk : walks) walk->NextSuperItem();
  }
  long result = walks[0]->GetCurrentSuperItem();
  CATCH_AND_RETURN(false);
  items_.assign(1, result > 0 ? static_cast<uint32_t>(result) : 1u);
  return true;
}

unsigned long FieldLimit::GetSingleEnclosingItemNum_E() {
  ThreadStruct& ts = *ts_;
  if (items_.size() == 1) return items_[0];
  FieldLimit copy(*this);
  copy.Broaden_E();
  CATCH_AND_RETURN(0);
  return copy.GetSingleLimitItemNum_E();
}

bool FieldLimit::Contains_E(const FieldLimit& other) const {
  ThreadStruct& ts = *ts_;
  for (uint32_t contained : other.items_) {
    bool found = false;
    for (uint32_t item : items_) {
      found = ItemContainsItem_E(ts, static_cast<long>(field_), item, contained);
      CATCH_AND_RETURN(false);
      if (found) break;
    }
    if (!found) return false;
  }
  return true;
}

bool FieldLimit::operator==(const FieldLimit& other) const {
  return field_ == other.field_ && items_ == other.items_;
}

unsigned long FieldLimit::GetFirstLimitItemNum() {
  if (items_.empty()) return 0;
  position_ = 0;
  iterationEnded_ = false;
  return items_[position_];
}

unsigned long FieldLimit::GetNextLimitItemNum() {
  if (iterationEnded_) {
    RaiseInternalError(*ts_, __FILE__, __LINE__);
    return 0;
  }
  if (position_ + 1 >= items_.size()) {
    iterationEnded_ = true;
    return 0;
  }
  return items_[++position_];
}

unsigned long FieldLimit::GetNumSubitems_E(unsigned long /*buffer*/) {
  ThreadStruct& ts = *ts_;
  if (items_.size() != 1) return NumItems();
  unsigned long n = NumTrueSubitems_E(ts, static_cast<long>(field_), items_[0]);
  CATCH_AND_RETURN(0);
  return n;
}

unsigned long FieldLimit::GetFirstSubitem_E(unsigned long depth) {
  ThreadStruct& ts = *ts_;
  walkingOwnItems_ = items_.size() != 1;
  if (walkingOwnItems_) return GetFirstLimitItemNum();
  subitemFlags_ = nullptr;
  bool has = HasTrueSubitems_E(ts, static_cast<long>(field_), items_[0]);
  CATCH_AND_RETURN(0);
  if (!has) return 0;
  unsigned long count = FieldItemCount(ts, static_cast<long>(field_));
  EnsureTempSubitemsBuffer_E(ts, static_cast<long>(depth), count);
  CATCH_AND_RETURN(0);
  subitemFlags_ = DatabaseThread(ts).tempSubitemsBuffers[depth].get();
  TrueSubitems_E(ts, static_cast<long>(field_), items_[0], subitemFlags_, count, false, true);
  CATCH_AND_RETURN(0);
  subitemNext_ = 0;
  subitemEnd_ = count + 2;
  return GetNextSubitem_E();
}

unsigned long FieldLimit::GetNextSubitem_E() {
  if (walkingOwnItems_) return GetNextLimitItemNum();
  if (!subitemFlags_) return 0;
  while (subitemNext_ < subitemEnd_) {
    unsigned long n = subitemNext_++;
    if (subitemFlags_[n]) return n;
  }
  return 0;
}

bool* FieldLimit::GetLeavesBelow_E() {
  ThreadStruct& ts = *ts_;
  unsigned long count = FieldItemCount(ts, static_cast<long>(field_));
  EnsureTempSubitemsBuffer_E(ts, 0, count);
  CATCH_AND_RETURN(nullptr);
  bool* flags = DatabaseThread(ts).tempSubitemsBuffers[0].get();
  std::fill(flags, flags + count + 2, false);
  for (uint32_t item : items_) {
    bool has = HasTrueSubitems_E(ts, static_cast<long>(field_), item);
    CATCH_AND_RETURN(nullptr);
    if (has) {
      TrueSubitems_E(ts, static_cast<long>(field_), item, flags, count, true, false);
      CATCH_AND_RETURN(nullptr);
    } else if (item < count + 2) {
      flags[item] = true;
    }
  }
  return flags;
}

void FieldLimit::GetDBLeavesBelow_E(void* list) const {
  ThreadStruct& ts = *ts_;
  for (uint32_t item : items_) {
    GetTrueDBLeavesBelow_E(ts, list, static_cast<long>(field_), static_cast<long>(item));
    CATCH_AND_RETURN();
  }
}

sstring FieldLimit::GetLimitAsNumbers_E() const {
  ThreadStruct& ts = *ts_;
  if (!wildcard_.empty() || !regexp_.empty()) {
    sstring name = GetFieldNameFromDBFieldNum_E(ts, static_cast<long>(field_));
    CATCH_AND_RETURN(sstring());
    if (!wildcard_.empty()) return sstring(kMatchesPrefix) + name + ":" + wildcard_;
    return sstring(kRegexpPrefix) + name + ":" + regexp_;
  }
  std::string text;
  for (size_t i = 0; i < items_.size(); i++) {
    if (i > 0) text += ';';
    text += '*';
    text += std::to_string(items_[i]);
  }
  return sstring(std::move(text));
}

sstring FieldLimit::GetLimitAsLabel_E() const {
  ThreadStruct& ts = *ts_;
  if (!wildcard_.empty()) return sstring("matches ") + wildcard_;
  if (!regexp_.empty()) return sstring("matches regular expression ") + regexp_;
  if (items_.size() != 1) return GetLimitAsNumbers_E();
  sstring text = ItemText_E(ts, field_, items_[0]);
  CATCH_AND_RETURN(sstring());
  return ItemName(ts, static_cast<long>(field_), text);
}

sstring FieldLimit::GetLimitAsString_E() const {
  ThreadStruct& ts = *ts_;
  if (!wildcard_.empty()) return sstring("matches ") + wildcard_;
  if (!regexp_.empty()) return sstring("matches regular expression ") + regexp_;
  if (items_.size() != 1) return GetLimitAsNumbers_E();
  return ItemText_E(ts, field_, items_[0]);
}

sstring FieldLimit::GetLimitDescription_E() const {
  ThreadStruct& ts = *ts_;
  GlobalsStruct& g = *ts.globals;
  long field = static_cast<long>(field_);
  sstring fieldName = GetFieldNameFromDBFieldNum_E(ts, field);
  CATCH_AND_RETURN(sstring());
  if (!wildcard_.empty() || !regexp_.empty()) {
    SetLanguageModuleLiteralVariable_E(ts, "FIELDNAME", fieldName);
    CATCH_AND_RETURN(sstring());
    const char* label;
    if (!wildcard_.empty()) {
      SetLanguageModuleLiteralVariable_E(ts, "PATTERN", wildcard_);
      label = "{FIELD_LIMITS_SUMMARY_MATCHING_LABEL} ";
    } else {
      SetLanguageModuleLiteralVariable_E(ts, "REGEXP", regexp_);
      label = "{FIELD_LIMITS_SUMMARY_REGEXP_LABEL} ";
    }
    CATCH_AND_RETURN(sstring());
    sstring result = ProcessDocPage_E(ts, label);
    CATCH_AND_RETURN(sstring());
    return result;
  }
  const char* label = "{FIELD_LIMITS_SUMMARY_GENERIC_LABEL} ";
  if (field == g.fieldNums->dateTimeDBFieldNum) {
    label = "{FIELD_LIMITS_SUMMARY_DATETIME_LABEL} ";
  } else if (field == g.fieldNums->pageDBFieldNum) {
    label = "{FIELD_LIMITS_SUMMARY_PAGE_LABEL} ";
  } else if (field == g.fieldNums->referrerDBFieldNum) {
    label = "{FIELD_LIMITS_SUMMARY_REFERRER_LABEL} ";
  } else if (field == g.fieldNums->hostDBFieldNum) {
    label = "{FIELD_LIMITS_SUMMARY_HOST_LABEL} ";
  } else {
    SetLanguageModuleLiteralVariable_E(ts, "FIELDNAME", fieldName);
    CATCH_AND_RETURN(sstring());
  }
  if (items_.size() == 1) {
    unsigned long root = GetRoot_E(ts, field, false);
    CATCH_AND_RETURN(sstring());
    if (items_[0] == root) {
      sstring result = ProcessDocPage_E(ts, "{NO_FILTER}");
      CATCH_AND_RETURN(sstring());
      return result;
    }
  }
  std::string result = ProcessDocPage_E(ts, label);
  CATCH_AND_RETURN(sstring());

  struct Named {
    sstring text;
    int64_t start;
  };
  std::vector<Named> named;
  for (uint32_t item : items_) {
    sstring text = ItemText_E(ts, field_, item);
    CATCH_AND_RETURN(sstring());
    named.push_back({text, 0});
  }
  bool isDateTime = field == g.fieldNums->dateTimeDBFieldNum;
  if (isDateTime) {
    for (Named& n : named) {
      n.start = DateTimeToTimeT_E(ts, n.text.c_str());
      CATCH_AND_RETURN(sstring());
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const Named& a, const Named& b) { return a.start < b.start; });
  }
  auto nameOf = [&](const Named& n) { return ItemName(ts, field, n.text).str(); };
  if (!isDateTime) {
    sstring orWord;
    if (named.size() >= 2) {
      orWord = ProcessDocPage_E(ts, " {LIMITS_OR} ");
      CATCH_AND_RETURN(sstring());
    }
    for (size_t i = 0; i < named.size(); i++) {
      if (i + 1 == named.size() && i > 0) result += orWord.str();
      result += nameOf(named[i]);
      if (i + 1 < named.size()) result += ",\n ";
    }
    return sstring(std::move(result));
  }
  // Adjacent date intervals merge into runs written "first - last".
  if (named.empty()) return sstring(std::move(result));
  result += nameOf(named[0]);
  bool runOpen = false;
  for (size_t i = 1; i < named.size(); i++) {
    const Named& previous = named[i - 1];
    int64_t previousEnd = previous.start +
                          static_cast<int64_t>(GetDateTimeIntervalLength(previous.text.view()));
    if (previousEnd == named[i].start) {
      runOpen = true;
      continue;
    }
    if (runOpen) result += " - " + nameOf(previous);
    result += ",\n " + nameOf(named[i]);
    runOpen = false;
  }
  if (runOpen) result += " - " + nameOf(named.back());
  return sstring(std::move(result));
}

std::ostream& operator<<(std::ostream& os, const FieldLimit& limit) {
  return os << limit.GetLimitDescription_E();
}
