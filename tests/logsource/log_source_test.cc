// The base reader: block reading, line ends, seen data and the processed-file
// list, over an in-memory source whose "files" are strings.
#include "logsource/log_source.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/config_struct.h"
#include "logsource/seen_data.h"
#include "logsource/log_source_test_util.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "support/test_context.h"

namespace {

// Files held in memory, read like local files: each file ends with a line
// end, a skip stays within its file.
class MemoryLogSource : public LogSource {
 public:
  MemoryLogSource(ThreadStruct& ts, std::vector<std::string> files, bool skipSeenData)
      : LogSource(ts), files_(std::move(files)) {
    readState.skipSeenData = skipSeenData;
  }
  void Open_E() override {}
  uint64_t ReadRawData_E(LogSourceReadState& state, char* buffer, uint64_t size) override {
    for (;;) {
      if (open_) {
        const std::string& file = files_[index_];
        if (at_ < file.size()) {
          uint64_t n = std::min<uint64_t>(size, file.size() - at_);
          std::memcpy(buffer, file.data() + at_, n);
          at_ += n;
          lineEnd_.Note(buffer, n);
          return n;
        }
        if (!ended_) {
          ended_ = true;
          if (uint64_t added = lineEnd_.Finish(buffer)) return added;
        }
        if (skipping) return 0;
        open_ = false;
      }
      if (skipping) return 0;
      if (++index_ >= files_.size()) {
        finished = true;
        return 0;
      }
      open_ = true;
      at_ = 0;
      ended_ = false;
      lineEnd_.Reset();
      BeginNewFile(state);
    }
  }
  bool Close_E() override {
    closed = true;
    return true;
  }
  void ComputeFileList_E() override {}
  sstring GetReadingMessage_E() override { return ""; }
  int64_t GetLastModificationTime_E() override { return 0; }
  sstring GetProgressBarTitle_E() override { return ""; }
  sstring GetCurrentFilename() override { return "memory"; }
  double GetTotalSize_E() override { return -1; }

 private:
  std::vector<std::string> files_;
  size_t index_ = static_cast<size_t>(-1);
  bool open_ = false;
  bool ended_ = false;
  size_t at_ = 0;
  LineEndTracker lineEnd_;
};

std::string Drain(TestContext& context, std::vector<std::string> files, uint64_t blockSize,
                  bool skipSeenData, bool findCarriageReturns = true) {
  MemoryLogSource source(context.ts(), std::move(files), skipSeenData);
  DrainResult result = DrainSource(context, source, blockSize, findCarriageReturns);
  EXPECT_EQ(result.error, "");
  return result.data;
}

// 21000 bytes: a multiple of several block sizes below, so that a file's
// last byte is sometimes held back in front of the next file's first bytes.
std::string BigFile() {
  std::string text;
  char line[16];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(line, sizeof line, "a%05d\n", i);
    text += line;
  }
  return text;
}

const uint64_t kBlockSizes[] = {2, 3, 6, 7, 8, 1000, 16384, 21000, 65536};

TEST(LogSourceBlocks, DeliversEveryByteWithLineEndsBetweenFiles) {
  const std::vector<std::string> files = {BigFile(), "b1\nb2", "", "c1\r\n", "d1"};
  const std::string expected = BigFile() + "b1\nb2\n" + "c1\r\n" + "d1\n";
  for (uint64_t blockSize : kBlockSizes) {
    TestContext context;
    EXPECT_EQ(Drain(context, files, blockSize, false), expected) << "block size " << blockSize;
  }
}

