/*
 * Drives the file helpers against real files in temporary directories and checks contents, exact
 * permission bits, leftover files and the error raised. Errors are examined in steps: the error
 * stream holds a placeholder such as "{ERROR_RENAME_FILE}", the PARAM variables hold the values
 * for it, and TakeError gives the finished text. Several tests change state of the whole process,
 * such as the umask, the data directory, the clock value or the file size limit. Most of them put
 * it back before they end, because later tests run in the same process.
 */
#include "runtime/file_utilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

// Sets a restrictive umask for a test, to show that modes do not depend on it.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is the only value the destructor needs. The mask
  // belongs to the process, so it also affects files the test makes itself.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// Keeps the set-user, set-group and sticky bits as well as the nine permission bits, so a stray
// special bit shows up in a comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

// Names beginning with a dot are included, so a hidden temporary file is noticed. The order is
// whatever readdir gives; callers therefore compare lists of one name, or only the size. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> Listing(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Reads a value that was stored for the error message. The tests look at these before they call
// TakeError.
std::string Param(TestContext& context, const char* name) {
  return GetLanguageModuleVariable_E(context.ts(), name).str();
}

}  // namespace

TEST(FileUtilities, ExistenceAndPathForms) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  std::string file = dir.Join("file.txt");
  WriteTestFile(file, "x");
  // A link whose target does not exist, for the case below that must count as missing.
  ASSERT_EQ(0, symlink(dir.Join("missing").c_str(), dir.Join("dangling").c_str()));

  struct Case {
    std::string path;
    bool exists;
    bool directory;
  };
  const Case kCases[] = {
      {"", false, false},
      {file, true, false},
      {dir.path(), true, true},
      {dir.Join("missing"), false, false},
      {dir.Join("dangling"), false, false},  // links are followed
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.exists, FileExists(ts, c.path.c_str())) << c.path;
    EXPECT_EQ(c.directory, IsDirectory(ts, c.path.c_str())) << c.path;
  }

  struct PathCase {
    std::string in;
    std::string standardized;
  };
  // Trailing white space is cut first, then a slash is added if the path is an existing directory.
  // A missing path gets no slash, and a slash already there is not doubled.
  const PathCase kPaths[] = {
      {dir.path() + " \t\r\n", dir.path() + "/"},
      {dir.path() + "/", dir.path() + "/"},
      {dir.Join("missing") + "  \n", dir.Join("missing")},
      {file + "\n", file},
  };
  for (const PathCase& c : kPaths) {
    EXPECT_EQ(c.standardized, StandardizePathname(ts, c.in.c_str()).str()) << c.in;
  }

  // Everything after the last slash is the name, so a path that ends in a slash has an empty one.
  EXPECT_EQ("", GetFilenameFromPathname(ts, "/a/b/").str());
  EXPECT_EQ("name", GetFilenameFromPathname(ts, "name").str());
  EXPECT_EQ("c.txt", GetFilenameFromPathname(ts, "/a/b/c.txt").str());
}

TEST(FileUtilities, AtomicWriteReplacesWithExactModeAndLeavesNoTemporaryFile) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  // Would cut 0664 down to 0600 on a plain create, so the mode check passes only if the mode is
  // set explicitly.
  ScopedUmask mask(077);
  std::string path = dir.Join("state");
  WriteTestFile(path, "old contents");

  // The new text is shorter than the old one, so a write in place without truncation would leave a
  // tail of "old contents".
  WriteFileAtomically_E(ts, path.c_str(), "new", 3, 0664);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_EQ("new", ReadTestFile(path));
  EXPECT_EQ(0664u, ModeOf(path));
  EXPECT_EQ(std::vector<std::string>{"state"}, Listing(dir.path()));

  // A null piece is skipped and does not end the list: "two" after it is still written.
  CreateFileFromString_E(ts, dir.Join("pieces").c_str(), {"one ", nullptr, "two", "\n"});
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_EQ("one two\n", ReadTestFile(dir.Join("pieces")));
  EXPECT_EQ(0644u, ModeOf(dir.Join("pieces")));  // default_permissions
}

