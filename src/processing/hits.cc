#include "processing/hits.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "database/database_thread_state.h"
#include "processing/processing_thread_state.h"
#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "database/database.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/raw_sessions.h"
#include "database/superitems.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_entry.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/template_expansion.h"

namespace {

// The entry's value of database field f (through the log field it counts).
const char* EntryValueOfDBField_E(ThreadStruct& ts, LogEntry& entry, long f) {
  DatabaseFieldInfo* field = ts.globals->databaseInfo->databaseFields[static_cast<size_t>(f)];
  long logField = field->GetLogFieldNum_E(ts);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return ""; }
  const char* value = entry.GetFieldByLogFieldNum_E(ts, logField);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return ""; }
  return value;
}

// "Marking hits on: name=value, name=value, ..." as one message per piece.
void TraceEntry_E(ThreadStruct& ts, LogEntry& entry, long numFields) {
  const char* heading = ProcessDocPage_E(ts, "{MSG_MARKING_HITS}");
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  OutputMessage(ts, kOutputHits, heading);
  for (long f = 0; f < numFields; f++) {
    sstring name = GetFieldNameFromDBFieldNum_E(ts, f);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    OutputMessage(ts, kOutputHits, name + "=");
    const char* value = EntryValueOfDBField_E(ts, entry, f);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    OutputMessage(ts, kOutputHits, sstring(value) + ", ");
  }
  OutputMessage(ts, kOutputHits, "\n");
}

// "Adding hit on: ((text (item/field)))" for a group of one field, else
// "((text (item), text (item)))".
void TraceCombination_E(ThreadStruct& ts, const XrefGroup& group, const DBId& key) {
  const char* heading = ProcessDocPage_E(ts, "{MSG_ADDING_HIT_ON} ((");
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  OutputMessage(ts, kOutputHitDetails, heading);
  for (unsigned long i = 0; i < group.count; i++) {
    long field = group.fields[i];
    unsigned long item = key.GetItem(i);
    if (i > 0) OutputMessage(ts, kOutputHitDetails, ", ");
    const char* text = GetItemFromNum_E(ts, field, item);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    OutputMessage(ts, kOutputHitDetails, text);
    std::string numbers = " (" + std::to_string(item);
    if (group.count == 1) numbers += "/" + std::to_string(field);
    numbers += ")";
    OutputMessage(ts, kOutputHitDetails, sstring(numbers));
  }
  OutputMessage(ts, kOutputHitDetails, "))\n");
}

// A hit that is not a page view is counted on the page's directories only:
// the walk of the page field starts one level above the page.
bool SkipsPageLevel(ThreadStruct& ts, LogFilterResult result) {
  return result == kFilterAcceptHit && ts.config->tally_hits_on_directories_only &&
         ts.globals->fieldNums->pageDBFieldNum != -1;
}

void RestartField(ThreadStruct& ts, long field, bool skipPage) {
  SuperItems& items = *DatabaseThread(ts).superitemsArray[static_cast<size_t>(field)];
  items.StartIteration();
  if (skipPage && field == ts.globals->fieldNums->pageDBFieldNum) items.NextSuperItem();
}

// True when the page has a directory to be counted on. A page that is its
// own root (such as "/") has none: with the page level skipped the walk would
// start past the top and no item could reach a key.
bool PageHasDirectory(ThreadStruct& ts) {
  long page = ts.globals->fieldNums->pageDBFieldNum;
  const DatabaseInfo& info = *ts.globals->databaseInfo;
  bool grouped = false;
  for (const auto& group : info.xrefGroups) {
    if (group && group->Contains(page)) grouped = true;
  }
  if (!grouped) return true;
  RestartField(ts, page, true);
  return DatabaseThread(ts).superitemsArray[static_cast<size_t>(page)]->GetCurrentSuperItem() > 0;
}

// Numbers every visited level of a field that no group counts, so that its
// items and subitem links exist as they do for the counted fields.
void NumberUngroupedField_E(ThreadStruct& ts, long field) {
  for (const auto& group : ts.globals->databaseInfo->xrefGroups) {
    if (group && group->Contains(field)) return;
  }
  SuperItems& items = *DatabaseThread(ts).superitemsArray[static_cast<size_t>(field)];
  while (items.GetCurrentSuperItemLevel() >= 0) {
    items.GetCurrentSuperItem();
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    items.NextSuperItem();
  }
}

}  // namespace

