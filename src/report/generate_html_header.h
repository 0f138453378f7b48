// The frame of every statistics page: the document head with its script
// functions and the profile's page header, and at the end the information
// bar, the profile's page footer and the document end. A profile may replace
// the program's head and end by the output of its page frame command, which
// holds a head tag and the token "[[[STATISTICS]]]" (or
// "[[[VENDRIX-STATISTICS]]]") where the statistics go; the command runs once
// per request and its output is cut into three sections.
//
// Output goes to the current page. The request's thread.
#ifndef VENDRIX_REPORT_GENERATE_HTML_HEADER_H_
#define VENDRIX_REPORT_GENERATE_HTML_HEADER_H_

class PageDescriptor;
struct ThreadStruct;

void GenerateHTMLHeader_E(ThreadStruct& ts, const PageDescriptor& page);
// page is the target of the bookmark link.
void GenerateHTMLFooter_E(ThreadStruct& ts, const PageDescriptor& page);
// The script block with the functions that submit the page's form pageForm.
void GenerateHeaderScript_E(ThreadStruct& ts);
// Runs page_frame_command through the shell (at most 30 seconds), reads all
// of its output and cuts it into the three sections. A command that cannot
// run, fails or times out raises an error naming it; output without the
// token raises "{ERROR_NO_PAGE_FRAME_TOKEN}", without a head tag
// "{ERROR_NO_PAGE_FRAME_HEAD_TAG}".
void RunPageFrameCommand_E(ThreadStruct& ts);

#endif  // VENDRIX_REPORT_GENERATE_HTML_HEADER_H_