// A file gets exactly the mode asked for, whether the umask narrowed it when
// it was made, it was made with it, or it had other bits before.
TEST(FileUtilities, OpenFilesAreGivenExactlyTheirMode) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  for (const mode_t mask : {mode_t{077}, mode_t{0}}) {
    ScopedUmask scoped(mask);
    // A name of its own for each mask makes both rounds create a file: "made63" for 077 and
    // "made0" for 0.
    const std::string path = dir.Join("made" + std::to_string(mask));
    // The flags hold no O_CREAT, yet the file does not exist; the function adds creation itself.
    const int fd = OpenFileWithMode_E(ts, path.c_str(), O_WRONLY | O_APPEND, 0644);
    ASSERT_GE(fd, 0) << context.TakeError();
    close(fd);
    EXPECT_EQ(0644u, ModeOf(path)) << "umask " << mask;
  }
  struct Case {
    mode_t before;
    mode_t wanted;
    mode_t after;
  };
  // In the last case 0100000 is the regular-file type bit found in st_mode, so a mode taken
  // straight from stat can be passed on.
  const Case kCases[] = {
      {0600, 0644, 0644},     // widened
      {0644, 0644, 0644},     // already so
      {0666, 0640, 0640},     // narrowed
      {02644, 0644, 0644},    // a bit beyond the permissions cleared
      {0644, 0100600, 0600},  // only the permission bits of the wanted mode
  };
  for (const Case& c : kCases) {
    const std::string path = dir.Join("existing");
    WriteTestFile(path, "x");
    // chmod is not subject to the umask, so the starting mode is exact whatever the process mask
    // is.
    ASSERT_EQ(0, chmod(path.c_str(), c.before));
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, SetOpenFileMode(fd, c.wanted));
    close(fd);
    EXPECT_EQ(c.after, ModeOf(path)) << std::oct << c.before << " to " << c.wanted;
  }
}

TEST(FileUtilities, FailedRenameIsAnErrorAndKeepsTheOldState) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;

  // A directory where the file should go: the final rename fails.
  std::string target = dir.Join("target");
  // rename cannot put a regular file over a directory, so the temporary file is written in full
  // and only the last step fails.
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  WriteTestFile(dir.Join("target/inside"), "keep");
  WriteFileAtomically_E(ts, target.c_str(), "data", 4, 0644);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_RENAME_FILE}", ErrorStreamText(ts));
  // PARAM1 is the source of a rename and PARAM2 the destination. Here the source is the temporary
  // file, so the destination is the name to check.
  EXPECT_EQ(target, Param(context, "PARAM2"));
  EXPECT_NE(std::string::npos, context.TakeError().find(target));
  EXPECT_EQ("keep", ReadTestFile(dir.Join("target/inside")));
  EXPECT_EQ(std::vector<std::string>{"target"}, Listing(dir.path()));  // temporary file gone

  RenameFile_E(ts, dir.Join("nothing").c_str(), dir.Join("else").c_str());
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_EQ(dir.Join("nothing"), Param(context, "PARAM1"));
  EXPECT_EQ(dir.Join("else"), Param(context, "PARAM2"));
  context.TakeError();

  // No directory to hold the temporary file.
  std::string nowhere = dir.Join("no/such/file");
  // The temporary file is made next to its target, so a missing directory already fails the
  // creation. The error names the file asked for, not the temporary one.
  WriteFileAtomically_E(ts, nowhere.c_str(), "data", 4, 0644);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_CREATE_FILE}", ErrorStreamText(ts));
  EXPECT_EQ(nowhere, Param(context, "PARAM1"));
  context.TakeError();
}

