// Walks of URL fields: levels end at each "/" outside the query and at each
// "?", and "scheme://" is one level ("ftp://host/dir/page?x=1":
// "ftp://host/dir/page?", "ftp://host/dir/", "ftp://host/", "ftp://").
#include <cstring>

#include "database/superitems.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

SuperItemsURL::SuperItemsURL(ThreadStruct& ts, long dbField, const char* value, bool compute)
    : SuperItems(ts, dbField, value, compute) {}

void SuperItemsURL::RestoreSavedChar() {
  if (savedPosition) {
    *savedPosition = savedChar;
    savedPosition = nullptr;
  }
}

void SuperItemsURL::Init_E() {
  savedPosition = nullptr;
  boundariesSize = threadStruct.globals->superitemsArrayStartSize.load();
  if (static_cast<long>(boundaries.size()) < boundariesSize) {
    boundaries.resize(static_cast<size_t>(boundariesSize));
  }
  numBoundaries = 0;
  long length = static_cast<long>(std::strlen(itemvalue));
  bool inQuery = false;
  for (long p = 0; p < length; p++) {
    char ch = itemvalue[p];
    long boundary = -1;
    if (ch == '?') {
      boundary = p;
      inQuery = true;
    } else if (ch == '/' && !inQuery) {
      if (p > 0 && itemvalue[p - 1] == ':' && itemvalue[p + 1] == '/') p++;
      boundary = p;
    }
    if (boundary < 0) continue;
    if (numBoundaries >= boundariesSize) {
      boundariesSize = GrowCapacity(boundariesSize);
      boundaries.resize(static_cast<size_t>(boundariesSize));
    }
    boundaries[static_cast<size_t>(numBoundaries++)] = boundary;
  }
  endsWithSlash = length > 0 && itemvalue[length - 1] == '/';
  StartIteration();
}

void SuperItemsURL::StartIteration() {
  RestoreSavedChar();
  long start = itemvalue[0] == 0 ? 1 : endsWithSlash ? numBoundaries + 1 : numBoundaries + 2;
  Begin(start);
}

void SuperItemsURL::GetCurrentSuperItemString() {
  RestoreSavedChar();
  currentSuperitem = itemvalue;
  if (level == 0) {
    currentSuperitem = "";
    return;
  }
  if (level >= 1 && level <= numBoundaries && !(level == numBoundaries && endsWithSlash)) {
    savedPosition = itemvalue + boundaries[static_cast<size_t>(level - 1)] + 1;
    savedChar = *savedPosition;
    *savedPosition = 0;
  }
}
