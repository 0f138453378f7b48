// Converting a database of the previous layout: written by the fixture
// generator from a database built directly, it converts back to exactly the
// same counts; a missing or damaged previous database is refused naming the
// file and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/database_convert.h"
#include "database/database_directory.h"
#include "processing/database_contents.h"
#include "processing/read_log_fixture.h"
#include "report/connect_database.h"
#include "runtime/database_info.h"
#include "runtime/pi_lock_file.h"
#include "support/previous_layout.h"

namespace {

namespace fs = std::filesystem;

// Three groups; visitors counted by host, page views of every line.
const std::string kStructure = VisitorDatabaseFields(0) +
                               "cross_reference_groups\n"
                               "  date/time page xref_group_end\n"
                               "  hostname \"server response\" xref_group_end\n"
                               "  page xref_group_end\n"
                               "xref_groups_end\n" +
                               kVisitorIdFromHost + "num_database_segments 3\n";

std::string Log() {
  std::string log;
  for (int i = 0; i < 400; i++) {
    char date[40];
    std::snprintf(date, sizeof date, "%02d/Mar/2024:%02d:%02d:%02d", 1 + i % 9, i % 24, i % 60,
                  (i * 7) % 60);
    log += "10.2." + std::to_string(i % 3) + "." + std::to_string(i % 7) + " - - [" + date +
           " +0000] \"GET /s" + std::to_string(i % 4) + "/p" + std::to_string(i % 6) +
           ".html HTTP/1.0\" " + (i % 5 ? "200 " : "404 ") + std::to_string(i * 13 % 3000) + "\n";
  }
  return log;
}

using Contents = std::vector<std::map<std::string, Counters>>;

// Each helper starts with Reopen, so what it reads or converts comes from the files on disk and
// not from counts an earlier step left in memory.
class ConvertTest : public ReadLogTest {
 protected:
  // The committed contents of the three groups of the database in
  // directory (ending in "/"), read by a new process state.
  Contents ContentsOf(const std::string& directory) {
    Reopen(kStructure + "database_directory \"" + directory + "\"\n", false);
    ConnectToDatabase_E(ts());
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    // The position in the result is the group's position in kStructure: 0 is date/time with page,
    // 1 is hostname with server response, 2 is page alone.
    return {GroupContents(ts(), 0), GroupContents(ts(), 1), GroupContents(ts(), 2)};
  }

  // Writes the previous-layout database of the built one into directory.
  void WritePrevious(const std::string& directory, const PreviousLayoutOptions& options) {
    Reopen(kStructure, false);
    ConnectToDatabase_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    std::string why;
    ASSERT_TRUE(WritePreviousLayoutDatabase(ts(), directory, options, why)) << why;
  }

  // Converts into directory (ending in "/"); the error, empty on success.
  std::string Convert(const std::string& directory) {
    Reopen(kStructure + "database_directory \"" + directory + "\"\n", false);
    fs::create_directories(directory);
    // The conversion is given no paths. It works from the directory set here, and its input has to
    // lie where PreviousLayoutDirectory puts it for that same directory.
    globals().databaseInfo->databaseDirectory = sstring(directory);
    Convert61Database_E(ts());
    return context->TakeError();
  }
};

TEST_F(ConvertTest, PreviousLayoutsConvertToTheCountsOfADirectBuild) {
  Configure(Log(), kStructure, false);
  ASSERT_EQ("", Create());
  const std::string built = run + "/db/";
  Contents direct = ContentsOf(built);
  ASSERT_EQ(direct.size(), 3u);
  // Guards the comparisons below: with visitor counts of 0 or 1, a conversion that mixed up
  // visitors could still match.
  ASSERT_GT(direct[0].begin()->second.visitors, 1u);

  struct Case {
    const char* name;
    PreviousLayoutOptions options;
  };
  PreviousLayoutOptions base;
  PreviousLayoutOptions fourByteBytes = base;
  // Narrow byte counts lose nothing here: 400 lines of less than 3000 bytes each keep every sum
  // below 1,200,000, which fits in 4 bytes.
  fourByteBytes.bytesAsDouble = false;
  fourByteBytes.visitorPosition = 0;
  fourByteBytes.olderNaming = true;
  fourByteBytes.compactDates = false;
  fourByteBytes.segments = 1;
  PreviousLayoutOptions visitorLast = base;
  // A position past the last field stands for "last"; the groups have one or two fields.
  visitorLast.visitorPosition = 99;
  visitorLast.segments = 5;
  PreviousLayoutOptions version4 = base;
  version4.version = 4;
  const Case kCases[] = {
      {"version 6, bytes as doubles, visitor second, compact dates", base},
      {"version 6, 4-byte bytes, visitor first, older directory names", fourByteBytes},
      {"version 6, visitor last, five segments", visitorLast},
      {"version 4", version4},
  };
  int n = 0;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // A new target for each case (converted1/, converted2/ and so on), so no case can pass on the
    // files of the one before.
    const std::string target = run + "/converted" + std::to_string(++n) + "/";
    WritePrevious(PreviousLayoutDirectory(sstring(target)).str(), k.options);
    ASSERT_EQ("", Convert(target));
    // A copy for each case, as the version 4 case clears the hits in it and direct must stay
    // whole.
    Contents expected = direct;
    if (k.options.version == 4) {
      // The older layout kept no hits.
      for (auto& group : expected) {
        for (auto& [key, counters] : group) counters.hits = 0;
      }
    }
    EXPECT_EQ(ContentsOf(target), expected);
  }
}