TEST(FileUtilities, BatchReplacesFilesOnlyAtCommitAndBoundsItsDescriptors) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  // Both modes used below, 0640 and 0604, would come out as 0600 under this mask.
  ScopedUmask mask(077);
  ASSERT_EQ(0, mkdir(dir.Join("other").c_str(), 0755));
  WriteTestFile(dir.Join("a"), "old a");

  AtomicFileBatch batch;
  // Add_E only prepares the new contents; the visible files change when Commit_E renames. The
  // second file lies in another directory, so both directories are checked for leftovers.
  batch.Add_E(ts, dir.Join("a").c_str(), "new a", 5, 0640);
  batch.Add_E(ts, dir.Join("other/b").c_str(), "b", 1, 0604);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  // Nothing is replaced before the commit.
  EXPECT_EQ("old a", ReadTestFile(dir.Join("a")));
  EXPECT_FALSE(FileExists(ts, dir.Join("other/b").c_str()));
  batch.Commit_E(ts);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_EQ("new a", ReadTestFile(dir.Join("a")));
  EXPECT_EQ("b", ReadTestFile(dir.Join("other/b")));
  EXPECT_EQ(0640u, ModeOf(dir.Join("a")));
  EXPECT_EQ(0604u, ModeOf(dir.Join("other/b")));
  EXPECT_EQ(2u, Listing(dir.path()).size());  // "a" and "other": no temporary file
  EXPECT_EQ(std::vector<std::string>{"b"}, Listing(dir.Join("other")));

  // A batch larger than the descriptors it may hold commits the first ones by
  // itself; the rest wait for Commit_E.
  ASSERT_EQ(0, mkdir(dir.Join("many").c_str(), 0755));
  // Three more than the limit, so adding must trigger one early commit while the last file is
  // still waiting.
  const unsigned long count = AtomicFileBatch::kMaxOpen + 3;
  for (unsigned long i = 0; i < count; ++i) {
    // The string ends with each round but the commit may come later, so the batch cannot rely on
    // the caller's path or data after Add_E returns. Each file holds its own path, which would
    // reveal contents that were swapped.
    std::string name = dir.Join("many/" + std::to_string(i));
    batch.Add_E(ts, name.c_str(), name.data(), name.size(), 0644);
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  }
  EXPECT_TRUE(FileExists(ts, dir.Join("many/0").c_str()));
  EXPECT_FALSE(FileExists(ts, dir.Join("many/" + std::to_string(count - 1)).c_str()));
  batch.Commit_E(ts);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_EQ(count, Listing(dir.Join("many")).size());
  for (unsigned long i = 0; i < count; ++i) {
    std::string name = dir.Join("many/" + std::to_string(i));
    EXPECT_EQ(name, ReadTestFile(name));
  }
}

