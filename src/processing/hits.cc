#include "processing/hits.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <limits>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "database/database_thread_state.h"
#include "processing/chain_words.h"
#include "processing/flush_join.h"
#include "processing/hit_accumulator.h"
#include "processing/pipeline.h"
#include "processing/processing_thread_state.h"
#include "runtime/config_struct.h"
#include "runtime/date_convert.h"
#include "logformat/field_lookups.h"
#include "database/database.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/raw_sessions.h"
#include "database/superitems.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_entry.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "runtime/scan_log_info.h"
#include "runtime/well_known_fields.h"
#include "runtime/zero_bits.h"
#include "text/template_expansion.h"

namespace {

#if defined(__x86_64__)
// What the processor offers, asked once at start-up: the roads of this file
// that use AVX2, BMI1/BMI2 or popcnt are chosen by these.
const bool kCpuAvx2 = __builtin_cpu_supports("avx2") != 0;
const bool kCpuPopcnt = __builtin_cpu_supports("popcnt") != 0;
const bool kCpuBmi = __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
#endif

// The entry's value of database field f (through the log field it counts),
// with its length.
std::string_view EntryViewOfDBField_E(ThreadStruct& ts, LogEntry& entry, long f) {
  DatabaseFieldInfo* field = ts.globals->databaseInfo->databaseFields[static_cast<size_t>(f)];
  long logField = field->GetLogFieldNum_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return std::string_view("");
  }
  std::string_view value = entry.FieldView_E(ts, logField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return std::string_view("");
  }
  return value;
}

// The same value as a C string (every value the entry gives ends in a NUL).
const char* EntryValueOfDBField_E(ThreadStruct& ts, LogEntry& entry, long f) {
  return EntryViewOfDBField_E(ts, entry, f).data();
}

