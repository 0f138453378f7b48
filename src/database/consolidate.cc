// Merging completed buffer files into a segment table, and choosing which
// segment to consolidate when.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <system_error>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VENDRIX_RUN_VALUES_AVX2 1
#endif

#include "database/database_thread_state.h"
#include "runtime/config_struct.h"
#include "database/database.h"
#include "database/database_support.h"
#include "database/database_directory.h"
#include "database/database_inline.h"
#include "database/hit_buffers.h"
#include "database/write_database.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/integer_lists.h"
#include "runtime/integer_lists_inline.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/task_progress.h"
#include "runtime/thread_struct.h"

namespace {

void SyncDirectory(const sstring& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int64_t FileSize(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

using database_inline_detail::ReadLittleEndian;
using database_inline_detail::StoreLittleEndian;

// The counter columns of a buffer chunk's records, read in place. A width the
// header reader refuses never gets here; any other goes the checked way, which
// reports it.
class ChunkCounters {
 public:
  explicit ChunkCounters(const Database& reader)
      : hits_(Column(reader, reader.hitsColumn)),
        pageViews_(Column(reader, reader.pageViewsColumn)),
        bytes_(Column(reader, reader.bytesColumn)),
        list_(Column(reader, reader.visitorListColumn)) {}

  uint64_t Hits(ThreadStruct& ts, Database& reader, const unsigned char* record) const {
    return Read(ts, reader, record, hits_, reader.hitsColumn);
  }
  uint64_t PageViews(ThreadStruct& ts, Database& reader, const unsigned char* record) const {
    return Read(ts, reader, record, pageViews_, reader.pageViewsColumn);
  }
  unsigned long VisitorList(ThreadStruct& ts, Database& reader,
                            const unsigned char* record) const {
    return Read(ts, reader, record, list_, reader.visitorListColumn);
  }
  // As GetEntryBytes_E reads it: an integer width holds the count, width 8
  // the stored double. A count of four bytes or fewer is below 2^32, which
  // BytesFromStored gives back as it is: it is taken without the round trip
  // through a double.
  uint64_t Bytes(ThreadStruct& ts, Database& reader, const unsigned char* record) const {
    if (bytes_.width == 8) {
      return BytesFromStored(std::bit_cast<double>(ReadLittleEndian(record + bytes_.offset, 8)));
    }
    if (bytes_.tail) return Tail(record, bytes_);
    if (!Integer(bytes_.width)) return reader.GetEntryBytes_E(ts, record);
    return ReadLittleEndian(record + bytes_.offset, bytes_.width);
  }

 private:
  // A column of 0, 1, 2 or 4 bytes that ends four bytes or more into the
  // record (tail) is read as the four bytes that end with it, shifted down:
  // one load and a shift whatever its width, the bytes before it being the
  // record's own.
  struct Place {
    unsigned width;
    unsigned offset;
    bool tail;
    unsigned tailAt;
    unsigned shift;
  };
  static Place Column(const Database& reader, unsigned long column) {
    const unsigned width = reader.widths[column];
    const unsigned offset = reader.offsets[column];
    const bool tail = std::endian::native == std::endian::little && Integer(width) &&
                      offset + width >= 4;
    return Place{width, offset, tail, tail ? offset + width - 4 : 0, tail ? 32 - 8 * width : 0};
  }
  static bool Integer(unsigned width) { return width <= 2 || width == 4; }
  static uint64_t Tail(const unsigned char* record, Place place) {
    return static_cast<uint64_t>(
               database_inline_detail::LoadWord<uint32_t>(record + place.tailAt)) >>
           place.shift;
  }
  static uint64_t Read(ThreadStruct& ts, Database& reader, const unsigned char* record,
                       Place place, unsigned long column) {
    if (place.tail) return Tail(record, place);
    if (!Integer(place.width)) return reader.GetEntryColumn_E(ts, record, column);
    return ReadLittleEndian(record + place.offset, place.width);
  }

  Place hits_, pageViews_, bytes_, list_;
};

// What the runs of a canonical list's entries add to its entry count: a
// run's two entries -f and l add l - f - 1 values, below 2^31, worked out in
// 32 bits for every entry and kept for a run's start only (its sign bit as
// the mask), so that the loop is vectorised.
[[gnu::always_inline]] inline uint64_t RunValues(const int32_t* entries, unsigned long length) {
  uint64_t more = 0;
  for (unsigned long i = 0; i + 1 < length; i++) {
    const uint32_t runStart = static_cast<uint32_t>(entries[i] >> 31);
    more += (static_cast<uint32_t>(entries[i + 1]) + static_cast<uint32_t>(entries[i]) - 1u) &
            runStart;
  }
  return more;
}

#if defined(VENDRIX_RUN_VALUES_AVX2)
// RunValues' terms of the eight entries from at on (nine are read).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i RunTerms(const int32_t* at) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  return _mm256_and_si256(_mm256_sub_epi32(_mm256_add_epi32(x, y), _mm256_set1_epi32(1)),
                          _mm256_srai_epi32(x, 31));
}

// The eight 32-bit terms added to four 64-bit sums.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i AddTerms(__m256i sum, __m256i terms) {
  return _mm256_add_epi64(sum,
                          _mm256_add_epi64(_mm256_and_si256(terms, _mm256_set1_epi64x(0xffffffff)),
                                           _mm256_srli_epi64(terms, 32)));
}

