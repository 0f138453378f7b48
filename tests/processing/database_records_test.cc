// The content comparison of two databases: the same keys, counters and
// visitor sets laid out in other slots, list numbers and list room compare
// the same; a changed visitor, counter or other file does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/database_records.h"
#include "support/test_context.h"

namespace {

// One used slot of a two-field segment: items, bytes, page views, visitors,
// visitor-list number, hits.
struct Slot {
  uint8_t a, b;
  uint16_t bytes;
  uint8_t pageViews, visitors, list, hits;
};

void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; i++) out += static_cast<char>(value >> (8 * i));
}

// A segment file of version 6 with slots (nullptr for an empty one) and
// visitor lists of version 5 (list 0 unused); capacity adds that much room
// to every list's length.
std::string SegmentFile(const std::vector<const Slot*>& slots,
                        const std::vector<std::vector<int32_t>>& lists, uint32_t capacity) {
  const std::vector<uint8_t> widths = {1, 1, 2, 1, 1, 1, 1};
  std::string header = {6, 2, 0, 0};
  uint32_t used = 0;
  for (const Slot* slot : slots) used += slot != nullptr;
  Put32(header, used);
  Put32(header, static_cast<uint32_t>(slots.size()));
  for (uint8_t width : widths) header += static_cast<char>(width);
  std::string out(1, static_cast<char>(header.size()));
  out += header;
  for (const Slot* slot : slots) {
    if (!slot) {
      out.append(9, '\0');
      continue;
    }
    out += {1,
            static_cast<char>(slot->a),
            static_cast<char>(slot->b),
            static_cast<char>(slot->bytes & 0xFF),
            static_cast<char>(slot->bytes >> 8),
            static_cast<char>(slot->pageViews),
            static_cast<char>(slot->visitors),
            static_cast<char>(slot->list),
            static_cast<char>(slot->hits)};
  }
  out += static_cast<char>(5);
  Put32(out, static_cast<uint32_t>(lists.size()));
  for (const auto& list : lists) Put32(out, static_cast<uint32_t>(list.size()));
  for (const auto& list : lists) {
    Put32(out, static_cast<uint32_t>(list.size()) + (list.empty() ? 0 : capacity));
  }
  for (const auto& list : lists) {
    for (int32_t entry : list) Put32(out, static_cast<uint32_t>(entry));
  }
  return out;
}

std::string Database(const ScopedTempDir& root, const std::string& name,
                     const std::string& segment, const std::string& items = "items") {
  const std::string database = root.Join(name);
  std::filesystem::create_directories(database + "/hits_xrefgroup0");
  WriteTestFile(database + "/items_dbfield0", items);
  WriteTestFile(database + "/hits_xrefgroup0/db0", segment);
  return database;
}

TEST(DatabaseRecords, ComparesSegmentsByWhatTheyHold) {
  const Slot first{1, 2, 500, 1, 2, 1, 3};
  const Slot second{2, 2, 7, 0, 3, 2, 4};
  ScopedTempDir root;
  const std::string reference = Database(
      root, "reference", SegmentFile({&first, nullptr, &second}, {{}, {4, 9}, {-10, 12}}, 0));
  // The same entries in other slots, their lists under each other's numbers,
  // with room to spare, one run written as a run and a single.
  Slot firstMoved = first, secondMoved = second;
  firstMoved.list = 2;
  secondMoved.list = 1;
  const std::string moved = Database(
      root, "moved",
      SegmentFile({nullptr, &secondMoved, nullptr, &firstMoved}, {{}, {-10, 11, 12}, {4, 9}}, 6));
  Slot moreHits = first;
  moreHits.hits = 4;
  struct Case {
    const char* label;
    std::string database;
    bool same;
  };
  const Case kCases[] = {
      {"moved and laid out anew", moved, true},
      {"a visitor changed",
       Database(root, "visitor",
                SegmentFile({&first, nullptr, &second}, {{}, {4, 8}, {-10, 12}}, 0)),
       false},
      {"a visitor more",
       Database(root, "more", SegmentFile({&first, nullptr, &second}, {{}, {4, 9}, {-10, 13}}, 0)),
       false},
      {"a counter changed",
       Database(root, "hits",
                SegmentFile({&moreHits, nullptr, &second}, {{}, {4, 9}, {-10, 12}}, 0)),
       false},
      {"another item file",
       Database(root, "items", SegmentFile({&first, nullptr, &second}, {{}, {4, 9}, {-10, 12}}, 0),
                "other"),
       false},
      {"an entry missing",
       Database(root, "missing",
                SegmentFile({&first, nullptr, nullptr}, {{}, {4, 9}, {-10, 12}}, 0)),
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const auto differences = database_records::ContentDifferences(reference, c.database, {});
    EXPECT_EQ(c.same, differences.empty()) << (differences.empty() ? "" : differences.front());
  }
}

}  // namespace
