// Reads the segment files of a statistics database as records, for comparing
// two databases by what they hold rather than by their bytes: two builds that
// count the same hits may lay their slot tables and visitor lists out in other
// ways (another order of adds, another room left in a list) and still hold the
// same keys, counters and visitor sets.
//
// A record is one used slot: the segment it lies in, its item numbers, its
// hits, page views, bytes and visitors counters, and its visitor list resolved
// to its values (as runs first-last, in ascending order, touching runs joined,
// so that one set has one form whatever form the file gave it).
//
// Plain C++ with no test framework: the content comparison program and the
// tests share it. Not thread-safe in any way worth naming: each call reads its
// own files.
#ifndef VENDRIX_TESTS_SUPPORT_DATABASE_RECORDS_H_
#define VENDRIX_TESTS_SUPPORT_DATABASE_RECORDS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace database_records {

struct Record {
  long segment = 0;
  std::vector<uint64_t> items;
  uint64_t hits = 0;
  uint64_t pageViews = 0;
  // The bytes column as text (a double when the column is 8 bytes wide).
  std::string bytes;
  uint64_t visitors = 0;
  std::vector<std::pair<int64_t, int64_t>> visitorRuns;

  auto Tied() const {
    return std::tie(segment, items, hits, pageViews, bytes, visitors, visitorRuns);
  }
  bool operator==(const Record& o) const { return Tied() == o.Tied(); }
  bool operator<(const Record& o) const { return Tied() < o.Tied(); }
};

inline std::string RecordText(const Record& r) {
  std::ostringstream text;
  text << "db" << r.segment << " |";
  for (size_t i = 0; i < r.items.size(); i++) text << (i ? ", " : "") << r.items[i];
  text << "| hits " << r.hits << " pv " << r.pageViews << " bytes " << r.bytes << " visitors "
       << r.visitors << " list {";
  for (size_t i = 0; i < r.visitorRuns.size(); i++) {
    const auto& [first, last] = r.visitorRuns[i];
    text << (i ? ", " : "") << first;
    if (last != first) text << "-" << last;
  }
  text << "}";
  return text.str();
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t U32At(const std::string& data, size_t at) {
  uint32_t value = 0;
  if (at + 4 <= data.size()) std::memcpy(&value, data.data() + at, 4);
  return value;
}

// A segment's records and the widths of its columns (item columns, then
// bytes, page views, visitors, visitor-list number, hits). error is set when
// the file is not a whole segment file of version 6.
struct Segment {
  std::vector<unsigned> widths;
  std::vector<Record> records;
};

inline Segment ReadSegmentFile(const std::string& path, long segmentNumber, std::string& error) {
  Segment segment;
  const std::string data = ReadWholeFile(path);
  if (data.empty()) return segment;
  const size_t headerLength = static_cast<unsigned char>(data[0]);
  if (data.size() < 1 + headerLength || headerLength < 12 || data[1] != 6) {
    error = path + ": not a segment file of version 6";
    return segment;
  }
  const std::string header = data.substr(1, headerLength);
  const size_t fields = static_cast<unsigned char>(header[1]);
  const size_t columns = fields + 5;
  if (header.size() < 12 + columns) {
    error = path + ": header too short for its columns";
    return segment;
  }
  const uint32_t slots = U32At(header, 8);
  size_t entryLength = 1;
  for (size_t c = 0; c < columns; c++) {
    segment.widths.push_back(static_cast<unsigned char>(header[12 + c]));
    entryLength += segment.widths.back();
  }
  const size_t base = 1 + headerLength;
  const size_t listsAt = base + static_cast<size_t>(slots) * entryLength;
  if (listsAt > data.size()) {
    error = path + ": slot table cut short";
    return segment;
  }
  // The visitor lists: version 5, the list count N, N lengths, N capacities,
  // then the entries of each non-empty list in list order.
  std::vector<std::vector<std::pair<int64_t, int64_t>>> lists;
  if (listsAt < data.size()) {
    if (data[listsAt] != 5 || listsAt + 5 > data.size()) {
      error = path + ": visitor lists not of version 5";
      return segment;
    }
    const uint32_t count = U32At(data, listsAt + 1);
    size_t at = listsAt + 5 + 8 * static_cast<size_t>(count);
    if (at > data.size()) {
      error = path + ": visitor list counts cut short";
      return segment;
    }
    lists.resize(count);
    for (uint32_t l = 0; l < count; l++) {
      const uint32_t length = U32At(data, listsAt + 5 + 4 * static_cast<size_t>(l));
      if (at + 4 * static_cast<size_t>(length) > data.size()) {
        error = path + ": visitor list entries cut short";
        return segment;
      }
      std::vector<std::pair<int64_t, int64_t>> runs;
      for (uint32_t e = 0; e < length; e++, at += 4) {
        const auto v = static_cast<int32_t>(U32At(data, at));
        if (v < 0 && e + 1 < length) {
          at += 4;
          e++;
          runs.emplace_back(-static_cast<int64_t>(v), static_cast<int32_t>(U32At(data, at)));
        } else {
          runs.emplace_back(v, v);
        }
      }
      std::sort(runs.begin(), runs.end());
      std::vector<std::pair<int64_t, int64_t>> joined;
      for (const auto& run : runs) {
        if (!joined.empty() && run.first <= joined.back().second + 1) {
          joined.back().second = std::max(joined.back().second, run.second);
        } else {
          joined.push_back(run);
        }
      }
      lists[l] = std::move(joined);
    }
    if (at != data.size()) {
      error = path + ": bytes after the visitor lists";
      return segment;
    }
  }
  for (uint32_t s = 0; s < slots; s++) {
    const size_t at = base + static_cast<size_t>(s) * entryLength;
    if (data[at] == 0) continue;
    Record record;
    record.segment = segmentNumber;
    size_t offset = at + 1;
    for (size_t c = 0; c < columns; c++) {
      const unsigned width = segment.widths[c];
      uint64_t value = 0;
      if (c == fields && width == 8) {
        double real = 0;
        std::memcpy(&real, data.data() + offset, 8);
        std::ostringstream text;
        text.precision(17);
        text << real;
        record.bytes = text.str();
      } else {
        std::memcpy(&value, data.data() + offset, std::min(width, 8u));
        if (c == fields) record.bytes = std::to_string(value);
      }
      offset += width;
      if (c < fields) {
        record.items.push_back(value);
      } else if (c == fields + 1) {
        record.pageViews = value;
      } else if (c == fields + 2) {
        record.visitors = value;
      } else if (c == fields + 3) {
        if (value > 0 && value < lists.size()) record.visitorRuns = lists[value];
      } else if (c == fields + 4) {
        record.hits = value;
      }
    }
    segment.records.push_back(std::move(record));
  }
  return segment;
}

// Whether a file of a hits directory is a segment (dbN; not a buffer file).
inline bool IsSegmentFileName(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "db") != 0) return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The segment files of every hits_xrefgroupN directory of a database, by
// directory name: the sorted records of all its segments, and each segment's
// column widths by segment number.
struct Group {
  std::vector<Record> records;
  std::map<long, std::vector<unsigned>> widths;
};

