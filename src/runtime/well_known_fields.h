// WellKnownFieldNumbers: the numbers of the well-known database and log
// fields of a profile (the page, the date/time, the host, ...), by which the
// later stages find these fields; -1 when the profile has no such field. Held
// by the GlobalsStruct of the request (GlobalsStruct::fieldNums) and set by
// the post-configuration set-up (GlobalsStruct::ResetDBFieldNums and
// ResetLogFieldNums give every number -1) before other threads of the request
// read them; afterwards they are only read, without a lock.
//
// Whoever sets a number calls NoteWellKnownFieldNumbersChanged (after the
// writes, before other threads read them): readers that keep what they
// worked out from the numbers (a thread's log entry plan) compare the count
// instead of the numbers.
#ifndef VENDRIX_RUNTIME_WELL_KNOWN_FIELDS_H_
#define VENDRIX_RUNTIME_WELL_KNOWN_FIELDS_H_

#include <atomic>
#include <cstdint>

struct WellKnownFieldNumbers {
  // Database fields; -1 when the database has no such field.
  long pageDBFieldNum = -1;
  long referrerDBFieldNum = -1;
  long dateTimeDBFieldNum = -1;
  long hostDBFieldNum = -1;
  long responseDBFieldNum = -1;
  long visitorIdDBFieldNum = -1;
  long agentDBFieldNum = -1;
  long searchPhraseDBFieldNum = -1;
  long referrerDescriptionDBFieldNum = -1;
  long domainDescriptionDBFieldNum = -1;
  long webBrowserDBFieldNum = -1;
  long operatingSystemDBFieldNum = -1;
  long sizeRangeDBFieldNum = -1;
  long hourOfDayDBFieldNum = -1;
  long dayOfWeekDBFieldNum = -1;
  long weekOfYearDBFieldNum = -1;
  long dayOfYearDBFieldNum = -1;

  // Log fields; -1 when the profile has no such field.
  long pageLogFieldNum = -1;
  long otherURLLogFieldNum = -1;
  long referrerLogFieldNum = -1;
  long dateTimeLogFieldNum = -1;
  long dateLogFieldNum = -1;
  long timeLogFieldNum = -1;
  long hostLogFieldNum = -1;
  long responseLogFieldNum = -1;
  long visitorIdLogFieldNum = -1;
  long agentLogFieldNum = -1;
  long sizeLogFieldNum = -1;
  long uriQueryLogFieldNum = -1;
  long searchPhraseLogFieldNum = -1;
  long searchEngineLogFieldNum = -1;
  long referrerDescriptionLogFieldNum = -1;
  long domainDescriptionLogFieldNum = -1;
  long webBrowserLogFieldNum = -1;
  long operatingSystemLogFieldNum = -1;
  long spiderLogFieldNum = -1;
  long sizeRangeLogFieldNum = -1;
  long fileTypeLogFieldNum = -1;
  long screenDimensionsLogFieldNum = -1;
  long screenDepthLogFieldNum = -1;
  long wormLogFieldNum = -1;
  long logFilenameLogFieldNum = -1;
  long hourOfDayLogFieldNum = -1;
  long dayOfWeekLogFieldNum = -1;
  long weekOfYearLogFieldNum = -1;
  long dayOfYearLogFieldNum = -1;
};

// A count that moves whenever the numbers of any WellKnownFieldNumbers may
// have changed (also when one is made or destroyed: a new one may take the
// place of an old one).
inline std::atomic<uint64_t> wellKnownFieldNumbersGeneration{1};
inline uint64_t WellKnownFieldNumbersGeneration() {
  return wellKnownFieldNumbersGeneration.load(std::memory_order_relaxed);
}
inline void NoteWellKnownFieldNumbersChanged() {
  wellKnownFieldNumbersGeneration.fetch_add(1, std::memory_order_relaxed);
}

#endif  // VENDRIX_RUNTIME_WELL_KNOWN_FIELDS_H_
