// The log-format detection of the profile-creation interviews. (Their page
// functions are declared with the others in wizard/interview_pages.h.)
//
// Threads: the request's own thread.
#ifndef VENDRIX_WIZARD_CREATION_PAGES_H_
#define VENDRIX_WIZARD_CREATION_PAGES_H_

struct ThreadStruct;

// Makes a fresh, empty GlobalsStruct::matchingLogFormats and reads sample
// lines of the profile's log source into it: every format whose detection
// expression matches a line, once, in the order found. Nothing is written
// to any database. Failures of reading the log go through ts.
void DetectLogFileFormat_E(ThreadStruct& ts);

#endif  // VENDRIX_WIZARD_CREATION_PAGES_H_