inline std::map<std::string, Group> ReadGroups(const std::string& database, std::string& error) {
  namespace fs = std::filesystem;
  std::map<std::string, Group> groups;
  std::error_code code;
  for (const auto& directory : fs::directory_iterator(database, code)) {
    const std::string name = directory.path().filename().string();
    if (name.rfind("hits_xrefgroup", 0) != 0 || !directory.is_directory()) continue;
    Group& group = groups[name];
    for (const auto& file : fs::directory_iterator(directory.path())) {
      const std::string fileName = file.path().filename().string();
      if (!IsSegmentFileName(fileName)) continue;
      const long number = std::stol(fileName.substr(2));
      Segment segment = ReadSegmentFile(file.path().string(), number, error);
      if (!error.empty()) return groups;
      group.widths[number] = segment.widths;
      group.records.insert(group.records.end(), segment.records.begin(), segment.records.end());
    }
    std::sort(group.records.begin(), group.records.end());
  }
  if (code) error = database + ": " + code.message();
  return groups;
}

// Every file of a database but the segment files, by path under it (names
// listed in skip, at any depth, left out with what they hold).
inline std::map<std::string, std::string> OtherFiles(const std::string& database,
                                                     const std::vector<std::string>& skip) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code code;
  fs::recursive_directory_iterator it(database, code), end;
  for (; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string parent = it->path().parent_path().filename().string();
    if (parent.rfind("hits_xrefgroup", 0) == 0 && IsSegmentFileName(name)) continue;
    files[fs::relative(it->path(), database).string()] = ReadWholeFile(it->path().string());
  }
  return files;
}

// The differences between two databases by content, at most limit of them,
// one line each; empty when they hold the same.
inline std::vector<std::string> ContentDifferences(const std::string& a, const std::string& b,
                                                   const std::vector<std::string>& skip,
                                                   size_t limit = 10) {
  std::vector<std::string> out;
  auto note = [&](const std::string& line) {
    if (out.size() < limit) out.push_back(line);
  };
  const auto filesA = OtherFiles(a, skip), filesB = OtherFiles(b, skip);
  for (const auto& [name, data] : filesA) {
    const auto other = filesB.find(name);
    if (other == filesB.end()) {
      note("only in the first: " + name);
    } else if (other->second != data) {
      note("file differs: " + name);
    }
  }
  for (const auto& [name, data] : filesB) {
    if (!filesA.count(name)) note("only in the second: " + name);
  }
  std::string errorA, errorB;
  const auto groupsA = ReadGroups(a, errorA), groupsB = ReadGroups(b, errorB);
  if (!errorA.empty()) note(errorA);
  if (!errorB.empty()) note(errorB);
  for (const auto& [name, group] : groupsA) {
    const auto other = groupsB.find(name);
    if (other == groupsB.end()) {
      note("only in the first: " + name);
      continue;
    }
    if (group.widths != other->second.widths) note(name + ": column widths differ");
    const auto& left = group.records;
    const auto& right = other->second.records;
    size_t i = 0, j = 0;
    while (i < left.size() || j < right.size()) {
      if (j == right.size() || (i < left.size() && left[i] < right[j])) {
        note(name + ": only in the first: " + RecordText(left[i++]));
      } else if (i == left.size() || right[j] < left[i]) {
        note(name + ": only in the second: " + RecordText(right[j++]));
      } else {
        i++;
        j++;
      }
      if (out.size() >= limit) break;
    }
  }
  for (const auto& [name, group] : groupsB) {
    if (!groupsA.count(name)) note("only in the second: " + name);
  }
  return out;
}

}  // namespace database_records

#endif  // VENDRIX_TESTS_SUPPORT_DATABASE_RECORDS_H_
