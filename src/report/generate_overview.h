// The overview subview: the totals of the page (hits, page views, visitors,
// bytes), the days it covers and the averages per day, and on request the
// counts of distinct pages, referring domains, visitor domains, users,
// operating systems, browsers and search phrases, followed by an explanatory
// text. AddOverviewRow_E writes one label/value row; the sessions summary
// writes its rows through it too.
//
// Output goes to the current page. The request's thread.
#ifndef VENDRIX_REPORT_GENERATE_OVERVIEW_H_
#define VENDRIX_REPORT_GENERATE_OVERVIEW_H_

class PageDescriptor;
struct ThreadStruct;

void GenerateOverview_E(ThreadStruct& ts, const PageDescriptor& page);
// label and value are templates; a value of exactly "-" gets the help icon
// that explains why visitor totals do not add up.
void AddOverviewRow_E(ThreadStruct& ts, const char* label, const char* value);

#endif  // VENDRIX_REPORT_GENERATE_OVERVIEW_H_