TEST(LogSourceBlocks, HoldsBackTheLastByteOfAFullRead) {
  TestContext context;
  MemoryLogSource source(context.ts(), {"abcdefghij\n"}, false);
  source.Open_E();
  char buffer[5];
  ASSERT_EQ(source.Read_E(buffer, 4), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  ASSERT_EQ(source.Read_E(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "defg");
}

TEST(LogSourceBlocks, NulBytesBecomeAtSigns) {
  TestContext context;
  std::string line("x\0y\0\0z\n", 7);
  EXPECT_EQ(Drain(context, {line}, 65536, false), "x@y@@z\n");
  EXPECT_EQ(Drain(context, {line}, 2, false), "x@y@@z\n");
}

// The pass that replaces NULs also finds the block's first "%" and, when
// asked, its first carriage return (DrainSource checks both on every block):
// NULs, "%" and carriage returns before, at and after the places where the
// 32-, 256- and 512-byte steps of the scan begin and end, in one block and cut by
// small ones, found in either order.
TEST(LogSourceBlocks, NulsAndTheFirstPercentAndCarriageReturnWhereverTheyLie) {
  const size_t places[] = {0, 1, 31, 32, 33, 127, 128, 255, 256, 257, 300, 511, 512, 600, 798};
  const uint64_t blockSizes[] = {7, 40, 129, 300, 65536};
  const size_t crPlaces[] = {0, 33, 256, 600, 799};  // 799: none
  for (bool findCarriageReturns : {false, true}) {
    for (uint64_t blockSize : blockSizes) {
      for (size_t nulAt : places) {
        for (size_t percentAt : places) {
          for (size_t crAt : crPlaces) {
            if (!findCarriageReturns && crAt != 799) continue;
            std::string file(799, 'a');
            if (crAt < 799) {
              file[crAt] = '\r';
              file[(crAt + 131) % 799] = '\r';
            }
            file[nulAt] = '\0';
            file[percentAt] = '%';
            file[(percentAt + 97) % 799] = '%';
            file.back() = '\n';
            std::string expected = file;
            for (char& c : expected) c = c == '\0' ? '@' : c;
            TestContext context;
            EXPECT_EQ(Drain(context, {file}, blockSize, false, findCarriageReturns), expected)
                << "block " << blockSize << ", NUL at " << nulAt << ", % at " << percentAt
                << ", CR at " << crAt << (findCarriageReturns ? " (searched)" : "");
          }
        }
      }
    }
  }
  // Without "%" or carriage return the block's size is the note: short
  // blocks, and NULs in steps before the last. Unasked, the carriage return
  // is not looked for.
  std::string nuls(700, 'b');
  nuls[5] = nuls[300] = nuls[301] = '\0';
  for (bool findCarriageReturns : {false, true}) {
    for (const std::string& text : {std::string("abc\n"), std::string(100, 'b') + "\n", nuls}) {
      TestContext context;
      MemoryLogSource source(context.ts(), {text}, false);
      source.findCarriageReturns = findCarriageReturns;
      source.Open_E();
      std::string buffer(65537, '\0');
      const uint64_t n = source.Read_E(buffer.data(), 65536);
      EXPECT_EQ(n, text.size());
      EXPECT_EQ(source.percentInBlock, n);
      EXPECT_EQ(source.carriageReturnInBlock,
                findCarriageReturns ? n : LogSource::kPercentUnknown);
      EXPECT_EQ(std::string_view(buffer.data(), n).find('\0'), std::string_view::npos);
    }
  }
}

TEST(LogSourceBlocks, EmptySourceEndsAtOnce) {
  TestContext context;
  MemoryLogSource source(context.ts(), {}, false);
  char buffer[17];
  EXPECT_EQ(source.Read_E(buffer, 16), 0u);
  EXPECT_FALSE(context.ts().errorFlag);
}

// Reads the files, then reads the changed files again as an update in a new
// context that loads the seen data written by the first.
TEST(LogSourceSeenData, UpdateDeliversOnlyWhatIsNew) {
  ScopedTempDir dir;
  const std::string big = BigFile();
  const std::vector<std::string> before = {big, "b1\nb2", "c1\nc2\n"};
  // The big file grew, "b" is unchanged (its last line had no line end),
  // "c" was replaced.
  const std::vector<std::string> after = {big + "N-new\n", "b1\nb2", "z9\n"};
  for (uint64_t blockSize : kBlockSizes) {
    std::remove(dir.Join("seendata").c_str());
    {
      TestContext context;
      context.globals().databaseInfo->databaseDirectory = sstring(dir.path() + "/");
      EXPECT_EQ(Drain(context, before, blockSize, false), big + "b1\nb2\nc1\nc2\n");
      RebuildSeenInfo_E(context.ts());
      ASSERT_FALSE(context.ts().errorFlag);
    }
    TestContext context;
    context.globals().databaseInfo->databaseDirectory = sstring(dir.path() + "/");
    EXPECT_EQ(Drain(context, after, blockSize, true), "N-new\nz9\n") << "block size " << blockSize;
  }
}

// A file cut short and written again differs from its record in the bytes
// the digest covers (its first 16384, or all of a smaller file) and is read
// from the start.
TEST(LogSourceSeenData, TruncatedFileIsReadAgain) {
  TestContext context;
  const std::string big = BigFile();
  Drain(context, {big, "e1\ne2\n"}, 65536, false);
  const std::string cut = big.substr(0, 700) + "N-after-cut\n";
  EXPECT_EQ(Drain(context, {cut, "e1\n"}, 65536, true), cut + "e1\n");
}

TEST(LogSourceSeenData, GrownFileKeepsOneRecord) {
  TestContext context;
  Drain(context, {"x1\n"}, 65536, false);
  Drain(context, {"x1\nx2\n"}, 65536, false);
  EXPECT_EQ(Drain(context, {"x1\nx2\nx3\n"}, 65536, true), "x3\n");
}

TEST(LogSourceSeenData, RecordsHoldEachFilesSizeAndTheFirstBytesDigest) {
  const std::string big = BigFile();
  for (uint64_t blockSize : {uint64_t{7}, uint64_t{21000}, uint64_t{65536}}) {
    TestContext context;
    Drain(context, {big, "b1\nb2"}, blockSize, false);
    ASSERT_NE(context.config().seenData, nullptr);
    const std::vector<SeenDataRecord>& records = *context.config().seenData;
    ASSERT_EQ(records.size(), 2u) << "block size " << blockSize;
    EXPECT_EQ(records[0].position, big.size());
    EXPECT_EQ(records[0].checksum, SeenDataDigest(big.data(), records[0].checksumSize));
    EXPECT_EQ(records[0].checksumSize, std::min<uint64_t>(blockSize - 1, kSeenDataChecksumBytes));
    // The line end added after "b2" counts as part of the file.
    EXPECT_EQ(records[1].position, 6u);
  }
}

TEST(LogSourceSeenData, CreatingSkipsNothingButRecordsEverything) {
  TestContext context;
  Drain(context, {"x1\n"}, 65536, false);
  EXPECT_EQ(Drain(context, {"x1\nx2\n"}, 65536, false), "x1\nx2\n");
  ASSERT_EQ(context.config().seenData->size(), 1u);
  EXPECT_EQ((*context.config().seenData)[0].position, 6u);
}

TEST(SeenDataFile, ParsesAndFormatsRecords) {
  const std::string digest = SeenDataDigest("abc", 3).c_str();
  std::vector<SeenDataRecord> records = ParseSeenData("3\n5000000000\n" + digest +
                                                      "\n16384\n7\nxyz");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].checksumSize, 3u);
  EXPECT_EQ(records[0].position, 5000000000u);  // beyond 32 bits
  EXPECT_EQ(records[0].checksum, digest);
  EXPECT_EQ(records[1].checksum, "xyz");  // a last line without its line feed is whole
  EXPECT_EQ(FormatSeenData(records), "3\n5000000000\n" + digest + "\n16384\n7\nxyz\nend\n");
  EXPECT_EQ(ParseSeenData(FormatSeenData(records).str()).size(), 2u);

  EXPECT_EQ(ParseSeenData("12\n").size(), 0u);  // an incomplete record is dropped
  std::vector<SeenDataRecord> odd = ParseSeenData("x\n-4\nabc\n");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].checksumSize, 0u);
  EXPECT_EQ(odd[0].position, 0u);
}

