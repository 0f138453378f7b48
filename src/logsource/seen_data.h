// Seen data: what earlier runs already read of each log file, so that an
// update reads only what was added since.
//
// A file is known by the MD5 digest of its first bytes (at most 16384); its
// record holds how many bytes of it were processed. The table belongs to the
// profile's ConfigStruct (ConfigStruct::seenData, null until the first read
// loads it) and is shared by every source of the profile. It is saved in the
// file "seendata" of the database directory: three lines per record, each
// ended by a line feed: the digest size and the position in decimal, then the
// digest; then the line "end", so that a file cut short is told from a
// complete one.
//
// Used by the one thread that reads the profile's log data; not locked.
#ifndef VENDRIX_LOGSOURCE_SEEN_DATA_H_
#define VENDRIX_LOGSOURCE_SEEN_DATA_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// The number of leading bytes of a file that identify it.
inline constexpr uint64_t kSeenDataChecksumBytes = 16384;

struct SeenDataRecord {
  sstring checksum;           // 32 lower-case hexadecimal digits
  uint64_t checksumSize = 0;  // bytes the checksum covers
  uint64_t position = 0;      // bytes of the file processed
};

// The MD5 digest of a byte range as 32 lower-case hexadecimal digits.
sstring SeenDataDigest(const char* bytes, size_t length);

// The profile's seen-data file: the database directory followed by
// "seendata"; empty when the profile has no database directory.
sstring SeenDataFilePath(ThreadStruct& ts);

// The profile's table, created and loaded from the seen-data file on first
// use. A missing or unreadable file gives an empty table without a message.
std::vector<SeenDataRecord>& SeenDataTable(ThreadStruct& ts);

// Parses the text of a seen-data file into records, up to its "end" line. A
// last line without its line feed is read whole; an incomplete last record
// is dropped; a number that cannot be read is 0.
std::vector<SeenDataRecord> ParseSeenData(std::string_view text);
// The text of a seen-data file; every line ends with a line feed.
sstring FormatSeenData(const std::vector<SeenDataRecord>& records);
// Whether text is a whole seen-data file as FormatSeenData writes it:
// records of a digest size (1 to 16384), a position and a digest of 32
// lower-case hexadecimal digits, then "end" and nothing after it.
bool SeenDataTextIsSound(std::string_view text);

enum class SeenDataCheck { kSound, kMissing, kUnreadable, kDamaged };
// Checks the profile's seen-data file as the open database run would read
// it; path receives the file checked.
SeenDataCheck CheckSeenDataFile(ThreadStruct& ts, sstring& path);

// Records the position of the file with this checksum: the first record with
// the checksum gets the position (its size stays); without one, a record is
// appended. An empty checksum does nothing.
void UpdateSeenInfo(ThreadStruct& ts, const sstring& checksum, uint64_t checksumSize,
                    uint64_t position);

// Writes the table to the seen-data file, replacing it atomically. Nothing is
// written when the table was never loaded. A write failure raises
// "{ERROR_WRITE_FILE}" with PARAM1 the path.
void RebuildSeenInfo_E(ThreadStruct& ts);

// Where RebuildSeenInfo_E writes the file of a path: inside a database run,
// the run's staged name, so that the record becomes current with the counts
// it describes. The database installs it at start-up (database/
// database_hooks.h); without it the file is written under its own name.
void SetSeenDataWritePath(sstring (*writePath)(ThreadStruct& ts, const sstring& path));
// Where the seen-data file of a path is read: inside a database run, the name
// under which the run sees its current content. Installed by the database
// like the write path; without it the file is read under its own name.
void SetSeenDataReadPath(sstring (*readPath)(ThreadStruct& ts, const sstring& path));
// Takes over the syncs of a seen-data file written under a staged name: the
// descriptor (a duplicate, which the taker closes) and the file's directory
// are synced with the run's other files before its commit. False, with the
// descriptor left to the caller, when no open run takes the file; the caller
// then syncs it itself. Installed by the database like the write path.
void SetSeenDataDeferredSync(bool (*deferSync)(ThreadStruct& ts, const sstring& path, int fd));

#endif  // VENDRIX_LOGSOURCE_SEEN_DATA_H_