// Overwrites bytes of a file at offset.
void Patch(const std::string& path, long offset, const std::string& bytes) {
  // Opening for both reading and writing keeps the existing content; writing alone would empty the
  // file. The length stays the same as long as the bytes end within the file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ConvertTest, AMissingOrDamagedPreviousDatabaseIsNamedAndChangesNothing) {
  Configure(Log(), kStructure, false);
  ASSERT_EQ("", Create());
  const std::string current = run + "/db/";
  const std::string previous = PreviousLayoutDirectory(sstring(current)).str();
  Contents before = ContentsOf(current);

  // Each damage is done to a fresh copy of one previous database; the file
  // the error must name, relative to it.
  const std::string segment = "hits_xrefgroup1/db1";
  // Makes a damage that takes the last 3 bytes off a file. The inner lambda holds the name by
  // value because it runs long after cut has returned. The file must have at least 3 bytes, or the
  // unsigned size would wrap.
  auto cut = [](const std::string& file) {
    return
        [file](const std::string& p) { fs::resize_file(p + file, fs::file_size(p + file) - 3); };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    std::string file;
  };
  // The patches change single header fields of one segment file: byte 0 the header length, 1 the
  // version, 2 the number of fields, 9 to 12 the slot count, 13 a column width. A patch given as a
  // plain literal ends at its first NUL, so a zero byte would need an explicit length. With an
  // empty file name the error must name the directory itself.
  const Case kCases[] = {
      {"no previous database", [](const std::string& p) { fs::remove_all(p); }, ""},
      {"no config", [](const std::string& p) { fs::remove(p + "config"); }, "config"},
      {"no seendata", [](const std::string& p) { fs::remove(p + "seendata"); }, "seendata"},
      {"no segment file", [&](const std::string& p) { fs::remove(p + segment); }, segment},
      {"segment cut short", cut(segment), segment},
      {"header length too large",
       [&](const std::string& p) { Patch(p + segment, 0, std::string(1, '\xff')); }, segment},
      {"unknown version", [&](const std::string& p) { Patch(p + segment, 1, "\x07"); }, segment},
      {"more fields than the group", [&](const std::string& p) { Patch(p + segment, 2, "\x09"); },
       segment},
      {"slot count beyond the file",
       [&](const std::string& p) { Patch(p + segment, 9, "\xff\xff\xff\x7f"); }, segment},
      {"column width not allowed", [&](const std::string& p) { Patch(p + segment, 13, "\x03"); },
       segment},
      {"items file cut short", cut("items_dbfield1"), "items_dbfield1"},
  };
  // Written once, outside the directory the conversion reads, so that no damage reaches it.
  const std::string pristine = run + "/pristine/";
  WritePrevious(pristine, PreviousLayoutOptions());
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // The old copy must go first: it carries the damage of the previous case, and fs::copy fails
    // on files that already exist unless told otherwise.
    fs::remove_all(previous);
    fs::copy(pristine, previous, fs::copy_options::recursive);
    k.damage(previous);
    std::string error = Convert(current);
    EXPECT_NE(error.find(previous + k.file), std::string::npos) << error;
    // The target held the built database before the conversion, so this shows that the refusal
    // left its counts as they were. It runs after every case, so the first failing one points to
    // the damage that caused it.
    EXPECT_EQ(ContentsOf(current), before);
  }
}

}  // namespace
