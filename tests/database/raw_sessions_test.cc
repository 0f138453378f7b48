// Writing the raw session files: every member, read back by zlib's gzip
// reader, holds what zlib's own gzip file writer makes of the same records,
// member for member; what a failed write leaves in the buffer; and the
// appends of a database run, committed or abandoned.
#include "database/raw_sessions.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/database_fixture.h"
#include "database/database_thread_state.h"
#include "database/write_database.h"
#include "support/session_files.h"

namespace {

namespace fs = std::filesystem;

// The records of a file read the way the session readers read it: through
// zlib's gzip reader, 12 bytes at a time, the members as one stream; false
// in whole when the stream ends early or in the middle of a record.
std::vector<SessionRecord> ReadThroughGzip(const std::string& path, bool& whole) {
  std::vector<SessionRecord> records;
  whole = true;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    whole = false;
    return records;
  }
  unsigned char record[12];
  int got;
  while ((got = gzread(file, record, sizeof record)) == static_cast<int>(sizeof record)) {
    SessionRecord r{};
    for (size_t word = 0; word < 3; word++) {
      for (size_t b = 0; b < 4; b++)
        r[word] |= static_cast<uint32_t>(record[word * 4 + b]) << (8 * b);
    }
    records.push_back(r);
  }
  if (got != 0) whole = false;
  if (gzclose_r(file) != Z_OK) whole = false;
  return records;
}

// Appends the records of dateItem in buffer order as one member, the way a
// gzip file opened for appending at the fastest level writes them.
void AppendReferenceMember(const std::string& path,
                           const std::vector<SessionBufferElement>& buffer, uint32_t dateItem) {
  std::vector<unsigned char> data;
  for (const SessionBufferElement& e : buffer) {
    if (e.dateItem != dateItem) continue;
    for (uint32_t value : {e.time, e.visitor, e.page}) {
      for (int shift = 0; shift < 32; shift += 8) {
        data.push_back(static_cast<unsigned char>(value >> shift));
      }
    }
  }
  gzFile file = gzopen(path.c_str(), "ab1");
  ASSERT_NE(nullptr, file) << path;
  ASSERT_EQ(static_cast<int>(data.size()),
            gzwrite(file, data.data(), static_cast<unsigned>(data.size())));
  ASSERT_EQ(Z_OK, gzclose(file));
}

class RawSessionsTest : public ::testing::Test, public DatabaseFixture {
 protected:
  RawSessionsTest() { fs::create_directories(Directory()); }
  std::string Directory() { return dir.path() + "/RawSessionData/"; }
  std::string Expected() { return dir.path() + "/expected/"; }

  // Writes the buffer through the program and its members through the
  // reference writer, into a file of the same name under expected/.
  void WriteBoth(std::vector<SessionBufferElement> buffer) {
    fs::create_directories(Expected());
    std::vector<uint32_t> dates;
    for (const SessionBufferElement& e : buffer) {
      if (std::find(dates.begin(), dates.end(), e.dateItem) == dates.end()) {
        dates.push_back(e.dateItem);
      }
    }
    for (uint32_t date : dates) {
      AppendReferenceMember(Expected() + std::to_string(date), buffer, date);
    }
    WriteSessionRecords_E(ts(), buffer);
    ASSERT_FALSE(ts().errorFlag) << TakeError();
    for (const SessionBufferElement& e : buffer) EXPECT_EQ(0u, e.dateItem);
  }
};

// Records that compress well (one visitor reading pages in turn, a second
// apart) or hardly at all (scrambled numbers), in one or more date items.
std::vector<SessionBufferElement> Records(size_t count, uint32_t firstTime,
                                          std::vector<uint32_t> dates, bool scrambled) {
  std::vector<SessionBufferElement> buffer;
  uint32_t state = firstTime;
  for (size_t i = 0; i < count; i++) {
    const uint32_t n = static_cast<uint32_t>(i);
    SessionBufferElement e{dates[i % dates.size()], firstTime + n, 7, 100 + n % 5};
    if (scrambled) {
      state = state * 1664525u + 1013904223u;
      e.visitor = state >> 8;
      e.page = state ^ 0x5bd1e995u;
    }
    buffer.push_back(e);
  }
  return buffer;
}

TEST_F(RawSessionsTest, MembersReadBackAsWhatTheGzipWriterMakes) {
  // In turn, so that later members of a file follow earlier ones: a full
  // buffer over three interleaved date items, one record alone, a batch
  // larger than any buffer, and scrambled records.
  WriteBoth(Records(kSessionBufferLimit + 1, 1704880800, {2, 1, 3, 1}, false));
  WriteBoth(Records(1, 1704967200, {1}, false));
  WriteBoth(Records(3000, 1704970000, {2}, false));
  WriteBoth(Records(kSessionBufferLimit + 1, 1705000000, {3, 2}, true));
  WriteBoth(Records(40, 1705100000, {1, 3}, true));

  const std::map<std::string, SessionFile> files = SessionFiles(dir.path());
  ASSERT_EQ(3u, files.size());
  for (const char* name : {"1", "2", "3"}) {
    const SessionFile expected = DecodeSessionFile(Expected() + name);
    ASSERT_TRUE(expected.whole) << name;
    EXPECT_FALSE(expected.records.empty()) << name;
    EXPECT_TRUE(files.at(name).whole) << name;
    EXPECT_EQ(expected.members, files.at(name).members) << name;
    EXPECT_TRUE(expected.records == files.at(name).records) << "file " << name;
    bool whole = false;
    EXPECT_TRUE(expected.records == ReadThroughGzip(Directory() + name, whole)) << name;
    EXPECT_TRUE(whole) << name;
  }
  EXPECT_EQ(3, files.at("1").members);
  EXPECT_EQ(3, files.at("2").members);
  EXPECT_EQ(3, files.at("3").members);
}