// "Marking hits on: name=value, name=value, ..." as one message per piece.
void TraceEntry_E(ThreadStruct& ts, LogEntry& entry, long numFields) {
  const char* heading = ProcessDocPage_E(ts, "{MSG_MARKING_HITS}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  OutputMessage(ts, kOutputHits, heading);
  for (long f = 0; f < numFields; f++) {
    sstring name = GetFieldNameFromDBFieldNum_E(ts, f);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    OutputMessage(ts, kOutputHits, name + "=");
    const char* value = EntryValueOfDBField_E(ts, entry, f);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    OutputMessage(ts, kOutputHits, sstring(value) + ", ");
  }
  OutputMessage(ts, kOutputHits, "\n");
}

// "Adding hit on: ((text (item/field)))" for a group of one field, else
// "((text (item), text (item)))".
void TraceCombination_E(ThreadStruct& ts, const XrefGroup& group, const DBId& key) {
  const char* heading = ProcessDocPage_E(ts, "{MSG_ADDING_HIT_ON} ((");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  OutputMessage(ts, kOutputHitDetails, heading);
  for (unsigned long i = 0; i < group.count; i++) {
    long field = group.fields[i];
    unsigned long item = key.GetItem(i);
    if (i > 0) OutputMessage(ts, kOutputHitDetails, ", ");
    const char* text = GetItemFromNum_E(ts, field, item);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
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
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    items.NextSuperItem();
  }
}

// The item number of the entry's page, looked up by its text (for callers
// that do not know it). Kept out of line: the counting roads pass the item.
[[gnu::noinline]] unsigned long EntryPageItem_E(ThreadStruct& ts, LogEntry& entry) {
  const long pageField = ts.globals->fieldNums->pageDBFieldNum;
  const char* pageText = EntryValueOfDBField_E(ts, entry, pageField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  unsigned long page = GetNumFromItem_E(ts, pageField, pageText);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return page;
}

}  // namespace

namespace {

// Writes the thread's session buffer once it is due. The pipeline's counting
// thread hands it to the session writer; any other thread writes it itself.
// Out of line, so that the per-record path keeps fewer registers.
[[gnu::noinline]] void WriteDueSessionBuffer_E(ThreadStruct& ts) {
  if (ProcessingThread(ts).hitSumsFlushedElsewhere) {
    HandOverSessionRecords(ts);
    return;
  }
  DumpSessionBufferIfNecessary_E(ts, false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// MarkSessionHit_E, inline where the count of an entry makes the session
// record of a page view.
[[gnu::always_inline]] inline void SessionHit_E(ThreadStruct& ts, LogEntry& entry,
                                                unsigned long visitor, long dateItem,
                                                unsigned long page, int64_t seconds) {
  GlobalsStruct& g = *ts.globals;
  if (!g.sessionInfoAvailable) return;
  // The workers of the pipeline compute the seconds ahead of the count.
  int64_t time = seconds != 0 ? seconds : entry.dateTimeTimeT;
  if (time == 0) {
    // A date/time the line has read (most) is converted here, by its known
    // length; any other goes to LogEntry::GetDateTimeTimeT_E, which makes it.
    const auto n = static_cast<unsigned long>(g.fieldNums->dateTimeLogFieldNum);
    if (n < entry.inlineReadCount && entry.fieldStates[n] >= LogEntry::kMadeClean &&
        entry.fieldValues[n]) {
      // 0 for a value that is no date/time.
      (void)DateTimeToTimeT(std::string_view(entry.fieldValues[n], entry.fieldLengths[n]), time);
      entry.dateTimeTimeT = time;
    }
  }
  if (time == 0) {
    time = entry.GetDateTimeTimeT_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (page == 0) {
    page = EntryPageItem_E(ts, entry);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // Only numbers that item numbering gave name a file or a record.
  if (dateItem < 1 || page < 1 || visitor < 1) return;
  if (AppendToSessionBuffer(ts, time, static_cast<uint32_t>(visitor), static_cast<uint32_t>(page),
                            static_cast<uint32_t>(dateItem))) {
    WriteDueSessionBuffer_E(ts);
  }
}

}  // namespace

void MarkSessionHit_E(ThreadStruct& ts, LogEntry& entry, unsigned long visitor, long dateItem,
                      unsigned long page, int64_t seconds) {
  SessionHit_E(ts, entry, visitor, dateItem, page, seconds);
}

namespace {

// Counts the entry on every superitem combination of every group, one hit
// buffer update per combination (the way of tracing and removing). Out of
// line: MarkHits_E, which chooses it, stays a few tests and a call.
[[gnu::noinline]] void MarkHitsEntryByEntry_E(ThreadStruct& ts, LogEntry& entry, bool add,
                                              LogFilterResult result) {
  GlobalsStruct& g = *ts.globals;
  long numFields = NumDatabaseFields(g);
  if (OutputStreamWithVerbose(ts, kOutputHits)) {
    TraceEntry_E(ts, entry, numFields);
    CATCH_AND_RETURN();
  }
  unsigned long visitor = GetEntryVisitorNum_E(ts, entry);
  CATCH_AND_RETURN();
  for (long f = 0; f < numFields; f++) {
    const char* value = EntryValueOfDBField_E(ts, entry, f);
    CATCH_AND_RETURN();
    SetSuperItems_E(ts, f, value, true, true);
    CATCH_AND_RETURN();
    NumberUngroupedField_E(ts, f);
    CATCH_AND_RETURN();
  }
  uint64_t bytes = GetEntryBytes_E(ts, entry);
  CATCH_AND_RETURN();
  if (numFields == 0) return;
  // Page views are also kept as raw session records.
  if (add && result == kFilterAcceptPageView && ts.config->track_session_information &&
      g.fieldNums->dateTimeDBFieldNum >= 0) {
    // The deepest date/time level the field keeps names the file.
    SuperItems& dates =
        *DatabaseThread(ts).superitemsArray[static_cast<size_t>(g.fieldNums->dateTimeDBFieldNum)];
    dates.StartIteration();
    long dateItem = dates.GetCurrentSuperItem();
    CATCH_AND_RETURN();
    MarkSessionHit_E(ts, entry, visitor, dateItem);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (SkipsPageLevel(ts, result) && !PageHasDirectory(ts)) {
    CATCH_AND_RETURN();
    g.entriesSkippedWithoutItem.fetch_add(1);
    return;
  }
  unsigned long pageViews = result == kFilterAcceptHit ? 0 : 1;
  unsigned long groups = g.databaseInfo->xrefGroups.size();
  for (unsigned long group = 0; group < groups; group++) {
    MarkXrefGroupHits_E(ts, entry, 1, pageViews, bytes, visitor, group, add, result);
    CATCH_AND_RETURN();
  }
}

bool FieldIsGrouped(const DatabaseInfo& info, long field) {
  for (const auto& group : info.xrefGroups) {
    if (group && group->Contains(field)) return true;
  }
  return false;
}

// The accumulator of the thread, made or remade for the profile's fields
// and groups.
[[gnu::noinline]] HitAccumulator& MakeAccumulator(ThreadStruct& ts) {
  std::shared_ptr<HitAccumulator>& slot = ProcessingThread(ts).hitAccumulator;
  // An accumulator whose records are on their way to the summing thread is
  // read there: a new one is made beside it.
  if (!slot || slot.use_count() > 1) slot = std::make_shared<HitAccumulator>();
  HitAccumulator& acc = *slot;
  const DatabaseInfo& info = *ts.globals->databaseInfo;
  size_t fields = static_cast<size_t>(NumDatabaseFields(*ts.globals));
  if (acc.owner != &info || acc.fields.size() != fields ||
      acc.groups.size() != info.xrefGroups.size()) {
    if (acc.pending) {
      // Sums of another layout cannot be flushed into this one.
      RaiseInternalError(ts, __FILE__, __LINE__);
      return acc;
    }
    acc = HitAccumulator();
    acc.owner = &info;
    acc.fields.resize(fields);
    acc.lastCounts.assign(fields, nullptr);
    acc.fieldCount = fields;
    acc.groupCount = info.xrefGroups.size();
    for (HitAccumulator::FieldChains& fc : acc.fields) fc.chains = std::make_shared<ChainStore>();
    acc.groups.resize(info.xrefGroups.size());
    acc.lineChains.resize(fields, HitAccumulator::kNoChain);
    acc.lineUsable.resize(fields);
    acc.lineValues.resize(fields);
    acc.recentValues.resize(fields);
    acc.fieldMasks = fields <= 64;
    for (const auto& group : info.xrefGroups) {
      uint64_t bits = 0;
      HitAccumulator::GroupPlan plan;
      if (group) {
        plan.present = true;
        plan.count = group->count;
        for (long field : group->fields) {
          if (field < 0 || field >= 64 || static_cast<size_t>(field) >= fields) {
            acc.fieldMasks = false;
          } else {
            bits |= uint64_t{1} << field;
          }
        }
        if (group->count == 2 && group->fields.size() >= 2) {
          plan.first = group->fields[0];
          plan.second = group->fields[1];
          const bool secondIsDay = plan.second == ts.globals->fieldNums->dateTimeDBFieldNum &&
                                   plan.first != plan.second;
          plan.indexField = static_cast<uint32_t>(secondIsDay ? plan.first : plan.second);
          plan.tagField = static_cast<uint32_t>(secondIsDay ? plan.second : plan.first);
        }
      }
      acc.groupFields.push_back(bits);
      acc.groupPlans.push_back(plan);
    }
    acc.allPairs = acc.fieldMasks;
    for (const HitAccumulator::GroupPlan& plan : acc.groupPlans) {
      if (!plan.present || plan.count != 2) acc.allPairs = false;
    }
    acc.runs = acc.allPairs && acc.groupPlans.size() <= 64;
    // Every field has its groups' bits (none without runs): a chain taken
    // anew marks them without a test of the field's number.
    acc.fieldGroups.assign(fields, 0);
    if (acc.runs) {
      for (size_t groupNum = 0; groupNum < acc.groupFields.size(); groupNum++) {
        for (uint64_t bits = acc.groupFields[groupNum]; bits != 0; bits &= bits - 1) {
          acc.fieldGroups[static_cast<size_t>(__builtin_ctzll(bits))] |= uint64_t{1} << groupNum;
        }
      }
      acc.runGroups.assign(acc.groupPlans.size(), HitAccumulator::RunGroup());
      acc.allRunGroups = acc.groupPlans.size() == 64 ? ~uint64_t{0}
                                                     : (uint64_t{1} << acc.groupPlans.size()) - 1;
      for (size_t groupNum = 0; groupNum < acc.groupPlans.size(); groupNum++) {
        acc.runGroups[groupNum].indexField = acc.groupPlans[groupNum].indexField;
        acc.runGroups[groupNum].tagField = acc.groupPlans[groupNum].tagField;
      }
    }
    acc.pageGrouped = FieldIsGrouped(info, ts.globals->fieldNums->pageDBFieldNum);
    {
      const WellKnownFieldNumbers& wellKnown = *ts.globals->fieldNums;
      HitAccumulator::LineFields& known = acc.lineFields;
      known.page = wellKnown.pageDBFieldNum;
      known.visitorField = wellKnown.visitorIdDBFieldNum;
      const long dateField = wellKnown.dateTimeDBFieldNum;
      known.dateField = dateField >= 0 && static_cast<size_t>(dateField) < fields ? dateField : -1;
      known.sizeField = wellKnown.sizeLogFieldNum;
      known.pageSkippable = acc.pageGrouped && known.page != -1;
    }
    if (ProcessingThread(ts).hitSumsFlushedElsewhere && ts.globals->logPipeline) {
      // The pipeline's counting thread: the workers look the values of their
      // entries up in this memo while it grows.
      auto chains = std::make_shared<PublishedChains>();
      chains->pageGrouped = acc.pageGrouped;
      for (const HitAccumulator::FieldChains& fc : acc.fields) {
        for (const ChainMemo& memo : fc.memo) chains->memos.push_back(memo.Shared());
      }
      acc.generation = PublishCountedChains(ts, std::move(chains));
      const ConfigStruct& config = *ts.config;
      acc.staged = ts.globals->logPipeline->summingStage && acc.allPairs &&
                   (config.count_hits || config.count_page_views || config.count_bandwidth ||
                    config.count_visitors);
      // Each entry adds at most one visitor number per group.
      acc.stagedCheckEntries = std::max<size_t>(
          1, HitAccumulator::kMaxRemembered / std::max<size_t>(1, acc.groups.size()));
    }
  }
  if (acc.logFields.size() != fields) {
    // The log field each database field counts, looked up once for the read.
    std::vector<long> logFields(fields);
    for (size_t f = 0; f < fields; f++) {
      logFields[f] = info.databaseFields[f]->GetLogFieldNum_E(ts);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return acc;
      }
    }
    acc.logFields = std::move(logFields);
  }
  return acc;
}

// The accumulator of the thread, sized for the profile's fields and groups:
// after the first entry of a read, a few comparisons.
inline HitAccumulator& Accumulator(ThreadStruct& ts) {
  const ProcessingThreadState* state = ts.processingThread.Peek();
  HitAccumulator* acc = state ? state->hitAccumulator.get() : nullptr;
  const DatabaseInfo* info = ts.globals->databaseInfo;
  if (acc && info && acc->owner == info && acc->fieldCount == info->databaseFields.size() &&
      acc->groupCount == info->xrefGroups.size() && acc->logFields.size() == acc->fieldCount) {
    return *acc;
  }
  return MakeAccumulator(ts);
}

// While the thread counts a block of a pipeline's records (CountedBlock), the
// accumulator CheckedAccumulator last gave it, else null. Only the thread
// itself changes its accumulator, and a count that empties it makes it again
// before it counts the entry: the block's entries after the first take it
// without the checks.
thread_local HitAccumulator* blockAccumulator = nullptr;
thread_local bool countingBlock = false;

// Accumulator(ts) out of line, for the entries of AccumulatorOfEntry that
// need every check.
[[gnu::noinline]] HitAccumulator& CheckedAccumulator(ThreadStruct& ts) {
  HitAccumulator& acc = Accumulator(ts);
  // One that could not be made is checked again (the count stops anyway).
  if (countingBlock && !ts.errorFlag) blockAccumulator = &acc;
  return acc;
}

// Accumulator(ts) for the count of an entry of a single-threaded read. The
// fields ProcessAfterFiltering_E left to the count (cleared for every line)
// were left under this line's plan (LogEntry::deferredPlanMaking), and an
// accumulator noted as checked under that plan (leavingPlanMaking) is of its
// database and fields: only the groups are compared. Any other entry takes
// every check: its plan making may be of an earlier line, and an entry of a
// pipeline may be another thread's. kFromRecords: the read is a pipeline's
// (GlobalsStruct::multithreadedLogReading).
template <bool kFromRecords>
inline HitAccumulator& AccumulatorOfEntry(ThreadStruct& ts, const LogEntry& entry) {
  const ProcessingThreadState* state = ts.processingThread.Peek();
  HitAccumulator* acc = state ? state->hitAccumulator.get() : nullptr;
  if (!kFromRecords && acc && entry.deferredFields != 0 &&
      acc->leavingPlanMaking == entry.deferredPlanMaking &&
      acc->groupCount == static_cast<const DatabaseInfo*>(acc->owner)->xrefGroups.size()) {
    return *acc;
  }
  if (acc && acc == blockAccumulator) return *acc;
  return CheckedAccumulator(ts);
}

[[gnu::always_inline]] inline std::pair<const uint32_t*, const uint32_t*> Chain(
    const HitAccumulator& acc, long field, uint32_t chain) {
  return acc.fields[static_cast<size_t>(field)].chains->Get(chain);
}

// Calls each(chains, counts) for every sum of a group of n fields, with
// chains[i] the chain of the sum's value of field i; stops when each returns
// false. Sums is the group's HitAccumulator::GroupCounts, const or not.
template <typename Sums, typename Each>
void ForEachSum(const HitAccumulator& acc, const XrefGroup& group, Sums& sums,
                std::vector<std::pair<const uint32_t*, const uint32_t*>>& chains, Each each) {
  const unsigned long n = group.count;
  chains.resize(n);
  if (n == 1) {
    for (uint32_t chain : sums.touched) {
      chains[0] = Chain(acc, group.fields[0], chain);
      if (!each(chains, sums.byChain[chain])) return;
    }
  } else if (n == 2) {
    for (size_t p = 0; p < sums.pairKeys.size(); p++) {
      chains[0] = Chain(acc, group.fields[0], static_cast<uint32_t>(sums.pairKeys[p] >> 32));
      chains[1] = Chain(acc, group.fields[1], static_cast<uint32_t>(sums.pairKeys[p]));
      if (!each(chains, sums.pairCounts[p])) return;
    }
  } else {
    for (const std::string& packed : sums.keyOrder) {
      for (unsigned long i = 0; i < n; i++) {
        uint32_t chain;
        std::memcpy(&chain, packed.data() + i * sizeof chain, sizeof chain);
        chains[i] = Chain(acc, group.fields[i], chain);
      }
      if (!each(chains, sums.byKey.at(packed))) return;
    }
  }
}

// Whether the length bytes at a and b are equal: ::SameBytesInline, with
// the values of 17 to 64 bytes (most hosts, pages, referrers and values set
// by filters) compared inline as well, in sixteen-byte pieces where the
// machine compares sixteen bytes at once (the last pieces overlapping the
// ones before), without SameLongBytes's call. The short ones (most) are
// told apart first, with one compare.
[[gnu::always_inline]] inline bool SameValueBytes(const char* a, const char* b, size_t length) {
  if (length <= 16) return ::SameShortBytesInline(a, b, length);
#if defined(__SSE2__)
  if (length <= 64) {
    auto piece = [&](size_t at) {
      return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    };
    __m128i same = _mm_and_si128(piece(0), piece(length - 16));
    if (length > 32) same = _mm_and_si128(same, _mm_and_si128(piece(16), piece(length - 32)));
    return _mm_movemask_epi8(same) == 0xFFFF;
  }
#endif
  return ::SameLongBytes(reinterpret_cast<const unsigned char*>(a),
                         reinterpret_cast<const unsigned char*>(b), length);
}

// UseOtherChain (below) for a caller that holds the place of acc.lineChains.
[[gnu::always_inline]] inline void UseOtherChainAt(HitAccumulator& acc, uint32_t* lineChains,
                                                   size_t field, uint32_t chain) {
  lineChains[field] = chain;
  acc.changedGroups |= acc.fieldGroups.data()[field];
  uint32_t& last = acc.lastCounts[field][chain];
  if (last == acc.count) return;
  last = acc.count;
  acc.remembered++;
}

// UseChain for a chain that is not the one the field has.
[[gnu::always_inline]] inline void UseOtherChain(HitAccumulator& acc, size_t field,
                                                 uint32_t chain) {
  UseOtherChainAt(acc, acc.lineChains.data(), field, chain);
}

// Counts a chain the entry uses towards remembered once per count: a chain
// the field's entry before used is counted already (lineChains). A field
// whose chain changes marks its groups for the runs (without runs it has
// none).
[[gnu::always_inline]] inline void UseChain(HitAccumulator& acc, size_t field, uint32_t chain) {
  if (acc.lineChains[field] != chain) UseOtherChain(acc, field, chain);
}

// Whether the visitor number of an entry is the item number of its value in
// the visitor id database field (that field counts the visitor id log field
// and is remembered by value, known after its first walk): then the chain
// keeps it.
bool VisitorNumberFromChain(ThreadStruct& ts, long field) {
  GlobalsStruct& g = *ts.globals;
  if (field < 0 || field != g.fieldNums->visitorIdDBFieldNum || field >= NumDatabaseFields(g)) {
    return false;
  }
  const DatabaseFieldInfo* info = g.databaseInfo->databaseFields[static_cast<size_t>(field)];
  if (!info || info->logFieldNum != g.fieldNums->visitorIdLogFieldNum) return false;
  const HitAccumulator::FieldChains& fc =
      ProcessingThread(ts).hitAccumulator->fields[static_cast<size_t>(field)];
  return fc.keyKind == 0;
}

// Whether every level of the chain has an item number (only those may reach
// a key) and there is at least one level.
bool Usable(const std::vector<uint32_t>& items) {
  if (items.empty()) return false;
  for (uint32_t item : items) {
    if (item == 0) return false;
  }
  return true;
}

// The thread's walker of the field when it takes the walk a pipeline worker
// prepared (made already, with the settings of the prepared walk), and the
// visitor number is not the value's item (it is looked up before the walk).
SuperItems* PreparedWalker(ThreadStruct& ts, long field, const PreparedWalk& prepared,
                           bool skipPage) {
  const auto& walkers = DatabaseThread(ts).superitemsArray;
  SuperItems* walker = static_cast<size_t>(field) < walkers.size()
                           ? walkers[static_cast<size_t>(field)].get()
                           : nullptr;
  if (!walker || !walker->TakesPreparedWalk(prepared, skipPage)) return nullptr;
  return VisitorNumberFromChain(ts, field) ? nullptr : walker;
}

// ChainOf_E past its quick look-ups: the first value of a field, a new day,
// a value new to the memo. valueHash, when given, is ChainMemo::Hash of the
// value. With kCounted the value is one a pipeline worker handed over
// unfound: itemHash is PrepareItemHash of its bytes in the field, prepared
// the walk the worker made of it (null: none).
template <bool kCounted>
[[gnu::always_inline]] inline uint32_t WalkChainOfValue_E(ThreadStruct& ts, HitAccumulator& acc,
                                                          long field, std::string_view valueView,
                                                          const uint64_t* valueHash, bool skipPage,
                                                          const PreparedItemHash* itemHash,
                                                          const PreparedWalk* prepared) {
  HitAccumulator::FieldChains& fc = acc.fields[static_cast<size_t>(field)];
  auto& memo = fc.memo[skipPage ? 1 : 0];
  HitAccumulator::LastDay& lastDay = fc.lastDay[skipPage ? 1 : 0];
  const char* value = valueView.data();
  SuperItems* walker = nullptr;
  // A value of a field known to be remembered by value comes here from a
  // failed look-up in the memo (only this thread adds to it).
  const bool lookedUp = fc.keyKind == 0;
  auto place = [&]() {
    // The walker is left on its first level; skipPage is only ever set for
    // the page field, whose walk then starts one level up.
    SetSuperItems_E(ts, field, value, true, true);
    if (ts.errorFlag) return;
    walker = DatabaseThread(ts).superitemsArray[static_cast<size_t>(field)].get();
    if (skipPage) walker->NextSuperItem();
  };
  if (fc.keyKind == -1) {
    place();
    CATCH_AND_RETURN(0);
    fc.keyKind = dynamic_cast<SuperItemsDateTime*>(walker) ? 1 : 0;
    fc.flatWalk = dynamic_cast<SuperItemsFlat*>(walker) != nullptr && !skipPage;
    for (ChainMemo& byKind : fc.memo) byKind.Shared()->SetByValue(fc.keyKind == 0);
  }
  std::string_view key = valueView;
  if (fc.keyKind == 1) {
    // Entries of one day share the walk from the day up.
    if (!walker) {
      place();
      CATCH_AND_RETURN(0);
    }
    key = walker->GetCurrentSuperItemLevel() >= 0 ? std::string_view(walker->CurrentText())
                                                  : std::string_view();
  }
  const uint64_t hash = valueHash && fc.keyKind == 0 ? *valueHash
                                                     : ChainMemo::Hash(key.data(), key.size());
  const uint32_t found = lookedUp ? ChainMemo::kNone : memo.Find(key.data(), key.size(), hash);
  if (found != ChainMemo::kNone) {
    if (fc.keyKind == 1) {
      lastDay.Remember(valueView, key, found, fc.usable[found] != 0);
      memo.PublishDay(lastDay);
    }
    return found;
  }
  // The walk below changes the text of a date/time level in place: that key
  // is copied first. A whole value stays where the entry holds it.
  std::string_view stored = key;
  if (fc.keyKind == 1) {
    acc.walkKey.assign(key);
    stored = acc.walkKey;
  }
  uint32_t leaf = 0;
  std::vector<uint32_t>& items = acc.walkItems;
  items.clear();
  if (fc.flatWalk && !walker && !skipPage) {
    // A flat walk is the value, then the root: numbered without the walker
    // and its copy of the value. The walker reads the value to its first
    // zero byte; its first level is the value when nothing is cut off (the
    // visitor number is the value's number either way).
    const size_t length = std::strlen(value);
    if (kCounted && length == valueView.size()) {
      NumberFlatValueToTop_E(ts, field, value, length, *itemHash, items, &acc.walkLinks);
    } else {
      NumberFlatValueToTop_E(ts, field, value, length, items);
    }
    CATCH_AND_RETURN(0);
    if (length == valueView.size() || VisitorNumberFromChain(ts, field)) leaf = items[0];
  } else if (SuperItems* ahead = kCounted && prepared && !walker && fc.keyKind == 0
                                     ? PreparedWalker(ts, field, *prepared, skipPage)
                                     : nullptr) {
    // A pipeline worker made the walk's levels and their hashes: only their
    // numbers are left.
    ahead->NumberPreparedLevelsToTop_E(*prepared, items, &acc.walkLinks);
    CATCH_AND_RETURN(0);
    if (prepared->firstIsValue) leaf = items[0];
  } else {
    // The visitor number is looked up before the walk, as the entry-by-entry
    // road does, so that both number the field's items alike. Only the
    // visitor field can be one (tested here without the call).
    if (fc.keyKind == 0 && field == ts.globals->fieldNums->visitorIdDBFieldNum &&
        VisitorNumberFromChain(ts, field)) {
      leaf = static_cast<uint32_t>(GetNumFromItem_E(ts, field, value));
      CATCH_AND_RETURN(0);
    }
    if (!walker) {
      place();
      CATCH_AND_RETURN(0);
    }
    // A walk whose first level is the whole value holds the value's number
    // (the walker keeps the length of the level's text).
    bool firstIsValue = fc.keyKind == 0 && walker->GetCurrentSuperItemLevel() > 0 &&
                        stored == std::string_view(walker->CurrentText(), walker->CurrentLength());
    if (leaf != 0 && firstIsValue) walker->KnowFirstSuperItem(leaf);
    if (kCounted && firstIsValue && !skipPage) walker->KnowCurrentLevelHash(*itemHash);
    walker->NumberLevelsToTop_E(items);
    CATCH_AND_RETURN(0);
    if (leaf == 0 && firstIsValue) leaf = items[0];
  }
  const uint32_t chain = fc.chains->Add(items.data(), items.size());
  fc.leaves.push_back(leaf);
  fc.usable.push_back(Usable(items));
  fc.lastCount.push_back(0);
  acc.lastCounts[static_cast<size_t>(field)] = fc.lastCount.data();
  memo.Insert(stored.data(), stored.size(), hash, chain, fc.usable.back() != 0);
  if (fc.keyKind == 1) {
    lastDay.Remember(valueView, stored, chain, fc.usable.back() != 0);
    memo.PublishDay(lastDay);
  }
  return chain;
}

[[gnu::noinline]] uint32_t WalkChainOf_E(ThreadStruct& ts, HitAccumulator& acc, long field,
                                         std::string_view valueView, const uint64_t* valueHash,
                                         bool skipPage) {
  return WalkChainOfValue_E<false>(ts, acc, field, valueView, valueHash, skipPage, nullptr,
                                   nullptr);
}

// WalkChainOf_E of a value a pipeline worker handed over unfound (text).
[[gnu::noinline]] uint32_t WalkCountedChainOf_E(ThreadStruct& ts, HitAccumulator& acc, long field,
                                                const CountedText& text, bool skipPage) {
  return WalkChainOfValue_E<true>(ts, acc, field, std::string_view(text.Text(), text.length),
                                  &text.hash, skipPage, &text.item, text.Walk());
}

// The chain number of the value's walk in the field (from the level above
// the page when skipPage), walking and numbering the levels when the value
// is new to the memo. valueHash, when given, is ChainMemo::Hash of the
// value. A value seen before (most) costs one memo look-up, the value the
// field had on the entry before and a date/time value of the day before a
// comparison. Without kRepeats the caller knows the value differs from the
// field's value before (nearly always), and the comparison is left out.
// With counted the value is that text of a pipeline worker's record, whose
// hash is valueHash.
template <bool kRepeats = true>
[[gnu::always_inline]] inline uint32_t ChainOf_E(ThreadStruct& ts, HitAccumulator& acc, long field,
                                                 std::string_view valueView,
                                                 const uint64_t* valueHash, bool skipPage,
                                                 const CountedText* counted = nullptr) {
  HitAccumulator::FieldChains& fc = acc.fields[static_cast<size_t>(field)];
  const int memoNum = skipPage ? 1 : 0;
  if (fc.keyKind == 0) {
    ChainMemo& memo = fc.memo[memoNum];
    if constexpr (kRepeats) {
      const uint32_t repeated = memo.FindRepeat(valueView.data(), valueView.size());
      if (repeated != ChainMemo::kNone) return repeated;
    }
    const uint64_t hash = valueHash ? *valueHash
                                    : ChainMemo::Hash(valueView.data(), valueView.size());
    const uint32_t found = memo.Lookup(valueView.data(), valueView.size(), hash);
    if (found != ChainMemo::kNone) return found;
    if (counted) return WalkCountedChainOf_E(ts, acc, field, *counted, skipPage);
    return WalkChainOf_E(ts, acc, field, valueView, &hash, skipPage);
  }
  if (fc.keyKind == 1 && fc.lastDay[memoNum].Matches(valueView)) return fc.lastDay[memoNum].chain;
  return WalkChainOf_E(ts, acc, field, valueView, valueHash, skipPage);
}

// The item number of the field's value of the entry, whose chain is chain:
// remembered with the chain after its first look-up.
uint32_t ValueItemOf_E(ThreadStruct& ts, HitAccumulator& acc, LogEntry& entry, long field,
                       uint32_t chain) {
  uint32_t& leaf = acc.fields[static_cast<size_t>(field)].leaves[chain];
  if (leaf == 0) {
    const char* value = EntryValueOfDBField_E(ts, entry, field);
    CATCH_AND_RETURN(0);
    leaf = static_cast<uint32_t>(GetNumFromItem_E(ts, field, value));
    CATCH_AND_RETURN(0);
  }
  return leaf;
}

uint64_t MixPair(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return key;
}

// PairCounts for a pair its index chain does not lead to: found or added
// in the group's table, and made the pair of that chain.
[[gnu::noinline]] AccumulatedCounts& NewPairCounts(HitAccumulator::GroupCounts& sums,
                                                   const HitAccumulator::GroupPlan& plan,
                                                   const uint32_t* chains) {
  const uint32_t index = chains[plan.indexField];
  const uint32_t tag = chains[plan.tagField];
  std::vector<uint64_t>& byChain = sums.pairByChain;
  // Without the table, a chain with no slot or one of an earlier tag has no
  // pair of this tag (GroupCounts::pairSlotsFilled).
  const bool known = !sums.pairSlotsFilled &&
                     (index >= byChain.size() || byChain[index] == HitAccumulator::kNoPair ||
                      static_cast<uint32_t>(byChain[index] >> 32) < tag);
  AccumulatedCounts& counts = known ? sums.NewPair(chains[plan.first], chains[plan.second])
                                    : sums.Pair(chains[plan.first], chains[plan.second]);
  if (index >= byChain.size()) {
    byChain.resize(std::max<size_t>({size_t{index} + 1, 2 * byChain.size(), 64}),
                   HitAccumulator::kNoPair);
  }
  byChain[index] = static_cast<uint64_t>(tag) << 32 |
                   static_cast<uint32_t>(&counts - sums.pairCounts.data());
  return counts;
}

// The index in pairCounts of the pair of chains of the entry in a group of
// two fields. Entries of one day share the date/time chain, so the chain of
// the other field nearly always leads to the pair.
[[gnu::always_inline]] inline uint32_t PairIndex(HitAccumulator::GroupCounts& sums,
                                                 const HitAccumulator::GroupPlan& plan,
                                                 const uint32_t* chains) {
  const uint32_t index = chains[plan.indexField];
  if (index < sums.pairByChain.size()) {
    const uint64_t slot = sums.pairByChain[index];
    if (static_cast<uint32_t>(slot >> 32) == chains[plan.tagField]) {
      return static_cast<uint32_t>(slot);
    }
  }
  const AccumulatedCounts& counts = NewPairCounts(sums, plan, chains);
  return static_cast<uint32_t>(&counts - sums.pairCounts.data());
}

// The sums of the pair of chains of the entry in a group of two fields.
[[gnu::always_inline]] inline AccumulatedCounts& PairCounts(HitAccumulator::GroupCounts& sums,
                                                            const HitAccumulator::GroupPlan& plan,
                                                            const uint32_t* chains) {
  return sums.pairCounts[PairIndex(sums, plan, chains)];
}

// Makes the list of a key's first two visitor numbers (the first was kept
// in firstVisitor). Out of line: it is seldom taken, and the counting loops
// that add numbers are the smaller without it.
[[gnu::noinline]] void StartVisitorList(AccumulatedCounts& counts, uint32_t first,
                                        uint32_t second) {
  // The smallest heap block holds six numbers: taking them at once spares
  // the growth to four.
  std::vector<uint32_t>& list = counts.visitors;
  list.reserve(6);
  list.push_back(first);
  list.push_back(second);
  counts.beforeLastVisitor = first;
  counts.lastVisitor = second;
}

// Adds visitor to a list of two numbers or more that ends with last, a
// different number. Two visitors whose requests interleave bring back the
// number before the last at every switch: already in the set, it only
// changes places with the last, so that the list still ends with the
// number added last (the runs rely on that). The list's block is only
// written: the numbers compared are the ones the sums keep. kRuns: for the
// count by runs, whose loops append with emplace_back, which the compiler
// takes inline there (push_back, with its many callers in this file, it
// leaves a call).
template <bool kRuns = false>
[[gnu::always_inline]] inline void AppendOrSwapLast(AccumulatedCounts& counts, uint32_t last,
                                                    uint32_t visitor) {
  std::vector<uint32_t>& list = counts.visitors;
  if (counts.beforeLastVisitor == visitor) {
    list.end()[-2] = last;
    list.back() = visitor;
  } else if constexpr (kRuns) {
    list.emplace_back(visitor);
  } else {
    list.push_back(visitor);
  }
  counts.beforeLastVisitor = last;
  counts.lastVisitor = visitor;
}

// Adds a visitor number to a key's list; added counts the numbers that are
// not a repeat of the one before (stored or, below, moved to the end), so
// that the bound on visitor numbers ends a count where storing each would.
// kRuns: for the count by runs (see AppendOrSwapLast).
template <bool kRuns = false>
[[gnu::always_inline]] inline void AddVisitor(AccumulatedCounts& counts, uint32_t visitor,
                                              size_t& added) {
  // Kept ascending as long as the numbers come that way (most keys): the
  // flush then needs no sort. A repeat of the number before is dropped.
  std::vector<uint32_t>& list = counts.visitors;
  if (!list.empty()) {
    const uint32_t back = counts.lastVisitor;
    if (back == visitor) return;
    if (back > visitor) counts.unordered = true;
    added++;
    // A list holds two numbers at least; the order a swap breaks is marked
    // above.
    AppendOrSwapLast<kRuns>(counts, back, visitor);
    return;
  }
  if (!counts.oneVisitor) {
    counts.firstVisitor = visitor;
    counts.oneVisitor = true;
    added++;
    return;
  }
  if (counts.firstVisitor == visitor) return;
  if (counts.firstVisitor > visitor) counts.unordered = true;
  StartVisitorList(counts, counts.firstVisitor, visitor);
  added++;
}

// AddVisitorAfter (below) for a caller that has marked the list unordered
// already where last is the larger.
[[gnu::always_inline]] inline void AddVisitorAfterInOrder(AccumulatedCounts& counts, uint32_t last,
                                                          uint32_t visitor) {
  std::vector<uint32_t>& list = counts.visitors;
  if (!list.empty()) {
    AppendOrSwapLast<true>(counts, last, visitor);
    return;
  }
  StartVisitorList(counts, last, visitor);
}

// AddVisitor for a key whose list ends with last (its one number, or the
// last of its list), which differs from visitor: the number is no repeat,
// and the list's order breaks when last is the larger.
[[gnu::always_inline]] inline void AddVisitorAfter(AccumulatedCounts& counts, uint32_t last,
                                                   uint32_t visitor) {
  if (last > visitor) counts.unordered = true;
  AddVisitorAfterInOrder(counts, last, visitor);
}

// Adds the entry's counters to a key's sums; added counts the visitor
// numbers stored.
template <bool kVisitors>
[[gnu::always_inline]] inline void AddCounts(AccumulatedCounts& counts, uint64_t pageViews,
                                             uint64_t bytes, uint32_t visitor, size_t& added) {
  counts.hits++;
  counts.pageViews += pageViews;
  counts.bytes += bytes;
  if constexpr (kVisitors) AddVisitor(counts, visitor, added);
}

// A run of a pair starts (the totals so far are taken off its sums) or ends
// (the totals now are added back): see HitAccumulator::runs.
inline void StartRun(AccumulatedCounts& counts, const uint64_t* totals) {
  counts.hits -= totals[0];
  counts.pageViews -= totals[1];
  counts.bytes -= totals[2];
}
inline void EndRun(AccumulatedCounts& counts, const uint64_t* totals) {
  counts.hits += totals[0];
  counts.pageViews += totals[1];
  counts.bytes += totals[2];
}

// The index in pairCounts of the pair of chains of the entry in a group of
// two fields, for a group whose pairByChain does not lead to it: found or
// added (which may move the group's vectors: run takes their places again).
[[gnu::noinline]] uint32_t NewRunPair(HitAccumulator::GroupCounts& sums,
                                      const HitAccumulator::GroupPlan& plan,
                                      const uint32_t* chains, HitAccumulator::RunGroup& run) {
  const uint32_t index = PairIndex(sums, plan, chains);
  run.byChain = sums.pairByChain.data();
  run.byChainSize = sums.pairByChain.size();
  run.pairs = sums.pairCounts.data();
  return index;
}

// A group without a run starts one on the pair of the entry (seldom: at the
// start of a count and after the group skipped an entry); its vectors may
// have changed since its last run.
[[gnu::noinline]] void StartGroupRun(HitAccumulator& acc, size_t groupNum, const uint32_t* chains,
                                     const uint64_t* totals) {
  HitAccumulator::RunGroup& run = acc.runGroups[groupNum];
  HitAccumulator::GroupCounts& sums = acc.groups[groupNum];
  run.byChain = sums.pairByChain.data();
  run.byChainSize = sums.pairByChain.size();
  run.pairs = sums.pairCounts.data();
  // On the packed places, entries of one day share the date/time chain, so
  // the other field's chain nearly always leads to the pair (a counted chain
  // is below kUnusable: never kNoPair's tag).
  const uint32_t index = chains[run.indexField];
  uint32_t pair;
  if (index < run.byChainSize &&
      static_cast<uint32_t>(run.byChain[index] >> 32) == chains[run.tagField]) {
    pair = static_cast<uint32_t>(run.byChain[index]);
  } else {
    pair = NewRunPair(sums, acc.groupPlans[groupNum], chains, run);
  }
  run.running = run.pairs + pair;
  StartRun(*run.running, totals);
  run.runPair = pair;
}

// The groups holding a field whose chain changed since the last counted
// entry, which forgets them: those marked as their fields took a chain, and
// those of the fields marked by a mask of them (the pipeline's counts).
[[gnu::always_inline]] inline uint64_t TakeChangedGroups(HitAccumulator& acc) {
  const uint64_t* fieldGroups = acc.fieldGroups.data();
  uint64_t changedGroups = acc.changedGroups;
  for (uint64_t bits = acc.changedFields; bits != 0; bits &= bits - 1) {
    changedGroups |= fieldGroups[ZeroBitsBelow64(bits)];
  }
  acc.changedFields = 0;
  acc.changedGroups = 0;
  return changedGroups;
}

// The number of groups of a mask of them, counted where a number of the
// visitor log is: by the machine's instruction where it has one (one
// instruction instead of some twenty), else as SetBits64 counts.
[[gnu::always_inline]] inline size_t RunGroupCount(uint64_t groups) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kCpuPopcnt) [[likely]] {
    uint64_t count;
    asm("popcnt %1, %0" : "=r"(count) : "r"(groups) : "cc");
    return static_cast<size_t>(count);
  }
#endif
  return SetBits64(groups);
}

// A running pair takes the visitor numbers logged for its run since it last
// took them (HitAccumulator::runVisitorLog): [from, to), not empty, as each
// would have been added when its entry was counted.
[[gnu::noinline]] void TakeLoggedVisitors(HitAccumulator& acc, AccumulatedCounts& counts,
                                          uint32_t from, uint32_t to) {
  const HitAccumulator::LoggedVisitor* log = acc.runVisitorLog.data();
  // The first number follows the one the list ends with, that of the entry
  // before (the list's own number before that decides a swap).
  std::vector<uint32_t>& list = counts.visitors;
  AddVisitorAfter(counts, list.empty() ? counts.firstVisitor : counts.lastVisitor,
                  log[from].visitor);
  if (to - from == 1) return;
  // The list now ends with the two numbers at the stream's place first:
  // those and the ones after them in the stream are the list's last numbers
  // once the others are placed.
  const uint32_t* stream = acc.runVisitorStream.data();
  const size_t first = log[from].streamLength - 2;
  const size_t end = acc.runStreamLength;
  if (log[to - 1].breaks != log[from].breaks) counts.unordered = true;
  const size_t size = list.size() + (end - first - 2);
  if (size > list.capacity()) {
    // The room the list would have grown to by appending one number at a
    // time.
    size_t room = list.capacity();
    while (room < size) room += std::max<size_t>(room, 1);
    list.reserve(room);
  }
  list.end()[-2] = stream[first];
  list.back() = stream[first + 1];
  list.insert(list.end(), stream + first + 2, stream + end);
  counts.beforeLastVisitor = stream[end - 2];
  counts.lastVisitor = stream[end - 1];
}

// Every running pair takes the visitor numbers logged for it, and the log
// starts empty (made first where it is not).
[[gnu::noinline, gnu::cold]] void TakeAllLoggedVisitors(HitAccumulator& acc) {
  const uint32_t logged = acc.runVisitorsLogged;
  for (uint64_t bits = acc.runVisitorsPending; bits != 0; bits &= bits - 1) {
    const size_t groupNum = ZeroBitsBelow64(bits);
    const HitAccumulator::RunGroup& run = acc.runGroups[groupNum];
    TakeLoggedVisitors(acc, acc.groups[groupNum].pairCounts[run.runPair], run.visitorsFrom,
                       logged);
  }
  acc.runVisitorsPending = 0;
  acc.runVisitorsLogged = 0;
  if (acc.runVisitorRoom == 0) {
    acc.runVisitorLog.resize(HitAccumulator::kRunVisitorLog);
    acc.runVisitorStream.resize(HitAccumulator::kRunVisitorLog + 1);
    acc.runVisitorRoom = HitAccumulator::kRunVisitorLog;
  }
}

// Logs the visitor number of the entry counted now, which differs from the
// one of the entry before (runVisitor), in place logged, with room for it,
// for the running groups of wentOn: see HitAccumulator::runVisitorLog.
[[gnu::always_inline]] inline void LogRunVisitor(HitAccumulator& acc, uint32_t logged,
                                                 uint32_t visitor, uint64_t wentOn) {
  // The groups that lacked no number lack the ones from this one on.
  HitAccumulator::RunGroup* runs = acc.runGroups.data();
  for (uint64_t bits = wentOn & ~acc.runVisitorsPending; bits != 0; bits &= bits - 1) {
    runs[ZeroBitsBelow64(bits)].visitorsFrom = logged;
  }
  acc.runVisitorsPending |= wentOn;
  uint32_t* stream = acc.runVisitorStream.data();
  const uint32_t last = acc.runVisitor;
  uint32_t length = acc.runStreamLength;
  uint32_t breaks = acc.runVisitorBreaks;
  if (logged == 0) {
    stream[0] = last;
    length = 1;
    breaks = 0;
  }
  if (last > visitor) breaks++;
  if (length >= 2 && stream[length - 2] == visitor) {
    stream[length - 2] = last;
    stream[length - 1] = visitor;
  } else {
    stream[length++] = visitor;
  }
  acc.runVisitorLog.data()[logged] = {visitor, length, breaks};
  acc.runStreamLength = length;
  acc.runVisitorBreaks = breaks;
  acc.runVisitorsLogged = logged + 1;
  acc.runVisitor = visitor;
}

// A running group whose field changed: its run ends when its pair does (the
// pair first takes the visitor numbers logged for it, those of the entries
// before), and the new pair's run starts with the entry's visitor number
// added while its sums are at hand. A pair found to go on after all (its
// field's chain came back within the entry) is not told apart: its run ends
// and starts again at the same totals, which leaves its sums as they were,
// and its list, which ends with the number of the entry before, takes this
// entry's number as the log would have given it.
template <bool kVisitors>
[[gnu::always_inline]] inline void MoveGroupRun(HitAccumulator& acc, size_t groupNum,
                                                const uint32_t* chains, const uint64_t* totals,
                                                uint32_t visitor, size_t& added) {
  HitAccumulator::RunGroup& run = acc.runGroups.data()[groupNum];
  const uint32_t index = chains[run.indexField];
  uint32_t pair;
  AccumulatedCounts* ended;
  if (index < run.byChainSize &&
      static_cast<uint32_t>(run.byChain[index] >> 32) == chains[run.tagField]) [[likely]] {
    // Found on the packed places (nearly always: marked so that this road
    // runs straight on, and the loop keeps its values in registers): the
    // group's sums stay where they are.
    pair = static_cast<uint32_t>(run.byChain[index]);
    ended = run.running;
  } else {
    // A new pair may move the group's sums: the running pair's place is
    // taken again.
    pair = NewRunPair(acc.groups[groupNum], acc.groupPlans[groupNum], chains, run);
    ended = run.pairs + run.runPair;
  }
  if constexpr (kVisitors) {
    if (((acc.runVisitorsPending >> groupNum) & 1) != 0) {
      TakeLoggedVisitors(acc, *ended, run.visitorsFrom, acc.runVisitorsLogged);
      acc.runVisitorsPending &= ~(uint64_t{1} << groupNum);
    }
  }
  EndRun(*ended, totals);
  run.running = run.pairs + pair;
  StartRun(*run.running, totals);
  run.runPair = pair;
  if constexpr (kVisitors) AddVisitor<true>(*run.running, visitor, added);
}

// CountPairRuns for an entry that some group skips, or that some group
// starts a run with, or whose visitor number follows none (seldom: cold,
// which also keeps the compiler from spending its inlining on this road).
template <bool kVisitors>
[[gnu::noinline, gnu::cold]] bool CountPairRunsInGeneral(HitAccumulator& acc,
                                                         const uint32_t* chains, uint64_t unusable,
                                                         uint64_t pageViews, uint64_t bytes,
                                                         uint32_t visitor, size_t& skipped) {
  // The road below adds every number at once: the running pairs first take
  // the ones logged for them.
  if (acc.runVisitorsLogged != 0) TakeAllLoggedVisitors(acc);
  const uint64_t* fieldGroups = acc.fieldGroups.data();
  const size_t numGroups = acc.groupPlans.size();
  const uint64_t allGroups = acc.allRunGroups;
  uint64_t runningGroups = acc.runningGroups;
  uint64_t changedGroups = (~runningGroups & allGroups) | TakeChangedGroups(acc);
  uint64_t skippedGroups = 0;
  for (uint64_t bits = unusable; bits != 0; bits &= bits - 1) {
    skippedGroups |= fieldGroups[ZeroBitsBelow64(bits)];
  }
  HitAccumulator::RunGroup* runs = acc.runGroups.data();
  // The totals in locals: the stores to the sums below would otherwise read
  // them again from the accumulator each time.
  const uint64_t totals[3] = {acc.runTotals[0], acc.runTotals[1], acc.runTotals[2]};
  // A group that skips the entry ends its run.
  for (uint64_t bits = skippedGroups & runningGroups; bits != 0; bits &= bits - 1) {
    EndRun(*runs[ZeroBitsBelow64(bits)].running, totals);
  }
  runningGroups &= ~skippedGroups;
  changedGroups &= ~skippedGroups;
  // A group whose pair goes on from the entry counted last (wentOn) ends its
  // list with that entry's number: it adds this entry's only when the two
  // differ.
  size_t added = 0;
  const uint64_t wentOn = runningGroups & ~changedGroups;
  for (uint64_t bits = changedGroups & runningGroups; bits != 0; bits &= bits - 1) {
    MoveGroupRun<kVisitors>(acc, ZeroBitsBelow64(bits), chains, totals, visitor, added);
  }
  // A group without a run starts one.
  for (uint64_t bits = changedGroups & ~runningGroups; bits != 0; bits &= bits - 1) {
    StartGroupRun(acc, ZeroBitsBelow64(bits), chains, totals);
  }
  if constexpr (kVisitors) {
    // The groups that started a run (few) add the number here as well.
    uint64_t visited = changedGroups & ~runningGroups;
    if (!acc.runVisitorKnown) {
      visited |= wentOn;
    } else if (visitor != acc.runVisitor) {
      // The pair of each group that went on ends its list with the number
      // of the entry counted last, this one's predecessor.
      const uint32_t last = acc.runVisitor;
      for (uint64_t bits = wentOn; bits != 0; bits &= bits - 1) {
        AddVisitorAfter(*runs[ZeroBitsBelow64(bits)].running, last, visitor);
        added++;
      }
    }
    for (uint64_t bits = visited; bits != 0; bits &= bits - 1) {
      AddVisitor(*runs[ZeroBitsBelow64(bits)].running, visitor, added);
    }
    acc.runVisitor = visitor;
    acc.runVisitorKnown = true;
  } else {
    acc.runVisitorKnown = false;
  }
  runningGroups |= changedGroups;
  acc.runningGroups = runningGroups;
  acc.runTotals[0] = totals[0] + 1;
  acc.runTotals[1] = totals[1] + pageViews;
  acc.runTotals[2] = totals[2] + bytes;
  skipped = 0;
  for (; skippedGroups != 0; skippedGroups &= skippedGroups - 1) skipped++;
  acc.visitorNumbers += added;
  return skipped != numGroups;
}

// CountPairGroups by runs (HitAccumulator::runs) for an entry whose chains
// are those in lineChains (kLineChains) or given (one a field): only the
// groups with a field whose chain changed, or without a run, look their pair
// up. Here the usual entry: every group has a run and counts it, and the
// visitor number of the entry before is known. lineChains is read after
// the checks, where the loops first need the chains.
template <bool kVisitors, bool kLineChains>
[[gnu::always_inline]] inline bool CountPairRunsOf(HitAccumulator& acc, const uint32_t* given,
                                                   uint64_t unusable, uint64_t pageViews,
                                                   uint64_t bytes, uint32_t visitor,
                                                   size_t& skipped) {
  const uint64_t allGroups = acc.allRunGroups;
  if (unusable != 0 || acc.runningGroups != allGroups || allGroups == 0 ||
      (kVisitors ? !acc.runVisitorKnown : acc.runVisitorsPending != 0)) {
    return CountPairRunsInGeneral<kVisitors>(acc, kLineChains ? acc.lineChains.data() : given,
                                             unusable, pageViews, bytes, visitor, skipped);
  }
  const uint64_t changedGroups = TakeChangedGroups(acc);
  const uint32_t* chains = kLineChains ? acc.lineChains.data() : given;
  const uint64_t totals[3] = {acc.runTotals[0], acc.runTotals[1], acc.runTotals[2]};
  // The entry's counters join the totals (and skipped is known) before the
  // loops, which then need not hold them.
  acc.runTotals[0] = totals[0] + 1;
  acc.runTotals[1] = totals[1] + pageViews;
  acc.runTotals[2] = totals[2] + bytes;
  skipped = 0;
  size_t added = 0;
  const uint64_t wentOn = allGroups & ~changedGroups;
  // A number that differs from the one of the entry before is logged for
  // the groups whose pair goes on, after the runs that end took the numbers
  // logged before it.
  for (uint64_t bits = changedGroups; bits != 0; bits &= bits - 1) {
    MoveGroupRun<kVisitors>(acc, ZeroBitsBelow64(bits), chains, totals, visitor, added);
  }
  if constexpr (kVisitors) {
    if (visitor != acc.runVisitor) {
      uint32_t logged = acc.runVisitorsLogged;
      if (logged == acc.runVisitorRoom) [[unlikely]] {
        TakeAllLoggedVisitors(acc);
        logged = 0;
      }
      LogRunVisitor(acc, logged, visitor, wentOn);
      added += RunGroupCount(wentOn);
    }
    acc.visitorNumbers += added;
  } else {
    acc.runVisitorKnown = false;
  }
  return true;
}

// CountPairRunsOf for the entry whose chains lineChains holds (the
// single-threaded count). Flattened: the calls in its loops are all inlined
// whatever the compiler's inlining budget for the rest of the file.
template <bool kVisitors>
[[gnu::noinline, gnu::flatten]] bool CountPairRuns(HitAccumulator& acc, uint64_t unusable,
                                                   uint64_t pageViews, uint64_t bytes,
                                                   uint32_t visitor, size_t& skipped) {
  return CountPairRunsOf<kVisitors, true>(acc, nullptr, unusable, pageViews, bytes, visitor,
                                          skipped);
}

// CountPairRunsOf for the summing thread, which counts each record from its
// batch's chains where they are: the result is the number of groups that
// skipped the entry. Flattened as CountPairRuns.
template <bool kVisitors>
[[gnu::noinline, gnu::flatten]] size_t SumPairRuns(HitAccumulator& acc, const uint32_t* chains,
                                                   uint64_t unusable, uint64_t pageViews,
                                                   uint64_t bytes, uint32_t visitor) {
  size_t skipped;
  CountPairRunsOf<kVisitors, false>(acc, chains, unusable, pageViews, bytes, visitor, skipped);
  return skipped;
}

// Counts the entry in every group of two fields whose fields can all make
// a key (the layout of most profiles): the count of skipped groups goes to
// skipped, and the result is whether any group counted.
template <bool kVisitors>
bool CountPairGroups(HitAccumulator& acc, uint64_t unusable, uint64_t pageViews, uint64_t bytes,
                     uint32_t visitor, size_t& skipped) {
  const uint32_t* chains = acc.lineChains.data();
  const HitAccumulator::GroupPlan* plans = acc.groupPlans.data();
  const uint64_t* fieldBits = acc.groupFields.data();
  HitAccumulator::GroupCounts* groups = acc.groups.data();
  const size_t numGroups = acc.groupPlans.size();
  size_t added = 0;
  size_t counted = 0;
  if (unusable == 0) {
    // Every field can make a key (most entries): every group counts.
    for (size_t groupNum = 0; groupNum < numGroups; groupNum++) {
      AddCounts<kVisitors>(PairCounts(groups[groupNum], plans[groupNum], chains), pageViews, bytes,
                           visitor, added);
    }
    counted = numGroups;
  } else {
    for (size_t groupNum = 0; groupNum < numGroups; groupNum++) {
      if ((fieldBits[groupNum] & unusable) != 0) continue;
      AddCounts<kVisitors>(PairCounts(groups[groupNum], plans[groupNum], chains), pageViews, bytes,
                           visitor, added);
      counted++;
    }
  }
  skipped = numGroups - counted;
  acc.visitorNumbers += added;
  return counted != 0;
}

// Counts an entry in every group of two fields, by runs where the
// accumulator keeps them: the count of skipped groups goes to skipped, and
// the result is whether any group counted.
inline bool CountPairs(HitAccumulator& acc, bool countVisitors, uint64_t unusable,
                       uint64_t pageViews, uint64_t bytes, uint32_t visitor, size_t& skipped) {
  if (acc.runs) {
    return countVisitors ? CountPairRuns<true>(acc, unusable, pageViews, bytes, visitor, skipped)
                         : CountPairRuns<false>(acc, unusable, pageViews, bytes, visitor, skipped);
  }
  return countVisitors ? CountPairGroups<true>(acc, unusable, pageViews, bytes, visitor, skipped)
                       : CountPairGroups<false>(acc, unusable, pageViews, bytes, visitor, skipped);
}

}  // namespace

// The derived database fields whose values the single-threaded count makes
// itself (LogEntry::deferredFields), with the chains their values had, by
// the value each derives from (its source): the page for the file type and
// the worm, the host for its domain, the referrer for its description and
// search fields, the agent's text for the browser, system and spider, the
// date/time's day and hour for the hour of day and day of week, and the
// absence of screen information for the screen fields. A line whose source
// value was seen before takes those chains without making the fields.
//
// A field is left to the count only when its value is a function of its
// source's value on that line (ProcessAfterFiltering_E decides), under the plan
// the table was made for; the chains are the accumulator's, so the table is
// part of its memo and goes with it.
struct DerivedChains {
  static_assert(ChainSlots::kUnusable == uint32_t{1} << 31);
  // The agent table is emptied when it would take more.
  static constexpr size_t kMaxAgentBytes = HitAccumulator::kMaxChainBytes / 8;
  using Key = DerivedChainKey;
  struct Group {
    Key key = Key::kSourceChain;
    long sourceLogField = -1;
    size_t sourceField = 0;       // kSourceChain: the database field counting the source
    int sourceKeyKind = -1;       // that field's keyKind, once known (it stays)
    size_t width = 0;             // the derived fields the group serves
    uint64_t fieldMask = 0;       // a bit for each of them, by database field
    std::vector<uint8_t> fields;  // the database field of each, in slot order
    // A row of width chains per source chain (kSourceChain) or agent text
    // (kAgent, by the agents' row numbers), else one: kNoChain while not
    // known, ChainSlots::kUnusable set for a chain some level of which has
    // no item number.
    std::vector<uint32_t> rows;
    // The row the fields took their chains from last, every one known,
    // and the bits of those that cannot make a key: the fields still hold
    // those chains, so a line of the same row takes nothing (kNotTaken:
    // none taken, or the chains may have changed since).
    size_t takenRow = kNotTaken;
    uint64_t takenUnusable = 0;
  };
  // The row of a line whose value cannot key the group.
  static constexpr size_t kNoRow = ~size_t{0};
  // A taken row no line has: neither kNoRow nor a row number.
  static constexpr size_t kNotTaken = ~size_t{0} - 1;
  struct ServedField {
    uint32_t field;     // database field (below 64)
    uint32_t logField;  // its log field (below 64)
  };

  uint64_t planMaking = 0;
  // The log fields (bit n for field n) the count serves, and the database
  // fields that serve them (every group's fields).
  uint64_t leftToCount = 0;
  uint64_t servesAll = 0;
  std::vector<ServedField> servedFields;
  // The log fields an entry left last, and the database fields served then;
  // likewise the set left before leftSeen (no fields, none served, at first).
  uint64_t leftSeen = 0;
  uint64_t servedSeen = 0;
  uint64_t leftBefore = 0;
  uint64_t servedBefore = 0;
  // The database fields not served then (all but servedSeen's), in field
  // order, each with the log field it counts: the loop over a line's own
  // values reads them in turn. Lines mostly go between two sets of served
  // fields: the lists of the last two are kept, unserved[unservedNow] the
  // one of servedSeen.
  struct CountedField {
    uint32_t field;
    uint32_t logField;
  };
  struct CountedFields {
    uint64_t served = ~uint64_t{0};  // not made yet: no fields
    size_t count = 0;
    // One past the largest log field of fields (0 without fields): a line
    // whose field arrays cover it reads each field inline with no bound test.
    size_t logFieldEnd = 0;
    CountedField fields[64];
  };
  CountedFields unserved[2];
  size_t unservedNow = 0;
  std::vector<Group> groups;
  // Moves whenever the chains of the served fields on the line may have
  // changed other than by their groups (a new count, the count of an entry
  // that left other fields or none): the groups' taken rows are then of no
  // use. ServedChains_E forgets them when it finds the epoch moved past
  // takenEpoch, once for every group, so that a group's test of its taken
  // row is one compare.
  uint64_t epoch = 1;
  uint64_t takenEpoch = 0;
  // Agent texts -> row numbers.
  ChainMemo agents;
  size_t agentRows = 0;
  // The last few distinct agents, the latest first (the agent of the line
  // before, which most lines repeat, or one a few lines before, of visitors
  // whose requests interleave): their texts are the table's (a length of
  // kNoAgent: none).
  struct RecentAgent {
    static constexpr size_t kNoAgent = ~size_t{0};
    const char* text = nullptr;
    size_t length = kNoAgent;
    uint32_t row = 0;
  };
  static constexpr size_t kRecentAgents = 4;
  RecentAgent recentAgents[kRecentAgents];
  char hourKey[14] = {};
  bool hourKnown = false;

  size_t Bytes() const {
    size_t bytes = agents.Bytes() + servedFields.capacity() * sizeof(ServedField);
    for (const Group& group : groups) {
      bytes += group.rows.capacity() * sizeof(uint32_t) + group.fields.capacity();
    }
    return bytes;
  }
};

namespace {

// The bytes the memo of values and chains takes.
size_t MemoBytes(const HitAccumulator& acc) {
  size_t bytes = acc.derived ? acc.derived->Bytes() : 0;
  for (const HitAccumulator::FieldChains& fc : acc.fields) {
    for (const ChainMemo& memo : fc.memo) bytes += memo.Bytes();
    bytes += fc.chains->Bytes();
    bytes += fc.leaves.capacity() * sizeof(uint32_t) + fc.usable.capacity() +
             fc.lastCount.capacity() * sizeof(uint32_t);
  }
  return bytes;
}

// Whether the memo may outlive the count that ends: with room in every
// chain store for the chains of another count, and within its budget once
// the next count has added as much as this one did (the memo grows while a
// count goes on, and the budget bounds the peak).
bool KeepsMemo(HitAccumulator& acc) {
  for (const HitAccumulator::FieldChains& fc : acc.fields) {
    if (fc.chains->Size() + HitAccumulator::kMaxRemembered + 2 > ChainStore::kMaxChains) {
      return false;
    }
  }
  const size_t bytes = MemoBytes(acc);
  const size_t grown = bytes - std::min(bytes, acc.memoBytes);
  acc.memoBytes = bytes;
  return bytes + grown <= HitAccumulator::kMaxChainBytes;
}

// The pairs' look-up tables (pairByChain, pairSlots) serve the count alone,
// never the flush: when sums are split off acc, the tables stay with acc,
// emptied but with their blocks, so that the sums that follow need not grow
// them from nothing again (fresh memory, filled anew at every doubling).
// Those sums are likely to hold about as many pairs as the ones split off:
// their vectors take that room at once. Out of line: seldom called, and kept
// out of the count that may take in its caller.
[[gnu::noinline]] void KeepPairTables(HitAccumulator& acc, HitAccumulator& sums) {
  for (size_t groupNum = 0; groupNum < acc.groups.size(); groupNum++) {
    HitAccumulator::GroupCounts& kept = acc.groups[groupNum];
    HitAccumulator::GroupCounts& given = sums.groups[groupNum];
    kept.pairByChain.swap(given.pairByChain);
    kept.pairByChain.clear();
    if (given.pairCounts.empty()) continue;
    // The kept table is all free, as it is while not filled.
    kept.pairSlots.swap(given.pairSlots);
    if (given.pairSlotsFilled) {
      std::fill(kept.pairSlots.begin(), kept.pairSlots.end(),
                HitAccumulator::GroupCounts::PairSlot{HitAccumulator::kNoPair, 0});
      given.pairSlotsFilled = false;
    }
    kept.pairKeys.reserve(given.pairKeys.size());
    kept.pairCounts.reserve(given.pairCounts.size());
  }
}

// The sums of acc as an accumulator of their own, which shares the chains
// (the stores only grow) and leaves acc with empty sums and its memo.
std::shared_ptr<HitAccumulator> SplitOffSums(HitAccumulator& acc) {
  auto sums = std::make_shared<HitAccumulator>();
  sums->owner = acc.owner;
  sums->fields.resize(acc.fields.size());
  sums->fieldCount = acc.fieldCount;
  sums->groupCount = acc.groupCount;
  for (size_t f = 0; f < acc.fields.size(); f++) sums->fields[f].chains = acc.fields[f].chains;
  sums->groups.swap(acc.groups);
  acc.groups.resize(sums->groups.size());
  KeepPairTables(acc, *sums);
  sums->visitorNumbers = acc.visitorNumbers;
  sums->pending = acc.pending;
  acc.visitorNumbers = 0;
  acc.pending = false;
  return sums;
}

// The summing thread's accumulator for the records of source: its layout
// and chain stores, no memo and no sums.
std::shared_ptr<HitAccumulator> SumsOf(const HitAccumulator& source) {
  auto sums = std::make_shared<HitAccumulator>();
  sums->owner = source.owner;
  sums->generation = source.generation;
  sums->fields.resize(source.fields.size());
  sums->fieldCount = source.fieldCount;
  sums->groupCount = source.groupCount;
  for (size_t f = 0; f < source.fields.size(); f++)
    sums->fields[f].chains = source.fields[f].chains;
  sums->groups.resize(source.groupPlans.size());
  sums->lineChains.assign(source.fields.size(), HitAccumulator::kNoChain);
  sums->fieldMasks = source.fieldMasks;
  sums->groupFields = source.groupFields;
  sums->groupPlans = source.groupPlans;
  sums->allPairs = source.allPairs;
  sums->runs = source.runs;
  sums->fieldGroups = source.fieldGroups;
  sums->runGroups = source.runGroups;
  sums->allRunGroups = source.allRunGroups;
  for (HitAccumulator::RunGroup& run : sums->runGroups) {
    run = {nullptr, 0, nullptr, nullptr, 0, run.indexField, run.tagField, 0};
  }
  sums->pageGrouped = source.pageGrouped;
  return sums;
}

// The summing thread hands its sums to the flushing threads and goes on
// with empty ones, whose first entry looks up the pair of every group.
void HandOverSummedCounts_E(ThreadStruct& ts, HitAccumulator& acc) {
  SettleHitRuns(acc);
  if (acc.pending) {
    HandOverHitSums_E(ts, SplitOffSums(acc), false);
    CATCH_AND_RETURN();
  }
  std::fill(acc.lineChains.begin(), acc.lineChains.end(), HitAccumulator::kNoChain);
  acc.changedFields = 0;
  acc.changedGroups = 0;
}

// Ends a count whose memo is kept: its sums are flushed (by the flushing
// thread in the pipeline) and the next count starts with none of the
// chains used.
void StartNextCount_E(ThreadStruct& ts, HitAccumulator& acc) {
  // The summing thread hands its sums over once it has summed the records
  // of this count.
  if (acc.staged) HandOnCountRecords(ts, true);
  SettleHitRuns(acc);
  if (acc.pending) {
    if (ProcessingThread(ts).hitSumsFlushedElsewhere) {
      HandOverHitSums_E(ts, SplitOffSums(acc), true);
    } else {
      FlushAccumulatedCounts_E(ts, acc);
    }
    CATCH_AND_RETURN();
  }
  acc.count++;
  acc.remembered = 0;
  std::fill(acc.lineChains.begin(), acc.lineChains.end(), HitAccumulator::kNoChain);
  acc.lineValuesStale = true;
}

// The place of a value of at least eight bytes among kSlots (a power of
// two) places of HitAccumulator::abovePageValues or of its field's part of
// seenValues: its length and last eight bytes, mixed.
template <size_t kSlots>
inline size_t TailSlot(std::string_view value) {
  static_assert(kSlots >= 2 && std::has_single_bit(kSlots));
  constexpr int kShift = 64 - std::countr_zero(kSlots);
  uint64_t tail;
  std::memcpy(&tail, value.data() + value.size() - sizeof tail, sizeof tail);
  return static_cast<size_t>(((tail ^ value.size()) * 0x9E3779B97F4A7C15ull) >> kShift);
}

// The place among the recent values of a field remembered by value
// (HitAccumulator::recentValues) of the one equal to value;
// kRecentValues: none.
[[gnu::always_inline]] inline size_t RecentValuePlace(const HitAccumulator::LineValue* recent,
                                                      std::string_view value) {
  size_t k = 0;
  while (k < HitAccumulator::kRecentValues &&
         !(recent[k].length == value.size() &&
           SameValueBytes(recent[k].text, value.data(), value.size()))) {
    k++;
  }
  return k;
}

// Field at takes now as its chain for the entry: the value of the entry
// before (last) goes first among the recent ones, whose first k move one
// place on (the one at k, now or the oldest, is dropped). Gives whether the
// chain can make a key.
[[gnu::always_inline]] inline bool TakeLineValue(HitAccumulator& acc, size_t at,
                                                 HitAccumulator::LineValue* recent, size_t k,
                                                 HitAccumulator::LineValue& last,
                                                 HitAccumulator::LineValue now) {
  using LineValue = HitAccumulator::LineValue;
  for (; k > 0; k--) recent[k] = recent[k - 1];
  recent[0] = last.length < LineValue::kByDay ? last : LineValue();
  UseChain(acc, at, now.chain);
  acc.lineUsable[at] = now.usable;
  last = now;
  return now.usable;
}

// NewLineChain_E past the places it looks at without a call: field at
// (remembered by value, of its first table) has a value not among its
// recent ones nor in its place of seenValues. The value is looked up or
// walked, and taken as NewLineChain_E takes one found.
[[gnu::noinline]] bool LookedUpLineChain_E(ThreadStruct& ts, HitAccumulator& acc, size_t at,
                                           std::string_view value, const uint64_t* hash) {
  using LineValue = HitAccumulator::LineValue;
  HitAccumulator::FieldChains& fc = acc.fields[at];
  LineValue* seen = nullptr;
  if (value.size() >= 8) {
    if (acc.seenValues.empty()) {
      acc.seenValues.resize(acc.fields.size() * HitAccumulator::kSeenSlots);
    }
    seen = &acc.seenValues[at * HitAccumulator::kSeenSlots +
                           TailSlot<HitAccumulator::kSeenSlots>(value)];
  }
  // The value is not the one of the entry before, which the memo found
  // last (most often): FindRepeat would not find it.
  const uint32_t chain = ChainOf_E<false>(ts, acc, static_cast<long>(at), value, hash, false);
  CATCH_AND_RETURN(false);
  const ChainMemo& memo = fc.memo[0];
  const LineValue now = {memo.LastText(),
                         memo.LastChain() == chain ? value.size() : LineValue::kNoValue, chain,
                         fc.usable[chain] != 0, nullptr};
  if (seen && now.length == value.size()) *seen = now;
  return TakeLineValue(acc, at, acc.recentValues[at].data(), HitAccumulator::kRecentValues - 1,
                       acc.lineValues[at], now);
}

// NewLineChain_E of a field not remembered by value, or of the page of an
// entry whose page walk starts above the page (acc.abovePageField), past
// the place of abovePageValues it looks at without a call.
[[gnu::noinline]] bool OtherLineChain_E(ThreadStruct& ts, HitAccumulator& acc, size_t at,
                                        std::string_view value, const uint64_t* hash) {
  using LineValue = HitAccumulator::LineValue;
  const bool abovePage = at == acc.abovePageField;
  HitAccumulator::FieldChains& fc = acc.fields[at];
  if (abovePage && fc.keyKind == 0 && value.size() >= 8) {
    if (acc.abovePageValues.empty()) acc.abovePageValues.resize(HitAccumulator::kAbovePageSlots);
    const uint32_t chain = ChainOf_E<false>(ts, acc, static_cast<long>(at), value, hash, true);
    CATCH_AND_RETURN(false);
    const bool usable = fc.usable[chain];
    const ChainMemo& memo = fc.memo[1];
    if (memo.LastChain() == chain) {
      acc.abovePageValues[TailSlot<HitAccumulator::kAbovePageSlots>(value)] = {
          memo.LastText(), value.size(), chain, usable, nullptr};
    }
    UseChain(acc, at, chain);
    acc.lineUsable[at] = usable;
    acc.lineValues[at].length = LineValue::kNoValue;
    return usable;
  }
  const uint32_t chain = ChainOf_E<false>(ts, acc, static_cast<long>(at), value, hash, abovePage);
  CATCH_AND_RETURN(false);
  UseChain(acc, at, chain);
  // Most fields are in several groups: whether the walk can make a key is
  // decided once per entry.
  const bool usable = fc.usable[chain];
  acc.lineUsable[at] = usable;
  const ChainMemo& memo = fc.memo[0];
  LineValue& last = acc.lineValues[at];
  if (fc.keyKind == 0 && !abovePage && memo.LastChain() == chain) {
    last = {memo.LastText(), value.size(), chain, usable, nullptr};
  } else if (fc.keyKind == 1 && !abovePage) {
    last = {nullptr, LineValue::kByDay, chain, usable, &fc.lastDay[0]};
  } else {
    last.length = LineValue::kNoValue;
  }
  return usable;
}

// The chain of the value of field at when it is not the one of the entry
// before (with that entry's chain): found among the field's recent values,
// in its table of values seen last, looked up or walked, used towards the
// count (lineChains, lineUsable) and kept for the next entry's compare
// (lineValues). Gives whether the chain can make a key. The page of an
// entry whose page walk starts above the page (acc.abovePageField) is of the
// field's second table. With kRecentLooked the caller found the value not
// among the field's recent ones (where the field keeps them). Out
// of line: the loop over the fields keeps its registers for the values that
// repeat. The values found without a look-up (most) are taken without a
// call (FoundLineChain_E), so that a value of up to kShortLineValue bytes
// costs no saved registers; the look-ups and walks are
// LookedUpLineChain_E's and OtherLineChain_E's.
template <bool kRecentLooked>
[[gnu::noinline]] bool NewLineChain_E(ThreadStruct& ts, HitAccumulator& acc, size_t at,
                                      std::string_view value, const uint64_t* hash);

// The values of up to this many bytes are compared without a call
// (SameValueBytes).
constexpr size_t kShortLineValue = 64;

// NewLineChain_E of a value of more than kShortLineValue bytes, whose
// compares call out.
template <bool kRecentLooked>
[[gnu::noinline]] bool LongLineChain_E(ThreadStruct& ts, HitAccumulator& acc, size_t at,
                                       std::string_view value, const uint64_t* hash);

// The body of NewLineChain_E and LongLineChain_E: the value found among the
// field's recent values or in its place of seenValues or abovePageValues is
// taken here, any other goes to LookedUpLineChain_E or OtherLineChain_E.
template <bool kRecentLooked>
[[gnu::always_inline]] inline bool FoundLineChain_E(ThreadStruct& ts, HitAccumulator& acc,
                                                    size_t at, std::string_view value,
                                                    const uint64_t* hash) {
  using LineValue = HitAccumulator::LineValue;
  const HitAccumulator::FieldChains& fc = acc.fields[at];
  if (at == acc.abovePageField) {
    // A page of the second table: most are found in its small table of
    // recent pages without a hash or a look-up. Tested first: about half the
    // calls on a log of hits and page views take this road.
    if (fc.keyKind == 0 && value.size() >= 8 && !acc.abovePageValues.empty()) {
      const LineValue& recent =
          acc.abovePageValues[TailSlot<HitAccumulator::kAbovePageSlots>(value)];
      if (recent.length == value.size() &&
          SameValueBytes(recent.text, value.data(), value.size())) {
        UseChain(acc, at, recent.chain);
        acc.lineUsable[at] = recent.usable;
        acc.lineValues[at].length = LineValue::kNoValue;
        return recent.usable;
      }
    }
    return OtherLineChain_E(ts, acc, at, value, hash);
  }
  if (fc.keyKind == 0) {
    // A field of few values (an agent's browser, a status) mostly takes one
    // it had a few entries before: a compare or two instead of a look-up.
    LineValue* recent = acc.recentValues[at].data();
    LineValue& last = acc.lineValues[at];
    if constexpr (!kRecentLooked) {
      const size_t k = RecentValuePlace(recent, value);
      if (k < HitAccumulator::kRecentValues) {
        return TakeLineValue(acc, at, recent, k, last, recent[k]);
      }
    }
    // A field of many values (a page, a host) often takes one it had some
    // entries before: found by its last bytes, without a hash or a look-up.
    if (value.size() >= 8 && !acc.seenValues.empty()) {
      const LineValue& seen = acc.seenValues[at * HitAccumulator::kSeenSlots +
                                             TailSlot<HitAccumulator::kSeenSlots>(value)];
      if (seen.length == value.size() && SameValueBytes(seen.text, value.data(), value.size())) {
        return TakeLineValue(acc, at, recent, HitAccumulator::kRecentValues - 1, last, seen);
      }
    }
    return LookedUpLineChain_E(ts, acc, at, value, hash);
  }
  return OtherLineChain_E(ts, acc, at, value, hash);
}

template <bool kRecentLooked>
bool NewLineChain_E(ThreadStruct& ts, HitAccumulator& acc, size_t at, std::string_view value,
                    const uint64_t* hash) {
  if (value.size() > kShortLineValue) [[unlikely]] {
    return LongLineChain_E<kRecentLooked>(ts, acc, at, value, hash);
  }
  // The compiler knows the length is short: no compare below calls out.
  return FoundLineChain_E<kRecentLooked>(ts, acc, at, std::string_view(value.data(), value.size()),
                                         hash);
}

template <bool kRecentLooked>
bool LongLineChain_E(ThreadStruct& ts, HitAccumulator& acc, size_t at, std::string_view value,
                     const uint64_t* hash) {
  return FoundLineChain_E<kRecentLooked>(ts, acc, at, value, hash);
}

// The chains of the entry's values in every field, found, looked up or
// walked, into acc.lineChains (and lineUsable); gives a bit for each field
// below 64 whose chain cannot make a key. With kCounted the values are the
// ones a pipeline worker made (counted: a CountedRecord's values), else the
// entry's. A value that repeats the entry before costs its read and one
// compare.
template <bool kCounted>
[[gnu::always_inline]] inline uint64_t EntryChains_E(ThreadStruct& ts, HitAccumulator& acc,
                                                     LogEntry& entry,
                                                     const LogEntry::CountedValue* counted,
                                                     bool skipPage) {
  const size_t numFields = acc.fields.size();
  // The page field's values are looked up in its second table when its
  // walk starts above the page: those never repeat by LineValue.
  const size_t abovePageField = skipPage
                                    ? static_cast<size_t>(ts.globals->fieldNums->pageDBFieldNum)
                                    : numFields;
  // The arrays keep their places while the entry is counted.
  HitAccumulator::LineValue* lineValues = acc.lineValues.data();
  const long* logFields = acc.logFields.data();
  if (acc.lineValuesStale) {
    for (size_t at = 0; at < numFields; at++)
      lineValues[at].length = HitAccumulator::LineValue::kNoValue;
    acc.lineValuesStale = false;
  }
  // The page value of an entry before is of the other table.
  if (skipPage) lineValues[abovePageField].length = HitAccumulator::LineValue::kNoValue;
  acc.abovePageField = abovePageField;
  uint64_t unusable = 0;
  for (size_t at = 0; at < numFields; at++) {
    std::string_view value;
    const uint64_t* hash = nullptr;
    if constexpr (kCounted) {
      value = std::string_view(counted[at].text, counted[at].length);
      // No hash (0) for a kept value of a released entry: made if needed.
      if (counted[at].hash != 0) hash = &counted[at].hash;
    } else {
      value = entry.FieldView_E(ts, logFields[at]);
      CATCH_AND_RETURN(0);
    }
    const HitAccumulator::LineValue& last = lineValues[at];
    bool usable;
    if (last.length == value.size() && ::SameBytesInline(last.text, value.data(), value.size())) {
      // The value of the entry before, with its chain: counted already.
      usable = last.usable;
    } else if (last.length == HitAccumulator::LineValue::kByDay && last.day->chain == last.chain &&
               last.day->Matches(value)) {
      // A value of the day of the entry before (ChainOf_E would take the
      // day's chain): counted already.
      usable = last.day->usable;
    } else {
      usable = NewLineChain_E<false>(ts, acc, at, value, hash);
      CATCH_AND_RETURN(0);
    }
    if (!usable && at < 64) unusable |= uint64_t{1} << at;
  }
  return unusable;
}

// The chain of the entry's own value of field (ChainOf_E), for a count
// from a record that does not hold the value. Out of line: rare, and the
// count's loops keep their registers.
[[gnu::noinline]] uint32_t ChainOfEntryValue_E(ThreadStruct& ts, HitAccumulator& acc,
                                               LogEntry& entry, long field, bool skipPage) {
  const std::string_view value = entry.FieldView_E(ts, acc.logFields[static_cast<size_t>(field)]);
  CATCH_AND_RETURN(0);
  return ChainOf_E(ts, acc, field, value, nullptr, skipPage);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Whether the 32 bytes at a + at and b + at are equal, byte by byte.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i SamePiece32(const char* a,
                                                                       const char* b, size_t at) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at)));
}

// Whether the length bytes at a and b, more than 64 and at most 192, are
// equal: in 32-byte pieces, the last ones overlapping the ones before (two
// from each end up to 128 bytes, three past that).
[[gnu::target("avx2"), gnu::noinline]] bool SameLongTextAvx2(const char* a, const char* b,
                                                             size_t length) {
  __m256i same = _mm256_and_si256(
      _mm256_and_si256(SamePiece32(a, b, 0), SamePiece32(a, b, 32)),
      _mm256_and_si256(SamePiece32(a, b, length - 64), SamePiece32(a, b, length - 32)));
  if (length > 128) {
    same = _mm256_and_si256(
        same, _mm256_and_si256(SamePiece32(a, b, 64), SamePiece32(a, b, length - 96)));
  }
  return _mm256_movemask_epi8(same) == -1;
}
#endif

// Whether the length bytes at a and b, more than 64 (most agents), are
// equal: by SameLongTextAvx2 where the machine has its instructions and the
// texts are not longer than it compares, else by memcmp, whose call and
// choice of a road by length cost more than the compare itself here.
inline bool SameAgentText(const char* a, const char* b, size_t length) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (length <= 192 && kCpuAvx2) [[likely]] {
    return SameLongTextAvx2(a, b, length);
  }
#endif
  return std::memcmp(a, b, length) == 0;
}

