// Cross-reference groups: the sets of database fields whose value
// combinations are counted together, one table of entries per group. The
// groups belong to the profile's DatabaseInfo (xrefGroups, in group-number
// order); the symmetric field-by-field matrix they are derived from belongs to
// the GlobalsStruct (xrefsArray). Both change only while the configuration of
// the GlobalsStruct that owns the DatabaseInfo is read or set up; counting and
// reports only read them, so no lock guards them.
//
// Profile text of the block "cross_reference_groups":
//   cross_reference_groups
//     page "date/time" xref_group_end     (one line per group, names quoted
//     ...                                 when they contain a blank)
//   xref_groups_end
// The older numeric form is one token: groups separated by ";", field numbers
// counted from 1 separated by ",".
#ifndef VENDRIX_DATABASE_XREF_GROUP_H_
#define VENDRIX_DATABASE_XREF_GROUP_H_

#include <vector>

#include "runtime/sstring.h"

struct GlobalsStruct;
struct ThreadStruct;

struct XrefGroup {
  bool Contains(long field) const;
  void Append(long field) {
    fields.push_back(field);
    count = fields.size();
  }

  unsigned long count = 0;
  std::vector<long> fields;         // database field numbers in group order
  long pageFieldPosition = -1;      // position of the page field, or -1
  long dateTimeFieldPosition = -1;  // position of the date/time field, or -1
  long visitorIDPosition = -1;      // only while a previous-layout profile is read
};

// A new 1 x 1 matrix whose cell is 0.
void SetupXrefsArray(ThreadStruct& ts);
// Grows the matrix to 2 * field + 1 when field is beyond it, keeping cells.
void ExpandXrefsArray_E(ThreadStruct& ts, long field);
// The cell of a and b (1 or 0), growing the matrix to cover both.
long IsXreffed(ThreadStruct& ts, long a, long b);
// Sets both cells of the pair.
void SetXreffed(ThreadStruct& ts, long a, long b, bool marked);

// Deletes every group; internal error unless the GlobalsStruct owns its
// DatabaseInfo.
void ResetXrefGroups_E(ThreadStruct& ts);
// Deletes every group and frees the matrix (errors reported on topTS).
void CleanupXrefs(GlobalsStruct& globals);
// Adds groups until every marked pair of the matrix lies in some group.
void BuildXrefGroupsFromXrefsArray_E(ThreadStruct& ts);
// Sets pageFieldPosition and dateTimeFieldPosition of every group.
void SetXrefGroupFieldPositions(ThreadStruct& ts);
// A new matrix marked with the pairs a profile form submitted.
void SetupXrefsArrayFromForm(ThreadStruct& ts);
// Rebuilds the groups from the submitted form.
void BuildXrefGroupsFromCGI_E(ThreadStruct& ts);

// The profile text of the block (see the header comment).
sstring GetCrossReferenceGroupsAsString_E(ThreadStruct& ts, bool unused = false);

// Reads the block from the configuration words: tokens are the words of the
// configuration text, position the index of the first word after the option
// name; on return position is past the word that ended the block. source names
// the text in messages; configurationType is the kind of configuration text
// (3 log-format description and 4 profile list leave the groups alone). The
// tokenizer of the configuration text supplies the words.
void GetCrossReferenceGroupsFromConfig_E(ThreadStruct& ts, const std::vector<sstring>& tokens,
                                         unsigned long& position, const char* source,
                                         int configurationType);

// Completes the groups read so far: a group for every pair they cross, and
// a group of its own for every database field no group holds (the visitor id
// field excepted, which only feeds the visitor lists); then the positions.
// With no groups read, every field gets its own group, as an empty block
// gives.
void CompleteXrefGroups_E(ThreadStruct& ts);

// The first group that holds field and every field in limitedFields (the
// fields a report page limits to something other than their root); -1 when
// none does. Flags are sized by the profile's field count.
long FindXrefGroupForFields(ThreadStruct& ts, const std::vector<long>& limitedFields,
                            unsigned long field);

#endif  // VENDRIX_DATABASE_XREF_GROUP_H_
