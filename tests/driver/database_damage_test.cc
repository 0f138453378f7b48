// Every file of a built database damaged in turn, as a failing disk or a
// careless hand damages it: cut to half, emptied, deleted, and bytes changed
// where a reader can check them against the file (headers, lengths, counts,
// offsets, item numbers; a changed counter value cannot be told from a real
// one and is left out). A query and an update then either give exactly the
// totals of the undamaged database or are refused with a message naming the
// file; none gives other totals, none is an internal error.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// Where a damage changes a file: the byte at offset turned into its
// complement, or the file cut, emptied or deleted.
enum class Damage { kHalf, kEmpty, kDelete, kFlip };

struct Change {
  std::string what;  // for messages
  Damage damage;
  size_t offset = 0;
};

// The bytes of a segment file a reader checks: the header's length, version,
// field count, entry and slot counts and column widths, an item number of
// the first used entry, and the version, count and first length of the
// visitor-list section after the slot table.
std::vector<Change> SegmentChanges(const std::string& bytes) {
  size_t length = static_cast<unsigned char>(bytes.at(0));
  size_t fields = static_cast<unsigned char>(bytes.at(2));
  size_t entryLength = 1;
  for (size_t c = 0; c < fields + 5; c++)
    entryLength += static_cast<unsigned char>(bytes.at(13 + c));
  size_t table = 1 + length;
  uint32_t slots = U32At(bytes, 9);
  size_t used = table;
  while (used < table + slots * entryLength && bytes.at(used) == 0) used += entryLength;
  size_t lists = table + slots * entryLength;
  return {{"header length", Damage::kFlip, 0},
          {"version", Damage::kFlip, 1},
          {"field count", Damage::kFlip, 2},
          {"entry count", Damage::kFlip, 5},
          {"slot count", Damage::kFlip, 9},
          {"first width", Damage::kFlip, 13},
          {"hits width", Damage::kFlip, 13 + fields + 4},
          {"item number", Damage::kFlip, used + 1},
          {"list version", Damage::kFlip, lists},
          {"list count", Damage::kFlip, lists + 1},
          {"first list length", Damage::kFlip, lists + 5}};
}

// Items file: version, pool length, item count, offset count, first offset,
// hash size.
std::vector<Change> ItemsChanges(const std::string& bytes) {
  size_t pool = U32At(bytes, 1);
  size_t counts = 5 + pool;
  size_t offsets = U32At(bytes, counts + 4);
  return {{"version", Damage::kFlip, 0},
          {"pool length", Damage::kFlip, 1},
          {"item count", Damage::kFlip, counts},
          {"offset count", Damage::kFlip, counts + 4},
          {"first offset", Damage::kFlip, counts + 8},
          {"hash size", Damage::kFlip, counts + 8 + 4 * offsets}};
}

// Hierarchy file (a list image): version, list count, first length, first
// capacity.
std::vector<Change> HierarchyChanges(const std::string& bytes) {
  size_t lists = U32At(bytes, 1);
  return {{"version", Damage::kFlip, 0},
          {"list count", Damage::kFlip, 1},
          {"first length", Damage::kFlip, 5},
          {"first capacity", Damage::kFlip, 5 + 4 * lists}};
}

// Seen data: the first size digit, a digest digit, the end line.
std::vector<Change> SeenDataChanges(const std::string& text) {
  return {{"size digit", Damage::kFlip, 0},
          {"digest digit", Damage::kFlip, text.find('\n', text.find('\n') + 1) + 3},
          {"end line", Damage::kFlip, text.rfind("end")}};
}

std::vector<Change> TextChanges(const std::string& text) {
  return {{"first byte", Damage::kFlip, 0}, {"middle byte", Damage::kFlip, text.size() / 2}};
}

void Apply(const std::string& path, const Change& change) {
  std::string bytes = ReadTestFile(path);
  switch (change.damage) {
    case Damage::kHalf: fs::resize_file(path, bytes.size() / 2); break;
    case Damage::kEmpty: fs::resize_file(path, 0); break;
    case Damage::kDelete: fs::remove(path); break;
    case Damage::kFlip:
      ASSERT_LT(change.offset, bytes.size()) << path << " " << change.what;
      bytes[change.offset] = static_cast<char>(~bytes[change.offset]);
      WriteTestFile(path, bytes);
      break;
  }
}

// The kinds of file of a database; each is one test, so that they run side
// by side.
enum class Kind { kSegments, kItems, kHierarchy, kText, kOther };

class DatabaseDamage : public ::testing::TestWithParam<Kind> {};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  const char* names[] = {"Segments", "Items", "Hierarchy", "TextFiles", "OtherFiles"};
  return names[static_cast<int>(info.param)];
}

Kind KindOf(const std::string& name) {
  if (name.find("hits_") == 0) return Kind::kSegments;
  if (name.find("items_dbfield") == 0) return Kind::kItems;
  if (name.find("hierarchy_dbfield") == 0) return Kind::kHierarchy;
  if (name == "config" || name == "info" || name == "seendata") return Kind::kText;
  return Kind::kOther;
}