void MarkSessionHit_E(ThreadStruct& ts, LogEntry& entry, unsigned long visitor) {
  GlobalsStruct& g = *ts.globals;
  if (!g.sessionInfoAvailable) return;
  int64_t time = entry.GetDateTimeTimeT_E(ts);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  const char* pageText = EntryValueOfDBField_E(ts, entry, g.fieldNums->pageDBFieldNum);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  unsigned long page = GetNumFromItem_E(ts, g.fieldNums->pageDBFieldNum, pageText);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  // The deepest date/time level the field keeps names the file.
  SuperItems& dates = *DatabaseThread(ts).superitemsArray[static_cast<size_t>(g.fieldNums->dateTimeDBFieldNum)];
  dates.StartIteration();
  long dateItem = dates.GetCurrentSuperItem();
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  // Only numbers that item numbering gave name a file or a record.
  if (dateItem < 1 || page < 1 || visitor < 1) return;
  AddToSessionBuffer_E(ts, time, static_cast<uint32_t>(visitor), static_cast<uint32_t>(page),
                       static_cast<uint32_t>(dateItem));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void MarkHits_E(ThreadStruct& ts, LogEntry& entry, bool add, LogFilterResult result) {
  GlobalsStruct& g = *ts.globals;
  long numFields = NumDatabaseFields(g);
  if (OutputStreamWithVerbose(ts, kOutputHits)) {
    TraceEntry_E(ts, entry, numFields);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }
  unsigned long visitor = GetEntryVisitorNum_E(ts, entry);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  for (long f = 0; f < numFields; f++) {
    const char* value = EntryValueOfDBField_E(ts, entry, f);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    SetSuperItems_E(ts, f, value, true, true);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    NumberUngroupedField_E(ts, f);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }
  uint64_t bytes = GetEntryBytes_E(ts, entry);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  if (numFields == 0) return;
  // Page views are also kept as raw session records.
  if (add && result == kFilterAcceptPageView && ts.config->track_session_information) {
    MarkSessionHit_E(ts, entry, visitor);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }
  if (SkipsPageLevel(ts, result) && !PageHasDirectory(ts)) {
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    g.entriesSkippedWithoutItem.fetch_add(1);
    return;
  }
  unsigned long pageViews = result == kFilterAcceptHit ? 0 : 1;
  unsigned long groups = g.databaseInfo->xrefGroups.size();
  for (unsigned long group = 0; group < groups; group++) {
    MarkXrefGroupHits_E(ts, entry, 1, pageViews, bytes, visitor, group, add,
                        result);
    if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  }
}

void MarkXrefGroupHits_E(ThreadStruct& ts, LogEntry& /*entry*/, unsigned long hits,
                         unsigned long pageViews, uint64_t bytes, unsigned long visitor,
                         unsigned long groupNum, bool add, LogFilterResult result) {
  GlobalsStruct& g = *ts.globals;
  DatabaseInfo& info = *g.databaseInfo;
  if (groupNum >= info.xrefGroups.size() || !info.xrefGroups[groupNum]) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  const XrefGroup& group = *info.xrefGroups[groupNum];
  // A group without fields has nothing to count (its walk would never end).
  unsigned long n = group.count;
  if (n == 0) return;
  std::vector<std::shared_ptr<SuperItems>>& walkers = DatabaseThread(ts).superitemsArray;
  for (unsigned long i = 0; i < n; i++) {
    long field = group.fields[i];
    if (field < 0 || static_cast<size_t>(field) >= walkers.size() ||
        !walkers[static_cast<size_t>(field)]) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
  }
  std::vector<std::shared_ptr<DBId>>& keys = ProcessingThread(ts).temporaryDBIds;
  if (keys.size() < info.xrefGroups.size()) keys.resize(info.xrefGroups.size());
  std::shared_ptr<DBId>& keySlot = keys[groupNum];
  if (!keySlot || keySlot->count != n) keySlot = std::make_shared<DBId>(n);
  DBId& key = *keySlot;

  const ConfigStruct& config = *ts.config;
  bool counting = add && (config.count_hits || config.count_page_views ||
                          config.count_bandwidth || config.count_visitors);
  bool skipPage = SkipsPageLevel(ts, result);
  bool detail = OutputStreamWithVerbose(ts, kOutputHitDetails) != nullptr;
  for (unsigned long i = 0; i < n; i++) RestartField(ts, group.fields[i], skipPage);

  for (;;) {
    for (unsigned long i = 0; i < n; i++) {
      long item = walkers[static_cast<size_t>(group.fields[i])]->GetCurrentSuperItem();
      if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
      if (item < 1) {
        // Only numbers that item numbering gave may reach a key.
        g.entriesSkippedWithoutItem.fetch_add(1);
        return;
      }
      key.SetItem(i, static_cast<unsigned long>(item));
    }
    if (detail) {
      TraceCombination_E(ts, group, key);
      if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    }
    if (counting) {
      MarkDBHit_E(ts, groupNum, GetDBNumFromID(ts, key), key, hits, pageViews, bytes, visitor,
                  nullptr, 0);
      if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
    }
    // Advance like an odometer whose first position turns fastest.
    unsigned long i = 0;
    for (;; i++) {
      SuperItems& items = *walkers[static_cast<size_t>(group.fields[i])];
      items.NextSuperItem();
      if (items.GetCurrentSuperItemLevel() >= 0) break;
      if (i == n - 1) return;
      RestartField(ts, group.fields[i], skipPage);
    }
  }
}

uint64_t GetEntryBytes_E(ThreadStruct& ts, LogEntry& entry) {
  if (!ts.config->count_bandwidth) return 0;
  long sizeField = ts.globals->fieldNums->sizeLogFieldNum;
  if (sizeField == -1) {
    Raise_E(ts, "{ERROR_NO_SIZE_FIELD}", {}, __FILE__, __LINE__);
    return 0;
  }
  const char* value = entry.GetFieldByLogFieldNum_E(ts, sizeField);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return 0; }
  uint64_t bytes = 0;
  for (const char* p = value; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    // A size too large to count counts as the largest byte count.
    bytes = SaturatingAddBytes(bytes < kMaxByteCount / 10 ? bytes * 10 : kMaxByteCount,
                               static_cast<uint64_t>(*p - '0'));
  }
  return bytes;
}

unsigned long GetEntryVisitorNum_E(ThreadStruct& ts, LogEntry& entry) {
  GlobalsStruct& g = *ts.globals;
  if (g.fieldNums->visitorIdDBFieldNum == -1) return 0;
  const char* value = entry.GetFieldByLogFieldNum_E(ts, g.fieldNums->visitorIdLogFieldNum);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return 0; }
  unsigned long visitor = GetNumFromItem_E(ts, g.fieldNums->visitorIdDBFieldNum, value);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return 0; }
  return visitor;
}