TEST(FileUtilities, FailedBatchLeavesOldFilesAndNoTemporaryFiles) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  WriteTestFile(dir.Join("first"), "old first");
  WriteTestFile(dir.Join("third"), "old third");

  // A file that cannot be started drops the whole uncommitted batch.
  {
    // The inner block ends the batch's life before the directory is listed, so whatever its
    // destructor cleans up is included in the check.
    AtomicFileBatch batch;
    batch.Add_E(ts, dir.Join("first").c_str(), "new", 3, 0644);
    std::string nowhere = dir.Join("no/such/file");
    batch.Add_E(ts, nowhere.c_str(), "x", 1, 0644);
    ASSERT_TRUE(ts.errorFlag);
    EXPECT_STREQ("{ERROR_CREATE_FILE}", ErrorStreamText(ts));
    EXPECT_EQ(nowhere, Param(context, "PARAM1"));
    context.TakeError();
    // After a failed Add_E the batch is empty and can still be used: the commit succeeds and does
    // nothing, and "first" keeps its old text.
    batch.Commit_E(ts);  // nothing left to commit
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  }
  EXPECT_EQ("old first", ReadTestFile(dir.Join("first")));
  EXPECT_EQ(2u, Listing(dir.path()).size());

  // A rename that fails: the files before it are replaced, the failing one
  // and those after it keep their old state, and no temporary file stays.
  std::string blocked = dir.Join("second");
  ASSERT_EQ(0, mkdir(blocked.c_str(), 0755));
  WriteTestFile(dir.Join("second/inside"), "keep");
  {
    AtomicFileBatch batch;
    batch.Add_E(ts, dir.Join("first").c_str(), "new first", 9, 0644);
    // Placed in the middle because the commit renames in the order of the adds: "first" is already
    // replaced when this one fails, and "third" is never reached.
    batch.Add_E(ts, blocked.c_str(), "data", 4, 0644);
    batch.Add_E(ts, dir.Join("third").c_str(), "new third", 9, 0644);
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
    batch.Commit_E(ts);
    ASSERT_TRUE(ts.errorFlag);
    EXPECT_STREQ("{ERROR_RENAME_FILE}", ErrorStreamText(ts));
    EXPECT_EQ(blocked, Param(context, "PARAM2"));
    context.TakeError();
  }
  EXPECT_EQ("new first", ReadTestFile(dir.Join("first")));
  EXPECT_EQ("keep", ReadTestFile(dir.Join("second/inside")));
  EXPECT_EQ("old third", ReadTestFile(dir.Join("third")));
  // The three entries are "first", the directory "second" and "third"; a temporary file would make
  // a fourth.
  EXPECT_EQ(3u, Listing(dir.path()).size());

  // A file that cannot be written whole (here past the file size limit) fails
  // the commit naming it, even when a later file was written: nothing is
  // renamed and no temporary file stays.
  {
    AtomicFileBatch batch;
    // Four times the limit set below, while the two small files fit under it.
    const std::string big(4096, 'b');
    batch.Add_E(ts, dir.Join("first").c_str(), "small", 5, 0644);
    batch.Add_E(ts, dir.Join("third").c_str(), big.data(), big.size(), 0644);
    batch.Add_E(ts, dir.Join("fourth").c_str(), "small", 5, 0644);
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit limited = old;
    // Only the soft limit is lowered, so it can be raised again afterwards without privileges.
    limited.rlim_cur = 1024;
    // Going past the limit sends SIGXFSZ, which ends the process by default. Ignoring it first
    // turns the event into an ordinary write error.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    // The limit dropped only after the adds, so the failure shows that data can still be written
    // as late as the commit.
    batch.Commit_E(ts);
    // Limit and handler are put back before the assertions, because a failing ASSERT leaves the
    // function and would keep them for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ts.errorFlag);
    EXPECT_STREQ("{ERROR_FILE_WRITE_SHORT}", ErrorStreamText(ts));
    // PARAM1 is the file, PARAM2 the size wanted and PARAM3 the bytes that were written: 1024 of
    // 4096, right up to the limit.
    EXPECT_EQ(dir.Join("third"), Param(context, "PARAM1"));
    EXPECT_EQ("4096", Param(context, "PARAM2"));
    EXPECT_EQ("1024", Param(context, "PARAM3"));
    context.TakeError();
  }
  // "small" was written whole for this file, yet the text from the previous block stays: all files
  // must be complete before the first rename.
  EXPECT_EQ("new first", ReadTestFile(dir.Join("first")));
  EXPECT_EQ("old third", ReadTestFile(dir.Join("third")));
  EXPECT_EQ(3u, Listing(dir.path()).size());

  // A batch dropped uncommitted changes nothing.
  {
    // No commit follows, so it is left to the destructor to remove the prepared file.
    AtomicFileBatch batch;
    batch.Add_E(ts, dir.Join("third").c_str(), "lost", 4, 0644);
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  }
  EXPECT_EQ("old third", ReadTestFile(dir.Join("third")));
  EXPECT_EQ(3u, Listing(dir.path()).size());
}

