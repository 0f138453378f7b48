// The set-up steps that derive working values from the options.
#include <string>

#include "config/post_config.h"
#include "config_text_fixture.h"
#include "logformat/date_time_normalize.h"

namespace {

using PostConfigSetup = ConfigTextTest;

TEST(LogDateTimeFormatCodes, Cases) {
  struct Case {
    const char* text;
    bool forDate;
    int code;
  };
  const Case kCases[] = {
      {"mm/dd/yy", true, 0},
      {"dd/mmm/yyyy:hh:mm:ss", true, 17},
      {"dd/mmm/yyyy:hh:mm:ss", false, 17},
      {"ddmmmyyyy", true, 8},
      {"mmm/dd", true, 34},
      {"hh:mm:ss", false, 20},
      {"hh:mm:ss", true, -1},
      {"DD/MM/YYYY", true, -1},
      {"TAI64N", false, 40},
      {"yyyy-mm-dd", false, -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.code, c.forDate ? DateFormatCodeFromText(c.text) : TimeFormatCodeFromText(c.text))
        << c.text;
  }
}

TEST_F(PostConfigSetup, ConfigurationModeAliases) {
  struct Case {
    const char* value;
    const char* after;
    const char* error;
  };
  const Case kCases[] = {
      {"ud", "update_database", ""},
      {"vs", "view_statistics", ""},
      {"update_database", "update_database", ""},
      {"\"\"", "", ""},
      {"UD", "UD", "Unknown configuration mode: UD"},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ("", Apply(std::string("cm ") + c.value, kConfigInternal));
    PostConfigSetupConfigMode_E(ts());
    EXPECT_EQ(c.error, TakeError()) << c.value;
    EXPECT_EQ(c.after, StringOption("configuration_mode")) << c.value;
  }
}

TEST_F(PostConfigSetup, GraphLightAndSliceColours) {
  ASSERT_EQ("",
            Apply("ldv 0 0 5 mpcs 22 pcsc 2 9 9 9 pcsc 0 1 1 1 pcsc 40 1 1 1", kConfigInternal));
  CopyConfigToGlobals_E(ts());
  ASSERT_EQ("", TakeError());
  PostConfigSetupGraph_E(ts());
  EXPECT_EQ(0.0, config().light_direction_vector.x);
  EXPECT_EQ(1.0, config().light_direction_vector.z);
  const auto& colors = config().pieChartSliceColors;
  ASSERT_EQ(3u * 23, colors.size());
  EXPECT_EQ(9, colors[3]);               // slice 2 as read
  EXPECT_EQ(102, colors[0]);             // slice 1 default
  EXPECT_EQ(colors[3], colors[3 * 21]);  // slice 22 repeats slice 2

  ASSERT_EQ("", Apply("ldv 0 0 0", kConfigInternal));
  CopyConfigToGlobals_E(ts());
  PostConfigSetupGraph_E(ts());
  EXPECT_EQ(-1.0, config().light_direction_vector.x);
}

TEST_F(PostConfigSetup, LogStepRejectTimesAndDirectories) {
  ASSERT_EQ("", Apply("reb \"02/Jan/1970 00:00:00\" rea \"01/Jan/2030 00:00:00\" "
                      "cn site sr http://host/",
                      kConfigInternal));
  CopyConfigToGlobals_E(ts());
  ASSERT_EQ("", TakeError());
  globals().livePages = false;
  PostConfigSetupLog_E(ts());
  ASSERT_EQ("", TakeError());
  EXPECT_EQ(86400, config().rejectEntriesBeforeTime);
  EXPECT_EQ(253402300799, config().rejectEntriesAfterTime);  // the old default: no limit
  EXPECT_EQ(0, config().logDateFormatCode);
  EXPECT_EQ(20, config().logTimeFormatCode);
  EXPECT_EQ(dataDirectory_ + "Databases/site", std::string(config().database_directory.c_str()));
  EXPECT_EQ("http://host", std::string(config().server_root.c_str()));
  EXPECT_EQ(dataDirectory_ + "WebServerRoot/", std::string(config().serverDirectory.c_str()));

  ASSERT_EQ("", Apply("ltf dd/mm/yyyy", kConfigInternal));
  PostConfigSetupLog_E(ts());
  EXPECT_EQ("Unknown log time format: dd/mm/yyyy", TakeError());
}

TEST_F(PostConfigSetup, SecurityMode) {
  CopyConfigToGlobals_E(ts());
  PostConfigSetupSecurity_E(ts());
  EXPECT_EQ("", TakeError());
  EXPECT_EQ(1, config().modificationAllowed);
  config().security_mode = "browse_only";
  PostConfigSetupSecurity_E(ts());
  EXPECT_EQ(0, config().modificationAllowed);
}

TEST_F(PostConfigSetup, ServerDirectoriesAndFiles) {
  config().defaultStatisticsServerDirectory = "/srv/stats";
  config().defaultStatisticsServerURL = "/stats/";
  BuildServerDirectories_E(ts());
  EXPECT_EQ("/srv/stats/", std::string(config().defaultStatisticsServerDirectory.c_str()));
  EXPECT_EQ("/stats/", std::string(config().defaultStatisticsServerURL.c_str()));

  sstring text = "start:";
  WriteTestFile(dir_.Join("f"), "body");
  ReadStringFromFile_E(ts(), text, dir_.Join("f"));
  EXPECT_EQ("start:body", std::string(text.c_str()));
  ReadStringFromFile_E(ts(), text, dir_.path());
  EXPECT_EQ("{ERROR_FILE_IS_DIRECTORY}", std::string(ErrorStreamText(ts())));
  TakeError();
  ReadStringFromFile_E(ts(), text, dir_.Join("none"));
  EXPECT_EQ("{ERROR_READ_FILE}", std::string(ErrorStreamText(ts())));
  TakeError();
  EXPECT_EQ("start:body", std::string(text.c_str()));
}

}  // namespace
