#include <string>

#include "runtime/page_buffer.h"
#include "text/add_to_cgi.h"
#include "text/statistics_fonts.h"
#include "text_fixture.h"

namespace text_test {
namespace {

class StatisticsFontsTest : public TextTest {
 protected:
  // The page text that fn writes.
  template <typename Fn>
  std::string Captured(Fn fn) {
    PageBuffer buffer(ts(), 100);
    globals().capturePageBuffer = &buffer;
    fn();
    globals().capturePageBuffer = nullptr;
    EXPECT_FALSE(ts().errorFlag) << TakeError();
    return buffer.GetString();
  }
};

const char kV[] = "Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss";

TEST_F(StatisticsFontsTest, FontTagsByTextType) {
  struct TagCase {
    TextType type;
    std::string start;
    std::string end;
  };
  const TagCase kCases[] = {
      {kTableHeading, std::string("<font color=#000000 size=-2 face=\"") + kV + "\"><b>",
       "</b></font>"},
      {kNotes, "<font color=#000000 size=-1><i>", "</i></font>"},
      {kTitleBar, std::string("<font color=#000000 size=+2 face=\"") + kV + "\"><b>",
       "</b></font>"},
      {kSubviewName, std::string("<font color=#000000 size=+0 face=\"") + kV + "\"><b>",
       "</b></font>"},
      {kCalendarDay, "<font color=#000000 size=-2>", "</font>"},
  };
  for (const TagCase& c : kCases) {
    EXPECT_EQ(c.start, Captured([&] { AddFontStartToCGIPage_E(ts(), c.type); })) << c.type;
    EXPECT_EQ(c.end, Captured([&] { AddFontEndToCGIPage_E(ts(), c.type); })) << c.type;
  }
}

TEST_F(StatisticsFontsTest, OptionValuesChangeOneTypeAndWriteBack) {
  SetStatisticsFontFromValues_E(ts(), {"notes", "Times", "3", "true", "false", "FF0000"},
                                "profile p");
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  EXPECT_EQ("<font color=#FF0000 size=+3 face=\"Times\"><b>",
            Captured([&] { AddFontStartToCGIPage_E(ts(), kNotes); }));

  sstring longForm = GetStatisticsFontsAsString_E(ts(), false, false);
  std::string text = longForm.str();
  EXPECT_EQ(0u, text.find("statistics_font \"calendar_day\" \"\" -2 false false \"000000\" \n"));
  EXPECT_NE(std::string::npos, text.find("statistics_font \"notes\" \"Times\" 3 true false "
                                         "\"FF0000\" \n"));
  EXPECT_NE(std::string::npos, text.find(std::string("statistics_font \"table_text\" \"") + kV +
                                         "\" -2 false false \"000000\" \n"));
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(25, lines);
  EXPECT_TRUE(text.ends_with("statistics_font \"value\" \"" + std::string(kV) +
                             "\" -1 false false \"000000\" \n"));
  std::string shortForm = GetStatisticsFontsAsString_E(ts(), true, false).str();
  EXPECT_NE(std::string::npos, shortForm.find("sf \"notes\" \"Times\" 3 t f \"FF0000\" \n"));
}

TEST_F(StatisticsFontsTest, UnknownTextTypeIsRefusedAtOnce) {
  SetStatisticsFontFromValues_E(ts(), {"Table_Text"}, "profile p");
  ASSERT_TRUE(ts().errorFlag);
  EXPECT_EQ(
      "Expected Text type for value 1 of option \"statistics_font\" in profile p; found "
      "\"Table_Text\" instead.",
      TakeError());
  EXPECT_EQ(std::string("<font color=#000000 size=-2 face=\"") + kV + "\">",
            Captured([&] { AddFontStartToCGIPage_E(ts(), kTableText); }));
}

TEST_F(StatisticsFontsTest, EditorFormListsEveryType) {
  WriteLanguageFile("English-Templates-v89",
                    "TEXT_TYPE_instructions Instructions\nTEXT_TYPE_notes Notes\n");
  // The page descriptor is not used; any object stands in for it.
  alignas(8) char unused[8] = {};
  const auto& descriptor = *reinterpret_cast<const PageDescriptor*>(unused);
  std::string form = Captured([&] { AddStatisticsFontsAnnotation_E(ts(), descriptor); });
  EXPECT_EQ(0u, form.find("<table align=center>\n<tr>\n<td></td>\n"
                          "<td align=center><b>Font face</b></td>\n"));
  EXPECT_NE(std::string::npos,
            form.find("<td align=right><b>Instructions:</b></td>\n<td align=center>\n"
                      "<select name=sf-instructions_1_of_5>\n<option >Times<option >" +
                      std::string(kV) + "</select>\n"));
  EXPECT_NE(std::string::npos,
            form.find("<td align=center>\n<input type=\"hidden\" name=sf-notes_4_of_5 "
                      "value=false><input type=checkbox value=true checked "
                      "name=sf-notes_4_of_5>\n</td>\n"));
  EXPECT_NE(std::string::npos, form.find("<option selected>" + std::string(kV)));
  EXPECT_TRUE(form.ends_with("</tr>\n</table>\n"));
}

}  // namespace
}  // namespace text_test