TEST(FileUtilities, FullDiskIsAnErrorNamingTheFile) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  const char* full = "/dev/full";
  // /dev/full is a Linux device whose writes fail as on a full disk. Systems without it skip the
  // test.
  if (access(full, W_OK) != 0) GTEST_SKIP() << "no /dev/full";

  int fd = open(full, O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string block(100, 'x');
  WriteAllToDescriptor_E(ts, fd, block.data(), block.size(), full);
  close(fd);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_FILE_WRITE_SHORT}", ErrorStreamText(ts));
  EXPECT_EQ("100", Param(context, "PARAM2"));
  EXPECT_EQ("0", Param(context, "PARAM3"));
  EXPECT_EQ("Unable to write 100 bytes to file /dev/full.", context.TakeError());

  // Through a buffered stream the failure shows when the buffer is flushed.
  FILE* stream = fopen(full, "w");
  ASSERT_NE(nullptr, stream);
  // 100 bytes fit in the stream's buffer, so nothing has reached the device yet and no error can
  // be seen.
  WriteDataToFile_E(ts, stream, block.data(), block.size(), full);
  EXPECT_FALSE(ts.errorFlag);
  // Closing flushes the buffer and meets the error. The stream pointer is set to null even then,
  // so the caller cannot close it a second time.
  CloseFile_E(ts, stream, full);
  EXPECT_EQ(nullptr, stream);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_EQ("Unable to write file /dev/full", context.TakeError());

  // A write larger than the stream's buffer fails at once.
  stream = fopen(full, "w");
  ASSERT_NE(nullptr, stream);
  std::string large(1 << 16, 'y');
  // The last argument only labels the error message and need not be a path.
  WriteDataToFile_E(ts, stream, large.data(), large.size(), "big data");
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_EQ("big data", Param(context, "PARAM1"));
  context.TakeError();
  // A failed write leaves the stream open, so the caller still has to close it.
  fclose(stream);
}

TEST(FileUtilities, ShortReadNamesWhatWasRead) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  WriteTestFile(dir.Join("short"), "12345");
  FILE* file = fopen(dir.Join("short").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  char buffer[16];
  ReadDataFromFile_E(ts, file, buffer, 3, "header");
  EXPECT_FALSE(ts.errorFlag);
  // Three of the five bytes are already consumed, so a request for 8 gets 2. The error reports the
  // size asked for and the size received by this call, not the file's total.
  ReadDataFromFile_E(ts, file, buffer, 8, "header");
  fclose(file);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_FILE_READ_SHORT}", ErrorStreamText(ts));
  EXPECT_EQ("header", Param(context, "PARAM1"));
  EXPECT_EQ("8", Param(context, "PARAM2"));
  EXPECT_EQ("2", Param(context, "PARAM3"));
  context.TakeError();
}

TEST(FileUtilities, CopyFile) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  std::string data;
  // 251 is prime, so the pattern does not line up with blocks of a power of two; a block that is
  // lost, repeated or swapped changes the data.
  for (int i = 0; i < 25000; i++) data += static_cast<char>(i % 251);  // NULs, several blocks
  WriteTestFile(dir.Join("from"), data);

  CopyFile_E(ts, dir.Join("from"), dir.Join("to"), false);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_EQ(data, ReadTestFile(dir.Join("to")));

  // A missing source: nothing at all, or an error when asked for.
  CopyFile_E(ts, dir.Join("missing"), dir.Join("to2"), false);
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_FALSE(FileExists(ts, dir.Join("to2").c_str()));
  CopyFileWithIFStream_E(ts, dir.Join("missing"), dir.Join("to2"), true);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_READ_FILE}", ErrorStreamText(ts));
  EXPECT_EQ(dir.Join("missing"), Param(context, "PARAM1"));
  context.TakeError();
  // The source is opened before the destination is made, or at least no empty destination stays
  // behind.
  EXPECT_FALSE(FileExists(ts, dir.Join("to2").c_str()));
}

TEST(FileUtilities, InterProcessFiles) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  SetVedEduvevuzAzavDirectory(dir.path() + "/");

  EXPECT_FALSE(IPCFileExists(ts, "Version"));
  // The third argument chooses appending over replacing. The fresh data directory has no IPC
  // directory yet, so the write makes it, and a newline is added to the text.
  IPCWriteFile_E(ts, "Version", "1.0", false, false);
  IPCWriteFile_E(ts, "Version", "2.0", false, false);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_TRUE(IPCFileExists(ts, "Version"));
  EXPECT_EQ("2.0\n", ReadTestFile(dir.Join("IPC/Version")));

  IPCWriteFile_E(ts, "Errors", "first", true, false);
  IPCWriteFile_E(ts, "Errors", "second", true, false);
  EXPECT_EQ("first\nsecond\n", ReadTestFile(dir.Join("IPC/Errors")));

  EXPECT_TRUE(IPCDeleteFile("Version"));
  EXPECT_FALSE(IPCFileExists(ts, "Version"));
  // The result says whether the file is gone, not whether this call removed it.
  EXPECT_TRUE(IPCDeleteFile("Version"));  // already gone

  // Without a data directory the file cannot be written.
  SetVedEduvevuzAzavDirectory(dir.Join("missing/"));
  // The last argument tells the function to ignore a failure; the same call with false raises the
  // error.
  IPCWriteFile_E(ts, "Killed", "Killed", false, true);
  EXPECT_FALSE(ts.errorFlag);
  IPCWriteFile_E(ts, "Killed", "Killed", false, false);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_WRITE_FILE}", ErrorStreamText(ts));
  EXPECT_EQ(dir.Join("missing/IPC/Killed"), Param(context, "PARAM1"));
  context.TakeError();
  SetVedEduvevuzAzavDirectory("VedEduvevuzAzav/");
}

