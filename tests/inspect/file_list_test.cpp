// The pieces of the file lists that need no system: dates, wrapping, escaping, and the renderings
// of areas built in code.
#include "inspect/file_list.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "inspect/file_list_html.h"
#include "inspect/file_list_text.h"
#include "inspect/inspect_fixture.h"

namespace varnock::inspect {
namespace {

using testing::PackedDate;

// A date is accepted only as exactly YYYY-MM-DD in ten characters and only if the day exists. The
// range is that of the packed form, whose seven bits of year count from 1980 and so end at 1980 +
// 127 = 2107.
TEST(FileListTest, IsoDatesToPackedDates) {
  struct Case {
    const char* text;
    // Holds nullopt where the text must be refused, so one comparison covers both outcomes.
    std::optional<uint16_t> packed;
  };
  // "+024-03-05" has the right length and its dashes in the right places, so only a check that
  // each other character is a digit refuses it. 1900 is divisible by 4 but is no leap year, and it
  // is before 1980 as well.
  const std::vector<Case> cases = {
      {"2024-03-05", PackedDate(2024, 3, 5)},
      {"1980-01-01", PackedDate(1980, 1, 1)},
      {"2107-12-31", PackedDate(2107, 12, 31)},
      {"2024-02-29", PackedDate(2024, 2, 29)},  // a leap day
      {"2023-02-29", std::nullopt},             // no leap year
      {"1900-02-29", std::nullopt},
      {"1979-12-31", std::nullopt},  // before the first packed date
      {"2108-01-01", std::nullopt},  // after the last
      {"2024-13-01", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-3-5", std::nullopt},
      {"2024/03/05", std::nullopt},
      {"2024-03-05x", std::nullopt},
      {"", std::nullopt},
      {"+024-03-05", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PackedDateOfIso(c.text), c.packed) << c.text;
}

// Seconds since the epoch of noon on a local date.
int64_t LocalNoon(int year, int month, int day) {
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so 2024-03-05 goes in as 124, 2, 5.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  // Noon is far enough from midnight that a clock change of an hour cannot move the time into
  // another day.
  local.tm_hour = 12;
  // A negative value lets mktime work out whether summer time applies. The 0 left by the
  // initializer would declare standard time and shift summer dates by an hour.
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

// The current time is an argument, so the results do not depend on the day the test runs. The days
// are counted back on the local calendar, and a result before 1980-01-01 is held at that date.
TEST(FileListTest, DaysBeforeTodayCountCalendarDays) {
  struct Case {
    int64_t now;
    int64_t days;
    uint16_t packed;
  };
  // Going back 366 days from 2024-03-05 gives the same day of 2023 because 2024-02-29 lies
  // between; 365 would give 2023-03-06.
  const std::vector<Case> cases = {
      {LocalNoon(2024, 3, 5), 0, PackedDate(2024, 3, 5)},
      {LocalNoon(2024, 3, 5), 1, PackedDate(2024, 3, 4)},
      {LocalNoon(2024, 3, 1), 1, PackedDate(2024, 2, 29)},  // across a leap day
      {LocalNoon(2023, 3, 1), 1, PackedDate(2023, 2, 28)},
      {LocalNoon(2024, 1, 1), 1, PackedDate(2023, 12, 31)},  // across a year
      {LocalNoon(2024, 3, 5), 366, PackedDate(2023, 3, 5)},
      {LocalNoon(1980, 1, 2), 1, PackedDate(1980, 1, 1)},
      {LocalNoon(1980, 1, 2), 2, PackedDate(1980, 1, 1)},  // not before the first packed date
      {LocalNoon(2024, 3, 5), 999999, PackedDate(1980, 1, 1)},
  };
  for (const Case& c : cases) {
    // The call takes the days first and the time second, the reverse of the order in Case. Both
    // are int64_t, so the compiler would not notice a swap.
    EXPECT_EQ(PackedDateDaysBefore(c.days, c.now), c.packed) << c.now << " - " << c.days;
  }
}

// Blanks at a break and at either end of the text are dropped, and a text with nothing else still
// gives one empty line rather than none.
TEST(FileListTest, WrapBreaksAtBlanksWithinTheWidth) {
  struct Case {
    const char* text;
    std::size_t width;
    std::vector<std::string> lines;
  };
  // At width 9, "one two" takes 7 columns and "three" would make it 13, so a new line starts;
  // "three four" needs 10 and is split too. In the last case the break at the blank comes first,
  // then the 13 letters left are cut into 6, 6 and 1.
  const std::vector<Case> cases = {
      {"", 10, {""}},
      {"   ", 10, {""}},
      {"short", 10, {"short"}},
      {"exactly 10", 10, {"exactly 10"}},
      {"  padded at the start  ", 30, {"padded at the start"}},
      {"one two three four", 9, {"one two", "three", "four"}},
      {"one      two", 5, {"one", "two"}},
      {"abcdefghijklmno", 6, {"abcdef", "ghijkl", "mno"}},  // no blank: cut at the width
      {"ab cdefghijklmno", 6, {"ab", "cdefgh", "ijklmn", "o"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, c.width), c.lines) << c.text;
}

// Both kinds of quote are escaped as well, so the result can also stand inside an attribute value.
TEST(FileListTest, HtmlEscapesEveryMarkupCharacter) {
  EXPECT_EQ(HtmlEscaped("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // Characters outside ASCII pass through as they are, with no numeric references.
  EXPECT_EQ(HtmlEscaped("caf\u00e9 \u2563"), "caf\u00e9 \u2563");
}

// The texts are in code page 437, as the lists take them. The tests below spell out the rendering
// of these values, so a change here changes their expected output.
ListedArea SampleArea() {
  ListedArea area;
  area.number = 7;
  area.name = "Caf\x82 <Tools>";
  area.path = "C:\\TOOLS\\";
  ListedEntry plain;
  plain.record = 1;
  plain.name = "PLAIN.ZIP";
  plain.date = PackedDate(2024, 3, 5);
  // The largest 32-bit size has ten digits and fills the Size column; the counter below is the
  // lowest 16-bit value and fills its own.
  plain.size = 4294967295u;
  plain.counter = -32768;
  // The blank after each hex escape also ends it: a hex digit directly behind would be read as
  // part of the escape.
  plain.description = "A tool \x01 with a \x1a control byte and a \x9c price";
  // No date is set for this entry, and the lists must then leave its date column blank.
  ListedEntry gone;
  gone.record = 2;
  gone.name = "GONE.ZIP";
  gone.size = 5;
  // The long description takes the place of this one, so "Padded" must not appear in a list.
  gone.description = "  Padded";
  gone.long_description = {"  First line of the long one", "second \xe1 line"};
  gone.missing = true;
  area.entries = {plain, gone};
  // The sum of the two sizes, 4294967295 + 5, which no longer fits in 32 bits. It is set by hand
  // and has to follow the entries.
  area.bytes = 4294967300u;
  return area;
}

TEST(FileListTest, TextInEachEncoding) {
  StringSink utf8;
  TextFileList utf8_list(utf8, TextEncoding::kUtf8);
  // A heading without a since date gives the title "All files".
  utf8_list.Begin({});
  utf8_list.Area(SampleArea());
  // The totals come from the caller, in the order areas, files, bytes, missing files.
  utf8_list.End({1, 2, 4294967300u, 1});
  const std::string rule = std::string(79, '=');
  const std::string dashes = std::string(79, '-');
  // The description starts after 42 columns, which leaves 37 of the 79. Its first line has 36
  // characters, and " £" would make 38. Width is counted in characters: the same line is 40 bytes
  // in UTF-8, so counting bytes would break it earlier.
  EXPECT_EQ(utf8.text,
            "All files\n"
            "\n" +
                rule +
                "\n"
                "Area 7: Café <Tools>\n"
                "2 files, 4294967300 bytes\n" +
                dashes +
                "\n"
                "Name               Size Date        Count Description\n" +
                dashes +
                "\n"
                "PLAIN.ZIP    4294967295 2024-03-05 -32768 A tool ☺ with a → control byte and a\n"
                "                                          £ price\n"
                "GONE.ZIP              5                 0 First line of the long one\n"
                "                                          second ß line\n"
                "                                          (file missing)\n"
                "\n" +
                rule +
                "\n"
                "Totals: 1 area, 2 files, 4294967300 bytes, 1 file missing\n");

  // For code page 437 the lines end in CR LF, é and £ stay single bytes, and the control bytes
  // become question marks, since a terminal could act on them.
  StringSink cp437;
  TextFileList cp437_list(cp437, TextEncoding::kCp437);
  ListHeading heading;
  heading.since = PackedDate(2024, 3, 5);
  cp437_list.Begin(heading);
  ListedArea area = SampleArea();
  // Only PLAIN.ZIP stays, so the byte count is set again to match, and with no file missing the
  // totals line drops that part.
  area.entries.resize(1);
  area.bytes = 4294967295u;
  cp437_list.Area(area);
  cp437_list.End({1, 1, 4294967295u, 0});
  EXPECT_EQ(cp437.text,
            "New files since 2024-03-05\r\n"
            "\r\n" +
                rule +
                "\r\n"
                "Area 7: Caf\x82 <Tools>\r\n"
                "1 file, 4294967295 bytes\r\n" +
                dashes +
                "\r\n"
                "Name               Size Date        Count Description\r\n" +
                dashes +
                "\r\n"
                "PLAIN.ZIP    4294967295 2024-03-05 -32768 A tool ? with a ? control byte and a\r\n"
                "                                          \x9c price\r\n"
                "\r\n" +
                rule +
                "\r\n"
                "Totals: 1 area, 1 file, 4294967295 bytes\r\n");
}

TEST(FileListTest, HtmlOfAnAreaEscapesAndMarks) {
  StringSink sink;
  // 2024-03-05 12:34 UTC: in local time, whatever the zone, the 4th or the 5th.
  HtmlFileList list(sink, {1709642040, "https://bbs.example/files/{area}/"});
  ListHeading heading;
  // The index is handed over with the heading, before any area is rendered: area number, name in
  // code page 437, number of files.
  heading.index = {{7, "Caf\x82 <Tools>", 2}};
  list.Begin(heading);
  list.Area(SampleArea());
  list.End({1, 2, 4294967300u, 1});
  const std::string& page = sink.text;
  EXPECT_NE(page.find("<li><a href=\"#area-7\">Area 7: Café &lt;Tools&gt;</a> (2 files)</li>"),
            std::string::npos)
      << page;
  // "Made <time datetime="DAYTHH:MM">DAY HH:MM</time>", the day the 4th or the 5th.
  const std::string made = "\n<p class=\"made\">Made <time datetime=\"";
  const std::size_t at = page.find(made);
  // This must stop the test: adding to npos would wrap round and cut the stamp from the wrong
  // place.
  ASSERT_NE(at, std::string::npos) << page.substr(0, 2000);
  const std::string stamp = page.substr(at + made.size(), 16);  // 2024-03-05T12:34
  // The T at index 10 is left out, so 2024-03-05T12:34 becomes "2024-03-05 12:34".
  const std::string shown = stamp.substr(0, 10) + " " + stamp.substr(11, 5);
  EXPECT_TRUE(stamp.starts_with("2024-03-04T") || stamp.starts_with("2024-03-05T")) << stamp;
  // The shown time is checked against the attribute on the same page, so the test need not know
  // the local zone.
  const std::string rest = "\">" + shown + "</time></p>\n";
  EXPECT_EQ(page.substr(at + made.size() + 16, rest.size()), rest);
  EXPECT_NE(page.find("<section id=\"area-7\">\n<h2>Area 7: Café &lt;Tools&gt;</h2>"),
            std::string::npos);
  // One row: the name linked to its download, the size for people with the bytes in its title.
  EXPECT_NE(page.find("<tr><td><a href=\"https://bbs.example/files/7/PLAIN.ZIP\">PLAIN.ZIP</a></td>"
                      "<td title=\"4294967295 bytes\">4.0 GiB</td><td>2024-03-05</td>"
                      "<td>-32768</td><td>A tool ☺ with a → control byte and a £ price</td></tr>"),
            std::string::npos)
      << page;
  // A missing file keeps its link and size; the class marks its row, and the unset date gives an
  // empty cell.
  EXPECT_NE(page.find("<tr class=\"missing\"><td><a href=\"https://bbs.example/files/7/GONE.ZIP\">"
                      "GONE.ZIP</a></td><td title=\"5 bytes\">5 B</td><td></td>"),
            std::string::npos);
  EXPECT_NE(page.find("First line of the long one<br>second ß line<br><span class=\"mark\">(file "
                      "missing)</span>"),
            std::string::npos);
  EXPECT_NE(page.find("Totals: 1 area, 2 files, 4294967300 bytes, 1 file missing"),
            std::string::npos);
  // One inline script, nothing fetched.
  EXPECT_EQ(page.find("<script"), page.rfind("<script"));
  // The comparison above also holds when there is no script at all, as both searches then give
  // npos, so presence is checked separately.
  EXPECT_NE(page.find("<script>"), std::string::npos);
  for (const char* outside : {"<link", "src=", "url(", "http://", "fetch(", "XMLHttpRequest"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

TEST(FileListTest, SizesForPeople) {
  // Sizes are rounded to the nearest tenth: 1075 / 1024 is 1.0498 and gives 1.0, 1076 / 1024 is
  // 1.0508 and gives 1.1. The unit is chosen after rounding: 1048525 bytes are 1023.9502 KiB,
  // which would show as 1024.0 KiB and so become 1.0 MiB. TiB is the last unit, so larger numbers
  // just grow.
  const std::pair<uint64_t, const char*> cases[] = {{0, "0 B"},
                                                    {1023, "1023 B"},
                                                    {1024, "1.0 KiB"},
                                                    {1075, "1.0 KiB"},
                                                    {1076, "1.1 KiB"},
                                                    {47246, "46.1 KiB"},
                                                    {1048524, "1023.9 KiB"},
                                                    {1048525, "1.0 MiB"},
                                                    {2393177, "2.3 MiB"},
                                                    {4294967295u, "4.0 GiB"},
                                                    {1099511627776ull * 3, "3.0 TiB"},
                                                    {1099511627776ull * 2048, "2048.0 TiB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(FileListTest, LinkBaseIsCheckedAndEveryNameEncoded) {
  struct Case {
    const char* link_base;
    bool valid;
    std::size_t area;
    std::string name;  // code page 437
    const char* url;
  };
  // Each {area} in the base is replaced by the number. The name is converted to UTF-8 before
  // encoding, so \x82 becomes é and then %C3%A9. A percent sign in a name becomes %25, while the
  // base keeps its %7E. Relative bases and http or https in either case are accepted; other
  // schemes and control characters are refused.
  const Case cases[] = {
      {"https://bbs.example/dl/", true, 3, "ABC.ZIP", "https://bbs.example/dl/ABC.ZIP"},
      {"HTTP://bbs.example/a{area}/x{area}?f=", true, 12, "A&B.ZIP",
       "HTTP://bbs.example/a12/x12?f=A%26B.ZIP"},
      // Blanks, quotes and angle brackets in the base are encoded; the escapes given stay.
      {"/files/my \"area\" <x>/%7E/", true, 1, "CAF\x82 1.TXT",
       "/files/my%20%22area%22%20%3Cx%3E/%7E/CAF%C3%A9%201.TXT"},
      {"dl/", true, 1, "50%#?.ZIP", "dl/50%25%23%3F.ZIP"},
      {"files:/x/", false, 1, "", ""},
      {"javascript:alert(1)//", false, 1, "", ""},
      {"data:text/html,", false, 1, "", ""},
      {"https://x/\n", false, 1, "", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(CheckLinkBase(c.link_base, error), c.valid) << c.link_base;
    // The error text is filled exactly when the base is refused.
    EXPECT_EQ(error.empty(), c.valid) << c.link_base;
    // Refused bases never reach DownloadUrl, which is why their rows leave name and url empty.
    if (c.valid) {
      EXPECT_EQ(DownloadUrl(c.link_base, c.area, c.name), c.url) << c.link_base;
    }
  }
}

}  // namespace
}  // namespace varnock::inspect