TEST_F(RawSessionsTest, AFailedMemberKeepsItsElementsAndThoseAfterIt) {
  // The file of date item 4 cannot be opened: the member of 5 before it is
  // written, those of 4 and of 6 after it are not.
  fs::create_directory(Directory() + "4");
  std::vector<SessionBufferElement> buffer = {
      {5, 100, 1, 2}, {4, 101, 1, 3}, {5, 102, 2, 2}, {6, 103, 2, 4}};
  WriteSessionRecords_E(ts(), buffer);
  const std::string error = TakeError();
  EXPECT_NE(std::string::npos, error.find("RawSessionData/4")) << error;
  EXPECT_EQ(0u, buffer[0].dateItem);
  EXPECT_EQ(4u, buffer[1].dateItem);
  EXPECT_EQ(0u, buffer[2].dateItem);
  EXPECT_EQ(6u, buffer[3].dateItem);

  const SessionFile five = DecodeSessionFile(Directory() + "5");
  EXPECT_EQ(1, five.members);
  EXPECT_EQ((std::vector<SessionRecord>{{100, 1, 2}, {102, 2, 2}}), five.records);
  EXPECT_FALSE(fs::exists(Directory() + "6"));

  // Written again once the file can be opened, the rest goes out as usual.
  fs::remove(Directory() + "4");
  WriteSessionRecords_E(ts(), buffer);
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  EXPECT_EQ((std::vector<SessionRecord>{{101, 1, 3}}),
            DecodeSessionFile(Directory() + "4").records);
  EXPECT_EQ((std::vector<SessionRecord>{{103, 2, 4}}),
            DecodeSessionFile(Directory() + "6").records);
  EXPECT_EQ(1, DecodeSessionFile(Directory() + "5").members);
}

}  // namespace

// Inside a run the files are appended to through descriptors the run keeps
// for some of them: with more files than it keeps descriptors for, each
// appended in several flushes, a commit puts every member in place, in
// order, and an abandoned run leaves nothing behind; either way no
// descriptor stays open.
TEST_F(RawSessionsTest, AppendsOfARunAreCommittedOrDroppedWithNoDescriptorLeft) {
  auto openDescriptors = [] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd")) count++;
    return count;
  };
  // The disk lock's own descriptor, kept by the thread once made, is not
  // one of the run's.
  ObtainDiskDatabaseAccess_E(ts());
  ReleaseDiskDatabaseAccess_E(ts());
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  std::vector<uint32_t> dates;
  for (uint32_t date = 1; date <= 40; date++) dates.push_back(date);
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    fs::remove_all(Directory());
    fs::create_directories(Directory());
    const size_t before = openDescriptors();
    BeginDatabaseRun_E(ts(), DatabaseRunKind::kReplace);
    ASSERT_FALSE(ts().errorFlag) << TakeError();
    std::vector<SessionBufferElement> all;
    for (uint32_t flush = 0; flush < 3; flush++) {
      std::vector<SessionBufferElement> buffer = Records(
          2 * dates.size(), 1704880800 + 1000 * flush, dates, flush == 1);
      all.insert(all.end(), buffer.begin(), buffer.end());
      WriteSessionRecords_E(ts(), buffer);
      ASSERT_FALSE(ts().errorFlag) << TakeError();
    }
    if (commit) {
      CommitDatabase_E(ts());
    } else {
      AbandonDatabaseRun(ts());
    }
    ASSERT_FALSE(ts().errorFlag) << TakeError();
    EXPECT_EQ(before, openDescriptors());
    const std::map<std::string, SessionFile> files = SessionFiles(dir.path());
    if (!commit) {
      EXPECT_TRUE(files.empty());
      EXPECT_TRUE(fs::is_empty(Directory()));
      continue;
    }
    ASSERT_EQ(dates.size(), files.size());
    for (uint32_t date : dates) {
      std::vector<SessionRecord> expected;
      for (const SessionBufferElement& e : all) {
        if (e.dateItem == date) expected.push_back({e.time, e.visitor, e.page});
      }
      const SessionFile& file = files.at(std::to_string(date));
      EXPECT_TRUE(file.whole) << date;
      EXPECT_EQ(3, file.members) << date;
      EXPECT_TRUE(expected == file.records) << "file " << date;
    }
  }
}
