// ScanLogInfo: what a scan of a profile's log source found without building
// its database (the database information page's "Scan and Summarize Log
// Source"): the log files read, the entries read and accepted, and for each
// database field the deepest hierarchy level that occurs in the log with the
// value that first reached it.
//
// Made by the page for one request and named in GlobalsStruct::scanLogInfo
// while the log is read; the log sources add the files they open, the log
// reader fills the counts and the depths. A scan reads on one thread, so the
// record needs no lock.
#ifndef VENDRIX_RUNTIME_SCAN_LOG_INFO_H_
#define VENDRIX_RUNTIME_SCAN_LOG_INFO_H_

#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

struct ScanLogInfo {
  ThreadStruct* requestThread = nullptr;
  sstring fileList;  // names of the files read, separated by "<br>"
  long entriesProcessed = 0;
  double bytesProcessed = 0;
  long entriesAccepted = 0;
  // One per database field: the deepest level (0 = top level) and the
  // value, as the log entry gave it, that first reached it.
  std::vector<long> fieldDepths;
  std::vector<sstring> deepestItems;

  // Adds a file name to fileList.
  void AddFile(const sstring& name) {
    if (!fileList.empty()) fileList += "<br>";
    fileList += name;
  }
};

#endif  // VENDRIX_RUNTIME_SCAN_LOG_INFO_H_