// The row of the agent group of d for the line's agent text (a new text
// gets a row of unknown chains), which is not the first of the recent ones:
// the caller compared that one.
[[gnu::noinline]] size_t AgentRow(DerivedChains& d, DerivedChains::Group& group,
                                  std::string_view agent) {
  using RecentAgent = DerivedChains::RecentAgent;
  RecentAgent* recent = d.recentAgents;
  static_assert(DerivedChains::kRecentAgents > 1);
  size_t k = 1;
  while (k < DerivedChains::kRecentAgents &&
         !(recent[k].length == agent.size() &&
           ::SameBytes(recent[k].text, agent.data(), agent.size()))) {
    k++;
  }
  RecentAgent now;
  if (k < DerivedChains::kRecentAgents) {
    now = recent[k];
  } else {
    const uint64_t hash = ChainMemo::Hash(agent.data(), agent.size());
    uint32_t row = d.agents.Lookup(agent.data(), agent.size(), hash);
    if (row == ChainMemo::kNone) {
      if (d.agents.Bytes() + group.rows.capacity() * sizeof(uint32_t) >
          DerivedChains::kMaxAgentBytes) {
        // Emptied rather than grown: a log of ever new agents would
        // otherwise keep them all.
        d.agents = ChainMemo();
        d.agentRows = 0;
        group.rows.clear();
        group.takenRow = DerivedChains::kNotTaken;
        for (RecentAgent& old : d.recentAgents) old = RecentAgent();
      }
      row = static_cast<uint32_t>(d.agentRows++);
      d.agents.Insert(agent.data(), agent.size(), hash, row);
      group.rows.resize(d.agentRows * group.width, HitAccumulator::kNoChain);
    }
    now = {d.agents.LastText(), agent.size(), row};
    k = DerivedChains::kRecentAgents - 1;
  }
  // The agent goes first among the recent ones.
  for (; k > 0; k--) recent[k] = recent[k - 1];
  recent[0] = now;
  return now.row;
}

