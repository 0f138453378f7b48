// The interview tables: every interview's page list runs from "start" to
// "done", and every listed page has its function.
#include <gtest/gtest.h>

#include "support/test_context.h"
#include "wizard/interview_tables.h"

namespace {

TEST(InterviewTables, ListsAndFunctions) {
  TestContext context;
  InitInterviews(context.globals());
  InitInterviews(context.globals());
  EXPECT_EQ(17u, interviews.size());
  EXPECT_EQ(23u, interview_page_functions.size());
  for (const auto& [name, pages] : interviews) {
    ASSERT_GE(pages.size(), 3u) << name;
    EXPECT_EQ("start", pages.front()) << name;
    EXPECT_EQ("done", pages.back()) << name;
    for (const sstring& page : pages) {
      EXPECT_NE(nullptr, FindInterviewPageFunction(page)) << name << " " << page;
    }
  }
  const std::vector<sstring> create = {"start", "lp", "lff", "structure", "configname", "done"};
  EXPECT_EQ(create, *FindInterview("createconfig"));
  EXPECT_EQ(create, *FindInterview("quickstart"));
  EXPECT_EQ(3u, FindInterview("authenticate")->size());
  EXPECT_EQ(4u, FindInterview("createmanyconfigs")->size());
  EXPECT_EQ(nullptr, FindInterview("startup"));
  EXPECT_EQ(nullptr, FindInterviewPageFunction("options"));
  EXPECT_EQ(17u, interviews.size());
  EXPECT_EQ(23u, interview_page_functions.size());
}

}  // namespace