// An update trusts the seen data to skip what was counted before: only a
// file exactly as the writer makes it is sound.
TEST(SeenDataFile, OnlyAWholeFileIsSound) {
  const std::string digest = "0123456789abcdef0123456789abcdef";
  const std::string record = "16384\n957859\n" + digest + "\n";
  const std::string whole = record + record + "end\n";
  struct Case {
    const char* what;
    std::string text;
    bool sound;
  };
  const Case kCases[] = {
      {"two records", whole, true},
      {"no record (an empty log)", "end\n", true},
      {"empty", "", false},
      {"cut inside a record", whole.substr(0, whole.size() / 2), false},
      {"cut at a record's end", record, false},
      {"end without its line feed", record + "end", false},
      {"something after the end", whole + "x\n", false},
      {"digest of 31 digits", "16384\n1\n" + digest.substr(1) + "\nend\n", false},
      {"upper-case digest", "16384\n1\n0123456789ABCDEF0123456789abcdef\nend\n", false},
      {"size 0", "0\n1\n" + digest + "\nend\n", false},
      {"size above 16384", "16385\n1\n" + digest + "\nend\n", false},
      {"position not a number", "16384\n1x\n" + digest + "\nend\n", false},
      {"line feed replaced", "16384 1\n" + digest + "\nend\n", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.sound, SeenDataTextIsSound(c.text)) << c.what;
  }
}