// RunValues for at least nine entries, eight entries a step, for processors
// that have AVX2 (the build's instruction set need not); the last step ends
// with the last pair, its lanes taken before masked off.
[[gnu::target("avx2")]] uint64_t RunValuesAvx2(const int32_t* entries, unsigned long length) {
  __m256i sum = _mm256_setzero_si256();
  unsigned long i = 0;
  for (; i + 9 <= length; i += 8) sum = AddTerms(sum, RunTerms(entries + i));
  if (i + 1 < length) {
    // The pairs from length - 9 on, those before i masked off: lanes 0 to
    // 7 - (length - 1 - i) were taken already.
    const int32_t taken = static_cast<int32_t>(8 - (length - 1 - i));
    const __m256i fresh = _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                             _mm256_set1_epi32(taken - 1));
    sum = AddTerms(sum, _mm256_and_si256(RunTerms(entries + length - 9), fresh));
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum),
                                     _mm256_extracti128_si256(sum, 1));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) +
         static_cast<uint64_t>(_mm_extract_epi64(half, 1));
}

const bool kRunValuesAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The number of values in a list (its runs counted in full) of a table's
// visitor lists, which are in canonical form: each run's two entries stand
// for last - first + 1 values.
[[gnu::always_inline]] inline uint64_t ValuesInList(const IntegerLists& lists,
                                                    unsigned long list) {
  // A single visitor (most lists) or none: its length alone, without a look
  // at the list's slot, which lies elsewhere in memory.
  const unsigned long length = lists.Length(list);
  if (length <= 1) return length;
  const int32_t* entries = lists.Entries(list);
#if defined(VENDRIX_RUN_VALUES_AVX2)
  if (kRunValuesAvx2 && length >= 9) return length + RunValuesAvx2(entries, length);
#endif
  return length + RunValues(entries, length);
}

// Closes the buffer files that the calling thread's hit buffers of the
// segment keep open between dumps.
void ReleaseOwnDumpFiles(ThreadStruct& ts, unsigned long group, long segment) {
  DatabaseThreadState* own = ts.databaseThread.Peek();
  if (!own || !own->hitBuffers) return;
  for (auto& tables : own->hitBuffers->tables) {
    for (auto& table : tables) {
      if (table && table->group == group && table->segment == segment) table->CloseDumpStream();
    }
  }
}

// Whether the segment's key columns are as wide as the reader's.
bool SameKeyWidths(const Database& segment, const Database& reader) {
  for (unsigned long i = 0; i < segment.numFields; i++) {
    if (segment.widths[i] != reader.widths[i]) return false;
  }
  return true;
}

}  // namespace

