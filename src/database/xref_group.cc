/*
 * Turns lists of database fields into the profile's cross-reference groups and writes the groups
 * back as configuration text. A square matrix in the globals marks which pairs of fields belong
 * together, and the groups in the database info are built from it. A form marks pairs directly; a
 * configuration block is read into groups first, which then mark the matrix so that fields in no
 * group can be added. Either way the matrix is set up before the build, and field positions are
 * set last because the build appends to groups.
 */
#include "database/xref_group.h"

#include <algorithm>
#include <memory>
#include <string>

#include "runtime/config_struct.h"
#include "database/database_support.h"
#include "logformat/database_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"

namespace {

// Larger numbers in the numeric form raise an internal error. The check after each digit also
// prevents overflow: the value never passes 10009.
constexpr unsigned long kMaxNumericFieldNumber = 1000;
constexpr int kLogFormatDescription = 3;
constexpr int kProfileList = 4;

bool OwnsDatabaseInfo(GlobalsStruct& globals) {
  return globals.databaseInfo && globals.databaseInfo->owner == &globals;
}

long FieldCount(ThreadStruct& ts) { return NumDatabaseFields(*ts.globals); }

// The number of the database field with exactly this name ("path" stands for
// "page"); -1 when none.
long FieldNumFromName(ThreadStruct& ts, const sstring& name) {
  const std::vector<DatabaseFieldInfo*>& fields = Info(ts).databaseFields;
  for (size_t i = 0; i < fields.size(); i++) {
    if (fields[i]->name == name) return static_cast<long>(i);
  }
  // Tried only after the scan, so a field really named "path" wins.
  if (name == "path") return FieldNumFromName(ts, "page");
  return -1;
}

// Whether field is marked with every field of the group.
bool MarkedWithGroup(ThreadStruct& ts, const XrefGroup& group, long field) {
  for (long member : group.fields) {
    if (!IsXreffed(ts, field, member)) return false;
  }
  return true;
}

// Order counts: {1,2} and {2,1} are different groups here.
bool SameFields(const XrefGroup& a, const XrefGroup& b) { return a.fields == b.fields; }

}  // namespace

