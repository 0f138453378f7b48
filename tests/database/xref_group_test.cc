#include "database/xref_group.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/database_fixture.h"
#include "runtime/well_known_fields.h"

namespace {

std::vector<sstring> Words(std::initializer_list<const char*> words) {
  std::vector<sstring> out;
  for (const char* w : words) out.push_back(w);
  return out;
}

std::string Groups(DatabaseFixture& f) {
  std::string text;
  for (const auto& g : f.info().xrefGroups) {
    text += "{";
    for (unsigned long i = 0; i < g->count; i++)
      text += (i ? "," : "") + std::to_string(g->fields[i]);
    text += "}";
  }
  return text;
}

// Database fields 0 page, 1 hostname, 2 date/time, 3 web browser.
void AddExampleFields(DatabaseFixture& f) {
  f.AddField("page", "page");
  f.AddField("hostname", "host", ".", false);
  f.AddField("date/time", "date/time");
  f.AddField("web browser", "flat");
  f.globals().fieldNums->pageDBFieldNum = 0;
  f.globals().fieldNums->dateTimeDBFieldNum = 2;
}

void ReadBlock(DatabaseFixture& f, const std::vector<sstring>& words, int type = 0) {
  unsigned long position = 0;
  GetCrossReferenceGroupsFromConfig_E(f.ts(), words, position, "test profile", type);
}

TEST(XrefGroups, WorkedExampleReadsWritesAndComesFromTheForm) {
  DatabaseFixture f;
  AddExampleFields(f);
  std::vector<sstring> words = Words({"page", "date/time", "xref_group_end", "hostname",
                                      "date/time", "xref_group_end", "xref_groups_end", "next"});
  unsigned long position = 0;
  GetCrossReferenceGroupsFromConfig_E(f.ts(), words, position, "test profile", 0);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ(7u, position);
  EXPECT_EQ("{0,2}{1,2}{3}", Groups(f));
  const auto& g = f.info().xrefGroups;
  EXPECT_EQ(0, g[0]->pageFieldPosition);
  EXPECT_EQ(1, g[0]->dateTimeFieldPosition);
  EXPECT_EQ(-1, g[1]->pageFieldPosition);
  EXPECT_EQ(1, g[1]->dateTimeFieldPosition);
  EXPECT_EQ(-1, g[2]->pageFieldPosition);
  EXPECT_EQ(-1, g[2]->dateTimeFieldPosition);
  EXPECT_EQ(
      "cross_reference_groups\n"
      "  page date/time xref_group_end\n"
      "  hostname date/time xref_group_end\n"
      "  \"web browser\" xref_group_end\n"
      "xref_groups_end\n",
      GetCrossReferenceGroupsAsString_E(f.ts()).str());

  f.globals().xrefFieldsA = {0, 1, 3};
  f.globals().xrefFieldsB = {2, 2, 3};
  BuildXrefGroupsFromCGI_E(f.ts());
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ("{0,2}{1,2}{3}", Groups(f));

  ReadBlock(f, Words({"1,3;2,3"}));
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ("{0,2}{1,2}{3}", Groups(f));
  EXPECT_TRUE(f.config().oldProfile);
}

TEST(XrefGroups, BlockCases) {
  struct Case {
    std::vector<const char*> fields;
    std::vector<sstring> words;
    std::string groups;
  };
  const std::vector<Case> kCases = {
      {{"page", "hostname", "visitor id"}, Words({"xref_groups_end"}), "{0}{1}"},
      {{"page", "hostname", "visitor id"}, Words({"default"}), "{0}{1}"},
      {{"page", "hostname"},
       Words({"hostname", "page", "xref_group_end", "hostname", "page", "xref_group_end",
              "xref_groups_end"}),
       "{1,0}"},
      {{"page", "hostname"}, Words({"nothing", "xref_group_end", "xref_groups_end"}), "{0}{1}"},
      {{"page", "hostname"},
       Words({"path", "hostname", "xref_group_end", "xref_groups_end"}),
       "{0,1}"},
      {{"page", "hostname"}, Words({"0,1;5", "ignored"}), "{0}{1}"},  // numbers from 1
  };
  for (const Case& c : kCases) {
    DatabaseFixture f;
    for (const char* name : c.fields) f.AddField(name, "flat");
    ReadBlock(f, c.words);
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    EXPECT_EQ(c.groups, Groups(f)) << c.words[0].str();
  }
}

TEST(XrefGroups, RefusedBlocks) {
  DatabaseFixture f;
  AddExampleFields(f);
  ReadBlock(f, Words({"page", "page", "xref_group_end", "xref_groups_end"}));
  EXPECT_NE(std::string::npos, f.TakeError().find("page is listed more than once"));
  ReadBlock(f, Words({"page", "xref_group_end"}));
  std::string error = f.TakeError();
  EXPECT_NE(std::string::npos, error.find("test profile")) << error;
  ReadBlock(f, Words({"1,1001"}));
  EXPECT_NE(std::string::npos, f.TakeError().find("nternal error"));
  // A log-format description does not change the groups.
  ReadBlock(f, Words({"page", "xref_group_end", "xref_groups_end"}));
  ReadBlock(f, Words({"hostname", "xref_group_end", "xref_groups_end"}), 3);
  EXPECT_EQ("{0}{1}{2}{3}", Groups(f));
}

TEST(XrefGroups, MatrixRule) {
  struct Case {
    std::vector<std::pair<long, long>> marks;
    std::string groups;
  };
  const Case kCases[] = {
      {{{0, 1}, {1, 2}, {0, 2}}, "{0,1,2}"},
      {{{0, 1}, {1, 2}}, "{0,1}{1,2}"},
      {{{2, 2}, {0, 0}}, "{0}{2}"},
  };
  for (const Case& c : kCases) {
    DatabaseFixture f;
    for (int i = 0; i < 3; i++) f.AddField(("f" + std::to_string(i)).c_str(), "flat");
    SetupXrefsArray(f.ts());
    for (auto [a, b] : c.marks) SetXreffed(f.ts(), a, b, true);
    BuildXrefGroupsFromXrefsArray_E(f.ts());
    EXPECT_EQ(c.groups, Groups(f));
  }
  DatabaseFixture f;
  SetupXrefsArray(f.ts());
  EXPECT_EQ(0, IsXreffed(f.ts(), 4, 0));
  EXPECT_EQ(9, f.globals().xrefsArraySize);
}

TEST(XrefGroups, GroupForAPage) {
  DatabaseFixture f;
  AddExampleFields(f);
  ReadBlock(f, Words({"page", "date/time", "xref_group_end", "hostname", "date/time",
                      "xref_group_end", "xref_groups_end"}));
  EXPECT_EQ(1, FindXrefGroupForFields(f.ts(), {1}, 2));
  EXPECT_EQ(-1, FindXrefGroupForFields(f.ts(), {1}, 3));
  EXPECT_EQ(0, FindXrefGroupForFields(f.ts(), {}, 0));
}

}  // namespace