// The row of chains of group for the line's source value (its chain, its
// agent's row, or the one row; a row not in rows yet has unknown chains);
// kNoRow when the line's value cannot key the group, and then each of its
// fields is made and read.
[[gnu::always_inline]] inline size_t DerivedRow_E(ThreadStruct& ts, HitAccumulator& acc,
                                                  const uint32_t* lineChains, DerivedChains& d,
                                                  DerivedChains::Group& group, LogEntry& entry) {
  if (group.key == DerivedChains::Key::kSourceChain) {
    // Most groups: tested before the jump by kind. The served fields come
    // after the others: the source's chain for this line is known. A chain
    // remembered by value stands for one text.
    const uint32_t chain = lineChains[group.sourceField];
    if (chain == HitAccumulator::kNoChain) return DerivedChains::kNoRow;
    if (group.sourceKeyKind != 0) [[unlikely]] {
      if (group.sourceKeyKind == -1) group.sourceKeyKind = acc.fields[group.sourceField].keyKind;
      if (group.sourceKeyKind != 0) return DerivedChains::kNoRow;
    }
    return chain;
  }
  switch (group.key) {
    case DerivedChains::Key::kSourceChain: break;
    case DerivedChains::Key::kAgent: {
      // The text the browser's recognition reads (LogEntry::RawAgentText_E).
      const std::string_view agent = entry.agentDescribed
                                         ? std::string_view(entry.rawAgentBuffer,
                                                            entry.rawAgentLength)
                                         : entry.FieldView_E(ts, group.sourceLogField);
      CATCH_AND_RETURN(DerivedChains::kNoRow);
      // Most lines have the agent of the line before (the first of the
      // recent ones, where AgentRow would leave it).
      const DerivedChains::RecentAgent& latest = d.recentAgents[0];
      // Agents run past 64 bytes: those go to SameAgentText at once, the
      // shorter ones are compared inline.
      if (latest.length == agent.size() &&
          (agent.size() > 64 ? SameAgentText(latest.text, agent.data(), agent.size())
                             : SameValueBytes(latest.text, agent.data(), agent.size()))) {
        return latest.row;
      }
      return AgentRow(d, group, agent);
    }
    case DerivedChains::Key::kHour: {
      const std::string_view dateTime = entry.FieldView_E(ts, group.sourceLogField);
      CATCH_AND_RETURN(DerivedChains::kNoRow);
      // The hour of day and the weekday lie in the day and hour.
      constexpr size_t kKey = sizeof d.hourKey;
      if (dateTime.size() < kKey) return DerivedChains::kNoRow;
      if (!d.hourKnown || !::SameBytes(d.hourKey, dateTime.data(), kKey)) {
        std::memcpy(d.hourKey, dateTime.data(), kKey);
        d.hourKnown = true;
        std::fill(group.rows.begin(), group.rows.end(), HitAccumulator::kNoChain);
        group.takenRow = DerivedChains::kNotTaken;
      }
      return 0;
    }
    case DerivedChains::Key::kNoScreenInfo: return entry.screenInfo ? DerivedChains::kNoRow : 0;
  }
  return DerivedChains::kNoRow;
}