// The path is built from the time, the client address and a random-looking token, then kept in the
// context's globals. Later calls return the stored path even when they ask for another file name.
TEST(FileUtilities, TemporaryProfilePathIsMadeOncePerRequest) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  ScopedUmask mask(077);
  SetVedEduvevuzAzavDirectory(dir.path() + "/");
  context.globals().clientAddress = "10.0.0.1/../x";  // not a path component as it stands
  // Fixes the clock value so that the directory name can be predicted.
  current_time.store(1700000000);

  sstring first = GetTempConfigFilename_E(ts, "profile.cfg");
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  sstring second = GetTempConfigFilename_E(ts, "other.cfg");
  EXPECT_EQ(first, second);

  std::string prefix = dir.path() + "/TempConfigs/1700000000/10.0.0.1_..__/";
  ASSERT_EQ(0u, first.str().find(prefix)) << first;
  std::string rest = first.str().substr(prefix.size());  // token + "/profile.cfg"
  // 32 characters of token, one slash and the 11 characters of "profile.cfg" make 44.
  ASSERT_EQ(32u + 1 + 11, rest.size()) << rest;
  EXPECT_EQ("/profile.cfg", rest.substr(32));
  EXPECT_EQ(0700u, ModeOf(dir.Join("TempConfigs")));
  // The address directory is open to others as configured, despite the umask, while the
  // directories above and below it that are checked here stay private to the owner.
  EXPECT_EQ(0755u, ModeOf(prefix));  // configuration_directory_permissions, low nine bits
  EXPECT_EQ(0700u, ModeOf(prefix + rest.substr(0, 32)));

  // A failure stores nothing, so the next call tries again.
  TestContext other;
  // A plain file in the middle of the path makes creating directories below it fail, whatever
  // rights the test runs with.
  WriteTestFile(dir.Join("plain"), "not a directory");
  SetVedEduvevuzAzavDirectory(dir.Join("plain/data/"));
  EXPECT_EQ("", GetTempConfigFilename_E(other.ts(), "x").str());
  EXPECT_TRUE(other.ts().errorFlag);
  other.TakeError();
  // An empty stored path is what makes the next call build one again.
  EXPECT_TRUE(other.globals().tempConfigFilename.empty());
  SetVedEduvevuzAzavDirectory("VedEduvevuzAzav/");
}

TEST(FileUtilities, PostExecutableAndSleep) {
  TestContext context;
  // Two endings in a row and one in a directory part: in server mode each ".exe" is removed,
  // giving "stats/run", while outside it the name is returned as it is.
  context.globals().programName = "stats.exe.exe/run.exe";
  EXPECT_STREQ("stats.exe.exe/run.exe", PostExecutable(context.ts()));

  TestContext server;
  server.globals().programName = "stats.exe.exe/run.exe";
  server.globals().webServerMode = true;
  EXPECT_STREQ("stats/run", PostExecutable(server.ts()));

  auto start = std::chrono::steady_clock::now();
  SleepMillis(0);
  SleepMillis(120);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Only a lower bound is checked, since a busy machine may sleep longer. steady_clock is not
  // moved by changes to the system time.
  EXPECT_GE(elapsed, std::chrono::milliseconds(120));
}