bool XrefGroup::Contains(long field) const {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

void SetupXrefsArray(ThreadStruct& ts) {
  ts.globals->xrefsArray.assign(1, 0);
  ts.globals->xrefsArraySize = 1;
}

void ExpandXrefsArray_E(ThreadStruct& ts, long field) {
  GlobalsStruct& g = *ts.globals;
  if (field < g.xrefsArraySize) return;
  // Cell (a, b) lies at b + a * size, so a new size shifts the rows and the old cells are copied
  // one by one. Growing to about twice the field leaves room for later ones: field 3 on a 1 by 1
  // matrix gives size 7, 49 cells.
  long size = 2 * field + 1;
  std::vector<long> cells(static_cast<size_t>(size) * size, 0);
  for (long a = 0; a < g.xrefsArraySize; a++) {
    for (long b = 0; b < g.xrefsArraySize; b++) {
      cells[b + a * size] = g.xrefsArray[b + a * g.xrefsArraySize];
    }
  }
  g.xrefsArray.swap(cells);
  g.xrefsArraySize = size;
}

long IsXreffed(ThreadStruct& ts, long a, long b) {
  if (a < 0 || b < 0) return 0;
  // Even a query can enlarge the matrix, so no reference into it may be kept across this call.
  // Added cells read as not marked.
  ExpandXrefsArray_E(ts, std::max(a, b));
  return ts.globals->xrefsArray[b + a * ts.globals->xrefsArraySize];
}

void SetXreffed(ThreadStruct& ts, long a, long b, bool marked) {
  if (a < 0 || b < 0) return;
  ExpandXrefsArray_E(ts, std::max(a, b));
  GlobalsStruct& g = *ts.globals;
  // Both halves are written to keep the matrix symmetric; MarkedWithGroup tests one direction only
  // and relies on it.
  g.xrefsArray[b + a * g.xrefsArraySize] = marked ? 1 : 0;
  g.xrefsArray[a + b * g.xrefsArraySize] = marked ? 1 : 0;
}

void ResetXrefGroups_E(ThreadStruct& ts) {
  if (!OwnsDatabaseInfo(*ts.globals)) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  Info(ts).xrefGroups.clear();
}

// Drops the matrix with the groups, leaving size 0, from which the next mark or query grows it
// again. Without a ThreadStruct parameter, the error can only go through topTS.
void CleanupXrefs(GlobalsStruct& globals) {
  if (!OwnsDatabaseInfo(globals)) {
    if (topTS) RaiseInternalError(*topTS, __FILE__, __LINE__);
    return;
  }
  globals.databaseInfo->xrefGroups.clear();
  globals.xrefsArray.clear();
  globals.xrefsArraySize = 0;
}

// Gives each marked pair, in field order, to the first group that holds both fields, or holds one
// and can take the other because it is marked with every member; failing that, a new group is
// made. Groups already present stay and may grow. With 0, 1 and 2 each marked with itself and
// pairs 0-1 and 1-2 marked, (0,0) makes {0}, (0,1) extends it to {0,1}, and (1,2) makes {1,2}
// since 2 is not marked with 0. Marking 0-2 too gives just {0,1,2}.
void BuildXrefGroupsFromXrefsArray_E(ThreadStruct& ts) {
  std::vector<std::shared_ptr<XrefGroup>>& groups = Info(ts).xrefGroups;
  long n = FieldCount(ts);
  for (long a = 0; a < n; a++) {
    for (long b = 0; b < n; b++) {
      if (!IsXreffed(ts, a, b)) continue;
      bool taken = false;
      for (const std::shared_ptr<XrefGroup>& group : groups) {
        bool hasA = group->Contains(a);
        bool hasB = group->Contains(b);
        if (hasA && hasB) {
          taken = true;
          break;
        }
        if (a != b && hasA && MarkedWithGroup(ts, *group, b)) {
          group->Append(b);
          taken = true;
          break;
        }
        if (a != b && hasB && MarkedWithGroup(ts, *group, a)) {
          group->Append(a);
          taken = true;
          break;
        }
        // A field paired with itself joins a group when it is marked with all its members, even if
        // a later group holds it already: the first match in list order wins.
        if (a == b && !hasA && MarkedWithGroup(ts, *group, a)) {
          group->Append(a);
          taken = true;
          break;
        }
      }
      if (taken) continue;
      auto group = std::make_shared<XrefGroup>();
      group->fields.reserve(static_cast<size_t>(n));
      group->Append(a);
      if (a != b) group->Append(b);
      groups.push_back(std::move(group));
    }
  }
}

void SetXrefGroupFieldPositions(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  for (const std::shared_ptr<XrefGroup>& group : Info(ts).xrefGroups) {
    // Positions index the group's own list, not the database fields, and -1 means the group lacks
    // the field. With page as field 0, the group {4,0} gets pageFieldPosition 1.
    group->pageFieldPosition = -1;
    group->dateTimeFieldPosition = -1;
    for (unsigned long i = 0; i < group->count; i++) {
      if (group->fields[i] == g.fieldNums->pageDBFieldNum)
        group->pageFieldPosition = static_cast<long>(i);
      if (group->fields[i] == g.fieldNums->dateTimeDBFieldNum) {
        group->dateTimeFieldPosition = static_cast<long>(i);
      }
    }
  }
}

void SetupXrefsArrayFromForm(ThreadStruct& ts) {
  SetupXrefsArray(ts);
  GlobalsStruct& g = *ts.globals;
  long n = FieldCount(ts);
  // The pairs the form dispatch collected from the matrix's fields.
  size_t pairs = std::min(g.xrefFieldsA.size(), g.xrefFieldsB.size());
  for (size_t i = 0; i < pairs; i++) {
    long a = g.xrefFieldsA[i];
    long b = g.xrefFieldsB[i];
    // A pair naming a field the database does not have is dropped; the build would never visit it.
    if (a >= 0 && a < n && b >= 0 && b < n) SetXreffed(ts, a, b, true);
  }
}

void BuildXrefGroupsFromCGI_E(ThreadStruct& ts) {
  CleanupXrefs(*ts.globals);
  ResetXrefGroups_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  SetupXrefsArrayFromForm(ts);
  BuildXrefGroupsFromXrefsArray_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  SetXrefGroupFieldPositions(ts);
}

sstring GetCrossReferenceGroupsAsString_E(ThreadStruct& ts, bool /*unused*/) {
  std::string text = "cross_reference_groups\n";
  for (const std::shared_ptr<XrefGroup>& group : Info(ts).xrefGroups) {
    text += "  ";
    for (unsigned long i = 0; i < group->count; i++) {
      sstring name = DatabaseFieldName(ts, group->fields[i]);
      if (i > 0) text += ' ';
      if (name.contains(' ')) {
        text += '"';
        text += name.str();
        text += '"';
      } else {
        text += name.str();
      }
    }
    text += " xref_group_end\n";
  }
  text += "xref_groups_end\n";
  return sstring(std::move(text));
}

namespace {

// Reads one block of groups. position is the caller's own variable and moves with each word taken,
// so reading can go on after the block.
struct BlockReader {
  ThreadStruct& ts;
  const std::vector<sstring>& tokens;
  unsigned long& position;
  const char* source;
  bool replacing;
  unsigned long tokenIndex = 1;  // value number of the token, for messages

  // The next word; raises "{ERROR_UNEXPECTED_CONFIG_TOKEN}" at the end.
  bool Next(sstring& token) {
    if (position >= tokens.size()) {
      Raise_E(
          ts, "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
          {Literal("xref_groups_end"), Literal(sstring(std::to_string(tokenIndex))),
           Literal("cross_reference_groups"), Literal(source ? source : ""), "{END_OF_CONFIG}"},
          __FILE__, __LINE__);
      return false;
    }
    token = tokens[position++];
    // After three words this is 4, the place of the word that an error in the next call reports as
    // missing.
    tokenIndex++;
    return true;
  }

  // Appends field to the pending group; naming a field twice refuses the line.
  bool AddField(XrefGroup& group, long field, const sstring& name) {
    if (group.Contains(field)) {
      Raise_E(ts, "{ERROR_DUPLICATE_DATABASE_FIELD}", {Literal(name)}, __FILE__, __LINE__);
      return false;
    }
    group.Append(field);
    return true;
  }

  // The older numeric form: "1,3;2,3". Ends the block.
  void ReadNumericForm(const sstring& token) {
    if (!replacing) return;
    std::vector<std::shared_ptr<XrefGroup>>& groups = Info(ts).xrefGroups;
    groups.clear();
    ts.config->oldProfile = true;
    long n = FieldCount(ts);
    auto group = std::make_shared<XrefGroup>();
    const std::string& text = token.str();
    size_t i = 0;
    // "1,3;2,3" gives {0,2} and {1,2}, as the numbers count from 1. The bound includes the end of
    // the text, so after a trailing comma one last empty number is seen, which adds no field but
    // lets the pending group be stored.
    while (i <= text.size()) {
      size_t end = i;
      while (end < text.size() && text[end] != ',' && text[end] != ';') end++;
      std::string digits = text.substr(i, end - i);
      unsigned long number = 0;
      bool valid = !digits.empty();
      for (char ch : digits) {
        if (ch < '0' || ch > '9') {
          valid = false;
          break;
        }
        number = number * 10 + static_cast<unsigned long>(ch - '0');
        if (number > kMaxNumericFieldNumber) break;
      }
      if (valid && number > kMaxNumericFieldNumber) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return;
      }
      // Numbers below 1 or beyond the database's fields name no field.
      if (valid && number >= 1 && static_cast<long>(number) <= n) {
        long field = static_cast<long>(number) - 1;
        if (!AddField(*group, field, DatabaseFieldName(ts, field))) return;
      }
      bool endOfToken = end >= text.size();
      if (endOfToken || text[end] == ';') {
        if (group->count > 0) groups.push_back(group);
        if (endOfToken) return;
        group = std::make_shared<XrefGroup>();
      }
      i = end + 1;
    }
  }

  // Reads one group; true when the block has ended.
  bool ReadXrefGroupFromConfig_E() {
    auto group = std::make_shared<XrefGroup>();
    sstring visitorName = GetLanguageModuleVariable_E(ts, "FIELD_NAME_visitor id");
    for (;;) {
      sstring token;
      if (!Next(token)) return true;
      if (token == "default" || token == "xref_groups_end") return true;
      if (token.contains(',') || token.contains(';')) {
        ReadNumericForm(token);
        return true;
      }
      if (token == "xref_group_end") {
        if (replacing && group->count > 0) {
          std::vector<std::shared_ptr<XrefGroup>>& groups = Info(ts).xrefGroups;
          bool known = false;
          for (const auto& other : groups) known = known || SameFields(*other, *group);
          if (!known) groups.push_back(group);
        }
        return false;
      }
      if (token == visitorName) {
        if (!ts.globals->readingPreviousLayout) continue;
        // Taken before the append below, so the count is the index the field will get.
        group->visitorIDPosition = static_cast<long>(group->count);
      }
      sstring variable = sstring("FIELD_NAME_") + token;
      if (VariableDefined_E(ts, variable)) token = GetLanguageModuleVariable_E(ts, variable);
      if (!replacing) continue;
      long field = FieldNumFromName(ts, token);
      if (field < 0) continue;
      if (!AddField(*group, field, token)) return true;
    }
  }
};

}  // namespace