// The chain of served field at when the table does not know it for the
// line's source value: the field is made now (as ProcessAfterFiltering_E
// would have made it), read and looked up, and its chain kept at place (when
// not null). Gives whether the chain can make a key.
[[gnu::noinline]] bool MissedServedChain_E(ThreadStruct& ts, HitAccumulator& acc, LogEntry& entry,
                                           size_t at, uint32_t* place) {
  using LineValue = HitAccumulator::LineValue;
  const std::string_view value = entry.DeferredFieldView_E(ts, acc.logFields[at]);
  CATCH_AND_RETURN(false);
  const LineValue& last = acc.lineValues[at];
  bool usable;
  if (last.length == value.size() && ::SameBytesInline(last.text, value.data(), value.size())) {
    usable = last.usable;
  } else {
    // A served field is never the page: its value is of the field's first
    // table.
    usable = NewLineChain_E<false>(ts, acc, at, value, nullptr);
    CATCH_AND_RETURN(false);
  }
  if (place && acc.fields[at].keyKind == 0) {
    *place = acc.lineChains[at] | (usable ? 0 : ChainSlots::kUnusable);
  }
  return usable;
}

// Served field at takes the chain stored for it (with its mark), which is
// not the one it has. An accumulator that serves fields has at most 64 (its
// field masks): the count reads the marks from the bits of the entry, not
// from lineUsable.
inline void TakeServedChain(HitAccumulator& acc, uint32_t* lineChains, size_t at,
                            uint32_t stored) {
  UseOtherChainAt(acc, lineChains, at, stored & ~ChainSlots::kUnusable);
  // The field's value before does not have this chain.
  acc.lineValues[at].length = HitAccumulator::LineValue::kNoValue;
}
inline void TakeServedChain(HitAccumulator& acc, size_t at, uint32_t stored) {
  TakeServedChain(acc, acc.lineChains.data(), at, stored);
}

// The chains of the fields of group (bit at of mine for database field at)
// from its row rowNumber, in its rows already (kNoRow: none): a field whose
// chain the row holds takes it, and is not made; the others go to
// MissedServedChain_E. Gives a bit for each field whose chain cannot make a
// key, and keeps the row as the group's taken row when every field of the
// group took its chain from it.
[[gnu::noinline]] uint64_t TakeServedRow_E(ThreadStruct& ts, HitAccumulator& acc, LogEntry& entry,
                                           DerivedChains::Group& group, uint64_t mine,
                                           size_t rowNumber) {
  group.takenRow = DerivedChains::kNotTaken;
  const uint32_t* lineChains = acc.lineChains.data();
  const size_t width = group.width;
  uint32_t* row = rowNumber == DerivedChains::kNoRow ? nullptr
                                                     : group.rows.data() + rowNumber * width;
  bool complete = row != nullptr && mine == group.fieldMask;
  uint64_t unusable = 0;
  const uint8_t* fields = group.fields.data();
  for (size_t slot = 0; slot < width; slot++) {
    const size_t at = fields[slot];
    if (((mine >> at) & 1) == 0) continue;
    // The chain with its mark: every level has an item number, or not.
    const uint32_t stored = row ? row[slot] : HitAccumulator::kNoChain;
    if (stored == HitAccumulator::kNoChain) {
      const bool usable = MissedServedChain_E(ts, acc, entry, at, row ? row + slot : nullptr);
      CATCH_AND_RETURN(0);
      if (!usable) unusable |= uint64_t{1} << at;
      if (!row || row[slot] == HitAccumulator::kNoChain) complete = false;
      continue;
    }
    if (lineChains[at] != (stored & ~ChainSlots::kUnusable)) TakeServedChain(acc, at, stored);
    unusable |= static_cast<uint64_t>(stored >> 31) << at;
  }
  if (complete) {
    group.takenRow = rowNumber;
    group.takenUnusable = unusable;
  }
  return unusable;
}

// Makes room in group's rows for size chains (the new ones unknown). Out of
// line: rare, and ServedChains_E keeps its registers.
[[gnu::noinline]] void GrowRows(DerivedChains::Group& group, size_t size) {
  group.rows.resize(std::max(size, 2 * group.rows.size()), HitAccumulator::kNoChain);
}

// A bit for each field of group (by database field) whose chain in row,
// known for every field, cannot make a key. Out of line: rare, and
// ServedChains_E keeps its registers.
[[gnu::noinline]] uint64_t UnusableOfRow(const DerivedChains::Group& group, const uint32_t* row) {
  uint64_t unusable = 0;
  for (size_t slot = 0; slot < group.width; slot++) {
    unusable |= static_cast<uint64_t>(row[slot] >> 31) << group.fields[slot];
  }
  return unusable;
}

// The chains of the served fields of the entry (bit at of served for
// database field at), after those of every other field, group by group: a
// group whose row is the one its fields took their chains from last has
// nothing to do; the others go to TakeServedRow_E. Gives a bit for each
// served field whose chain cannot make a key. With kAll the entry left every
// field the table serves (most entries): each group serves all its fields,
// and its mask of them is not looked at.
template <bool kAll>
[[gnu::noinline]] uint64_t ServedChains_E(ThreadStruct& ts, HitAccumulator& acc, LogEntry& entry,
                                          DerivedChains& d, uint64_t served) {
  DerivedChains::Group* const begin = d.groups.data();
  DerivedChains::Group* const end = begin + d.groups.size();
  if (d.takenEpoch != d.epoch) {
    // The chains may have changed since the groups took their rows.
    for (DerivedChains::Group* group = begin; group != end; group++) {
      group->takenRow = DerivedChains::kNotTaken;
    }
    d.takenEpoch = d.epoch;
  }
  // Nothing below moves the places of the line's chains.
  uint32_t* lineChains = acc.lineChains.data();
  uint64_t unusable = 0;
  for (DerivedChains::Group* next = begin; next != end; next++) {
    DerivedChains::Group& group = *next;
    // With kAll the group's mask is read only on the rare road below, so the
    // loop keeps no copy of it.
    const uint64_t mine = kAll ? 0 : served & group.fieldMask;
    if (!kAll && mine == 0) continue;
    // Most groups keyed by a source chain have the one of the line before:
    // a row is taken only for a chain DerivedRow_E gives, so the compare
    // alone tells.
    if (group.key == DerivedChains::Key::kSourceChain &&
        lineChains[group.sourceField] == group.takenRow) {
      unusable |= group.takenUnusable;
      continue;
    }
    const size_t rowNumber = DerivedRow_E(ts, acc, lineChains, d, group, entry);
    if (group.takenRow == rowNumber) {
      // The fields hold the row's chains already.
      unusable |= group.takenUnusable;
      continue;
    }
    if (rowNumber != DerivedChains::kNoRow) {
      const size_t width = group.width;
      const size_t rowAt = rowNumber * width;
      if (rowAt + width > group.rows.size()) GrowRows(group, rowAt + width);
      // Most rows know the chains of the fields: they are taken here.
      const uint32_t* row = group.rows.data() + rowAt;
      const uint8_t* fields = group.fields.data();
      // The stored chains or'ed: their mark says whether some cannot make a
      // key (seldom), and only then are the fields' bits made.
      uint32_t marks = 0;
      // A group serves one field at least: the first slot needs no test.
      size_t slot = 0;
      do {
        const size_t at = fields[slot];
        if (!kAll && ((mine >> at) & 1) == 0) continue;
        const uint32_t stored = row[slot];
        if (stored == HitAccumulator::kNoChain) break;
        if (lineChains[at] != (stored & ~ChainSlots::kUnusable)) {
          TakeServedChain(acc, lineChains, at, stored);
        }
        marks |= stored;
      } while (++slot < width);
      if (slot == width) {
        uint64_t rowUnusable = 0;
        if ((marks & ChainSlots::kUnusable) != 0) [[unlikely]] {
          rowUnusable = UnusableOfRow(group, row) & (kAll ? group.fieldMask : mine);
        }
        if (kAll || mine == group.fieldMask) {
          group.takenRow = rowNumber;
          group.takenUnusable = rowUnusable;
        }
        unusable |= rowUnusable;
        continue;
      }
    }
    // Some field is made (or the row is not known for an error, raised
    // already): the fields taken already have their chains.
    CATCH_AND_RETURN(0);
    unusable |= TakeServedRow_E(ts, acc, entry, group, kAll ? group.fieldMask : mine, rowNumber);
    CATCH_AND_RETURN(0);
  }
  return unusable;
}

// Whether the chain of field at, whose value the entry produces now (no
// inline read takes it), is usable: as the loop of DerivingEntryChains_E
// finds it for a value read inline. Out of line: rare, and that loop keeps
// its registers.
[[gnu::noinline]] bool ProducedFieldChain_E(ThreadStruct& ts, HitAccumulator& acc, LogEntry& entry,
                                            size_t at) {
  using LineValue = HitAccumulator::LineValue;
  const std::string_view value = entry.FieldView_E(ts, acc.logFields[at]);
  CATCH_AND_RETURN(false);
  const LineValue& last = acc.lineValues[at];
  if (last.length == value.size() && SameValueBytes(last.text, value.data(), value.size())) {
    return last.usable;
  }
  if (last.length == LineValue::kByDay && last.day->chain == last.chain &&
      last.day->Matches(value)) {
    return last.day->usable;
  }
  return NewLineChain_E<false>(ts, acc, at, value, nullptr);
}

// Makes d's list of unserved fields the one for the served database fields
// of served (below 64): every other field of the accumulator, whose log
// fields are logFields (an accumulator that leaves fields to the count has
// at most 64).
void SetUnservedFields(DerivedChains& d, const std::vector<long>& logFields, uint64_t served) {
  if (d.unserved[d.unservedNow].served == served) return;
  d.unservedNow ^= 1;
  DerivedChains::CountedFields& list = d.unserved[d.unservedNow];
  if (list.served == served) return;
  list.served = served;
  list.count = 0;
  list.logFieldEnd = 0;
  const size_t numFields = std::min<size_t>(logFields.size(), 64);
  for (size_t at = 0; at < numFields; at++) {
    if (((served >> at) & 1) != 0) continue;
    const auto logField = static_cast<uint32_t>(logFields[at]);
    list.fields[list.count++] = {static_cast<uint32_t>(at), logField};
    list.logFieldEnd = std::max<size_t>(list.logFieldEnd, size_t{logField} + 1);
  }
}

// DerivingEntryChains_E of an entry whose fields were left under a plan the
// table was not made for (or without a table): the fields are made as
// ProcessAfterFiltering_E would have made them, then counted as any fields
// (making a value numbers no item). Out of line: rare, and the count of
// most entries keeps its registers.
[[gnu::noinline]] uint64_t MadeEntryChains_E(ThreadStruct& ts, HitAccumulator& acc,
                                             LogEntry& entry, bool skipPage) {
  if (DerivedChains* d = acc.derived.get()) d->epoch++;
  const long* logFields = acc.logFields.data();
  for (size_t at = 0; at < acc.fieldCount; at++) {
    entry.DeferredFieldView_E(ts, logFields[at]);
    CATCH_AND_RETURN(0);
  }
  return EntryChains_E<false>(ts, acc, entry, nullptr, skipPage);
}

// Takes left (LogEntry::deferredFields) as the served fields the line
// leaves, which differ from those of the line before. Out of line: most
// lines leave the same fields.
[[gnu::noinline]] void TakeLeftFields(HitAccumulator& acc, DerivedChains& d, uint64_t left) {
  // Most others leave the ones left before them.
  uint64_t served = d.servedBefore;
  if (left != d.leftBefore) {
    served = 0;
    for (const DerivedChains::ServedField& field : d.servedFields) {
      if (((left >> field.logField) & 1) != 0) served |= uint64_t{1} << field.field;
    }
  }
  d.leftBefore = d.leftSeen;
  d.servedBefore = d.servedSeen;
  d.leftSeen = left;
  // A field served before and not now is counted from its value, and one
  // served now and not before was counted so: their groups' taken rows are
  // of no use.
  const uint64_t moved = served ^ d.servedSeen;
  for (DerivedChains::Group& group : d.groups) {
    if ((group.fieldMask & moved) != 0) group.takenRow = DerivedChains::kNotTaken;
  }
  d.servedSeen = served;
  SetUnservedFields(d, acc.logFields, served);
}

