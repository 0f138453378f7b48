#include "report/page_descriptor.h"

#include <string>

#include "database/database.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"

PageDescriptor::PageDescriptor(ThreadStruct& ts) : ts_(&ts) { MakeRootLimits_E(); }

PageDescriptor::PageDescriptor(ThreadStruct& ts, long /*unusedCount*/) : ts_(&ts) {
  MakeRootLimits_E();
}

PageDescriptor::PageDescriptor(ThreadStruct& ts, long /*unusedCount*/, const DBId& key,
                               long /*unused*/)
    : ts_(&ts) {
  MakeRootLimits_E();
  if (!valid_) return;
  for (size_t i = 0; i < limits_.size() && i < key.NumItems(); i++) {
    unsigned long item = key.GetItem(i);
    if (item == 0) continue;
    limits_[i] = std::make_unique<FieldLimit>(ts, i, item);
  }
}

PageDescriptor::PageDescriptor(ThreadStruct& ts, long count, const PageDescriptor& other)
    : ts_(&ts) {
  MakeRootLimits_E();
  if (!valid_) return;
  for (long i = 0; i < count && i < FieldCount() && i < other.FieldCount(); i++) {
    limits_[static_cast<size_t>(i)] = std::make_unique<FieldLimit>(*other.GetFieldLimit(i));
  }
}

PageDescriptor::PageDescriptor(const PageDescriptor& other) : ts_(other.ts_) {
  MakeRootLimits_E();
  if (!valid_) return;
  for (long i = 0; i < FieldCount() && i < other.FieldCount(); i++) {
    limits_[static_cast<size_t>(i)] = std::make_unique<FieldLimit>(*other.GetFieldLimit(i));
  }
}

void PageDescriptor::MakeRootLimits_E() {
  ThreadStruct& ts = *ts_;
  long count = NumDatabaseFields(*ts.globals);
  limits_.clear();
  limits_.reserve(static_cast<size_t>(count));
  for (long i = 0; i < count; i++) {
    limits_.push_back(std::make_unique<FieldLimit>(ts, static_cast<unsigned long>(i), 1ul));
  }
  valid_ = true;
}

PageDescriptor& PageDescriptor::operator=(const PageDescriptor& other) {
  if (this == &other) return *this;
  for (long i = 0; i < FieldCount() && i < other.FieldCount(); i++) {
    limits_[static_cast<size_t>(i)] = std::make_unique<FieldLimit>(*other.GetFieldLimit(i));
  }
  return *this;
}

bool PageDescriptor::operator==(const PageDescriptor& other) const {
  if (FieldCount() != other.FieldCount()) return false;
  for (long i = 0; i < FieldCount(); i++) {
    if (!(*GetFieldLimit(i) == *other.GetFieldLimit(i))) return false;
  }
  return true;
}

void PageDescriptor::SetFieldLimit(long field, FieldLimit* limit) {
  limits_[static_cast<size_t>(field)].reset(limit);
}

void PageDescriptor::SetFieldLimit(long field, const char* text) {
  ThreadStruct& ts = *ts_;
  limits_[static_cast<size_t>(field)] = std::make_unique<FieldLimit>(
      ts, static_cast<unsigned long>(field), text);
  CATCH_AND_RETURN();
}

sstring PageDescriptor::AsString_E() const {
  ThreadStruct& ts = *ts_;
  std::string text;
  for (const auto& limit : limits_) {
    sstring element = limit->GetLimitAsNumbers_E();
    CATCH_AND_RETURN(sstring());
    // Item texts and patterns may hold "," (the element separator).
    for (char ch : element.view()) {
      if (ch == '%') {
        text += "%25";
      } else if (ch == ',') {
        text += "%2C";
      } else {
        text += ch;
      }
    }
    text += ',';
  }
  return sstring(std::move(text));
}

void PageDescriptor::OutputPage_E(uint32_t type) const {
  ThreadStruct& ts = *ts_;
  if (!OutputStreamWithVerbose(ts, type)) return;
  OutputMessage(ts, type, "[");
  for (size_t i = 0; i < limits_.size(); i++) {
    sstring description = limits_[i]->GetLimitDescription_E();
    CATCH_AND_RETURN();
    if (i + 1 < limits_.size()) description += ", ";
    OutputMessage(ts, type, description);
  }
  OutputMessage(ts, type, "]\n");
}