TEST(SeenDataFile, RebuildWritesWhatTheNextRunLoads) {
  ScopedTempDir dir;
  {
    TestContext context;
    context.globals().databaseInfo->databaseDirectory = sstring(dir.path() + "/");
    RebuildSeenInfo_E(context.ts());  // nothing read: no file
    EXPECT_TRUE(ReadTestFile(dir.Join("seendata")).empty());
    UpdateSeenInfo(context.ts(), "0123456789abcdef0123456789abcdef", 40, 7000000000ull);
    UpdateSeenInfo(context.ts(), "0123456789abcdef0123456789abcdef", 99, 12);  // same file
    UpdateSeenInfo(context.ts(), "", 1, 1);                                    // ignored
    RebuildSeenInfo_E(context.ts());
    ASSERT_FALSE(context.ts().errorFlag);
  }
  EXPECT_EQ(ReadTestFile(dir.Join("seendata")), "40\n12\n0123456789abcdef0123456789abcdef\nend\n");
  TestContext context;
  context.globals().databaseInfo->databaseDirectory = sstring(dir.path() + "/");
  std::vector<SeenDataRecord>& table = SeenDataTable(context.ts());
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].position, 12u);
}

TEST(SeenDataFile, WriteFailureNamesTheFile) {
  TestContext context;
  context.globals().databaseInfo->databaseDirectory = "/nonexistent-directory/";
  UpdateSeenInfo(context.ts(), "0123456789abcdef0123456789abcdef", 1, 1);
  RebuildSeenInfo_E(context.ts());
  DrainResult result;
  TakeErrorInto(context, result);
  EXPECT_EQ(result.error, "{ERROR_WRITE_FILE}");
  EXPECT_EQ(result.param1, "/nonexistent-directory/seendata");
}

TEST(ProcessedFiles, RecordsNamesAndFindsThemInEitherListForm) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ProcessingFile(ts, "/logs/a.log");
  ProcessingFile(ts, "/logs/say \"hi\".log");
  EXPECT_EQ(ProcessedFilenamesText(ts), "|!|/logs/a.log|!|/logs/say _hi_.log|!|");
  EXPECT_TRUE(AlreadyProcessedFile(ts, "/logs/a.log"));
  EXPECT_TRUE(AlreadyProcessedFile(ts, "/logs/say \"hi\".log"));
  EXPECT_FALSE(AlreadyProcessedFile(ts, "/logs/a"));
  EXPECT_FALSE(AlreadyProcessedFile(ts, "a.log"));
  ProcessedFilenamesText(ts) = "&|&/old/x.log&|&/old/y.log&|&";
  EXPECT_TRUE(AlreadyProcessedFile(ts, "/old/y.log"));
  EXPECT_FALSE(AlreadyProcessedFile(ts, "/old/z.log"));
}

TEST(GlobalDate, TakenFromTheFirstParenthesisedPart) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  CheckGlobalDateFilenameRegexp_E(ts, "ex20240131.log");  // no expression: nothing
  EXPECT_EQ(context.globals().globalDate, "");
  regex_t withPart, withoutPart;
  ASSERT_EQ(regcomp(&withPart, "ex([0-9]{8})", REG_EXTENDED), 0);
  ASSERT_EQ(regcomp(&withoutPart, "ex[0-9]+", REG_EXTENDED), 0);
  context.globals().globalDateFilenameRegexp = &withPart;
  CheckGlobalDateFilenameRegexp_E(ts, "/logs/ex20240131.log");
  EXPECT_EQ(context.globals().globalDate, "20240131");
  CheckGlobalDateFilenameRegexp_E(ts, "/logs/access.log");  // no match: unchanged
  EXPECT_EQ(context.globals().globalDate, "20240131");
  context.globals().globalDateFilenameRegexp = &withoutPart;
  CheckGlobalDateFilenameRegexp_E(ts, "/logs/ex2.log");
  EXPECT_EQ(context.globals().globalDate, "");
  context.globals().globalDateFilenameRegexp = nullptr;
  regfree(&withPart);
  regfree(&withoutPart);
}

}  // namespace