// EntryChains_E<false> for an entry whose derived fields
// ProcessAfterFiltering_E left to the count (LogEntry::deferredFields): the
// fields the table serves come after all others (items are numbered field by
// field, so the order of the fields of one entry makes no difference).
// page is the page field (pageDBFieldNum), as the caller read it.
[[gnu::always_inline]] inline uint64_t DerivingEntryChains_E(ThreadStruct& ts, HitAccumulator& acc,
                                                             LogEntry& entry, bool skipPage,
                                                             long page) {
  using LineValue = HitAccumulator::LineValue;
  // acc.fields.size(), kept (no division by the size of its elements).
  const size_t numFields = acc.fieldCount;
  // Only a table made under the plan the fields were left under serves them.
  DerivedChains* d = acc.derived.get();
  if (!d || d->planMaking != entry.deferredPlanMaking) [[unlikely]] {
    return MadeEntryChains_E(ts, acc, entry, skipPage);
  }
  const size_t abovePageField = skipPage ? static_cast<size_t>(page) : numFields;
  LineValue* lineValues = acc.lineValues.data();
  if (acc.lineValuesStale) {
    // The chains of the line before are not of the count of an entry from
    // its own values (or there are none).
    for (size_t at = 0; at < numFields; at++) lineValues[at].length = LineValue::kNoValue;
    acc.lineValuesStale = false;
    d->epoch++;
  }
  if (skipPage) lineValues[abovePageField].length = LineValue::kNoValue;
  acc.abovePageField = abovePageField;
  // The served fields left on this line (every left field is served: the
  // table serves each of its log fields in one database field, below 64).
  const uint64_t left = entry.deferredFields;
  if (left != d->leftSeen) TakeLeftFields(acc, *d, left);
  const uint64_t served = d->servedSeen;
  uint64_t unusable = 0;
  // The entry's field arrays, held in locals: the loop's stores to the
  // fields' state bytes would otherwise make every field read them again.
  // A field produced or a chain walked may move them: they are taken again
  // after each such call.
  const HitAccumulator::FieldChains* fields = acc.fields.data();
  std::array<LineValue, HitAccumulator::kRecentValues>* recentValues = acc.recentValues.data();
  uint8_t* states = entry.fieldStates;
  const char* const* values = entry.fieldValues;
  const unsigned long* lengths = entry.fieldLengths;
  auto takeArrays = [&]() {
    states = entry.fieldStates;
    values = entry.fieldValues;
    lengths = entry.fieldLengths;
  };
  const DerivedChains::CountedFields& unserved = d->unserved[d->unservedNow];
  // The arrays cover every log field of the list (nearly always: they cover
  // the profile's fields, and only grow during a line), so that each field's
  // inline read needs no bound test. Otherwise the fields are made first and
  // counted as any fields.
  if (unserved.logFieldEnd > entry.inlineReadCount) [[unlikely]] {
    return MadeEntryChains_E(ts, acc, entry, skipPage);
  }
  const DerivedChains::CountedField* const unservedEnd = unserved.fields + unserved.count;
  for (const DerivedChains::CountedField* next = unserved.fields; next != unservedEnd; next++) {
    const size_t at = next->field;
    const unsigned long n = next->logField;
    LineValue& last = lineValues[at];
    bool usable;
    if (states[n] >= LogEntry::kMadeClean) [[likely]] {
      // LogEntry::FieldView_E's inline read.
      states[n] = LogEntry::kMadeClean;
      const std::string_view value(values[n], lengths[n]);
      if (last.length == value.size() && SameValueBytes(last.text, value.data(), value.size())) {
        // Most fields: the value of the entry before, counted already.
        if (!last.usable) unusable |= uint64_t{1} << at;
        continue;
      }
      if (last.length == LineValue::kByDay && last.day->chain == last.chain &&
          last.day->Matches(value)) {
        if (!last.day->usable) unusable |= uint64_t{1} << at;
        continue;
      }
      // Most other values are among the field's recent ones: known here,
      // without NewLineChain_E's call (which finds or walks the others). A
      // field whose value before is kept with its length is remembered by
      // value, and is not the page of the second table (whose value before
      // is never kept): the field's kind is looked at only for the others.
      if (last.length < LineValue::kByDay || (fields[at].keyKind == 0 && at != abovePageField)) {
        LineValue* recent = recentValues[at].data();
        const size_t k = RecentValuePlace(recent, value);
        if (k < HitAccumulator::kRecentValues) {
          if (!TakeLineValue(acc, at, recent, k, last, recent[k])) {
            unusable |= uint64_t{1} << at;
          }
          continue;
        }
      }
      usable = NewLineChain_E<true>(ts, acc, at, value, nullptr);
    } else {
      usable = ProducedFieldChain_E(ts, acc, entry, at);
    }
    CATCH_AND_RETURN(0);
    takeArrays();
    if (!usable) unusable |= uint64_t{1} << at;
  }
  if (served != 0) {
    unusable |= served == d->servesAll ? ServedChains_E<true>(ts, acc, entry, *d, served)
                                       : ServedChains_E<false>(ts, acc, entry, *d, served);
    CATCH_AND_RETURN(0);
  }
  return unusable;
}

// DerivingEntryChains_E out of line, for a count that rarely takes it.
[[gnu::noinline]] uint64_t LeftEntryChains_E(ThreadStruct& ts, HitAccumulator& acc,
                                             LogEntry& entry, bool skipPage, long page) {
  return DerivingEntryChains_E(ts, acc, entry, skipPage, page);
}

// Makes the accumulator's table of derived chains for the plan of that
// making (see DerivedChains): which database fields it serves, from which
// source.
void MakeDerivedChains(ThreadStruct& ts, HitAccumulator& acc, uint64_t making) {
  auto d = std::make_shared<DerivedChains>();
  d->planMaking = making;
  SetUnservedFields(*d, acc.logFields, d->servedSeen);
  for (const ServedDerivedField& served : ServedDerivedFields(ts, acc.logFields)) {
    size_t g = 0;
    while (g < d->groups.size() && (d->groups[g].key != served.key ||
                                    d->groups[g].sourceLogField != served.sourceLogField)) {
      g++;
    }
    if (g == d->groups.size()) {
      DerivedChains::Group group;
      group.key = served.key;
      group.sourceLogField = served.sourceLogField;
      group.sourceField = served.sourceAt;
      d->groups.push_back(std::move(group));
    }
    DerivedChains::Group& group = d->groups[g];
    group.width++;
    group.fieldMask |= uint64_t{1} << served.at;
    group.fields.push_back(static_cast<uint8_t>(served.at));
    d->servedFields.push_back(
        {static_cast<uint32_t>(served.at), static_cast<uint32_t>(served.logField)});
    d->servesAll |= uint64_t{1} << served.at;
    d->leftToCount |= uint64_t{1} << served.logField;
  }
  for (DerivedChains::Group& group : d->groups) {
    if (group.key == DerivedChains::Key::kHour || group.key == DerivedChains::Key::kNoScreenInfo) {
      group.rows.assign(group.width, HitAccumulator::kNoChain);
    }
  }
  acc.derived = std::move(d);
}

// The visitor number of a released entry (GetEntryVisitorNum_E), from its
// kept value of the visitor id field, which counts the visitor id log field.
[[gnu::noinline]] unsigned long KeptVisitorNum_E(ThreadStruct& ts,
                                                 const LogEntry::CountedValue* kept) {
  const long field = ts.globals->fieldNums->visitorIdDBFieldNum;
  if (field == -1) return 0;
  unsigned long visitor = GetNumFromItem_E(ts, field, kept[static_cast<size_t>(field)].text);
  CATCH_AND_RETURN(0);
  return visitor;
}

// The item number of a released entry's value of field (ValueItemOf_E),
// whose chain is chain, from its kept value.
[[gnu::noinline]] uint32_t KeptValueItemOf_E(ThreadStruct& ts, HitAccumulator& acc,
                                             const LogEntry::CountedValue* kept, long field,
                                             uint32_t chain) {
  uint32_t& leaf = acc.fields[static_cast<size_t>(field)].leaves[chain];
  if (leaf == 0) {
    leaf = static_cast<uint32_t>(
        GetNumFromItem_E(ts, field, kept[static_cast<size_t>(field)].text));
    CATCH_AND_RETURN(0);
  }
  return leaf;
}

// "{ERROR_NO_SIZE_FIELD}" for the byte count of an entry without a size
// field; out of line, as most runs never raise it.
[[gnu::noinline, gnu::cold]] uint64_t NoSizeField_E(ThreadStruct& ts) {
  Raise_E(ts, "{ERROR_NO_SIZE_FIELD}", {}, __FILE__, __LINE__);
  return 0;
}

// The byte count of a size of more than fifteen digits, from its sixteenth
// byte p on, bytes the number of the digits before p. A size too large to
// count counts as the largest byte count. Up to kMaxByteCount / 10 the
// number times ten stays below it (the digit then saturates it where it
// must).
[[gnu::noinline]] uint64_t LongSizeBytes(const char* p, uint64_t bytes) {
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    bytes = SaturatingAddBytes(bytes <= kMaxByteCount / 10 ? bytes * 10 : kMaxByteCount,
                               static_cast<uint64_t>(*p - '0'));
  }
  return bytes;
}

// The byte count of the entry's size, read from its log field sizeField
// (not -1).
[[gnu::always_inline]] inline uint64_t SizeFieldBytes_E(ThreadStruct& ts, LogEntry& entry,
                                                        long sizeField) {
  const char* value = entry.GetFieldByLogFieldNum_E(ts, sizeField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  uint64_t bytes = 0;
  const char* p = value;
  // Up to fifteen digits the number stays below kMaxByteCount (2^53): no
  // step saturates. The end of the value is told from the digit the NUL
  // makes, so that no byte is kept beside its digit.
  for (int digits = 0; digits < 15; digits++, p++) {
    const uint64_t digit = uint64_t{static_cast<unsigned char>(*p)} - '0';
    if (digit > 9) return digit == uint64_t{0} - '0' ? bytes : 0;
    bytes = bytes * 10 + digit;
  }
  return LongSizeBytes(p, bytes);
}

// The byte count of the entry when bandwidth is counted, sizeField its size
// log field (sizeLogFieldNum, -1 when there is none).
[[gnu::always_inline]] inline uint64_t CountedBytes_E(ThreadStruct& ts, LogEntry& entry,
                                                      long sizeField) {
  if (sizeField == -1) [[unlikely]] {
    return NoSizeField_E(ts);
  }
  return SizeFieldBytes_E(ts, entry, sizeField);
}

// GetEntryBytes_E, inline where the count of an entry reads its size.
[[gnu::always_inline]] inline uint64_t EntryBytes_E(ThreadStruct& ts, LogEntry& entry) {
  if (!ts.config->count_bandwidth) return 0;
  return CountedBytes_E(ts, entry, ts.globals->fieldNums->sizeLogFieldNum);
}

// Counts the entry into the thread's sums (see hit_accumulator.h).
// kFromRecords: the read is a pipeline's (GlobalsStruct::multithreadedLogReading),
// whose workers may have left a record of the entry; a single-threaded read
// has none, and its count is made without the tests for one.
template <bool kFromRecords>
[[gnu::always_inline]] inline void MarkHitsOnce_E(ThreadStruct& ts, LogEntry& entry,
                                                  LogFilterResult result) {
  GlobalsStruct& g = *ts.globals;
  HitAccumulator* accPtr = &AccumulatorOfEntry<kFromRecords>(ts, entry);
  CATCH_AND_RETURN();
  // The summing thread's bound on visitor numbers does not end a count here:
  // a staged count looks at the size of its memo as often as that bound
  // would at most make it (stagedEntries).
  const bool countEnds = accPtr->remembered > HitAccumulator::kMaxRemembered ||
                         accPtr->visitorNumbers > HitAccumulator::kMaxRemembered;
  if (countEnds || (accPtr->staged && accPtr->stagedEntries >= accPtr->stagedCheckEntries)) {
    accPtr->stagedEntries = 0;
    if (!KeepsMemo(*accPtr)) {
      if (accPtr->staged && !accPtr->pending) {
        // Its records may still be summed: the next records go in batches of
        // a new accumulator, and the summing thread hands the sums of this
        // one over before it sums those.
        ProcessingThread(ts).hitAccumulator.reset();
      }
      FlushHitAccumulator_E(ts);
      CATCH_AND_RETURN();
      ResetHitAccumulator(ts);
      accPtr = &Accumulator(ts);
      CATCH_AND_RETURN();
    } else if (countEnds) {
      StartNextCount_E(ts, *accPtr);
      CATCH_AND_RETURN();
    }
  }
  HitAccumulator& acc = *accPtr;
  const DatabaseInfo& info = *g.databaseInfo;
  const long numFields = static_cast<long>(acc.fieldCount);
  // What a pipeline worker made of this entry (only a multi-threaded read
  // makes it; a single-threaded one reads the entry here): the chains it
  // found, or every value with its hash.
  const CountedRecord* record = nullptr;
  // With a released entry (CountedRecord::kReleased), the block that keeps
  // its values: the entry itself is never read, it may be another line's by
  // now.
  LogEntryBlock* keptBlock = nullptr;
  // The thread's state, where the record came from (null without one).
  const ProcessingThreadState* recordState = nullptr;
  if constexpr (kFromRecords) {
    // The state is made: the record was set in it.
    if (ProcessingThreadState* state = ts.processingThread.Peek()) {
      recordState = state;
      record = state->countedRecord;
      state->countedRecord = nullptr;
      if (record && (record->flags & CountedRecord::kReleased) != 0) {
        keptBlock = state->currentBlock;
        if (!keptBlock || record->fields != acc.fieldCount) {
          RaiseInternalError(ts, __FILE__, __LINE__);
          return;
        }
      }
      if (record && record->fields != acc.fieldCount) record = nullptr;
    }
  }
  // Its kept values, taken on the first read. Inline at every use, so that
  // the entry's locals stay in registers.
  const LogEntry::CountedValue* kept = nullptr;
  const auto keptValues = [&]() __attribute__((always_inline)) {
    if (!kept) kept = keptBlock->KeptValuesOf(*record);
    return kept;
  };
  const HitAccumulator::LineFields& known = acc.lineFields;
  const long visitorField = known.visitorField;
  if (acc.visitorFromChain < 0) {
    // Known for the read once the visitor id field has been walked.
    const bool fromChain = VisitorNumberFromChain(ts, visitorField);
    const bool walked = visitorField >= 0 && visitorField < numFields &&
                        acc.fields[static_cast<size_t>(visitorField)].keyKind != -1;
    if (fromChain || walked || visitorField < 0 || visitorField >= numFields) {
      acc.visitorFromChain = fromChain ? 1 : 0;
    }
  }
  const bool visitorFromChain = acc.visitorFromChain >= 0
                                    ? acc.visitorFromChain == 1
                                    : VisitorNumberFromChain(ts, visitorField);
  unsigned long visitor = 0;
  if (!visitorFromChain) {
    visitor = keptBlock ? KeptVisitorNum_E(ts, keptValues()) : GetEntryVisitorNum_E(ts, entry);
    CATCH_AND_RETURN();
  }
  const long page = known.page;
  // SkipsPageLevel, for a grouped page field.
  const bool skipPage = known.pageSkippable && result == kFilterAcceptHit &&
                        ts.config->tally_hits_on_directories_only;
  uint64_t unusable = 0;
  if (record && (record->flags & CountedRecord::kChains) != 0 && acc.generation != 0 &&
      record->generation == acc.generation &&
      ((record->flags & CountedRecord::kAbovePage) != 0) == skipPage) {
    // The worker found the chains of most values in this memo, for this walk
    // of the page field (a value it found is one the memo still holds, with
    // the same chain): only the others are looked up here, in field order.
    // A field whose chain is the one of the entry before (most) has been
    // counted towards remembered already: the others are picked out first.
    const uint32_t* found = record->Chains();
    uint32_t* before = acc.lineChains.data();
    acc.lineValuesStale = true;
    const uint64_t missingFields = record->missing;
    // Whether the entry counted last from a record of chains in this count,
    // whose chains lineChains holds, is the accepted entry before this one
    // (looked at only where the record refers to that entry).
    const bool follows = ((record->flags & CountedRecord::kChangesKnown) != 0 ||
                          record->sameAsBefore != 0) &&
                         acc.unusableBeforeCount == acc.count && acc.lastEntry != nullptr &&
                         acc.lastEntry == recordState->countedEntryBefore;
    // UseChain for each changed field (at most 64 fields here). A field the
    // entry before found has its chain in lineChains: the worker compared
    // those.
    uint64_t changed;
    if (follows && (record->flags & CountedRecord::kChangesKnown) != 0) {
      changed = record->changed;
      for (uint64_t bits = acc.missingBefore & ~missingFields; bits != 0; bits &= bits - 1) {
        const auto at = ZeroBitsBelow64(bits);
        if (found[at] != before[at]) changed |= uint64_t{1} << at;
      }
    } else {
      changed = DifferingWords(found, before, acc.fieldCount) & ~missingFields;
    }
    acc.changedFields |= changed;
    // Each found chain was walked in this memo, so its field's lastCounts
    // entry is set: one load, not the field's large record.
    uint32_t* const* lastCounts = acc.lastCounts.data();
    // The count's number and the chains newly counted in it stay in
    // registers through the loop (its stores could reach acc otherwise).
    const uint32_t countNum = acc.count;
    size_t newlyUsed = 0;
    for (uint64_t bits = changed; bits != 0; bits &= bits - 1) {
      const auto at = ZeroBitsBelow64(bits);
      const uint32_t chain = found[at];
      before[at] = chain;
      uint32_t& last = lastCounts[at][chain];
      if (last != countNum) {
        last = countNum;
        newlyUsed++;
      }
    }
    acc.remembered += newlyUsed;
    unusable = record->unusable;
    // A value the worker marked as the one of the entry before (not found
    // either) keeps that entry's chain in lineChains, and its unusable bit,
    // when that entry is the one this accumulator counted last from a record
    // of chains in this count: every field then has a chain there (a new
    // count empties them and takes a new number). The others not found are
    // looked up in field order: the record holds the text of every value not
    // marked; a marked one is read from the entry (rarely).
    const uint64_t marked = record->sameAsBefore;
    uint64_t lookUp = missingFields & ~marked;
    if (marked != 0) {
      if (follows) {
        unusable |= acc.unusableBefore & marked;
      } else {
        lookUp |= marked;
      }
    }
    const CountedText* text = record->FirstText();
    // The walks of the record's new values leave their hierarchy links in
    // acc.walkLinks: one hold of the subitem lock records them all.
    for (; lookUp != 0; lookUp &= lookUp - 1) {
      const size_t at = ZeroBitsBelow64(lookUp);
      const auto f = static_cast<long>(at);
      uint32_t chain;
      if (((marked >> at) & 1) == 0) {
        chain = ChainOf_E(ts, acc, f, std::string_view(text->Text(), text->length), &text->hash,
                          skipPage && f == page, text);
        text = text->Next();
      } else if (keptBlock) {
        const LogEntry::CountedValue& value = keptValues()[at];
        chain = ChainOf_E(ts, acc, f, std::string_view(value.text, value.length), nullptr,
                          skipPage && f == page);
      } else {
        chain = ChainOfEntryValue_E(ts, acc, entry, f, skipPage && f == page);
      }
      CATCH_AND_RETURN();
      UseChain(acc, at, chain);
      if (!acc.fields[at].usable[chain]) unusable |= uint64_t{1} << f;
    }
    if (!acc.walkLinks.empty()) {
      AddFieldSubitems_E(ts, acc.walkLinks.data(), acc.walkLinks.size());
      acc.walkLinks.clear();
      CATCH_AND_RETURN();
    }
    acc.unusableBefore = unusable;
    acc.unusableBeforeCount = acc.count;
    acc.missingBefore = missingFields;
    if (!acc.fieldMasks) {
      for (size_t at = 0; at < acc.fieldCount; at++) {
        acc.lineUsable[at] = ((unusable >> at) & 1) == 0;
      }
    }
  } else {
    acc.unusableBeforeCount = 0;
    // A record without chains holds every value; one with the chains of
    // another memo leaves them to the entry, or to the kept values of a
    // released one.
    const LogEntry::CountedValue* counted = nullptr;
    if (keptBlock) {
      counted = keptValues();
    } else if (record && (record->flags & CountedRecord::kChains) == 0) {
      counted = record->Values();
    }
    if (counted || !entry.deferredFields) {
      // Every field's chain is found here, those the table serves too.
      if (acc.derived) acc.derived->epoch++;
      unusable = counted ? EntryChains_E<true>(ts, acc, entry, counted, skipPage)
                         : EntryChains_E<false>(ts, acc, entry, nullptr, skipPage);
    } else {
      // Only a single-threaded read leaves fields to the count.
      unusable = kFromRecords ? LeftEntryChains_E(ts, acc, entry, skipPage, page)
                              : DerivingEntryChains_E(ts, acc, entry, skipPage, page);
    }
    CATCH_AND_RETURN();
  }
  acc.lastEntry = &entry;
  if (visitorFromChain) {
    visitor = acc.fields[static_cast<size_t>(visitorField)]
                  .leaves[acc.lineChains[static_cast<size_t>(visitorField)]];
  }
  uint64_t bytes = 0;
  if (record) {
    bytes = record->bytes;
  } else if (ts.config->count_bandwidth) {
    bytes = CountedBytes_E(ts, entry, known.sizeField);
    CATCH_AND_RETURN();
  }
  if (numFields == 0) return;
  // Page views are also kept as raw session records; the first level of the
  // date/time chain is the deepest level the field keeps, which names the file.
  const long dateField = known.dateField;
  if (result == kFilterAcceptPageView && ts.config->track_session_information && dateField >= 0) {
    const uint32_t dateChain = acc.lineChains[static_cast<size_t>(dateField)];
    if (dateChain != acc.sessionDateChain) {
      // Most page views have the day of the one before.
      auto [first, last] = Chain(acc, dateField, dateChain);
      acc.sessionDateItem = first == last ? 0 : *first;
      acc.sessionDateChain = dateChain;
    }
    unsigned long pageItem = 0;
    if (page >= 0 && page < numFields) {
      const uint32_t pageChain = acc.lineChains[static_cast<size_t>(page)];
      if (!keptBlock) {
        pageItem = ValueItemOf_E(ts, acc, entry, page, pageChain);
      } else {
        // Known, once looked up, without the kept values.
        pageItem = acc.fields[static_cast<size_t>(page)].leaves[pageChain];
        if (pageItem == 0) pageItem = KeptValueItemOf_E(ts, acc, keptValues(), page, pageChain);
      }
      CATCH_AND_RETURN();
      if (keptBlock && pageItem == 0 && g.sessionInfoAvailable) {
        // As MarkSessionHit_E looks the page up by its text.
        pageItem = GetNumFromItem_E(ts, page, keptValues()[static_cast<size_t>(page)].text);
        CATCH_AND_RETURN();
      }
    } else if (keptBlock) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    // A released entry has its seconds in the record; without a page item
    // it makes no session record.
    if (!keptBlock || pageItem != 0) {
      SessionHit_E(ts, entry, visitor, acc.sessionDateItem, pageItem,
                   record ? record->seconds : 0);
      CATCH_AND_RETURN();
    }
  }
  // A chain that can make a key has levels, each with an item number: only
  // the walk of a page whose chain cannot (or, past 64 fields, of any page)
  // is looked at.
  if (skipPage && (!acc.fieldMasks || ((unusable >> page) & 1) != 0)) {
    auto [first, last] = Chain(acc, page, acc.lineChains[static_cast<size_t>(page)]);
    if (first == last || *first == 0) {
      g.entriesSkippedWithoutItem.fetch_add(1);
      return;
    }
  }
  const uint64_t pageViews = result == kFilterAcceptHit ? 0 : 1;
  const uint32_t* chains = acc.lineChains.data();
  const auto visitorNumber = static_cast<uint32_t>(visitor);
  if (acc.staged) {
    // The summing thread adds the entry to the sums (SumCountRecords_E).
    CountRecordBatch* batch = g.logPipeline->openRecordBatch;
    if (!batch || batch->source.get() != &acc) batch = OpenCountRecordBatch(ts);
    acc.stagedEntries++;
    if (batch->Add(chains, CountRecord{unusable, bytes, visitorNumber,
                                       static_cast<uint32_t>(pageViews)})) {
      HandOnCountRecords(ts, false);
    }
    return;
  }
  // What the profile counts is read past the staged count: its records go
  // to the summing thread whatever it counts.
  const ConfigStruct& config = *ts.config;
  const bool counting = config.count_hits || config.count_page_views || config.count_bandwidth ||
                        config.count_visitors;
  const bool countVisitors = config.count_visitors;
  if (acc.allPairs && counting) {
    // Every group holds two fields below 64 (most profiles).
    size_t skipped = 0;
    if (CountPairs(acc, countVisitors, unusable, pageViews, bytes, visitorNumber, skipped)) {
      acc.pending = true;
    }
    if (skipped != 0) g.entriesSkippedWithoutItem.fetch_add(skipped);
    return;
  }
  const size_t numGroups = acc.groupPlans.size();
  std::string key;
  for (size_t groupNum = 0; groupNum < numGroups; groupNum++) {
    const HitAccumulator::GroupPlan& plan = acc.groupPlans[groupNum];
    if (!plan.present) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    if (plan.count == 0) continue;
    bool usable = true;
    if (acc.fieldMasks) {
      // Fields below 64, and below numFields: checked when the masks were made.
      usable = (acc.groupFields[groupNum] & unusable) == 0;
    } else {
      for (long field : info.xrefGroups[groupNum]->fields) {
        if (field < 0 || field >= numFields) {
          RaiseInternalError(ts, __FILE__, __LINE__);
          return;
        }
        usable = usable && acc.lineUsable[static_cast<size_t>(field)];
      }
    }
    if (!usable) {
      g.entriesSkippedWithoutItem.fetch_add(1);
      continue;
    }
    if (!counting) continue;
    HitAccumulator::GroupCounts& sums = acc.groups[groupNum];
    AccumulatedCounts* counts;
    if (plan.count == 2) {
      counts = &PairCounts(sums, plan, chains);
    } else if (plan.count == 1) {
      uint32_t chain = chains[static_cast<size_t>(info.xrefGroups[groupNum]->fields[0])];
      if (sums.byChain.size() <= chain) sums.byChain.resize(chain + 1);
      counts = &sums.byChain[chain];
      if (counts->hits == 0) sums.touched.push_back(chain);
    } else {
      key.clear();
      for (long field : info.xrefGroups[groupNum]->fields) {
        uint32_t chain = chains[static_cast<size_t>(field)];
        key.append(reinterpret_cast<const char*>(&chain), sizeof chain);
      }
      auto [slot, added] = sums.byKey.try_emplace(key);
      if (added) sums.keyOrder.push_back(key);
      counts = &slot->second;
    }
    size_t added = 0;
    if (countVisitors) {
      AddCounts<true>(*counts, pageViews, bytes, visitorNumber, added);
    } else {
      AddCounts<false>(*counts, pageViews, bytes, visitorNumber, added);
    }
    acc.visitorNumbers += added;
    acc.pending = true;
  }
}

// MarkHits_E's count of an entry it does not trace (MarkHitsOnce_E), one
// function for each kind of read, which MarkHits_E calls last.
template <bool kFromRecords>
[[gnu::noinline]] void CountEntryOnce_E(ThreadStruct& ts, LogEntry& entry,
                                        LogFilterResult result) {
  MarkHitsOnce_E<kFromRecords>(ts, entry, result);
  CATCH_AND_RETURN();
}

}  // namespace

