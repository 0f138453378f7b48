// The two process-wide tables of the setup wizard: which interviews exist
// with their page lists (each from "start" to "done"), and which function
// writes each page. Filled once (InitInterviews, under a once-flag) and only
// read afterwards, by any request thread; lookups never insert.
#ifndef VENDRIX_WIZARD_INTERVIEW_TABLES_H_
#define VENDRIX_WIZARD_INTERVIEW_TABLES_H_

#include <map>
#include <vector>

#include "runtime/sstring.h"

struct GlobalsStruct;
struct ThreadStruct;
class PageDescriptor;

using InterviewPageFunction = void (*)(ThreadStruct& ts, const PageDescriptor& page);

extern std::map<sstring, std::vector<sstring>> interviews;
extern std::map<sstring, InterviewPageFunction> interview_page_functions;

void InitInterviews(GlobalsStruct& gs);

// The page list of an interview, or null. Never inserts.
const std::vector<sstring>* FindInterview(const sstring& name);
// The function of a page, or null. Never inserts.
InterviewPageFunction FindInterviewPageFunction(const sstring& page);

#endif  // VENDRIX_WIZARD_INTERVIEW_TABLES_H_