void Database::SetVisitorCountsFromLists_E(ThreadStruct& ts, bool widthFromCounts) {
  if (!table) return;
  const unsigned listWidth = widths[visitorListColumn];
  const unsigned listOffset = offsets[visitorListColumn];
  // The number of visitors in the list of a used entry; false, the error
  // raised, when its list number cannot be read.
  auto countOf = [&](const unsigned char* entry, uint64_t& count) {
    unsigned long list = 0;
    if (listWidth <= 2 || listWidth == 4) {
      list = ReadLittleEndian(entry + listOffset, listWidth);
    } else {
      list = GetEntryColumn_E(ts, entry, visitorListColumn);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return false;
      }
    }
    count = list == 0 ? 0 : ValuesInList(*visitorLists, list);
    return true;
  };
  if (widthFromCounts && widths[visitorsColumn] == 2) {
    // The two bytes nearly every table ends with: each count is stored as it
    // is worked out. A table whose counts give the column another width is
    // done again below. The list numbers' width is the same for every entry:
    // the walk is made for it, by pointer.
    const unsigned offset = offsets[visitorsColumn];
    const IntegerLists& lists = *visitorLists;
    uint64_t most = 0;
    auto storeCounts = [&]<unsigned Width>() {
      const size_t length = entryLength;
      unsigned char* const end = table + numSlots * length;
      for (unsigned char* entry = table; entry != end; entry += length) {
        if (entry[0] == 0) continue;
        const auto list = static_cast<unsigned long>(ReadLittleEndian(entry + listOffset, Width));
        const uint64_t count = list == 0 ? 0 : ValuesInList(lists, list);
        StoreLittleEndian(entry + offset, static_cast<uint32_t>(count), 2);
        if (count > most) most = count;
      }
    };
    switch (listWidth) {
      case 1: storeCounts.template operator()<1>(); break;
      case 2: storeCounts.template operator()<2>(); break;
      case 4: storeCounts.template operator()<4>(); break;
      default:
        for (uint64_t k = 0; k < numSlots; k++) {
          unsigned char* entry = Slot(k);
          if (entry[0] == 0) continue;
          uint64_t count = 0;
          if (!countOf(entry, count)) return;
          StoreLittleEndian(entry + offset, static_cast<uint32_t>(count), 2);
          if (count > most) most = count;
        }
    }
    if (most != 0 && CounterWidthFor(visitorsColumn, static_cast<double>(most)) == 2) return;
  }
  // Every entry's count first, and the largest: the column is widened once,
  // to the width the largest needs (as widening for each count in turn ends),
  // and the counts are stored after.
  std::vector<uint32_t> counts;
  counts.reserve(numEntries);
  uint64_t most = 0;
  for (uint64_t k = 0; k < numSlots; k++) {
    const unsigned char* entry = Slot(k);
    if (entry[0] == 0) continue;
    uint64_t count = 0;
    if (!countOf(entry, count)) return;
    counts.push_back(static_cast<uint32_t>(count));
    if (count > most) most = count;
  }
  if (widthFromCounts) {
    // The column takes the width that widening it from none for these
    // counts gives: none when every count is zero (nothing is stored), else
    // the width the largest count needs, widening further when it is more
    // than the column holds now.
    if (most == 0) {
      DropZeroColumn_E(ts, visitorsColumn);
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    const unsigned char width = CounterWidthFor(visitorsColumn, static_cast<double>(most));
    if (width < widths[visitorsColumn]) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    if (width > widths[visitorsColumn]) {
      ForgetAccessChunks();
      SetCounterMaxForWidth(visitorsColumn, width);
      WidenColumn_E(ts, visitorsColumn, width, counts.data());
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  } else if (most > visitorsMax) {
    WidenCounterColumn_E(ts, static_cast<long>(visitorsColumn), static_cast<double>(most));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  const unsigned width = widths[visitorsColumn];
  if (!counts.empty() && width != 0 && width != 1 && width != 2 && width != 4) {
    database_inline_detail::RaiseHeaderCorrupt(ts, segment, __FILE__, __LINE__);
    return;
  }
  const unsigned offset = offsets[visitorsColumn];
  size_t next = 0;
  for (uint64_t k = 0; k < numSlots && next < counts.size(); k++) {
    unsigned char* entry = Slot(k);
    if (entry[0] == 0) continue;
    StoreLittleEndian(entry + offset, counts[next++], width);
  }
}

// In the merge's loop, its only caller: the call would cost more than the
// quick way below.
[[gnu::always_inline]] inline void Database::MergeVisitorList_E(ThreadStruct& ts,
                                                                unsigned char** entry,
                                                                IntegerLists* other,
                                                                unsigned long otherList,
                                                                bool take) {
  // A new entry (most entries a merge adds) whose number needs neither more
  // slots nor a wider column: numbered and given its list in one step, as
  // AddHitVisitorList_E makes them, the list being other's own block or a
  // copy in a block from the pool.
  const unsigned width = countPlaces.listWidth;
  if (width == 1 || width == 2 || width == 4) {
    unsigned char* const at = *entry + countPlaces.listAt;
    const auto held = static_cast<unsigned long>(ReadLittleEndian(at, width));
    if (held != 0) {
      // An entry that has its list (one an earlier record of the merge
      // reached): the other list joins it, as AddHitVisitorList_E would join
      // them once it had read the same number, without its call.
      visitorLists->ConcatenateList_E(ts, held, other, otherList);
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    const uint64_t fresh = nextVisitorList;
    const auto list = static_cast<unsigned long>(fresh);
    if (fresh <= visitorListMax && fresh <= kMaxColumnValue &&
        visitorLists->CanStartListAsCopy(list, other, otherList)) {
      StoreLittleEndian(at, fresh, width);
      nextVisitorList++;
      if (take) {
        visitorLists->TakeListFrom(list, *other, otherList);
      } else if (!visitorLists->StartListAsPooledCopy(list, other, otherList)) {
        visitorLists->StartListAsCopy_E(ts, list, other, otherList);
        if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      }
      return;
    }
  }
  AddHitVisitorList_E(ts, entry, other, otherList);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void Database::Consolidate_E(ThreadStruct& ts, bool /*unused*/, bool rebuild) {
  DatabaseState& state = State(ts);
  bool countVisitors = ts.config->count_visitors;
  bool visitorsWidthFromCounts = false;
  // The segment as the run left it: its ".new" file once written in this
  // run, else the committed file, else a new table. A file the run knows
  // to be absent (a replacing run has not written it yet) is not opened.
  if (!tableLoaded) {
    bool absent = false;
    sstring readPath = CurrentReadPath(ts, path, absent);
    FILE* file = absent ? nullptr : fopen(readPath.c_str(), "rb");
    if (!file && !absent && errno != ENOENT) {
      Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(readPath)}, __FILE__, __LINE__);
      return;
    }
    if (file) {
      headerCurrent = false;
      LoadHeaderFromDisk_E(ts, file);
      if (!ts.errorFlag) LoadEntriesFromDisk_E(ts, file);
      if (!ts.errorFlag) {
        visitorLists = std::make_unique<IntegerLists>(ts, false);
        visitorLists->ReadFromFile_E(ts, file, readPath);
        if (ts.errorFlag) {
          ResetErrorStream(ts);
          RaiseDatabaseCorrupt(ts, readPath, __FILE__, __LINE__);
        }
      }
      fclose(file);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      nextVisitorList = visitorLists->HighestListRead() + 1;
    } else {
      CreateEmptyDB_E(ts);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      // The visitor counts are stored after the merge: their column takes
      // two bytes, the width nearly every table ends with, while the table
      // is still empty, not in the full table at the end; the counts then
      // give it its final width (SetVisitorCountsFromLists_E).
      if (countVisitors) {
        WidenCounterColumn_E(ts, static_cast<long>(visitorsColumn), 1.0);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        visitorsWidthFromCounts = true;
      }
    }
  }
  // Buffer files need a table to read their chunks' layout into, and their
  // directory synced once they are removed; a segment that merges only the
  // hit buffers held in memory (most segments with workers) needs neither.
  const bool withFiles = !mergingBufferFiles.empty();
  sstring hitsDirectory;
  std::optional<Database> reader;
  if (withFiles) {
    hitsDirectory = sstring(GetHitsDirectory_E(ts, static_cast<long>(group)));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    reader.emplace(ts, segment, group, "", false, false);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  // Adds one chunk's records to the table: layout holds the chunk's layout,
  // lists its visitor lists, and nextRecord gives its records in order, then
  // null. A chunk is the same whether read back from a buffer file or still
  // in the hit buffer it would have been dumped from.
  // With taking, a new entry takes its list from lists instead of a copy
  // (visitorLists adopted their pools).
  auto mergeChunk = [&](Database& layout, IntegerLists* lists, bool taking, auto&& nextRecord) {
    // The chunk's counter columns as wide as it has them, before the table
    // grows: a hit buffer's counter column is only ever widened for a sum
    // it holds (from none, as the segment's), and every sum a buffer holds
    // reaches the segment in one of its chunks, where the entry's own sum is
    // no smaller. The segment would take each of these widths during the
    // merge anyway; taken here, once, they cost one rebuild of the table
    // while it is small instead of one of the grown table at whatever record
    // first needs each.
    {
      unsigned char target[kScratchEntrySize];
      std::copy(widths.begin(), widths.end(), target);
      bool wider = false;
      for (const unsigned long column : {hitsColumn, pageViewsColumn, bytesColumn}) {
        const unsigned char width = layout.widths[column];
        // Widths a widening for a sum gives: 2 or 4, 8 only for bytes.
        const bool possible = width == 2 || width == 4 || (width == 8 && column == bytesColumn);
        if (possible && width > target[column]) {
          target[column] = width;
          wider = true;
        }
      }
      if (wider) {
        WidenCounterColumns_E(ts, target);
        if (ts.errorFlag) return;
      }
    }
    uint64_t wanted = numEntries + layout.numEntries;
    if (growthThreshold < wanted) {
      long surplus = SurplusFactor(ts);
      uint64_t size = (10 * wanted / static_cast<uint64_t>(10 - surplus)) *
                      static_cast<uint64_t>(ExpansionFactor(ts));
      ExpandTable_E(ts, 0, size);
      if (ts.errorFlag) return;
    }
    // The chunk's layout holds for all its records: its counter columns are
    // read in place (ReadHeader_E accepted only widths a column can have),
    // and whether its records' keys already have the segment's key widths
    // is known once, until a record's key widens a key column.
    const ChunkCounters counters(layout);
    bool sameKeyWidths = SameKeyWidths(*this, layout);
    // Each record gives at most one new list, numbered after the last: the
    // list slots grow for the chunk in one step instead of one doubling at a
    // time.
    struct SlotRoomFor {
      IntegerLists* lists;
      ~SlotRoomFor() {
        if (lists) lists->SetSlotRoomHint(0);
      }
    } const slotRoom{countVisitors ? visitorLists.get() : nullptr};
    if (slotRoom.lists) slotRoom.lists->SetSlotRoomHint(nextVisitorList + layout.numEntries);
    while (const unsigned char* record = nextRecord()) {
      uint64_t hits = counters.Hits(ts, layout, record);
      uint64_t pageViews = counters.PageViews(ts, layout, record);
      uint64_t bytes = counters.Bytes(ts, layout, record);
      unsigned long list = countVisitors ? counters.VisitorList(ts, layout, record) : 0;
      if (ts.errorFlag) return;
      // A record whose key columns are as wide as the segment's is already
      // the search key DBIdToEntry_E would lay out: its values fit, and
      // every value is stored in its column's width, low byte first.
      const unsigned char* search;
      if (sameKeyWidths && record[0] == 1) {
        search = record;
      } else {
        const DBId& key = layout.EntryToDBId(ts, record);
        search = DBIdToEntry_E(ts, key);
        if (ts.errorFlag) return;
        sameKeyWidths = SameKeyWidths(*this, layout);
      }
      if (!search) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return;
      }
      unsigned char* entry = FindEntry_E(ts, search, true);
      if (ts.errorFlag) return;
      AddHit_E(ts, &entry, hits, pageViews, bytes, 0);
      if (ts.errorFlag) return;
      if (countVisitors && list != 0) {
        MergeVisitorList_E(ts, &entry, lists, list, taking);
        if (ts.errorFlag) return;
      }
    }
  };

  std::vector<sstring> merged;
  // The bytes of each merged file: read to its end, the stream's position.
  std::vector<int64_t> mergedBytes;
  for (const sstring& pending : mergingBufferFiles) {
    FILE* file = fopen(pending.c_str(), "rb");
    if (!file) continue;
    BufferFileReader chunks(ts, *reader, file, pending, countVisitors);
    while (chunks.NextChunk_E(ts)) {
      mergeChunk(*reader, &chunks.chunkLists(), false, [&] { return chunks.NextRecord_E(ts); });
      if (ts.errorFlag) break;
    }
    const int64_t bytes = ts.errorFlag ? -1 : static_cast<int64_t>(ftello(file));
    fclose(file);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    merged.push_back(pending);
    mergedBytes.push_back(bytes);
  }
  // The hit buffers the final write took over, after the files: each is the
  // last chunk its thread would have dumped, its records in the order a dump
  // writes them (slots from the last to the first, up to its entry count).
  for (std::unique_ptr<Database>& held :
       TakeHeldBuffers(ts, group, static_cast<unsigned long>(segment))) {
    Database& chunk = *held;
    const size_t length = chunk.entryLength;
    uint64_t remaining = chunk.numEntries;
    unsigned char* const first = chunk.table;
    const unsigned char* slot = first ? first + chunk.numSlots * length : nullptr;
    // A buffer that kept the bits of its filled slots (as a dump reads them)
    // is walked by its bits, in the same order, when they are exactly its
    // entries (a bit is only ever set for a filled slot): the empty slots,
    // most of a buffer, are passed over a word at a time.
    const uint64_t* const bits = first ? chunk.FilledSlotBits() : nullptr;
    size_t word = bits ? static_cast<size_t>((chunk.numSlots + 63) / 64) : 0;
    if (bits) {
      uint64_t marked = 0;
      for (size_t w = 0; w < word; w++) marked += static_cast<uint64_t>(std::popcount(bits[w]));
      if (marked != remaining) word = 0;
    }
    const bool byBits = word > 0 && remaining > 0;
    uint64_t wordBits = 0;
    // Otherwise slot 0 is the walk's sentinel, as in a dump: its flag byte is
    // set while the walk runs, so that the step over an empty slot tests
    // nothing else, and put back before slot 0 is taken (when it holds an
    // entry) and when the merge ends.
    const bool sentinel = !byBits && slot != first && remaining > 0;
    const unsigned char slotZeroFlag = sentinel ? first[0] : 0;
    if (sentinel) first[0] = 1;
    // The buffer goes once merged: the lists of its new entries are taken
    // over rather than copied, its pools becoming the table's.
    IntegerLists* const lists = chunk.visitorLists.get();
    const bool taking = countVisitors && lists && visitorLists &&
                        visitorLists->AdoptPoolsOf(*lists);
    mergeChunk(chunk, lists, taking, [&]() -> const unsigned char* {
      if (byBits) {
        if (remaining == 0) return nullptr;
        while (wordBits == 0) wordBits = bits[--word];
        const unsigned bit = 63u - static_cast<unsigned>(std::countl_zero(wordBits));
        wordBits ^= uint64_t{1} << bit;
        remaining--;
        return first + (word * 64 + bit) * length;
      }
      if (remaining == 0 || slot == first) return nullptr;
      do {
        slot -= length;
      } while (slot[0] == 0);
      if (slot == first) {
        first[0] = slotZeroFlag;
        if (slotZeroFlag == 0) return nullptr;
      }
      remaining--;
      return slot;
    });
    if (sentinel) first[0] = slotZeroFlag;
    held.reset();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (countVisitors) {
    SetVisitorCountsFromLists_E(ts, visitorsWidthFromCounts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (rebuild) {
    ExpandTable_E(ts, 1, 0);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (ts.config->configurationMode == "expire_database") {
    uint64_t size = (10 * numEntries + 10) / static_cast<uint64_t>(10 - SurplusFactor(ts));
    ExpandTable_E(ts, 0, size);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  Purge_E(ts, true, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The size Purge_E's stream ended at; the file itself only when the stream
  // could not tell.
  int64_t written = purgedFileBytes;
  if (written < 0) written = FileSize(CurrentReadPath(ts, path).c_str());
  if (written >= 0) {
    state.segmentBytesWritten += static_cast<uint64_t>(written);
    state.segmentBytes += written - segmentBytes;
    segmentBytes = written;
  }
  // The segment holding the merged counts is now written (inside a run as its
  // ".new" file, which the commit syncs before its record; outside one synced
  // already), so the merged files can go: whether the run commits or fails,
  // nothing will read them again. Removing them here, not
  // at the commit, keeps the disk used by buffer files within its budget.
  // A hit buffer of this thread that keeps the segment's buffer file open (a
  // single-threaded read merges on the thread that dumps) closes it first:
  // removed while open, the file would hold its space until the next dump.
  if (!merged.empty()) ReleaseOwnDumpFiles(ts, group, segment);
  for (size_t m = 0; m < merged.size(); m++) {
    const sstring& done = merged[m];
    const int64_t size = mergedBytes[m] >= 0 ? mergedBytes[m] : FileSize(done.c_str());
    if (RemoveFileFreeingLater(ts, done.c_str()) != 0 && errno != ENOENT) {
      Raise_E(ts, "{ERROR_DELETE_FILE}", {Literal(done)}, __FILE__, __LINE__);
      return;
    }
    DatabaseCrashPoint();
    if (size > 0) {
      DatabaseThread(ts).pendingBufferFileBytes -= size;
      state.pendingBufferBytes -= size;
    }
    state.buffersConsolidated++;
  }
  if (!merged.empty() && !DeferDirectorySync(ts, hitsDirectory.str()))
    SyncDirectory(hitsDirectory);
  mergingBufferFiles.clear();
  lastConsolidationTime = current_time.load();
}

// ---- Scheduling ----

namespace {

// Who runs a scheduling step: a thread on its own (it takes the disk access
// lock for each merge), or the writer of a final pass, which holds the lock
// for the whole pass, or one of the helper threads of a parallel final pass;
// only the writer writes the index files meanwhile.
enum class StepRole { kAlone, kPassWriter, kPassHelper };

// What merging a segment holds in memory grows with the bytes it reads: its
// buffer files and the segment as written before.
// The hit buffers held for the final write count as the buffer files they
// stand for. Under the consolidation lock.
double MergeWork(const DatabaseState& state, const Database& table) {
  double held = 0;
  const size_t g = table.group;
  const size_t s = static_cast<size_t>(table.segment);
  if (g < state.heldBuffers.size() && s < state.heldBuffers[g].size()) {
    held = state.heldBuffers[g][s].bytes;
  }
  return table.pendingBytes + held + static_cast<double>(table.segmentBytes);
}

// What the threads of a parallel final pass share. The segments being merged
// together read at most budget bytes, what the largest segments of the pass
// read, as many of them as half its threads (at least two): the large ones
// are merged no more at once than that, and the other threads merge smaller
// segments where the budget leaves room. A thread may always take a segment
// when none is being merged.
struct FinalPass {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> merged{0};
  // Under the database state's consolidation lock.
  double budget = 0;
  double inFlight = 0;
  int merging = 0;
};

// The work of the count largest segments together.
double LargestMerges(ThreadStruct& ts, size_t count) {
  DatabaseState& state = State(ts);
  std::vector<double> works;
  {
    MutexLockHolder hold(ts, state.consolidationLock);
    for (auto& group : state.segments) {
      for (auto& table : group) works.push_back(MergeWork(state, *table));
    }
  }
  count = std::min(count, works.size());
  std::partial_sort(works.begin(), works.begin() + static_cast<std::ptrdiff_t>(count), works.end(),
                    std::greater<double>());
  double sum = 0;
  for (size_t i = 0; i < count; i++) sum += works[i];
  return sum;
}

// One scheduling decision; consolidated tells whether a segment was merged.
// In a parallel final pass (pass given), waiting tells that free segments are
// left but none fits the pass's budget until a merge under way ends.
void ConsolidationStep_E(ThreadStruct& ts, bool& done, bool& consolidated,
                         StepRole role = StepRole::kAlone, FinalPass* pass = nullptr,
                         bool* waiting = nullptr) {
  if (waiting) *waiting = false;
  consolidated = false;
  DatabaseState& state = State(ts);
  if (state.segments.empty()) {
    // A profile whose fields are in no group counts nothing per segment.
    state.consolidationFinished = true;
    done = true;
    return;
  }
  long freshness = ts.config->database_freshness;
  bool finalWrite = state.finalWrite.load();
  bool buffersWritten = state.buffersWritten.load();
  // The buffer files of all threads together against the disk budget.
  bool forced = static_cast<double>(state.pendingBufferBytes.load()) > DiskWriteLimit(ts);
  int64_t now = current_time.load();
  if (!finalWrite && !buffersWritten && !forced) {
    if (now < state.nextStepTime.load() || freshness == 0) return;
  }
  time_t started = time(nullptr);
  // A database viewed while it is built is at most database_freshness old.
  if (role != StepRole::kPassHelper && freshness > 0 &&
      now - state.indexWriteTime.load() > freshness) {
    MutexLockHolder hold(ts, state.indexWriteLock);
    // Another thread may have written them while this one waited.
    if (now - state.indexWriteTime.load() > freshness) {
      WriteDatabaseIndices_E(ts);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
  Database* candidate = nullptr;
  double claimedWork = 0;
  {
    MutexLockHolder hold(ts, state.consolidationLock);
    bool taken = false;
    // Over the disk budget, the segment with the most pending bytes among
    // those whose pending bytes are worth rewriting the segment for. While
    // the buffer files hold more than their share of all segments' bytes,
    // at least one free segment holds more than its share, unless merges
    // under way hold the rest.
    Database* worthy = nullptr;
    double largestWork = 0;
    for (auto& group : state.segments) {
      for (auto& table : group) {
        if (table->busy) continue;
        if (finalWrite) {
          if (!pass) {
            candidate = table.get();
            taken = true;
            break;
          }
          // The threads of a parallel pass take the largest merge that fits
          // first: the small ones left at the end fill the threads up evenly
          // rather than one large merge ending the pass alone.
          const double work = MergeWork(state, *table);
          if (pass->merging > 0 && pass->inFlight + work > pass->budget) {
            if (waiting) *waiting = true;
            continue;
          }
          if (!candidate || work > largestWork) {
            candidate = table.get();
            largestWork = work;
          }
          continue;
        }
        if (freshness > 0 && now - table->lastConsolidationTime > freshness) {
          candidate = table.get();
          forced = true;
          taken = true;
          break;
        }
        if (!candidate || table->pendingBytes > candidate->pendingBytes) candidate = table.get();
        if (table->pendingBytes > 0 &&
            table->pendingBytes >= kMergeShare * static_cast<double>(table->segmentBytes) &&
            (!worthy || table->pendingBytes > worthy->pendingBytes)) {
          worthy = table.get();
        }
      }
      if (taken) break;
    }
    if (!taken && forced && !finalWrite && !buffersWritten) {
      if (!worthy) return;
      candidate = worthy;
    }
    if (!finalWrite && buffersWritten && (!candidate || candidate->pendingBytes == 0)) {
      state.consolidationFinished = true;
      done = true;
      return;
    }
    if (!candidate) {
      if (finalWrite && waiting && *waiting) return;
      if (finalWrite) {
        state.consolidationFinished = true;
        done = true;
      } else {
        state.nextStepTime = now + 2;
      }
      return;
    }
    if (!finalWrite && candidate->pendingBytes == 0 && candidate->lastConsolidationTime != 0) {
      candidate->lastConsolidationTime = now;
      return;
    }
    if (!finalWrite && !buffersWritten && !forced &&
        candidate->pendingBufferFiles.size() < 1000000) {
      state.nextStepTime = now + 2;
      return;
    }
    // A segment skipped for the budget before this one waits for the next step.
    if (waiting) *waiting = false;
    candidate->busy = true;
    if (pass) {
      claimedWork = MergeWork(state, *candidate);
      pass->merging++;
      pass->inFlight += claimedWork;
    }
    // The files listed so far are this merge's; files completed while it
    // runs wait in the list for the next one.
    candidate->mergingBufferFiles = std::move(candidate->pendingBufferFiles);
    candidate->pendingBufferFiles.clear();
    candidate->pendingBytes = 0;
  }
  const bool takesLock = role == StepRole::kAlone;
  if (takesLock) {
    ObtainDiskDatabaseAccess_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  candidate->Consolidate_E(ts, true, state.rebuild);
  if (pass) {
    // What the merge held is freed: the pass's budget has room again.
    MutexLockHolder hold(ts, state.consolidationLock);
    pass->merging--;
    pass->inFlight -= claimedWork;
  }
  if (ts.errorFlag) {
    // The segment stays claimed: no other thread takes it again in this run.
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    if (takesLock) ReleaseDiskDatabaseAccess_E(ts);
    return;
  }
  if (takesLock) {
    ReleaseDiskDatabaseAccess_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  consolidated = true;
  if (!finalWrite) {
    MutexLockHolder hold(ts, state.consolidationLock);
    candidate->busy = false;
  }
  DatabaseThread(ts).consolidationSeconds += static_cast<uint64_t>(time(nullptr) - started);
}

// The threads that share the final pass besides its writer: as many as the
// read ran side by side (its parsing threads, or every thread of its
// pipeline when there were more), less the writer, at most
// kMaxFinalPassThreads in all, no more than the cores, and fewer when there
// are fewer segments. Segments are independent files, so merging them side
// by side writes the same bytes as merging them one after another. Only a
// writer that receives its workers' errors (the multi-threaded read) shares
// the pass.
long FinalPassHelpers(ThreadStruct& ts) {
  // Each thread holds a segment's tables while it merges; the pass's budget
  // keeps the large segments from being merged more than half the threads at
  // once, so that the threads together hold about what half of them would,
  // beside what the read still holds (the hit buffers not merged yet among
  // it).
  static constexpr long kMaxFinalPassThreads = 8;
  if (!ts.config->multithread_log_reading || ts.globals->workerErrorReceiver != &ts ||
      !multithreadingAvailable.load()) {
    return 0;
  }
  size_t segments = 0;
  for (const auto& group : State(ts).segments) segments += group.size();
  long threads = std::max(1L, ts.config->log_parsing_threads);
  {
    GlobalsStruct& globals = *ts.globals;
    MutexLockHolder hold(ts, globals.logProcessingThreadsLock);
    threads = std::max(threads, static_cast<long>(globals.logProcessingThreads.size()));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores > 0) threads = std::min(threads, static_cast<long>(cores));
  threads = std::min(threads, kMaxFinalPassThreads);
  threads = std::min(threads, static_cast<long>(segments));
  return std::max(0L, threads - 1);
}

// A thread of the final pass whose next segment does not fit the budget
// waits for a merge under way to end; merges take milliseconds at least.
void WaitForRoom() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

// A helper of the final pass: merges segments with its own context until none
// is left or another thread failed; its error goes to the writer. Its tallies
// are the writer's once it ends.
void FinalPassHelper(ThreadStruct& writer, FinalPass& pass) {
  ThreadStruct ts(*writer.globals, *writer.config);
  bool done = ts.errorFlag;
  while (!done && !ts.errorFlag && !pass.stop.load()) {
    bool consolidated = false, waiting = false;
    ConsolidationStep_E(ts, done, consolidated, StepRole::kPassHelper, &pass, &waiting);
    if (consolidated && !ts.errorFlag) pass.merged++;
    if (waiting) WaitForRoom();
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    pass.stop = true;
    HandOverWorkerError(ts);
  }
  if (DatabaseThreadState* own = ts.databaseThread.Peek()) {
    DatabaseThreadState& target = DatabaseThread(writer);
    target.pendingBufferFileBytes += own->pendingBufferFileBytes.load();
    target.consolidationSeconds += own->consolidationSeconds.load();
  }
}

// The final pass shared with helper threads. The writer holds the disk
// access lock for the whole pass, for all of them: each thread taking it for
// its own merges would only queue them one behind the other.
void ParallelFinalPass_E(ThreadStruct& ts, long helpers) {
  ObtainDiskDatabaseAccess_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  FinalPass pass;
  // A large segment merged on its own takes as long as several small ones:
  // with only two at once the largest group's segments, merged two by two,
  // end the pass while the other threads wait.
  const size_t largeAtOnce = std::max<size_t>(2, static_cast<size_t>(helpers + 1) / 2);
  pass.budget = LargestMerges(ts, largeAtOnce);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(helpers));
  for (long i = 0; i < helpers; i++) {
    // Without another thread the writer merges more segments itself.
    try {
      threads.emplace_back(FinalPassHelper, std::ref(ts), std::ref(pass));
    } catch (const std::system_error&) {
      break;
    }
  }
  bool done = false;
  double shown = 0;
  while (!done && !ts.errorFlag && !pass.stop.load()) {
    bool consolidated = false, waiting = false;
    ConsolidationStep_E(ts, done, consolidated, StepRole::kPassWriter, &pass, &waiting);
    if (consolidated && !ts.errorFlag) pass.merged++;
    if (waiting) WaitForRoom();
    if (!ts.errorFlag && static_cast<double>(pass.merged.load()) > shown) {
      shown = static_cast<double>(pass.merged.load());
      AdvanceTaskProgress_E(ts, shown);
    }
  }
  if (ts.errorFlag) pass.stop = true;
  for (std::thread& thread : threads) thread.join();
  if (!ts.errorFlag && TakeWorkerError(ts)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  } else if (!ts.errorFlag && static_cast<double>(pass.merged.load()) > shown) {
    AdvanceTaskProgress_E(ts, static_cast<double>(pass.merged.load()));
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  // After a failure too: the error already raised stays the one reported.
  ReleaseDiskDatabaseAccess_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

}  // namespace

double DiskWriteLimit(ThreadStruct& ts) {
  double share = kMergeShare * static_cast<double>(State(ts).segmentBytes.load());
  return std::max(Info(ts).database_disk_write_buffer_size, share);
}

void ConsolidationStepAfterCheck_E(ThreadStruct& ts, bool& done) {
  const DatabaseInfo& info = *ts.globals->databaseInfo;
  if (info.databaseState && ts.config->database_freshness == 0 &&
      info.databaseState->segments.empty()) {
    info.databaseState->consolidationFinished = true;
    done = true;
    return;
  }
  bool consolidated = false;
  ConsolidationStep_E(ts, done, consolidated);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ConsolidationStepMemo::CheckAndStep_E(ThreadStruct& ts, bool& done) {
  state_ = nullptr;
  // The count is read before the state, so that a change made while the
  // state is looked at moves it past the value kept.
  const DatabaseState* state = ts.globals->databaseInfo->databaseState.get();
  const uint64_t changes = state ? state->stepStateChanges.load() : 0;
  if (NoConsolidationStepDue(ts)) {
    state_ = state;
    changes_ = changes;
    return;
  }
  ConsolidationStepAfterCheck_E(ts, done);
}

void ConsolidateUntilDone_E(ThreadStruct& ts) {
  bool done = false;
  // In the final pass every segment is written once; the progress display
  // counts them.
  const bool finalWrite = State(ts).finalWrite.load();
  const long helpers = finalWrite ? FinalPassHelpers(ts) : 0;
  if (helpers > 0) {
    ParallelFinalPass_E(ts, helpers);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The final write on one thread holds the disk access lock from one merge
  // to the next, as the parallel pass does: no other thread of the run
  // writes the database then, and the merges follow one another with nothing
  // between them that another holder would get the lock for. An index write
  // in a step keeps the hold it finds.
  const StepRole role = finalWrite ? StepRole::kPassWriter : StepRole::kAlone;
  if (finalWrite) {
    ObtainDiskDatabaseAccess_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  double written = 0;
  while (!done && !ts.errorFlag) {
    bool consolidated = false;
    ConsolidationStep_E(ts, done, consolidated, role);
    if (consolidated && finalWrite && !ts.errorFlag) AdvanceTaskProgress_E(ts, ++written);
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  if (finalWrite) {
    // After a failure too: the error already raised stays the one reported.
    ReleaseDiskDatabaseAccess_E(ts);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

namespace {

// Where idle consolidating threads pause between two steps.
std::mutex consolidationPauseMutex;
std::condition_variable consolidationPauseEnds;

}  // namespace

void WakePausedConsolidationThreads() {
  // Taking the mutex orders a stop requested before the call before the
  // pausing thread's next look at it.
  { std::lock_guard<std::mutex> hold(consolidationPauseMutex); }
  consolidationPauseEnds.notify_all();
}

void ConsolidationThread(void* readerThreadStruct) {
  ThreadStruct& reader = *static_cast<ThreadStruct*>(readerThreadStruct);
  GlobalsStruct& globals = *reader.globals;
  // Owned by the list of log-processing threads from here on.
  ThreadStruct* ts = new ThreadStruct(globals, *reader.config);
  {
    MutexLockHolder hold(*ts, globals.logProcessingThreadsLock);
    globals.logProcessingThreads.push_back(ts);
  }
  if (!ts->errorFlag) {
    // Runs until every buffer is written and nothing is pending, or until
    // the read stops it (a merge under way is finished first; the final
    // write merges what is left). A step that is not due returns at once;
    // the pause keeps an idle thread from spinning while the counting
    // threads fill their buffers. The stop ends it at once
    // (WakePausedConsolidationThreads): the end of the read waits for it.
    bool done = false;
    while (!done && !ts->errorFlag && !ts->stopRequested.load()) {
      bool consolidated = false;
      ConsolidationStep_E(*ts, done, consolidated);
      if (!done && !consolidated && !ts->errorFlag) {
        std::unique_lock<std::mutex> hold(consolidationPauseMutex);
        consolidationPauseEnds.wait_for(hold, std::chrono::milliseconds(20),
                                        [&] { return ts->stopRequested.load(); });
      }
    }
  }
  if (ts->errorFlag) {
    RegisterCatchErrorLocationF(*ts, __FILE__, __LINE__);
    ReleaseDiskDatabaseAccess_E(*ts);
    HandOverWorkerError(*ts);
  }
  ts->finished = true;
}
