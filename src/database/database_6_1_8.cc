// Reading segment files of the previous database layout (database_6_1_8.h).
#include "database/database_6_1_8.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/config_struct.h"
#include "database/database_support.h"
#include "database/database_thread_state.h"
#include "runtime/file_utilities.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"

namespace {

// Header bytes after the length byte.
constexpr unsigned long kVersionByte = 0;
constexpr unsigned long kFieldsByte = 1;
constexpr unsigned long kEntriesBytes = 4;
constexpr unsigned long kSlotsBytes = 8;
// The width of column c sits at index 12 + c, so the F + 4 widths of version 6 end at F + 16, the
// header length expected below.
constexpr unsigned long kWidthBytes = 12;

// Adds up the bytes lowest first, so the result depends neither on alignment nor on the machine's
// byte order: the bytes 0x34 0x12 with width 2 give 0x1234, or 4660. Width 0 reads nothing and
// gives 0, which is how absent columns come out as zero.
uint64_t ReadUnsigned(const unsigned char* at, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; i++) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

sstring Number(uint64_t value) { return sstring(std::to_string(value)); }

// Width 8 is left out because only the bytes column may have it; the header check admits it there
// separately.
bool IsIntegerWidth(unsigned char width) {
  return width == 0 || width == 1 || width == 2 || width == 4;
}

}  // namespace

// Opens nothing: the load methods are handed the FILE and leave it open. The segment number and
// the path serve only for messages, while fields is what the file's own column count must match.
Database_6_1_8::Database_6_1_8(long segment, unsigned long fields, const sstring& path)
    : segment_(segment), fields_(fields), path_(path) {}

// Fills the public counts and the column tables as it goes, but sets headerLoaded_ only after the
// last check. Members may therefore hold values of a rejected header, and a call after a failure
// starts again from byte 0.
void Database_6_1_8::LoadHeaderFromDisk_E(ThreadStruct& ts, FILE* file) {
  if (headerLoaded_) return;
  if (!file) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseFilesMessage(ts, "{MSG_READING_DATABASE_HEADER}", path_);
  const sstring segment = Number(static_cast<uint64_t>(segment_));
  const unsigned long expected = fields_ + 16;  // header bytes of version 6
  if (fseeko(file, 0, SEEK_SET) != 0) {
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path_)}, __FILE__, __LINE__);
    return;
  }
  int length = fgetc(file);
  if (length == EOF) {
    Raise_E(ts, "{ERROR_DB_SEGMENT_TOO_SHORT}", {Literal(segment), Literal("1"), Literal("0")},
            __FILE__, __LINE__);
    return;
  }
  // Must come before the read: the buffer holds exactly expected bytes, and the length comes from
  // the file.
  if (static_cast<unsigned long>(length) > expected) {
    Raise_E(ts, "{ERROR_DATABASE_CORRUPT}", {Literal(ts.config->configName)}, __FILE__, __LINE__);
    return;
  }
  // Width bytes that a shorter header lacks read as 0.
  std::vector<unsigned char> header(expected, 0);
  size_t got = fread(header.data(), 1, static_cast<size_t>(length), file);
  if (got < static_cast<size_t>(length)) {
    Raise_E(ts, "{ERROR_DB_SEGMENT_TOO_SHORT}",
            {Literal(segment), Literal(Number(length)), Literal(Number(got))}, __FILE__, __LINE__);
    return;
  }
  version = header[kVersionByte];
  // Only version 6 must have the full length. A shorter version 4 header passes, its missing
  // widths being the zeros the buffer was filled with.
  if (version == 6 && static_cast<unsigned long>(length) != expected) {
    OutputMessage(ts, kOutputErrors, sstring("dbnum: ") + segment + "\n");
    OutputMessage(ts, kOutputErrors, sstring("db_header_block_size: ") + Number(expected) + "\n");
    OutputMessage(ts, kOutputErrors, sstring("db_header_size: ") + Number(length) + "\n");
    Raise_E(ts, "{ERROR_DATABASE_CORRUPT}", {Literal(ts.config->configName)}, __FILE__, __LINE__);
    return;
  }
  if (version != 6 && version != 4) {
    Raise_E(ts, "{ERROR_DATABASE_VERSION}",
            {Literal(path_), Literal("6"), Literal(Number(version))}, __FILE__, __LINE__);
    return;
  }
  if (header[kFieldsByte] != fields_) {
    Raise_E(ts, "{ERROR_DATABASE_CORRUPT}", {Literal(ts.config->configName)}, __FILE__, __LINE__);
    return;
  }
  numEntries = ReadUnsigned(&header[kEntriesBytes], 4);
  numSlots = ReadUnsigned(&header[kSlotsBytes], 4);
  // Widths, offsets and the entry length; an entry is at most 255 bytes
  // (offsets are single bytes in this layout).
  const unsigned long columns = fields_ + 4;
  widths_.assign(columns, 0);
  offsets_.assign(columns, 0);
  // Offsets count from the start of the entry, so column 0 begins at 1, after the flag byte. With
  // two items of widths 2 and 4, then widths 8, 4, 0 and 4, the offsets are 1, 3, 7, 15, 19 and
  // 19, and the entry length is 23.
  entryLength = 1;
  for (unsigned long c = 0; c < columns; c++) {
    unsigned char width = header[kWidthBytes + c];
    if (version == 4 && c >= fields_ + 2) width = 0;
    // The visitors column may have any width because its value isn't used; its width still counts,
    // as it moves the hits column.
    bool allowed = c == fields_ + 2 ? true
                   : c == fields_   ? IsIntegerWidth(width) || width == 8
                                    : IsIntegerWidth(width);
    if (!allowed) {
      Raise_E(ts, "{ERROR_HEADER_CORRUPT}", {Literal(segment)}, __FILE__, __LINE__);
      return;
    }
    widths_[c] = width;
    offsets_[c] = entryLength;
    entryLength += width;
  }
  if (entryLength > 255 || numEntries > numSlots) {
    Raise_E(ts, "{ERROR_HEADER_CORRUPT}", {Literal(segment)}, __FILE__, __LINE__);
    return;
  }
  headerLoaded_ = true;
}

