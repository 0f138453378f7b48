#include "wizard/interview_tables.h"

#include <mutex>

#include "wizard/interview_pages.h"

std::map<sstring, std::vector<sstring>> interviews;
std::map<sstring, InterviewPageFunction> interview_page_functions;

namespace {

std::once_flag interviewsInitialized;

struct InterviewRow {
  const char* name;
  std::vector<const char*> pages;  // between "start" and "done"
};

const InterviewRow kInterviews[] = {
    {"createconfig", {"lp", "lff", "structure", "configname"}},
    {"quickstart", {"lp", "lff", "structure", "configname"}},
    {"createmanyconfigs", {"createmanyconfigs", "createdmanyconfigs"}},
    {"addlogdata", {"lp"}},
    {"saveexisting", {"configname"}},
    {"deleteconfig", {"verifydelete", "configdeleted"}},
    {"verifydbdelete", {"verifydbdelete"}},
    {"authenticate", {"authenticate"}},
    {"requirepassword", {"password"}},
    {"requirepasswordc", {"passwordc"}},
    {"requireconfigpasswordc", {"configpasswordc"}},
    {"choosepassword", {"choosepassword"}},
    {"preferences", {"passwordprefs", "choosepassword"}},
    {"admin", {"adminpage"}},
    {"chooseinfodir", {"vededuvevuzazav"}},
    {"chooseserverdir", {"sd", "checksd"}},
    {"movevededuvevuzazav", {"movevededuvevuzazav"}},
};

const std::pair<const char*, InterviewPageFunction> kPageFunctions[] = {
    {"start", InterviewPage_start},
    {"authenticate", InterviewPage_authenticate},
    {"password", InterviewPage_password},
    {"passwordc", InterviewPage_passwordc},
    {"configpasswordc", InterviewPage_configpasswordc},
    {"passwordprefs", InterviewPage_passwordprefs},
    {"lp", InterviewPage_lp},
    {"lff", InterviewPage_lff},
    {"structure", InterviewPage_structure},
    {"configname", InterviewPage_configname},
    {"vededuvevuzazav", InterviewPage_vededuvevuzazav},
    {"sd", InterviewPage_sd},
    {"checksd", InterviewPage_checksd},
    {"movevededuvevuzazav", InterviewPage_movevededuvevuzazav},
    {"choosepassword", InterviewPage_choosepassword},
    {"adminpage", InterviewPage_adminpage},
    {"verifydelete", InterviewPage_verifydelete},
    {"configdeleted", InterviewPage_configdeleted},
    {"configcreated", InterviewPage_configcreated},
    {"verifydbdelete", InterviewPage_verifydbdelete},
    {"createmanyconfigs", InterviewPage_createmanyconfigs},
    {"createdmanyconfigs", InterviewPage_createdmanyconfigs},
    {"done", InterviewPage_done},
};

}  // namespace

void InitInterviews(GlobalsStruct&) {
  std::call_once(interviewsInitialized, [] {
    for (const InterviewRow& row : kInterviews) {
      std::vector<sstring> pages{"start"};
      for (const char* page : row.pages) pages.emplace_back(page);
      pages.emplace_back("done");
      interviews[row.name] = pages;
    }
    for (const auto& [page, function] : kPageFunctions) interview_page_functions[page] = function;
  });
}

const std::vector<sstring>* FindInterview(const sstring& name) {
  auto it = interviews.find(name);
  return it == interviews.end() ? nullptr : &it->second;
}

InterviewPageFunction FindInterviewPageFunction(const sstring& page) {
  auto it = interview_page_functions.find(page);
  return it == interview_page_functions.end() ? nullptr : it->second;
}
