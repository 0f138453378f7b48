// The page functions of the interviews: each writes the body of its page
// between the head and the footer that the interview engine writes. The
// login and password pages are built in interview_pages.cc, the pages of
// profile creation and deletion in creation_pages.cc, those of the data and
// server directories in server_directory.cc.
#ifndef VENDRIX_WIZARD_INTERVIEW_PAGES_H_
#define VENDRIX_WIZARD_INTERVIEW_PAGES_H_

struct ThreadStruct;
class PageDescriptor;

// Writes the expanded text variable (a page's text), then "<p>" and a line
// feed.
void WriteInterviewText_E(ThreadStruct& ts, const char* variable);

void InterviewPage_start(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_done(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_password(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_authenticate(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_passwordc(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_configpasswordc(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_passwordprefs(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_choosepassword(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_adminpage(ThreadStruct& ts, const PageDescriptor& page);

void InterviewPage_lp(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_lff(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_structure(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_configname(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_vededuvevuzazav(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_sd(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_checksd(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_movevededuvevuzazav(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_verifydelete(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_configdeleted(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_configcreated(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_verifydbdelete(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_createmanyconfigs(ThreadStruct& ts, const PageDescriptor& page);
void InterviewPage_createdmanyconfigs(ThreadStruct& ts, const PageDescriptor& page);

#endif  // VENDRIX_WIZARD_INTERVIEW_PAGES_H_
