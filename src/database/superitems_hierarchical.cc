// Walks of page and hierarchical fields: levels end at the field's divider
// characters (the first three of its hierarchy dividers), left to right
// ("/dir/sub/page.html": "/dir/sub/", "/dir/") or right to left ("aa.bb.cc":
// ".bb.cc", ".cc").
#include <cstring>

#include "runtime/config_struct.h"
#include "database/superitems.h"
#include "logformat/log_field_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

SuperItemsHierarchical::SuperItemsHierarchical(ThreadStruct& ts, long dbField, const char* value,
                                               bool compute)
    : SuperItems(ts, dbField, value, compute) {
  if (logFieldInfo) leftToRight = logFieldInfo->leftToRightHierarchy;
  isIPNumber = false;
}

bool SuperItemsHierarchical::IsDivider(char ch) const {
  return ch != 0 && (ch == dividers[0] || ch == dividers[1] || ch == dividers[2]);
}

void SuperItemsHierarchical::RestoreSavedChar() {
  if (savedPosition) {
    *savedPosition = savedChar;
    savedPosition = nullptr;
  }
}

void SuperItemsHierarchical::CheckIPNumber() {
  isIPNumber = false;
  if (!itemvalue || itemvalue[0] == 0) return;
  if (logFieldNum < 0 || logFieldNum != threadStruct.globals->fieldNums->hostLogFieldNum) return;
  for (const char* p = itemvalue; *p; p++) {
    if ((*p < '0' || *p > '9') && *p != '.') return;
  }
  isIPNumber = true;
}

void SuperItemsHierarchical::Init_E() {
  savedPosition = nullptr;
  const char* configured = logFieldInfo ? logFieldInfo->hierarchyDividers.c_str() : "";
  for (int i = 0; i < 3; i++) {
    dividers[i] = configured[0] ? *configured++ : 0;
  }
  boundariesSize = threadStruct.globals->superitemsArrayStartSize.load();
  if (static_cast<long>(boundaries.size()) < boundariesSize) {
    boundaries.resize(static_cast<size_t>(boundariesSize));
  }
  numBoundaries = 0;
  long length = static_cast<long>(std::strlen(itemvalue));
  for (long p = 0; p < length; p++) {
    bool divider = IsDivider(itemvalue[p]);
    if (!divider && !(leftToRight && p == 0)) continue;
    // A run of dividers counts once, at its last character; but a divider
    // right after a first character that is not a divider ("1.2.3.4", "a/b")
    // starts a level of its own.
    if (numBoundaries > 0 && boundaries[static_cast<size_t>(numBoundaries - 1)] == p - 1 &&
        !(leftToRight && p == 1 && !IsDivider(itemvalue[0]))) {
      boundaries[static_cast<size_t>(numBoundaries - 1)] = p;
      continue;
    }
    if (numBoundaries >= boundariesSize) {
      boundariesSize = GrowCapacity(boundariesSize);
      boundaries.resize(static_cast<size_t>(boundariesSize));
    }
    boundaries[static_cast<size_t>(numBoundaries++)] = p;
  }
  endsWithDivider = length > 0 && IsDivider(itemvalue[length - 1]);
}

void SuperItemsHierarchical::StartIteration() {
  RestoreSavedChar();
  long n = numBoundaries;
  long start;
  if (ipNumbersLevel_) {
    start = 3;
  } else if (leftToRight) {
    start = endsWithDivider ? n : n + 1;
  } else {
    // Right to left a trailing divider is not a level of its own, so the
    // leaf is always the whole value; a value that begins with a divider has
    // its longest suffix as the leaf.
    rightToLeftLevels_ = endsWithDivider ? n - 1 : n;
    bool beginsWithDivider = itemvalue[0] != 0 && IsDivider(itemvalue[0]);
    start = beginsWithDivider ? rightToLeftLevels_ + 1 : rightToLeftLevels_ + 2;
  }
  Begin(start);
}

void SuperItemsHierarchical::GetCurrentSuperItemString() {
  RestoreSavedChar();
  currentSuperitem = itemvalue;
  if (ipNumbersLevel_) {
    if (level == 1) currentSuperitem = "IP Numbers";
    return;
  }
  if (leftToRight) {
    if (level >= 1 && level < numBoundaries) {
      savedPosition = itemvalue + boundaries[static_cast<size_t>(level)] + 1;
      savedChar = *savedPosition;
      *savedPosition = 0;
    }
    return;
  }
  if (level >= 1 && level <= rightToLeftLevels_) {
    currentSuperitem = itemvalue + boundaries[static_cast<size_t>(rightToLeftLevels_ - level)];
  }
}