void GetCrossReferenceGroupsFromConfig_E(ThreadStruct& ts, const std::vector<sstring>& tokens,
                                         unsigned long& position, const char* source,
                                         int configurationType) {
  // When not replacing, the block is still read to its end so that position moves past it, but the
  // groups stay as they are.
  bool replacing = OwnsDatabaseInfo(*ts.globals) && configurationType != kLogFormatDescription &&
                   configurationType != kProfileList;
  if (replacing) {
    CleanupXrefs(*ts.globals);
    ResetXrefGroups_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  BlockReader reader{ts, tokens, position, source, replacing};
  while (!reader.ReadXrefGroupFromConfig_E()) {
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!replacing) return;
  CompleteXrefGroups_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Marks the matrix from the groups, then lets the build add what is missing. With four fields,
// visitor id being 3, and one group {0,1}, field 2 gets a group {2} and 3 gets none. Overlapping
// groups can grow: after {0,1}, {1,2} and {0,2}, pair (0,2) finds 2 marked with all of {0,1}, so
// the first becomes {0,1,2} and the others stay.
void CompleteXrefGroups_E(ThreadStruct& ts) {
  SetupXrefsArray(ts);
  for (const std::shared_ptr<XrefGroup>& group : Info(ts).xrefGroups) {
    for (long a : group->fields) {
      for (long b : group->fields) SetXreffed(ts, a, b, true);
    }
  }
  // Every field is counted somewhere, alone if need be; the visitor id field
  // only feeds the visitor lists.
  sstring visitorName = GetLanguageModuleVariable_E(ts, "FIELD_NAME_visitor id");
  long visitorField = ts.globals->fieldNums->visitorIdDBFieldNum;
  sstring visitorFieldName = DatabaseFieldName(ts, visitorField);
  long n = FieldCount(ts);
  for (long d = 0; d < n; d++) {
    sstring name = DatabaseFieldName(ts, d);
    // Only the mark with itself is withheld: a visitor id field listed in a group keeps that
    // group's marks.
    if (d == visitorField || name == visitorName ||
        (!visitorFieldName.empty() && name == visitorFieldName)) {
      continue;
    }
    SetXreffed(ts, d, d, true);
  }
  BuildXrefGroupsFromXrefsArray_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  SetXrefGroupFieldPositions(ts);
}

// Finds the first group in list order, not the smallest, that holds field and all the limited
// fields; -1 when none does. Each group clears its members from the flags of the wanted fields and
// fits when none stays set. For groups {0,1} and {0,1,2}, limited field 1 and field 2, the first
// leaves 2 set, so the result is 1. Limited fields out of range are ignored.
long FindXrefGroupForFields(ThreadStruct& ts, const std::vector<long>& limitedFields,
                            unsigned long field) {
  const std::vector<std::shared_ptr<XrefGroup>>& groups = Info(ts).xrefGroups;
  long n = FieldCount(ts);
  std::vector<char> flags(static_cast<size_t>(n), 0);
  for (size_t g = 0; g < groups.size(); g++) {
    std::fill(flags.begin(), flags.end(), 0);
    for (long limited : limitedFields) {
      if (limited >= 0 && limited < n) flags[limited] = 1;
    }
    if (static_cast<long>(field) < n) flags[field] = 1;
    for (long member : groups[g]->fields) {
      if (member >= 0 && member < n) flags[member] = 0;
    }
    if (std::find(flags.begin(), flags.end(), 1) == flags.end()) return static_cast<long>(g);
  }
  return -1;
}