std::vector<ServedDerivedField> ServedDerivedFields(ThreadStruct& ts,
                                                    const std::vector<long>& logFields) {
  std::vector<ServedDerivedField> served;
  const WellKnownFieldNumbers& f = *ts.globals->fieldNums;
  const size_t numFields = logFields.size();
  // The first database field counting log field n, numFields for none.
  auto countedAt = [&](long n) {
    for (size_t at = 0; at < numFields; at++) {
      if (logFields[at] == n) return at;
    }
    return numFields;
  };
  // The browser's recognition gives the agent field the description: that
  // field must be read by nothing the count does.
  const long agent = f.agentLogFieldNum;
  const bool agentUnread = agent != -1 && countedAt(agent) == numFields &&
                           agent != f.visitorIdLogFieldNum && agent != f.sizeLogFieldNum;
  using Key = DerivedChainKey;
  for (size_t at = 0; at < numFields; at++) {
    const long n = logFields[at];
    // The visitor id and the size are read outside the loop over the fields,
    // and a field counted twice would be left for both.
    if (n < 0 || n >= 64 || n == f.visitorIdLogFieldNum || n == f.sizeLogFieldNum ||
        std::count(logFields.begin(), logFields.end(), n) != 1) {
      continue;
    }
    Key key;
    long source;
    if (n == f.fileTypeLogFieldNum || n == f.wormLogFieldNum) {
      key = Key::kSourceChain;
      source = f.pageLogFieldNum;
    } else if (n == f.domainDescriptionLogFieldNum) {
      key = Key::kSourceChain;
      source = f.hostLogFieldNum;
    } else if (n == f.referrerDescriptionLogFieldNum || n == f.searchPhraseLogFieldNum ||
               n == f.searchEngineLogFieldNum) {
      key = Key::kSourceChain;
      source = f.referrerLogFieldNum;
    } else if (n == f.webBrowserLogFieldNum || n == f.operatingSystemLogFieldNum ||
               n == f.spiderLogFieldNum) {
      if (!agentUnread) continue;
      key = Key::kAgent;
      source = agent;
    } else if (n == f.screenDimensionsLogFieldNum || n == f.screenDepthLogFieldNum) {
      key = Key::kNoScreenInfo;
      source = -1;
    } else if (n == f.hourOfDayLogFieldNum || n == f.dayOfWeekLogFieldNum) {
      key = Key::kHour;
      source = f.dateTimeLogFieldNum;
      if (source == -1) continue;
    } else {
      continue;
    }
    // A source the count reads comes before the field: its value is final
    // ("{default}" included) when the field would have been made from it.
    size_t sourceAt = numFields;
    if (source != -1) {
      sourceAt = countedAt(source);
      if (sourceAt >= at && (key == Key::kSourceChain || sourceAt != numFields)) continue;
    }
    served.push_back({at, n, key, source, sourceAt});
  }
  return served;
}

void SumCountRecords_E(ThreadStruct& ts, std::shared_ptr<HitAccumulator>& sums,
                       const CountRecordBatch& batch) {
  const HitAccumulator* source = batch.source.get();
  if (source && (!sums || sums->generation != source->generation)) {
    // The records of another accumulator: its chain numbers are not those of
    // the sums so far.
    if (sums) {
      HandOverSummedCounts_E(ts, *sums);
      CATCH_AND_RETURN();
    }
    sums = SumsOf(*source);
  }
  const size_t records = batch.count;
  if (records != 0) {
    HitAccumulator& acc = *sums;
    const size_t fields = batch.fields;
    if (!acc.allPairs || fields != acc.lineChains.size() || batch.records.size() < records ||
        batch.chains.size() < records * fields) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    const bool countVisitors = ts.config->count_visitors;
    const size_t numGroups = acc.groupPlans.size();
    size_t skippedGroups = 0;
    // The count by runs reads each record's chains in the batch: only the
    // last record's are copied to lineChains, once, for the batch that
    // follows. before: the chains of the entry summed before (lineChains
    // after a hand-over).
    const uint32_t* before = acc.lineChains.data();
    for (size_t r = 0; r < records; r++) {
      if (acc.visitorNumbers > HitAccumulator::kMaxRemembered) {
        HandOverSummedCounts_E(ts, acc);
        CATCH_AND_RETURN();
        before = acc.lineChains.data();
      }
      // The fields whose chains differ from the entry summed before mark the
      // groups whose runs may end (allPairs: at most 64 fields).
      const uint32_t* chains = batch.chains.data() + r * fields;
      acc.changedFields |= DifferingWords(chains, before, fields);
      before = chains;
      const CountRecord& record = batch.records[r];
      size_t skipped = 0;
      if (acc.runs) {
        skipped = countVisitors
                      ? SumPairRuns<true>(acc, chains, record.unusable, record.pageViews,
                                          record.bytes, record.visitor)
                      : SumPairRuns<false>(acc, chains, record.unusable, record.pageViews,
                                           record.bytes, record.visitor);
        if (skipped != numGroups) acc.pending = true;
      } else {
        // The count of every group reads the chains in lineChains.
        std::memcpy(acc.lineChains.data(), chains, fields * sizeof(uint32_t));
        if (CountPairs(acc, countVisitors, record.unusable, record.pageViews, record.bytes,
                       record.visitor, skipped)) {
          acc.pending = true;
        }
      }
      skippedGroups += skipped;
    }
    std::memcpy(acc.lineChains.data(), before, fields * sizeof(uint32_t));
    if (skippedGroups != 0) ts.globals->entriesSkippedWithoutItem.fetch_add(skippedGroups);
  }
  if (batch.handOver && sums) {
    HandOverSummedCounts_E(ts, *sums);
    CATCH_AND_RETURN();
  }
}

namespace {

// The marks of a visitor set too spread out for a bitmap of at most one word
// per number: a bit per number of the set's range, and a bit per word of
// those that holds a mark, so that reading them back in order passes over
// the empty words 64 at a time. Both are all clear between two sets.
struct SparseVisitorMarks {
  std::vector<uint64_t> words;
  std::vector<uint64_t> used;
};
thread_local SparseVisitorMarks sparseVisitorMarks;
// The widest range marked so (2^21 numbers: 256 KB of marks a thread).
constexpr size_t kMostSparseWords = size_t{1} << 15;

#if defined(__x86_64__)
// The lowest and highest of count numbers (at least eight), low and high
// holding the first number when called: eight numbers a step, compared as
// unsigned numbers at once where the processor has AVX2.
[[gnu::target("avx2")]] void VisitorRangeAvx2(const uint32_t* numbers, size_t count, uint32_t& low,
                                              uint32_t& high) {
  __m256i lows = _mm256_set1_epi32(static_cast<int32_t>(low));
  __m256i highs = lows;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(numbers + i));
    lows = _mm256_min_epu32(lows, x);
    highs = _mm256_max_epu32(highs, x);
  }
  uint32_t lanes[16];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), lows);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 8), highs);
  for (int lane = 0; lane < 8; lane++) {
    low = std::min(low, lanes[lane]);
    high = std::max(high, lanes[8 + lane]);
  }
  for (; i < count; i++) {
    low = std::min(low, numbers[i]);
    high = std::max(high, numbers[i]);
  }
}
#endif

// UniteVisitorSpans' work, in line in each of its forms.
[[gnu::always_inline]] inline size_t UniteSpansInBits(uint64_t* bits, size_t words, uint32_t base,
                                                      const VisitorSpan* spans, size_t spanCount,
                                                      uint32_t* out) {
  for (size_t s = 0; s < spanCount; s++) {
    MarkVisitorBits(bits, base, spans[s].numbers, spans[s].count);
  }
  return ReadVisitorBits(bits, words, base, out);
}

#if defined(__x86_64__)
[[gnu::target("bmi,bmi2")]] size_t UniteSpansInBitsBmi(uint64_t* bits, size_t words, uint32_t base,
                                                       const VisitorSpan* spans, size_t spanCount,
                                                       uint32_t* out) {
  return UniteSpansInBits(bits, words, base, spans, spanCount, out);
}
#endif

}  // namespace

size_t UniteVisitorSpans(uint64_t* bits, size_t words, uint32_t base, const VisitorSpan* spans,
                         size_t spanCount, uint32_t* out) {
#if defined(__x86_64__)
  if (kCpuBmi) return UniteSpansInBitsBmi(bits, words, base, spans, spanCount, out);
#endif
  return UniteSpansInBits(bits, words, base, spans, spanCount, out);
}

void MakeVisitorSet(std::vector<uint32_t>& visitors, std::vector<uint64_t>& bitmap) {
  const size_t count = visitors.size();
  if (count < 2) return;
  if (count >= 32) {
    // Many numbers from a range of at most 64 times as many values: marked in
    // a bitmap of the range and read back in order, repeats falling away.
    // The range in one pass, eight numbers a step: with AVX2 compared at
    // once as unsigned numbers; else four at once, as signed numbers with
    // the top bit flipped, which order as the unsigned ones do.
    uint32_t low = visitors[0], high = visitors[0];
    const uint32_t* const numbers = visitors.data();
    size_t i = 0;
#if defined(__x86_64__)
    if (kCpuAvx2) {
      VisitorRangeAvx2(numbers, count, low, high);
      i = count;
    }
#endif
#if defined(__SSE2__)
    // Without AVX2 (nothing ranged yet).
    if (i == 0) {
      const __m128i flip = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
      __m128i lows = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(low)), flip);
      __m128i highs = lows;
      auto take = [&](const uint32_t* at) __attribute__((always_inline)) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                                        flip);
        const __m128i below = _mm_cmpgt_epi32(lows, x);
        lows = _mm_or_si128(_mm_and_si128(below, x), _mm_andnot_si128(below, lows));
        const __m128i above = _mm_cmpgt_epi32(x, highs);
        highs = _mm_or_si128(_mm_and_si128(above, x), _mm_andnot_si128(above, highs));
      };
      for (; i + 8 <= count; i += 8) {
        take(numbers + i);
        take(numbers + i + 4);
      }
      uint32_t lanes[8];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(lows, flip));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4), _mm_xor_si128(highs, flip));
      for (int lane = 0; lane < 4; lane++) {
        low = std::min(low, lanes[lane]);
        high = std::max(high, lanes[4 + lane]);
      }
    }
#endif
    for (; i < count; i++) {
      low = std::min(low, numbers[i]);
      high = std::max(high, numbers[i]);
    }
    // From the word that holds the lowest number, as MarkVisitorBits
    // counts its words.
    const uint32_t base = low / 64 * 64;
    const size_t words = static_cast<size_t>((uint64_t{high} - base) / 64 + 1);
    if (words <= count) {
      bitmap.assign(words, 0);
      const VisitorSpan all{numbers, count};
      visitors.resize(UniteVisitorSpans(bitmap.data(), words, base, &all, 1, visitors.data()));
      return;
    }
    if (words <= kMostSparseWords && words <= 64 * count) {
      // Up to 64 words per number: marked in place, and the marks read back
      // (and cleared) through the words that hold any, whose count is at
      // most the count of numbers.
      SparseVisitorMarks& marks = sparseVisitorMarks;
      const size_t usedWords = (words + 63) / 64;
      if (marks.words.size() < words) marks.words.resize(words, 0);
      if (marks.used.size() < usedWords) marks.used.resize(usedWords, 0);
      uint64_t* const word = marks.words.data();
      uint64_t* const used = marks.used.data();
      for (const uint32_t number : visitors) {
        const uint32_t at = number - base;
        word[at / 64] |= uint64_t{1} << (at % 64);
        used[at / 4096] |= uint64_t{1} << (at / 64 % 64);
      }
      size_t out = 0;
      for (size_t u = 0; u < usedWords; u++) {
        for (uint64_t marked = used[u]; marked != 0; marked &= marked - 1) {
          const size_t w = u * 64 + static_cast<size_t>(__builtin_ctzll(marked));
          for (uint64_t bits = word[w]; bits != 0; bits &= bits - 1) {
            visitors[out++] = base + static_cast<uint32_t>(w * 64) +
                              static_cast<uint32_t>(__builtin_ctzll(bits));
          }
          word[w] = 0;
        }
        used[u] = 0;
      }
      visitors.resize(out);
      return;
    }
  }
  std::sort(visitors.begin(), visitors.end());
  visitors.erase(std::unique(visitors.begin(), visitors.end()), visitors.end());
}

