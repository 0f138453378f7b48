// FieldLimit: the items of one database field that a report page takes in.
// A limit holds a list of item numbers of the field's item table: one item
// (a row clicked in a table), several, all items whose text matches a
// wildcard ("matches:" text) or a regular expression ("regexp:" text). A
// limit on the field's root item is no limit at all.
//
// After a successful text construction no item number is 0, a list of two or
// more items holds no root item, and no item lies at or below another item of
// the same limit. Pattern limits keep their pattern text beside the item
// numbers computed from it at construction; every operation but the text
// forms uses the item numbers only.
//
// A limit belongs to one thread at a time and is not locked. Its two
// iterations keep their state in the object, so one limit cannot be walked by
// two loops at once. The thread context given at construction is used for
// errors, item tables and the temporary subitem buffers; the destructor does
// not use it.
#ifndef VENDRIX_REPORT_FIELD_LIMIT_H_
#define VENDRIX_REPORT_FIELD_LIMIT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <ostream>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

class FieldLimit {
 public:
  // A one-item limit. Item 0 is an internal error; the limit stays invalid.
  FieldLimit(ThreadStruct& ts, unsigned long field, unsigned long item);
  // Parses an item list ("*12;*40", plain item texts separated by ";"), a
  // "matches:" + wildcard text or a "regexp:" + expression text. A "*"
  // number above the field's item count stands for the root item and sets
  // the out-of-range flag; "*0" or "*" without digits is an internal error; a
  // plain item text the field does not hold selects nothing. A pattern that
  // does not compile raises "{ERROR_COMPILING_REGEXP}" (PARAM1 the
  // expression compiled). On failure the limit stays invalid.
  FieldLimit(ThreadStruct& ts, unsigned long field, const char* text);
  // Deep copies; iteration state and the mark are not copied.
  FieldLimit(const FieldLimit& other);
  explicit FieldLimit(const FieldLimit* other);
  ~FieldLimit() = default;
  FieldLimit& operator=(const FieldLimit&) = delete;

  bool IsValid() const { return valid_; }
  bool OutOfRange() const { return outOfRange_; }
  unsigned long Field() const { return field_; }
  unsigned long NumItems() const { return static_cast<unsigned long>(items_.size()); }
  const std::vector<uint32_t>& Items() const { return items_; }
  const sstring& Wildcard() const { return wildcard_; }
  const sstring& RegularExpression() const { return regexp_; }

  // The first item number; 0 for a limit without items.
  unsigned long GetSingleLimitItemNum_E() const;
  // False only for a one-item limit on the field's root: with stored true the
  // database's root item, with false the root the apparent statistics root
  // page gives the field. A limit without items is limited.
  bool IsLimited_E(bool stored) const;
  // Replaces the items by the one item that encloses them all: the parent of
  // a single non-root item, the common ancestor of several, the root for
  // none. False, error flag set, on failure.
  bool Broaden_E();
  // The single item, or the item Broaden_E would give (the limit unchanged).
  unsigned long GetSingleEnclosingItemNum_E();
  // True when every item of other lies at or below some item of this limit;
  // a limit without items is contained in every limit. Same field, and not
  // the same object.
  bool Contains_E(const FieldLimit& other) const;
  // Same field, same items in the same order; pattern texts are not compared.
  bool operator==(const FieldLimit& other) const;

  // The item numbers in stored order, 0 at the end. Next after the end is an
  // internal error.
  unsigned long GetFirstLimitItemNum();
  unsigned long GetNextLimitItemNum();

  // One-item limit: the number of recorded direct subitems of its item;
  // otherwise the item count.
  unsigned long GetNumSubitems_E(unsigned long buffer);
  // One-item limit: its direct subitems in ascending item-number order, kept
  // in the thread's temporary subitem buffer of that depth (so nested walks
  // use different depths). Other limits walk their own items. 0 at the end.
  unsigned long GetFirstSubitem_E(unsigned long depth);
  unsigned long GetNextSubitem_E();
  // The thread's depth-0 subitem buffer (item count + 2 flags) marking every
  // leaf at or below the limit's items (an item without subitems marks
  // itself). Valid until the next use of that buffer; null on error.
  bool* GetLeavesBelow_E();
  // Appends each item of the limit to list (a std::vector<long>*) through
  // GetTrueDBLeavesBelow_E.
  void GetDBLeavesBelow_E(void* list) const;

  // Text forms; the empty text with the error flag set on error.
  // Canonical: "matches:" + field name + ":" + wildcard, "regexp:" + field
  // name + ":" + expression, or "*" + number for each item joined by ";".
  sstring GetLimitAsNumbers_E() const;
  // "matches " + wildcard, "matches regular expression " + expression, the
  // readable name (label) or stored text (string) of a single item, else the
  // canonical form.
  sstring GetLimitAsLabel_E() const;
  sstring GetLimitAsString_E() const;
  // The filter summary text of the limit ("during 05/Mar/2004 - ...").
  sstring GetLimitDescription_E() const;

  // Scratch word of the hits query while it picks a cross-reference group;
  // no FieldLimit operation sets, reads or copies it.
  uint32_t mark = 0;

 private:
  void ParseText_E(const char* text);
  // Appends ";*N" for every item whose text matches the expression.
  bool MatchItems_E(const sstring& expression, sstring& list);
  void ParseList_E(const sstring& list);
  void Prune_E();

  ThreadStruct* ts_;
  bool valid_ = false;
  std::vector<uint32_t> items_;
  uint32_t field_;
  size_t position_ = 0;
  bool iterationEnded_ = false;
  // Subitem walk: the buffer and the next entry to test, its end.
  bool* subitemFlags_ = nullptr;
  unsigned long subitemNext_ = 0;
  unsigned long subitemEnd_ = 0;
  bool walkingOwnItems_ = false;
  bool outOfRange_ = false;
  sstring wildcard_;
  sstring regexp_;
};

// Writes the limit's description.
std::ostream& operator<<(std::ostream& os, const FieldLimit& limit);

// The number of items of the field's item table; 0 when there is none.
unsigned long FieldItemCount(ThreadStruct& ts, long field);

// Bounds of a pattern from a web request: its length, and how long matching
// it against a field's items may take.
inline constexpr size_t kMaxWebRegexBytes = 1000;
inline constexpr std::chrono::seconds kWebRegexTimeLimit{10};
// Whether a regular expression (or wildcard) from a web request may be
// used: at most kMaxWebRegexBytes bytes and no back-reference ("\1" to
// "\9"; an escaped backslash is no back-reference).
bool WebRegularExpressionAllowed(std::string_view expression);

#endif  // VENDRIX_REPORT_FIELD_LIMIT_H_