// The small profile with only its date/time and page fields, in one group:
// a database of few files.
std::string TinyProfile() {
  std::string profile = SmallProfile();
  for (const std::string& line :
       {std::string("  hostname 0 2 false \"\"\n"),
        std::string("  \"server response\" 0 2 false \"\"\n"),
        std::string("  hostname \"server response\" xref_group_end\n")}) {
    size_t at = profile.find(line);
    if (at != std::string::npos) profile.erase(at, line.size());
  }
  return profile;
}

TEST_P(DatabaseDamage, IsRefusedOrChangesNothing) {
  Installation site;
  WriteTestFile(site.Join("p.cfg"), TinyProfile());
  std::string log;
  for (int i = 0; i < 40; i++) {
    log += CommonLogLine(1 + i % 9, "/d" + std::to_string(i % 6) + "/p" + std::to_string(i % 11),
                         1000 + i, "10.1.0." + std::to_string(1 + i % 7));
  }
  std::string more = CommonLogLine(12, "/new.html", 5);
  auto run = [&](std::vector<std::string> words) {
    std::vector<std::string> args = {"-rfcf", site.Join("p.cfg"),     "-cn", "p",
                                     "-lsu",  site.Join("access_log")};
    args.insert(args.end(), words.begin(), words.end());
    return site.Run(args);
  };
  // The totals after the log with one more line, from a clean update.
  WriteTestFile(site.Join("access_log"), log);
  ASSERT_EQ(0, run({"-cm", "create_database"}).status);
  const std::string database = site.Data("Databases/p/");
  const std::string saved = site.Join("saved");
  fs::copy(database, saved, fs::copy_options::recursive);
  const std::string before = TotalsOf(run({"-gh", "true"}).output);
  WriteTestFile(site.Join("access_log"), log + more);
  ASSERT_EQ(0, run({"-cm", "update_database"}).status);
  const std::string after = TotalsOf(run({"-gh", "true"}).output);
  ASSERT_EQ(0u, before.find("hits: 40\n")) << before;
  ASSERT_EQ(0u, after.find("hits: 41\n")) << after;

  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(saved)) {
    if (!item.is_regular_file()) continue;
    std::string name = fs::relative(item.path(), saved).string();
    if (KindOf(name) == GetParam()) files.push_back(name);
  }
  ASSERT_FALSE(files.empty());
  int refused = 0;
  for (size_t f = 0; f < files.size(); f++) {
    const std::string& name = files[f];
    const std::string bytes = ReadTestFile(saved + "/" + name);
    std::vector<Change> changes = {{"deleted", Damage::kDelete}};
    if (!bytes.empty()) {
      changes.push_back({"cut to half", Damage::kHalf});
      changes.push_back({"emptied", Damage::kEmpty});
    }
    // Byte changes in the first file of each kind.
    if (f == 0) {
      std::vector<Change> flips;
      if (GetParam() == Kind::kSegments) flips = SegmentChanges(bytes);
      if (GetParam() == Kind::kItems) flips = ItemsChanges(bytes);
      if (GetParam() == Kind::kHierarchy) flips = HierarchyChanges(bytes);
      if (GetParam() == Kind::kText) flips = TextChanges(bytes);
      changes.insert(changes.end(), flips.begin(), flips.end());
    }
    if (name == "seendata") {
      std::vector<Change> flips = SeenDataChanges(bytes);
      changes.insert(changes.end(), flips.begin(), flips.end());
    }
    for (const Change& change : changes) {
      const std::string what = name + " " + change.what;
      SCOPED_TRACE(what);
      fs::remove_all(database);
      fs::copy(saved, database, fs::copy_options::recursive);
      WriteTestFile(site.Join("access_log"), log);
      Apply(database + name, change);

      // A refusal names the damaged file; a missing database says where its
      // "config" was looked for.
      auto refusedNaming = [&](const RunResult& result) {
        return result.status == 255 &&
               (result.output.find(database + name) != std::string::npos ||
                result.output.find("no database for the configuration p yet: " + database +
                                   "config") != std::string::npos) &&
               result.output.find("Internal error") == std::string::npos;
      };
      RunResult query = run({"-gh", "true"});
      bool exact = query.status == 0 && TotalsOf(query.output) == before;
      EXPECT_TRUE(exact || refusedNaming(query)) << query.output;
      refused += !exact;

      WriteTestFile(site.Join("access_log"), log + more);
      RunResult update = run({"-cm", "update_database"});
      if (update.status == 0) {
        EXPECT_EQ(after, TotalsOf(run({"-gh", "true"}).output)) << update.output;
      } else {
        EXPECT_TRUE(refusedNaming(update)) << update.output;
      }
    }
  }
  // The files of the database proper are checked; the lock files, the marker
  // and the last operation are not read for the totals.
  if (GetParam() != Kind::kOther) {
    EXPECT_GT(refused, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFile, DatabaseDamage,
                         ::testing::Values(Kind::kSegments, Kind::kItems, Kind::kHierarchy,
                                           Kind::kText, Kind::kOther),
                         KindName);

}  // namespace
