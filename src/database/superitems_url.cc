// Walks of URL fields: levels end at each "/" outside the query and at each
// "?", and "scheme://" is one level ("ftp://host/dir/page?x=1":
// "ftp://host/dir/page?", "ftp://host/dir/", "ftp://host/", "ftp://").
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  const long length = static_cast<long>(std::strlen(itemvalue));
  bool inQuery = false;
  long done = 0;  // the characters before this one are taken
  // p holds a '/' or a '?'.
  auto boundaryAt = [&](long p) {
    if (p < done) return;
    const char ch = itemvalue[p];
    long boundary = -1;
    if (ch == '?') {
      boundary = p;
      inQuery = true;
    } else if (ch == '/' && !inQuery) {
      if (p > 0 && itemvalue[p - 1] == ':' && itemvalue[p + 1] == '/') p++;
      boundary = p;
    }
    done = p + 1;
    if (boundary < 0) return;
    if (numBoundaries >= boundariesSize) {
      boundariesSize = GrowCapacity(boundariesSize);
      boundaries.resize(static_cast<size_t>(boundariesSize));
    }
    boundaries[static_cast<size_t>(numBoundaries++)] = boundary;
  };
  long p = 0;
#if defined(__SSE2__)
  // Sixteen characters a step: only the slashes and question marks among
  // them are visited.
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i question = _mm_set1_epi8('?');
  auto marksAt = [&](long at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(itemvalue + at));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, slash), _mm_cmpeq_epi8(x, question));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  for (; p + 16 <= length; p += 16) {
    for (unsigned mask = marksAt(p); mask; mask &= mask - 1) {
      boundaryAt(p + std::countr_zero(mask));
    }
  }
  // The last characters of a value of 16 or more: the sixteen that end it,
  // those before p left out.
  if (p < length && length >= 16) {
    const long at = length - 16;
    for (unsigned mask = marksAt(at) & (0xFFFFu << (p - at)); mask; mask &= mask - 1) {
      boundaryAt(at + std::countr_zero(mask));
    }
    p = length;
  }
#endif
  for (; p < length; p++) {
    if (itemvalue[p] == '/' || itemvalue[p] == '?') boundaryAt(p);
  }
  endsWithSlash = length > 0 && itemvalue[length - 1] == '/';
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