AccumulatedCounts& HitAccumulator::GroupCounts::Pair(uint32_t first, uint32_t second) {
  const uint64_t key = (static_cast<uint64_t>(first) << 32) | second;
  if (!pairSlotsFilled) FillPairSlots();
  const size_t mask = pairSlots.size() - 1;
  for (size_t slot = MixPair(key) & mask;; slot = (slot + 1) & mask) {
    const PairSlot& at = pairSlots[slot];
    if (at.key == key) return pairCounts[at.index];
    if (at.key == kNoPair) break;
  }
  return AddPair(key);
}

AccumulatedCounts& HitAccumulator::GroupCounts::NewPair(uint32_t first, uint32_t second) {
  return AddPair((static_cast<uint64_t>(first) << 32) | second);
}

void HitAccumulator::GroupCounts::FillPairSlots() {
  // A table kept from sums before is all free, and may be large enough.
  size_t size = 1024;
  while (2 * (pairCounts.size() + 1) > size) size *= 2;
  if (pairSlots.size() < size) pairSlots.assign(size, PairSlot{kNoPair, 0});
  const size_t mask = pairSlots.size() - 1;
  for (uint32_t n = 0; n < pairKeys.size(); n++) {
    size_t slot = MixPair(pairKeys[n]) & mask;
    while (pairSlots[slot].key != kNoPair) slot = (slot + 1) & mask;
    pairSlots[slot] = PairSlot{pairKeys[n], n};
  }
  pairSlotsFilled = true;
}

AccumulatedCounts& HitAccumulator::GroupCounts::AddPair(uint64_t key) {
  if (pairSlotsFilled) {
    if (2 * (pairCounts.size() + 1) > pairSlots.size()) {
      // Grows to keep the table at most half full; the sums stay where they
      // are.
      const size_t size = 2 * pairSlots.size();
      pairSlots.assign(size, PairSlot{kNoPair, 0});
      for (uint32_t n = 0; n < pairKeys.size(); n++) {
        size_t slot = MixPair(pairKeys[n]) & (size - 1);
        while (pairSlots[slot].key != kNoPair) slot = (slot + 1) & (size - 1);
        pairSlots[slot] = PairSlot{pairKeys[n], n};
      }
    }
    const size_t mask = pairSlots.size() - 1;
    size_t slot = MixPair(key) & mask;
    while (pairSlots[slot].key != kNoPair) slot = (slot + 1) & mask;
    pairSlots[slot] = PairSlot{key, static_cast<uint32_t>(pairCounts.size())};
  }
  pairKeys.push_back(key);
  return pairCounts.emplace_back();
}

void HitAccumulator::GroupCounts::ClearPairs() {
  if (pairSlotsFilled) std::fill(pairSlots.begin(), pairSlots.end(), PairSlot{kNoPair, 0});
  pairSlotsFilled = false;
  pairByChain.clear();
  pairKeys.clear();
  pairCounts.clear();
}

void PrefetchCountOfRecord(ThreadStruct& ts, const CountedRecord& record) {
  const ProcessingThreadState* state = ts.processingThread.Peek();
  const HitAccumulator* acc = state ? state->hitAccumulator.get() : nullptr;
  // Only a record of chains of this memo is counted from its chains.
  if (!acc || (record.flags & CountedRecord::kChains) == 0 || acc->generation == 0 ||
      record.generation != acc->generation || record.fields != acc->fieldCount) {
    return;
  }
  const HitAccumulator::FieldChains* fields = acc->fields.data();
  // A value the worker did not find is looked up in the memo, and a new one
  // walked: its first levels are looked up in the field's item table (the
  // levels above are mostly answered by the parent cache).
  const long page = ts.globals->fieldNums->pageDBFieldNum;
  const bool abovePage = (record.flags & CountedRecord::kAbovePage) != 0;
  const CountedText* text = record.FirstText();
  for (uint64_t bits = record.missing & ~record.sameAsBefore; bits != 0; bits &= bits - 1) {
    const long f = __builtin_ctzll(bits);
    const HitAccumulator::FieldChains& fc = fields[static_cast<size_t>(f)];
    if (fc.keyKind == 0) fc.memo[abovePage && f == page ? 1 : 0].Prefetch(text->hash);
    if (const PreparedWalk* walk = text->Walk()) {
      const PreparedLevel* level = walk->First();
      for (uint32_t n = 0; n < walk->levels && n < 2; n++, level = level->Next()) {
        if (level->level > 0) PrefetchItemSlot(ts, f, level->item);
      }
    } else if (text->item.form != PreparedItemHash::kNoForm) {
      // A value handed over before under this memo has no item hash: the
      // count numbered it then, and the memo finds it (no call for it).
      PrefetchItemSlot(ts, f, text->item);
    }
    text = text->Next();
  }
}

CountedBlock::CountedBlock() {
  countingBlock = true;
  blockAccumulator = nullptr;
}

CountedBlock::~CountedBlock() {
  countingBlock = false;
  blockAccumulator = nullptr;
}

bool CountsFromAbovePage(ThreadStruct& ts, LogFilterResult result) {
  return SkipsPageLevel(ts, result);
}

namespace {

// MarkHits_E of an entry it removes, or that the profile may trace: entry
// by entry when it removes or traces it, else as any other. Out of line, so
// that MarkHits_E itself saves no registers and ends in a jump.
[[gnu::noinline]] void MarkHitsWatched_E(ThreadStruct& ts, LogEntry& entry, bool add,
                                         LogFilterResult result) {
  constexpr uint32_t kTraces = kOutputHits | kOutputHitDetails;
  if (!add || OutputStreamWithVerbose(ts, kTraces)) {
    // The accumulator's chains are not this entry's.
    if (HitAccumulator* acc = ProcessingThread(ts).hitAccumulator.get()) acc->lastEntry = nullptr;
    MarkHitsEntryByEntry_E(ts, entry, add, result);
    CATCH_AND_RETURN();
  } else if (ts.globals->multithreadedLogReading) {
    CountEntryOnce_E<true>(ts, entry, result);
  } else {
    CountEntryOnce_E<false>(ts, entry, result);
  }
}

}  // namespace

void MarkHits_E(ThreadStruct& ts, LogEntry& entry, bool add, LogFilterResult result) {
  // Either trace goes entry by entry (one look at the masks for both). A
  // profile that asks for neither, and sends no output to the master
  // profile's, traces nothing: that is known without the call.
  constexpr uint32_t kTraces = kOutputHits | kOutputHitDetails;
  const ConfigStruct* config = ts.config;
  const bool quiet = !config ||
                     ((config->verboseMask & kTraces) == 0 && !config->allOutputToMasterConfig);
  if (!add || !quiet) {
    MarkHitsWatched_E(ts, entry, add, result);
  } else if (ts.globals->multithreadedLogReading) {
    CountEntryOnce_E<true>(ts, entry, result);
  } else {
    CountEntryOnce_E<false>(ts, entry, result);
  }
}

namespace {

// The fields the table made for the plan of making leaves to the count (the
// first line of a plan). Out of line: the check of every other line then
// needs no frame.
[[gnu::noinline]] uint64_t NewDerivedChains(ThreadStruct& ts, HitAccumulator& acc,
                                            uint64_t making) {
  acc.leavingPlanMaking = HitAccumulator::kNoPlan;
  MakeDerivedChains(ts, acc, making);
  return acc.derived->leftToCount;
}

}  // namespace

bool CountMakesDerivedFields(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  const ConfigStruct* config = ts.config;
  // Only the count of MarkHitsOnce_E from the entry's own values, without a
  // trace of the hits or of the derived values, makes them.
  constexpr uint32_t kTraces = kOutputHits | kOutputHitDetails;
  return !g.multithreadedLogReading && g.addToDatabase && !g.acceptedEntriesFile &&
         g.databaseInfo && config && (config->verboseMask & kTraces) == 0 &&
         !config->allOutputToMasterConfig && !MayWantOutput(config, kOutputParsing);
}

namespace {

// The accumulator the count takes, once the first entry of the read has made
// it, when it is of the database and leaves derived fields to the count; null
// otherwise.
HitAccumulator* AccumulatorLeavingFields(ThreadStruct& ts) {
  const ProcessingThreadState* state = ts.processingThread.Peek();
  HitAccumulator* acc = state ? state->hitAccumulator.get() : nullptr;
  const DatabaseInfo* info = ts.globals->databaseInfo;
  if (!acc || acc->owner != info || acc->fieldCount != info->databaseFields.size() ||
      acc->groupCount != info->xrefGroups.size() || acc->logFields.size() != acc->fieldCount ||
      !acc->fieldMasks || acc->staged) {
    return nullptr;
  }
  return acc;
}

// The fields acc leaves to the count under the plan of making.
uint64_t LeftToCountOfMaking(ThreadStruct& ts, HitAccumulator& acc, uint64_t making) {
  // Most lines: the table of the plan is made.
  if (const DerivedChains* d = acc.derived.get(); d && d->planMaking == making) {
    return d->leftToCount;
  }
  return NewDerivedChains(ts, acc, making);
}

}  // namespace

uint64_t DerivedFieldsLeftToCountOfLine(ThreadStruct& ts, LogEntry& entry) {
  HitAccumulator* acc = AccumulatorLeavingFields(ts);
  if (!acc) return 0;
  const uint64_t making = entry.PlanMaking(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return LeftToCountOfMaking(ts, *acc, making);
}

namespace {

// DerivedFieldsLeftToCountOfPlan with every check of the accumulator, which
// notes the plan it held under. Out of line, as the check of most lines
// needs none of its registers.
[[gnu::noinline]] uint64_t LeftToCountOfPlanChecked(ThreadStruct& ts, uint64_t planMaking) {
  HitAccumulator* acc = AccumulatorLeavingFields(ts);
  if (!acc) return 0;
  const uint64_t left = LeftToCountOfMaking(ts, *acc, planMaking);
  if (acc->derived && acc->derived->planMaking == planMaking) acc->leavingPlanMaking = planMaking;
  return left;
}

}  // namespace

uint64_t DerivedFieldsLeftToCountOfPlan(ThreadStruct& ts, uint64_t planMaking) {
  // Most lines: the plan and the accumulator are those of the line before.
  // The plan covers the database and its fields, not its groups.
  const ProcessingThreadState* state = ts.processingThread.Peek();
  const HitAccumulator* acc = state ? state->hitAccumulator.get() : nullptr;
  if (acc && acc->leavingPlanMaking == planMaking &&
      acc->groupCount == static_cast<const DatabaseInfo*>(acc->owner)->xrefGroups.size()) {
    return acc->derived->leftToCount;
  }
  return LeftToCountOfPlanChecked(ts, planMaking);
}

uint64_t DerivedFieldsLeftToCount(ThreadStruct& ts, LogEntry& entry) {
  if (!CountMakesDerivedFields(ts)) return 0;
  return DerivedFieldsLeftToCountOfLine(ts, entry);
}

void ResetHitAccumulator(ThreadStruct& ts) {
  std::shared_ptr<HitAccumulator>& slot = ProcessingThread(ts).hitAccumulator;
  // Emptied, it is checked (and made) again before its next entry.
  if (slot.get() == blockAccumulator) blockAccumulator = nullptr;
  if (slot) *slot = HitAccumulator();
}

void FlushHitAccumulator_E(ThreadStruct& ts) {
  ProcessingThreadState& state = ProcessingThread(ts);
  if (!state.hitAccumulator || !state.hitAccumulator->pending) return;
  SettleHitRuns(*state.hitAccumulator);
  if (state.hitSumsFlushedElsewhere) {
    HandOverHitSums_E(ts, std::move(state.hitAccumulator), true);
    CATCH_AND_RETURN();
    return;
  }
  std::shared_ptr<HitAccumulator> slot = state.hitAccumulator;
  FlushAccumulatedCounts_E(ts, *slot);
  CATCH_AND_RETURN();
}

void SettleHitRuns(HitAccumulator& acc) {
  if (acc.runVisitorsLogged != 0) TakeAllLoggedVisitors(acc);
  for (uint64_t bits = acc.runningGroups; bits != 0; bits &= bits - 1) {
    const auto groupNum = static_cast<size_t>(__builtin_ctzll(bits));
    EndRun(acc.groups[groupNum].pairCounts[acc.runGroups[groupNum].runPair], acc.runTotals);
  }
  acc.runningGroups = 0;
}

void ForgetChainMemo(HitAccumulator& acc) {
  for (HitAccumulator::FieldChains& fc : acc.fields) {
    for (ChainMemo& memo : fc.memo) memo = ChainMemo();
    std::vector<uint32_t>().swap(fc.leaves);
    std::vector<char>().swap(fc.usable);
  }
}

void FlushAccumulatedCounts_E(ThreadStruct& ts, HitAccumulator& acc) {
  if (!acc.pending) return;
  const DatabaseInfo& info = *ts.globals->databaseInfo;
  if (acc.owner != &info || acc.groups.size() != info.xrefGroups.size()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  std::vector<std::shared_ptr<DBId>>& keys = ProcessingThread(ts).temporaryDBIds;
  if (keys.size() < info.xrefGroups.size()) keys.resize(info.xrefGroups.size());
  std::vector<std::pair<const uint32_t*, const uint32_t*>> chains;
  std::vector<const uint32_t*> positions;
  std::vector<uint64_t> bitmap;
  std::vector<uint32_t> keyItems;
  // Kept by the thread from flush to flush (its vectors grow once).
  thread_local FlushJoin join;
  // A thread that keeps the hit buffers of some groups only flushes those;
  // other threads flush the rest of acc meanwhile.
  const std::vector<char>* kept = BufferedGroups(ts);
  for (size_t groupNum = 0; groupNum < info.xrefGroups.size(); groupNum++) {
    if (kept && (groupNum >= kept->size() || !(*kept)[groupNum])) continue;
    const XrefGroup& group = *info.xrefGroups[groupNum];
    HitAccumulator::GroupCounts& sums = acc.groups[groupNum];
    unsigned long n = group.count;
    std::shared_ptr<DBId>& keySlot = keys[groupNum];
    if (!keySlot || keySlot->count != n) keySlot = std::make_shared<DBId>(n);
    DBId& key = *keySlot;
    chains.resize(n);
    positions.resize(n);
    // The keys of the group's sums joined, each added once with its counts
    // summed and its visitors united (the sums stay as they are until then).
    // One flush dumps many times; a single-threaded reader merges between
    // the keys as it does between lines (the pipeline's counting threads do
    // it in MarkDBHit_E).
    auto addJoined = [&] {
      join.Finish();
      MarkDBHitVisitorsOfJoinedKeys_E(ts, groupNum, key, join.Items(), join.NumKeys(),
                                      join.Counts());
      join.Start(n);
    };
    // Every combination of the chains' levels, the first field turning fastest:
    // the keys of one sum share its counts and visitors.
    auto expand = [&](AccumulatedCounts & counts) __attribute__((always_inline)) {
      // A visitor list is a set: in ascending order, once each, its numbers
      // are added the quickest way.
      std::vector<uint32_t>& visitors = counts.visitors;
      if (counts.unordered) MakeVisitorSet(visitors, bitmap);
      if (n == 2) {
        // Two fields (most groups): every pair of the chains' levels, the
        // first field's in the inner loop, made as the join takes them.
        const auto [first, firstEnd] = chains[0];
        const auto [second, secondEnd] = chains[1];
        join.AddPairGrid(first, firstEnd, second, secondEnd, counts.hits, counts.pageViews,
                         counts.bytes, counts.VisitorData(), counts.VisitorCount());
      } else {
        keyItems.clear();
        for (unsigned long i = 0; i < n; i++) positions[i] = chains[i].first;
        for (bool more = true; more;) {
          for (unsigned long i = 0; i < n; i++) keyItems.push_back(*positions[i]);
          more = false;
          for (unsigned long i = 0; i < n; i++) {
            if (++positions[i] != chains[i].second) {
              more = true;
              break;
            }
            positions[i] = chains[i].first;
          }
        }
        join.Add(keyItems.data(), keyItems.size() / n, counts.hits, counts.pageViews, counts.bytes,
                 counts.VisitorData(), counts.VisitorCount());
      }
      if (join.Full()) addJoined();
    };
    join.Start(n);
    ForEachSum(acc, group, sums, chains, [&](auto&, AccumulatedCounts& counts) {
      expand(counts);
      return !ts.errorFlag;
    });
    CATCH_AND_RETURN();
    addJoined();
    CATCH_AND_RETURN();
    sums.byChain.clear();
    sums.touched.clear();
    sums.ClearPairs();
    sums.keyOrder.clear();
    sums.byKey.clear();
  }
  join.ReleaseIfLarge();
  // The sums are flushed once every group is: the last of the threads that
  // share them out marks them so (EndFlushOfSums).
  if (!kept) {
    acc.visitorNumbers = 0;
    acc.pending = false;
  }
}

std::vector<uint64_t> KeysOfSums(ThreadStruct& ts, const HitAccumulator& acc) {
  std::vector<uint64_t> keys(acc.groups.size(), 0);
  const DatabaseInfo& info = *ts.globals->databaseInfo;
  if (acc.owner != &info) return keys;
  std::vector<std::pair<const uint32_t*, const uint32_t*>> chains;
  for (size_t groupNum = 0; groupNum < acc.groups.size(); groupNum++) {
    if (groupNum >= info.xrefGroups.size() || !info.xrefGroups[groupNum]) continue;
    const XrefGroup& group = *info.xrefGroups[groupNum];
    const size_t n = group.count;
    if (n == 0 || group.fields.size() < n) continue;
    uint64_t total = 0;
    ForEachSum(acc, group, acc.groups[groupNum], chains, [&](const auto& sumChains, const auto&) {
      uint64_t product = 1;
      for (const auto& [first, last] : sumChains) product *= static_cast<uint64_t>(last - first);
      total += product;
      return true;
    });
    keys[groupNum] = total;
  }
  return keys;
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
  bool counting = add && (config.count_hits || config.count_page_views || config.count_bandwidth ||
                          config.count_visitors);
  bool skipPage = SkipsPageLevel(ts, result);
  bool detail = OutputStreamWithVerbose(ts, kOutputHitDetails) != nullptr;
  for (unsigned long i = 0; i < n; i++) RestartField(ts, group.fields[i], skipPage);

  for (;;) {
    for (unsigned long i = 0; i < n; i++) {
      long item = walkers[static_cast<size_t>(group.fields[i])]->GetCurrentSuperItem();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (item < 1) {
        // Only numbers that item numbering gave may reach a key.
        g.entriesSkippedWithoutItem.fetch_add(1);
        return;
      }
      key.SetItem(i, static_cast<unsigned long>(item));
    }
    if (detail) {
      TraceCombination_E(ts, group, key);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    if (counting) {
      MarkDBHit_E(ts, groupNum, GetDBNumFromID(ts, key), key, hits, pageViews, bytes, visitor,
                  nullptr, 0);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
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

uint64_t GetEntryBytes_E(ThreadStruct& ts, LogEntry& entry) { return EntryBytes_E(ts, entry); }

void RecordScannedEntry_E(ThreadStruct& ts, LogEntry& entry) {
  ScanLogInfo& scan = *ts.globals->scanLogInfo;
  const long fields = NumDatabaseFields(*ts.globals);
  if (scan.fieldDepths.size() != static_cast<size_t>(fields)) {
    scan.fieldDepths.assign(static_cast<size_t>(fields), 0);
    scan.deepestItems.assign(static_cast<size_t>(fields), sstring());
  }
  scan.entriesAccepted++;
  for (long f = 0; f < fields; f++) {
    const char* value = EntryValueOfDBField_E(ts, entry, f);
    CATCH_AND_RETURN();
    std::unique_ptr<SuperItems> walker(GetSuperItems_E(ts, f, value, false, true));
    CATCH_AND_RETURN();
    const long level = walker ? walker->GetCurrentSuperItemLevel() : 0;
    const size_t at = static_cast<size_t>(f);
    if (level > scan.fieldDepths[at]) {
      scan.fieldDepths[at] = level;
      scan.deepestItems[at] = value;
    }
  }
}

unsigned long GetEntryVisitorNum_E(ThreadStruct& ts, LogEntry& entry) {
  GlobalsStruct& g = *ts.globals;
  if (g.fieldNums->visitorIdDBFieldNum == -1) return 0;
  const char* value = entry.GetFieldByLogFieldNum_E(ts, g.fieldNums->visitorIdLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  unsigned long visitor = GetNumFromItem_E(ts, g.fieldNums->visitorIdDBFieldNum, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return visitor;
}