void Database_6_1_8::LoadEntriesFromDisk_E(ThreadStruct& ts, FILE* file) {
  LoadHeaderFromDisk_E(ts, file);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseFilesMessage(ts, "{MSG_READING_DATABASE}", path_);
  const uint64_t offset = version == 4 ? fields_ + 15 : fields_ + 17;
  // Cannot overflow: the slot count is a 4-byte number and the entry length at most 255.
  const uint64_t wanted = numSlots * entryLength;
  // The slot count comes from the file: it must fit what the file holds
  // before the table is allocated.
  int64_t size = OpenFileSize(file);
  uint64_t available = size < 0 || static_cast<uint64_t>(size) < offset
                           ? 0
                           : static_cast<uint64_t>(size) - offset;
  // The seek is needed even right after the header was read, since an earlier call may have loaded
  // it and the file may stand anywhere.
  if (available < wanted || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    Raise_E(ts, "{ERROR_DB_SEGMENT_TOO_SHORT}",
            {Literal(Number(static_cast<uint64_t>(segment_))), Literal(Number(wanted)),
             Literal(Number(std::min(available, wanted)))},
            __FILE__, __LINE__);
    return;
  }
  table_.assign(wanted, 0);
  // A table without slots is valid and skips the read.
  size_t got = wanted ? fread(table_.data(), 1, wanted, file) : 0;
  if (got < wanted) {
    Raise_E(ts, "{ERROR_DB_SEGMENT_TOO_SHORT}",
            {Literal(Number(static_cast<uint64_t>(segment_))), Literal(Number(wanted)),
             Literal(Number(got))},
            __FILE__, __LINE__);
    return;
  }
}

DBId& Database_6_1_8::EntryToDBId(ThreadStruct& ts, const unsigned char* entry) {
  std::shared_ptr<DBId>& scratch = DatabaseThread(ts).scratchDBId;
  // The scratch key is reused while the column count stays the same; a reader with another count
  // puts a new one in its place.
  if (!scratch || scratch->count != fields_) {
    scratch = std::make_shared<DBId>(fields_);
  }
  DBId& key = *scratch;
  for (unsigned long i = 0; i < fields_; i++) {
    key.items[i] = static_cast<uint32_t>(Counter(entry, i));
  }
  return key;
}

uint64_t Database_6_1_8::Counter(const unsigned char* entry, unsigned long column) const {
  // An 8-byte column holds a double, whose bits mean nothing as an integer, so it reads as 0 here;
  // Bytes gives its value.
  return ReadUnsigned(entry + offsets_[column], widths_[column] == 8 ? 0 : widths_[column]);
}

double Database_6_1_8::Bytes(const unsigned char* entry) const {
  if (widths_[fields_] != 8) return static_cast<double>(Counter(entry, fields_));
  double value;
  // Copied out because the column may lie at any address, where a double could not be read
  // directly.
  std::memcpy(&value, entry + offsets_[fields_], sizeof value);
  return value;
}

// For group 3 this tries "hits_xrefgroup3", then "hits_by_" with the field name and "_grp_3";
// group 0 has no such suffix. On failure the result is empty, so callers must test the error flag
// before building a path from it.
sstring GetHitsDirectory_6_1_8_E(ThreadStruct& ts, const sstring& directory, long group) {
  sstring current = directory + "hits_xrefgroup" + Number(static_cast<uint64_t>(group));
  if (IsDirectory(ts, current.c_str())) return current;
  sstring older = directory + "hits_by_" + MakeSafeFilename(DatabaseFieldName(ts, 0));
  if (group != 0) older = older + "_grp_" + Number(static_cast<uint64_t>(group));
  if (IsDirectory(ts, older.c_str())) return older;
  Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(current)}, __FILE__, __LINE__);
  return sstring();
}
