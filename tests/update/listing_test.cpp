/*
 * Checks the functions that take apart and build the lines of a file listing. Reading splits a
 * line into an upper-cased name and a description, and writing lays out a name, a bracketed
 * counter and a description in the form the reader accepts. The other tests cover which names are
 * accepted, how long descriptions are broken and where their files lie. No test shares state with
 * another, so they can run in any order.
 */
#include "update/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock {
namespace {

TEST(ListingTest, FileNameOfALine) {
  struct Case {
    std::string line;
    std::string name;
  };
  // The cut to 12 characters comes before the trim: the line with two TABs has 12 blanks and TABs
  // ahead of abc, so its name is empty, not ABC.
  const std::vector<Case> cases = {
      {"foo.zip      A text", "FOO.ZIP"},
      {"ABC.ZIP Test file", "ABC.ZIP"},  // a name column not padded to 12
      {"README.TXT", "README.TXT"},
      {"\tfoo.zip x", "FOO.ZIP"},         // a TAB at the start is trimmed
      {"LONGNAME.ZIPX more", "LONGNAME.ZIP"},
      {"", ""},
      {"\t     \t     abc", ""},
      {"a\tb.zip c", "A"},
      {"file1.zip", "FILE1.ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(ListedFileName(c.line), c.name) << '"' << c.line << '"';
}

TEST(ListingTest, PlainFileNames) {
  // Bytes above 0x7F pass, unlike the control byte 0x1b below.
  for (const char* good : {"FOO.ZIP", "README", "A-B_C.$$$", "\x82T\x82.TXT"}) {
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "..\\X.ZIP", "A/B", "C:X", "*.*", "FOO?.ZIP", "A\x1b[2J"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
}

TEST(ListingTest, DescriptionOfALine) {
  struct Case {
    std::string line;
    std::string description;
  };
  // One blank after the name is dropped, so six blanks leave five. A leading counter goes too,
  // along with the one character after its bracket, which is why "]x" yields nothing.
  const std::vector<Case> cases = {
      {"foo.zip      A text", "     A text"},
      {"README.TXT", "README.TXT"},
      {"ABC.ZIP      [   5] Test file", "Test file"},
      {"ABC.ZIP      [   5]", ""},
      {"ABC.ZIP      [   5]x", ""},
      {"ABC.ZIP [no close", "no close"},
      {"ABC.ZIP      [no close", "    [no close"},  // only the first character goes
      {"ABC.ZIP x [y] z", "x [y] z"},
      {"ABC.ZIP ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListedDescription(c.line), c.description) << '"' << c.line << '"';
  }
}

TEST(ListingTest, BreakingExtendedDescriptions) {
  // Blanks at 40 and 75 only: the first line ends in the blank at 75.
  std::string hundred(100, 'x');
  hundred[39] = ' ';
  hundred[74] = ' ';
  const auto lines = BreakExtendedDescription(hundred);
  // ASSERT stops the test here, since indexing a shorter vector would be undefined.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], hundred.substr(0, 75));
  EXPECT_EQ(lines[1], hundred.substr(75));

  EXPECT_EQ(BreakExtendedDescription(std::string(78, 'a')).size(), 1u);
  // 78 characters with delimiters in them are still one line: only a longer rest is broken.
  std::string seventy_eight(78, 'a');
  seventy_eight[9] = ' ';
  seventy_eight[69] = ',';
  EXPECT_EQ(BreakExtendedDescription(seventy_eight), std::vector<std::string>{seventy_eight});

  // One character over the limit, so it breaks after the last delimiter, the '-' at index 19,
  // which stays on the first line: 20 characters, then 59.
  std::string seventy_nine(79, 'a');
  seventy_nine[9] = ',';
  seventy_nine[19] = '-';
  const auto broken = BreakExtendedDescription(seventy_nine);
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(broken[0], seventy_nine.substr(0, 20));
  EXPECT_EQ(broken[1], seventy_nine.substr(20));

  // No delimiter in the first 78: broken after the 78th.
  const auto hard = BreakExtendedDescription(std::string(200, 'z'));
  ASSERT_EQ(hard.size(), 3u);
  EXPECT_EQ(hard[0].size(), 78u);
  EXPECT_EQ(hard[1].size(), 78u);
  EXPECT_EQ(hard[2].size(), 44u);

  // Later lines are trimmed; a rest of only blanks ends the text.
  std::string spaced = std::string(70, 'a') + "        " + std::string(10, 'b') + "      ";
  const auto trimmed = BreakExtendedDescription(spaced);
  ASSERT_EQ(trimmed.size(), 2u);
  EXPECT_EQ(trimmed[0], spaced.substr(0, 78));
  EXPECT_EQ(trimmed[1], std::string(10, 'b'));
}

TEST(ListingTest, EveryDelimiterBreaks) {
  const std::string delimiters = " ,.<>;'\"!@#$%^&*()_-+=[]{}\\|/?";
  // Guards the escaped literal above against a lost or doubled character.
  ASSERT_EQ(delimiters.size(), 30u);
  for (char d : delimiters) EXPECT_TRUE(IsDescriptionDelimiter(d)) << d;
  for (char d : std::string("aZ09~`:\t")) EXPECT_FALSE(IsDescriptionDelimiter(d)) << d;
}

TEST(ListingTest, ExtendedDescriptionPaths) {
  EXPECT_EQ(ExtendedDescriptionPath("C:\\BBS", "FOO.ZIP"), "C:\\BBS\\EXTENDED\\FOO.EXD");
  EXPECT_EQ(ExtendedDescriptionPath("c:\\bbs", "README"), "C:\\BBS\\EXTENDED\\README.EXD");
  // The name is cut at its first dot, not its last.
  EXPECT_EQ(ExtendedDescriptionPath("C:\\BBS", "A.B.C"), "C:\\BBS\\EXTENDED\\A.EXD");
}

TEST(ListingTest, FilesBbsLineLayout) {
  struct Case {
    std::string name;
    int16_t counter;
    std::string description;
    std::string line;
  };
  // The counter is right-aligned in four places, sign included. -1000 takes five and is still
  // written whole, while 10000 and -10000 become %0000.
  const std::vector<Case> cases = {
      {"ABC.ZIP", 5, "Test file", "ABC.ZIP      [   5] Test file"},
      {"ABCDEFGH.ZIP", 0, "x", "ABCDEFGH.ZIP [   0] x"},
      {"A", 10000, "d", "A            [%0000] d"},
      {"A", -5, "d", "A            [  -5] d"},
      {"A", -1000, "d", "A            [-1000] d"},
      {"A", -10000, "d", "A            [%0000] d"},
      {"A", 12, "", "A            [  12] "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilesBbsLine(c.name, c.counter, c.description), c.line) << c.counter;
  }
}

}  // namespace
}  // namespace varnock
