// PageDescriptor: the filter state of one report page, one FieldLimit per
// database field of the profile, indexed by database field number. Every
// page, table, graph, count and link is computed for one. Its canonical text
// (AsString_E) is the page's identity in links and static file names, and
// ParseFilters_E (config/parse_filters.h) reads it back.
//
// A descriptor belongs to one thread at a time and is not locked. The two
// descriptors of the configuration (ConfigStruct::filtersPage and
// ConfigStruct::apparentRootPage) are changed only by the post-configuration
// step of pages, before pages are generated or hits counted.
#ifndef VENDRIX_REPORT_PAGE_DESCRIPTOR_H_
#define VENDRIX_REPORT_PAGE_DESCRIPTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "report/field_limit.h"
#include "runtime/sstring.h"

class DBId;
struct ThreadStruct;

class PageDescriptor {
 public:
  // Root limits: every field limited to item 1 (no limit).
  explicit PageDescriptor(ThreadStruct& ts);
  // The same; the number is not used.
  PageDescriptor(ThreadStruct& ts, long unusedCount);
  // The page of one key: root limits, then field i limited to the key's item
  // i (for every i the key holds a non-zero item for).
  PageDescriptor(ThreadStruct& ts, long unusedCount, const DBId& key, long unused);
  // Root limits, then the first count limits copied from other.
  PageDescriptor(ThreadStruct& ts, long count, const PageDescriptor& other);
  PageDescriptor(const PageDescriptor& other);
  ~PageDescriptor() = default;

  // Copies every limit of other (a self-assignment changes nothing).
  PageDescriptor& operator=(const PageDescriptor& other);
  // Every field's limits are equal (same items in the same order).
  bool operator==(const PageDescriptor& other) const;

  bool IsValid() const { return valid_; }
  long FieldCount() const { return static_cast<long>(limits_.size()); }

  // The field's limit, owned by the descriptor.
  FieldLimit* GetFieldLimit(long field) const { return limits_[static_cast<size_t>(field)].get(); }
  // Replaces the field's limit; takes ownership.
  void SetFieldLimit(long field, FieldLimit* limit);
  // Replaces the field's limit by one made from text. On a parse failure the
  // error flag is set and the new, invalid limit stays stored.
  void SetFieldLimit(long field, const char* text);

  // The canonical page text: every field's GetLimitAsNumbers_E followed by
  // ","; "%" and "," inside an element are written "%25" and "%2C". The empty
  // text, error flag set, on failure.
  sstring AsString_E() const;
  // Writes "[", the fields' descriptions separated by ", ", "]" and a newline
  // on the output of type (nothing when that type is not shown).
  void OutputPage_E(uint32_t type) const;

 private:
  void MakeRootLimits_E();

  ThreadStruct* ts_;
  bool valid_ = false;
  std::vector<std::unique_ptr<FieldLimit>> limits_;
};

#endif  // VENDRIX_REPORT_PAGE_DESCRIPTOR_H_
