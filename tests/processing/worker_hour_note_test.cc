// A worker's shortcut to the seconds of a date/time text against the full
// conversion: walks of texts through day, month, year and leap-day ends,
// backwards and with jumps, and texts of the noted hour that the shortcut
// must leave to the full conversion or answer as it does (minutes and
// seconds that carry, a moment past the last valid one, a NUL, other
// separators, a short text).
#include "processing/worker_hour_note.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/date_convert.h"

namespace {

// The seconds a worker gives a value: the note's when it answers, else the
// full conversion of the text up to its NUL (as the entry reads it), whose
// hour is then noted.
int64_t WorkerSeconds(WorkerHourNote& note, const std::string& text, bool& answered) {
  int64_t seconds = 0;
  answered = note.Seconds(text.data(), text.size(), seconds);
  if (answered) return seconds;
  (void)DateTimeToTimeT(std::string_view(text.c_str()), seconds);
  note.Note(text.data(), text.size(), seconds);
  return seconds;
}

int64_t FullSeconds(const std::string& text) {
  int64_t seconds = 0;
  (void)DateTimeToTimeT(std::string_view(text.c_str()), seconds);
  return seconds;
}

std::string Text(int64_t seconds) {
  char text[kDateTimeTextLength + 1];
  FormatDateTime(seconds, text);
  return text;
}

TEST(WorkerHourNoteTest, WalksThroughDateChangesAsTheFullConversion) {
  // Moments just before day, month, year and leap-day ends, and the last
  // hours a text can hold.
  const std::vector<int64_t> starts = {
      0,                      // 01/Jan/1970 00:00:00
      951782400 - 7200,       // 29/Feb/2000 (a leap day of a century)
      1078012800 - 7200,      // 29/Feb/2004
      4107456000 - 7200,      // 28/Feb/2100 (no leap day)
      946684800 - 7200,       // the end of 1999
      1767225600 - 90000,     // the end of 2025
      1711846800 - 7200,      // 31/Mar/2024 01:00, a daylight saving change (in UTC)
      kLastValidTime - 7200,  // the last two hours of 9999
  };
  std::mt19937_64 random(20261221);
  size_t answered = 0;
  size_t texts = 0;
  for (int64_t start : starts) {
    WorkerHourNote note;
    int64_t t = start;
    for (int step = 0; step < 4000; step++) {
      const std::string text = Text(t);
      bool byNote = false;
      ASSERT_EQ(WorkerSeconds(note, text, byNote), FullSeconds(text)) << text;
      answered += byNote ? 1 : 0;
      texts++;
      // Mostly small steps forwards, some backwards (lines out of order),
      // now and then a jump of days.
      const uint64_t r = random() % 100;
      if (r < 80) t += static_cast<int64_t>(random() % 5);
      else if (r < 95) t -= static_cast<int64_t>(random() % 4000);
      else t += static_cast<int64_t>(random() % (3 * 86400));
      if (t < 0) t = 0;
      if (t > kLastValidTime) t = start;
    }
  }
  // The walks stay in an hour for many lines: the note answers most.
  EXPECT_GT(answered, texts / 2);
}

TEST(WorkerHourNoteTest, TextsOfTheNotedHourAsTheFullConversion) {
  struct Case {
    const char* noted;  // converted in full first
    std::string text;
    bool answered;  // whether the note answers text
  };
  const std::vector<Case> cases = {
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06:59:59", true},
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06:00:00", true},
      // Minutes and seconds carry over into the next hour.
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06:99:99", true},
      // A text longer than a date/time reads as its first 20 bytes.
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06:15:14 extra", true},
      // Any separators, as the full reading takes the digits by position.
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06.15-14", true},
      // Past the last valid moment: 0 from both.
      {"31/Dec/9999 23:00:00", "31/Dec/9999 23:59:59", true},
      {"31/Dec/9999 23:00:00", "31/Dec/9999 23:99:99", true},
      // Day 00 and an unknown month read as 1 in the noted hour too.
      {"00/Jan/2026 05:01:02", "00/Jan/2026 05:03:04", true},
      {"05/Foo/2026 05:01:02", "05/Foo/2026 05:03:04", true},
      // Not the noted hour.
      {"21/Dec/2026 06:15:13", "21/Dec/2026 07:15:13", false},
      {"21/Dec/2026 06:15:13", "21/Dec/2026T06:15:13", false},
      // Minutes or seconds that are not two digits read otherwise in full.
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06: 5:13", false},
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06:-5:13", false},
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06:15:1x", false},
      {"21/Dec/2026 06:15:13", "21/Dec/2026 06:15", false},
      {"21/Dec/2026 06:15:13", "", false},
      // A NUL ends the text the entry reads.
      {"21/Dec/2026 06:15:13",
       std::string("21/Dec/2026 06\0"
                   "15:13",
                   20),
       false},
      {"21/Dec/2026 06:15:13",
       std::string("21/Dec/2026 06:15\0"
                   "13",
                   20),
       false},
  };
  for (const Case& c : cases) {
    WorkerHourNote note;
    bool byNote = false;
    ASSERT_EQ(WorkerSeconds(note, c.noted, byNote), FullSeconds(c.noted)) << c.noted;
    ASSERT_TRUE(note.known) << c.noted;
    EXPECT_EQ(WorkerSeconds(note, c.text, byNote), FullSeconds(c.text))
        << c.noted << " " << c.text;
    EXPECT_EQ(byNote, c.answered) << c.noted << " " << c.text;
  }
}

TEST(WorkerHourNoteTest, NotesOnlyCanonicalValidTexts) {
  const std::vector<std::string> unnoted = {
      "",
      "01/Jan/1970 00:00:00",  // 0 seconds tell no valid moment
      "01/Jan/1969 10:00:00",  // before 1970
      " 1/Jan/2026 10:00:00",  // a digit out of place
      "01/Jan/2026 1:00:00x",
      "01/Jan/2026 10:00",
      std::string("01/Jan/2026\0"
                  "10:00:00",
                  20),
      std::string("01\0Jan/2026 10:00:00", 20),
  };
  for (const std::string& text : unnoted) {
    WorkerHourNote note;
    bool byNote = false;
    EXPECT_EQ(WorkerSeconds(note, text, byNote), FullSeconds(text)) << text;
    EXPECT_FALSE(note.known) << text;
  }
}

}  // namespace
