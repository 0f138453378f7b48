// Local log files on disk: plain, gzip, bzip2 and zip files made by the test,
// chosen by wildcards, regular expressions, exact names and recursion.
#include "logsource/grep_log_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "logsource/log_source_test_util.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "support/test_context.h"

namespace {

// A folder of logs in every supported form, a hidden file, look-alike names,
// and subdirectories with a symbolic link back to the top.
class LogFolder : public ::testing::Test {
 protected:
  // Each file holds text found in no other, so the lines a source delivers tell which files were
  // read. The fatal checks end the set-up at the first failure, and the test body then does not
  // run.
  void SetUp() override {
    WriteTestFile(dir_.Join("access.log"), "plain1\nplain2\n");
    WriteGzipFile(dir_.Join("access.1.log.gz"), "gz1\ngz2");  // no final line end
    WriteBzip2File(dir_.Join("access.2.log.bz2"), "bz1\nbz2\n");
    WriteZipFile(dir_.Join("access.3.log.zip"),
                 {{"m1.log", "zipA1\nzipA2"}, {"m2.log", "zipB1\n"}});
    // The upper-case ending has to be recognised too: the tests expect the decompressed line GZ1,
    // not the raw bytes.
    WriteGzipFile(dir_.Join("access.4.log.GZ"), "GZ1\n");
    WriteTestFile(dir_.Join(".access.log"), "hidden\n");
    WriteTestFile(dir_.Join("xaccess.log"), "lookalike\n");
    WriteTestFile(dir_.Join("access.txt"), "txt\n");
    ASSERT_EQ(mkdir(dir_.Join("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.Join("sub/deeper").c_str(), 0755), 0);
    WriteTestFile(dir_.Join("sub/access.5.log"), "sub1\n");
    WriteBzip2File(dir_.Join("sub/deeper/access.6.log.bz2"), "deep1\n");
    // A link's target is resolved from the directory that holds the link, so ".." inside sub leads
    // to the folder itself. A recursion that followed it would meet the same files again.
    ASSERT_EQ(symlink("..", dir_.Join("sub/loop").c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir_.Join(name); }

  ScopedTempDir dir_;
};

using Lines = std::vector<std::string>;

TEST_F(LogFolder, PatternsSelectExactlyTheirFiles) {
  // The lines of the files directly in the folder whose names fit "access*.log*", in byte order,
  // capitals first. Left out are access.txt, xaccess.log, the hidden file and what lies below sub;
  // cases that reach some of these add the lines themselves.
  const Lines kTop = {"GZ1",    "bz1",    "bz2",   "gz1",   "gz2",
                      "plain1", "plain2", "zipA1", "zipA2", "zipB1"};
  struct Case {
    std::string source;
    Lines lines;
  };
  const Case kCases[] = {
      // Wildcards are anchored: xaccess.log is not an "access*" name.
      {Path("access*"),
       [&] {
         Lines l = kTop;
         l.push_back("txt");
         return l;
       }()},
      {Path("access*.log*"), kTop},
      {Path("access.?.log.gz"), {"gz1", "gz2"}},
      // A regular expression may match any part of a name.
      {Path("access.*,regexp"),
       [&] {
         // The expression has no "^", so it also finds "access" inside xaccess.log. The hidden
         // .access.log contains it as well, yet its line is not expected: in these cases it is
         // read just when named exactly.
         Lines l = kTop;
         l.push_back("lookalike");
         l.push_back("txt");
         return l;
       }()},
      {Path("^access\\.[0-9]\\.log\\.(gz|bz2)$") + ",regexp", {"bz1", "bz2", "gz1", "gz2"}},
      // One exact name: only that file; a name may begin with ".".
      {Path("access.log"), {"plain1", "plain2"}},
      {Path(".access.log"), {"hidden"}},
      {Path("access.3.log.zip"), {"zipA1", "zipA2", "zipB1"}},
      // A directory, with or without its "/", reads every listed file.
      {Path(""),
       [&] {
         Lines l = kTop;
         l.push_back("lookalike");
         l.push_back("txt");
         return l;
       }()},
      {dir_.path(),
       [&] {
         Lines l = kTop;
         l.push_back("lookalike");
         l.push_back("txt");
         return l;
       }()},
      // Recursion reads the subdirectories once, though sub/loop leads back.
      {Path("access*.log*,recurse"),
       [&] {
         // The pattern is held against the file name within each directory, which adds
         // access.5.log and access.6.log.bz2. Duplicates stay in the compared lists, so following
         // sub/loop would show the lines of kTop twice and fail.
         Lines l = kTop;
         l.push_back("deep1");
         l.push_back("sub1");
         return l;
       }()},
      {Path("*.bz2,recurse"), {"bz1", "bz2", "deep1"}},
      {Path("nothing*"), {}},
  };
  for (const Case& c : kCases) {
    // The small block cuts lines apart: "plain1\n" takes 7 bytes and cannot arrive in one block of
    // 5. Both sizes have to give the same lines.
    for (uint64_t blockSize : {uint64_t{65536}, uint64_t{5}}) {
      TestContext context;
      DrainResult result = ReadConfiguredSources(context, c.source, blockSize);
      EXPECT_EQ(result.error, "") << c.source << " " << result.param1 << " " << result.param2;
      // A file system lists a directory in no fixed order, so both sides are sorted before they
      // are compared. The case is const, hence the copy.
      Lines expected = c.lines;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(SortedLines(result.data), expected) << c.source << " block size " << blockSize;
      // Either nothing was read, as for "nothing*", which is no error, or the data ends a line,
      // even if the last file read was access.1.log.gz with its open last line.
      EXPECT_TRUE(result.data.empty() || result.data.back() == '\n') << c.source;
    }
  }
}

TEST_F(LogFolder, ZipMembersFollowOneAnotherEachEndingItsLine) {
  TestContext context;
  // The order counts here, so the data is compared unsorted. Without the line end added after
  // m1.log, its last line would run into the next member as "zipA2zipB1".
  EXPECT_EQ(ReadConfiguredSources(context, Path("access.3.log.zip")).data,
            "zipA1\nzipA2\nzipB1\n");
}

TEST_F(LogFolder, ListsFilesAndSizes) {
  TestContext context;
  GrepLogSource plainAndZip(context.ts(), dir_.path() + "/", "^access\\.(log|3\\.log\\.zip)$",
                            true, false, false);
  ASSERT_FALSE(context.ts().errorFlag);
  plainAndZip.Open_E();
  ASSERT_FALSE(context.ts().errorFlag);
  Lines names;
  for (const sstring& name : plainAndZip.fileNames) names.push_back(name.c_str());
  // Sorting makes the listing order irrelevant; "3" comes before "l", so the zip file stands
  // first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{Path("access.3.log.zip"), Path("access.log")}));
  // The zip file counts with the uncompressed sizes of its members.
  EXPECT_EQ(plainAndZip.GetTotalSize_E(), 14 + 11 + 6);

  GrepLogSource withGzip(context.ts(), dir_.path() + "/", "access*", false, false, false);
  // "access*" also takes in gzip and bzip2 files. One file of unknown uncompressed size makes the
  // total unknown, reported as -1 rather than as a sum that is too small. Neither call here needs
  // Open_E first.
  EXPECT_EQ(withGzip.GetTotalSize_E(), -1);
  EXPECT_GT(withGzip.GetLastModificationTime_E(), 0);
}

// The bzip2 format allows streams to follow one another in a file. The compressed bytes of two
// files are joined as they are, so a reader that stopped at the end of the first stream would lose
// "second".
TEST(LocalFiles, SeveralBzip2StreamsInOneFileAreAllRead) {
  ScopedTempDir dir;
  WriteBzip2File(dir.Join("one.bz2"), "first\n");
  WriteBzip2File(dir.Join("two.bz2"), "second\n");
  WriteTestFile(dir.Join("both.log.bz2"),
                ReadTestFile(dir.Join("one.bz2")) + ReadTestFile(dir.Join("two.bz2")));
  TestContext context;
  EXPECT_EQ(ReadConfiguredSources(context, dir.Join("both.log.bz2")).data, "first\nsecond\n");
}

// Damaged files and failing listings are errors that name the file; the data
// of a damaged file is never taken as complete.
TEST(LocalFiles, FailuresNameTheFile) {
  ScopedTempDir dir;
  std::string lines;
  // The numbers jump about (i = 13 gives 102947 % 100003 = 2944), which leaves enough compressed
  // data to cut in half or to damage in the middle.
  for (int i = 0; i < 20000; ++i) lines += "line " + std::to_string(i * 7919 % 100003) + "\n";

  WriteGzipFile(dir.Join("whole.log.gz"), lines);
  std::string gz = ReadTestFile(dir.Join("whole.log.gz"));
  // Half the file lacks the end of the deflate stream and the trailer behind it, so the data up to
  // the cut can decompress while the file must still be reported as incomplete.
  WriteTestFile(dir.Join("cut.log.gz"), gz.substr(0, gz.size() / 2));
  std::string flipped = gz;
  // Inverting 64 bytes a third of the way in leaves the gzip header intact; the file is still
  // recognised and the failure comes while data is being read.
  for (size_t i = gz.size() / 3; i < gz.size() / 3 + 64; ++i)
    flipped[i] = static_cast<char>(~flipped[i]);
  WriteTestFile(dir.Join("flipped.log.gz"), flipped);

  WriteBzip2File(dir.Join("whole.log.bz2"), lines);
  std::string bz = ReadTestFile(dir.Join("whole.log.bz2"));
  WriteTestFile(dir.Join("cut.log.bz2"), bz.substr(0, bz.size() / 2));

  WriteZipFile(dir.Join("whole.zip"), {{"first.log", "ok\n"}, {"second.log", lines}});
  std::string zip = ReadTestFile(dir.Join("whole.zip"));
  // The first occurrence of the name is in the member's local header, as the central directory
  // comes after the members. 200 bytes further on lies compressed data of second.log, so first.log
  // stays whole and the message has to name the second member.
  size_t middle = zip.find("second.log") + 200;
  for (size_t i = middle; i < middle + 64; ++i) zip[i] = static_cast<char>(~zip[i]);
  WriteTestFile(dir.Join("flipped.zip"), zip);

  struct Case {
    std::string source;
    std::string error;
    std::string param1;
    std::string param2Part;
  };
  // The last three fail before any data is read, and param1 differs: the whole path for a missing
  // file, the directory with its "/" for a failed listing, and the bare expression, without its
  // directory, for a pattern that does not compile.
  const Case kCases[] = {
      {dir.Join("cut.log.gz"), "{ERROR_DECOMPRESS_LOG_FILE}", dir.Join("cut.log.gz"),
       "unexpected end"},
      {dir.Join("flipped.log.gz"), "{ERROR_DECOMPRESS_LOG_FILE}", dir.Join("flipped.log.gz"), ""},
      {dir.Join("cut.log.bz2"), "{ERROR_DECOMPRESS_LOG_FILE}", dir.Join("cut.log.bz2"),
       "unexpected end"},
      {dir.Join("flipped.zip"), "{ERROR_DECOMPRESS_LOG_FILE}", dir.Join("flipped.zip"),
       "second.log"},
      {dir.Join("missing.log"), "{ERROR_LOG_FILE_DOES_NOT_EXIST}", dir.Join("missing.log"), ""},
      {dir.Join("missing-dir/*.log"), "{ERROR_READ_DIR_CONTENTS}", dir.Join("missing-dir/"), ""},
      {dir.Join("access(,regexp"), "{ERROR_COMPILING_REGEXP_LOGSOURCE}", "access(", ""},
  };
  for (const Case& c : kCases) {
    TestContext context;
    DrainResult result = ReadConfiguredSources(context, c.source);
    EXPECT_EQ(result.error, c.error) << c.source;
    EXPECT_EQ(result.param1, c.param1) << c.source;
    // An empty param2Part is found at position 0 of any text, so for those cases param2 is left
    // unchecked.
    EXPECT_NE(result.param2.find(c.param2Part), std::string::npos)
        << c.source << ": " << result.param2;
  }
  // The undamaged files read whole.
  for (const char* name : {"whole.log.gz", "whole.log.bz2"}) {
    TestContext context;
    EXPECT_EQ(ReadConfiguredSources(context, dir.Join(name)).data, lines) << name;
  }
}

// Every zip member is checked to its end against the size and CRC its entry
// gives, whatever the library noticed; an archive cut short or empty says so.
TEST(LocalFiles, ZipMembersAreCheckedToTheirEnd) {
  ScopedTempDir dir;
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "line " + std::to_string(i) + "\n";
  const std::vector<std::pair<std::string, std::string>> kMembers = {{"first.log", "ok\n"},
                                                                     {"second.log", lines}};
  // A stored member with one byte of its data changed: the bytes read are as
  // many as promised, their CRC is not.
  WriteZipFile(dir.Join("stored.zip"), kMembers, 0);
  // Compression level 0 stores the members as they are, so their text can be searched for in the
  // archive itself.
  std::string stored = ReadTestFile(dir.Join("stored.zip"));
  size_t data = stored.find("line 2500");
  ASSERT_NE(data, std::string::npos);
  // One letter replaced by another keeps the length, so the size check passes and the CRC alone
  // can reveal the change.
  stored[data] = 'L';
  WriteTestFile(dir.Join("changed.zip"), stored);
  // A deflated member whose headers promise 1000 bytes more than its data
  // holds: the data ends early, and the library says nothing.
  WriteZipFile(dir.Join("whole.zip"), kMembers);
  std::string zip = ReadTestFile(dir.Join("whole.zip"));
  std::string promised = zip;
  // Zip sizes are four bytes, lowest first. second.log has 48890 bytes, FA BE 00 00; adding 1000
  // gives 49890, written back as E2 C2 00 00. Without the cast to unsigned char, a byte such as FA
  // could be sign-extended and spoil the higher bits.
  auto addToSize = [&](size_t at) {
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(promised[at + i]);
    size += 1000;
    for (int i = 0; i < 4; ++i) promised[at + i] = static_cast<char>(size >> (8 * i));
  };
  size_t local = zip.rfind(std::string("PK\x03\x04", 4));
  size_t central = zip.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  // The uncompressed size stands 22 bytes into the local header and 24 into the central one. Both
  // are raised alike so that they agree with each other, and only the data contradicts them. rfind
  // picked the headers of the last member, second.log.
  addToSize(local + 22);
  addToSize(central + 24);
  WriteTestFile(dir.Join("short.zip"), promised);
  // The central directory lies at the end of a zip file, so half an archive has lost its list of
  // members.
  WriteTestFile(dir.Join("cut.zip"), zip.substr(0, zip.size() / 2));
  WriteTestFile(dir.Join("empty.zip"), "");

  struct Case {
    std::string name;
    std::string param2Part;  // empty: read whole, no error
  };
  const Case kCases[] = {
      {"stored.zip", ""},
      {"whole.zip", ""},
      {"changed.zip", "member second.log: its data is damaged (CRC error)"},
      {"short.zip", "member second.log ends after "},
      {"cut.zip", "cut short"},
      {"empty.zip", "the file is empty"},
  };
  for (const Case& c : kCases) {
    TestContext context;
    DrainResult result = ReadConfiguredSources(context, dir.Join(c.name));
    if (c.param2Part.empty()) {
      EXPECT_EQ(result.error, "") << c.name;
      EXPECT_EQ(result.data, "ok\n" + lines) << c.name;
      continue;
    }
    EXPECT_EQ(result.error, "{ERROR_DECOMPRESS_LOG_FILE}") << c.name;
    EXPECT_EQ(result.param1, dir.Join(c.name)) << c.name;
    EXPECT_NE(result.param2.find(c.param2Part), std::string::npos)
        << c.name << ": " << result.param2;
  }
}

TEST(LocalFiles, UpdateReadsOnlyAppendedLines) {
  ScopedTempDir logs;
  ScopedTempDir database;
  std::string first;
  for (int i = 0; i < 5000; ++i) first += "old line " + std::to_string(i) + "\n";
  WriteTestFile(logs.Join("a.log"), first);
  WriteGzipFile(logs.Join("b.log.gz"), "gz old\n");
  const std::string source = logs.Join("*");
  {
    TestContext context;
    // Each block stands for a separate run with a new context. Besides the logs, the runs share
    // just this directory, so what was already read has to reach the next run through it.
    context.globals().databaseInfo->databaseDirectory = sstring(database.path() + "/");
    DrainResult result = ReadConfiguredSources(context, source);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(SortedLines(result.data).size(), 5001u);
  }
  // The old text is far longer than the 16384 bytes the digest covers, so the beginning is
  // unchanged and the file counts as the same one, grown. Its old part is skipped, and the
  // untouched b.log.gz delivers nothing.
  WriteTestFile(logs.Join("a.log"), first + "new line\n");
  {
    TestContext context;
    context.globals().databaseInfo->databaseDirectory = sstring(database.path() + "/");
    DrainResult result = ReadConfiguredSources(context, source, 65536, true);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.data, "new line\n");
  }
  // Replaced by other content: read again from the start.
  WriteTestFile(logs.Join("a.log"), "rotated 1\n");
  {
    TestContext context;
    context.globals().databaseInfo->databaseDirectory = sstring(database.path() + "/");
    DrainResult result = ReadConfiguredSources(context, source, 65536, true);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.data, "rotated 1\n");
  }
}

TEST(LocalFiles, ProcessedFilesAreSkippedOnUpdateWhenAsked) {
  ScopedTempDir logs;
  WriteTestFile(logs.Join("a.log"), "a\n");
  WriteTestFile(logs.Join("b.log"), "b\n");
  struct Case {
    bool option;
    bool update;
    std::string data;
  };
  // The file is left out just when the option and the update are both on; either one alone reads
  // both files.
  const Case kCases[] = {{true, true, "b\n"}, {false, true, "a\nb\n"}, {true, false, "a\nb\n"}};
  for (const Case& c : kCases) {
    TestContext context;
    context.config().skip_processed_filenames_on_update = c.option;
    // Enters a.log in the list of processed files before any reading, as if an earlier run had
    // done it.
    ProcessingFile(context.ts(), logs.Join("a.log"));
    DrainResult result = ReadConfiguredSources(
        context, logs.Join("a.log") + "\n" + logs.Join("b.log"), 65536, c.update);
    EXPECT_EQ(result.data, c.data) << c.option << c.update;
  }
}

}  // namespace
