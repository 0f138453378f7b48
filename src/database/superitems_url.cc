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
  const long length = static_cast<long>(valueLength_);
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
  // Sixteen characters a step, the last step too (the value's copy has
  // sixteen zero bytes after it, which its mask leaves out): only the
  // slashes and question marks among them are visited.
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i question = _mm_set1_epi8('?');
  for (; p < length; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(itemvalue + p));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, slash), _mm_cmpeq_epi8(x, question));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (length - p < 16) mask &= (1u << (length - p)) - 1;
    for (; mask; mask &= mask - 1) boundaryAt(p + std::countr_zero(mask));
  }
#else
  for (; p < length; p++) {
    if (itemvalue[p] == '/' || itemvalue[p] == '?') boundaryAt(p);
  }
#endif
  endsWithSlash = length > 0 && itemvalue[length - 1] == '/';
}

void SuperItemsURL::StartIteration() {
  RestoreSavedChar();
  long start = itemvalue[0] == 0 ? 1 : endsWithSlash ? numBoundaries + 1 : numBoundaries + 2;
  Begin(start);
}

void SuperItemsURL::GetCurrentSuperItemString() {
  RestoreSavedChar();
  CurrentIsValue();
  if (level == 0) {
    currentSuperitem = "";
    currentLength_ = 0;
    return;
  }
  if (level >= 1 && level <= numBoundaries && !(level == numBoundaries && endsWithSlash)) {
    const size_t end = static_cast<size_t>(boundaries[static_cast<size_t>(level - 1)]) + 1;
    savedPosition = itemvalue + end;
    savedChar = *savedPosition;
    *savedPosition = 0;
    currentLength_ = end;
  }
}
