/*
 * Checks how a file list's layout is recognised from its lines and how its entries are then read.
 * RecogniseListLayout turns the lines into a ListLayout, which says whether there are size, date
 * and counter columns and which marker begins continuations; ReadListEntries takes the same lines
 * with a layout and gives names, texts and line positions. The texts then go to JoinedDescription
 * or ExtendedDescriptionLines. ListWalk and ListLayoutTally are fed line by line instead, in list
 * order. The lists are written out in tables of cases, so no files are needed.
 */
#include "update/list_layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace varnock {

// GoogleTest finds this by the namespace of its argument, so it must stay in varnock, outside the
// unnamed namespace; otherwise a failed comparison would not show the fields by name. A layout
// without a marker shows '0', since the zero character itself would not be readable.
void PrintTo(const ListLayout& layout, std::ostream* out) {
  *out << "{size " << layout.size_column << ", date " << layout.date_column << ", counter "
       << layout.counter_column << ", marker '" << (layout.marker ? layout.marker : '0') << "'}";
}

namespace {

// The default layout: no columns and no marker, so all that follows the name is text.
constexpr ListLayout kPlain{};

// A list and the layout it must be recognised as; `what` names the case in a failure.
struct LayoutCase {
  const char* what;
  std::vector<std::string> lines;
  ListLayout layout;
};

TEST(ListLayoutTest, RecognisesALayoutFromTheListsOwnLines) {
  // 31 blanks, so that what follows stands in column 32, counted from one.
  const std::string pad32(31, ' ');
  // The cases fix how much is enough. A number after the name on two lines of three or of five
  // makes no size column, on three of four it does. A marker on two continuations of four is
  // enough, on one of three it is not. Three title lines do not weigh against two files with
  // sizes, because lines whose first word has no dot count only when the list has no dotted names.
  // In the blank line case only "more" is a continuation; if the two '|' lines counted, they would
  // be two of three and make a marker.
  const std::vector<LayoutCase> cases = {
      {"the program's own form",
       {"ABC.ZIP      [   5] Test file", "TWELVECHARS1 [%0000] x", "NEG.ZIP      [  -5] minus"},
       {.counter_column = true}},
      {"plain names and texts", {"A.ZIP a game", "B.ZIP 3 levels", "C.ZIP 1995 tax forms"}, kPlain},
      {"size, date, bar at 32",
       {"GAME.ZIP      237011  12-05-93  A game", pad32 + "| more", pad32 + "| and more",
        "TOOL.ZIP        4711  03-02-93  A tool"},
       {.size_column = true, .date_column = true, .marker = '|'}},
      {"plus markers, sizes in K",
       {"GAME.ZIP  51K A game", "      + more", "TOOL.ZIP 120K  A tool", "      + again"},
       {.size_column = true, .marker = '+'}},
      {"dates with slashes and counters",
       {"A.ZIP [0] 03/02/93 text", "B.ZIP [00] 12/31/99 text", "C.ZIP [  0] 01/01/01 text"},
       {.date_column = true, .counter_column = true}},
      {"columns in another order",
       {"A.ZIP 03-02-1993 [0] 1024 text", "B.ZIP 1993-05-12 [7] 1,234,567 text"},
       {.size_column = true, .date_column = true, .counter_column = true}},
      {"indented continuations carry no marker",
       {"A.ZIP A text", "             + not a marker here", "             more",
        "             and more"},
       kPlain},
      {"markers on exactly half of the continuations",
       {"A.ZIP A text", "      | more", "      and more", "B.ZIP text", "      | again",
        "      again"},
       {.marker = '|'}},
      {"TAB continuations", {"A.ZIP A text", "\tmore", "\t\tand more"}, kPlain},
      {"a few numbers in texts are no column",
       {"A.ZIP 3 levels", "B.ZIP a game", "C.ZIP a tool", "D.ZIP 10 fonts", "E.ZIP text"},
       kPlain},
      {"title lines do not outvote the files",
       {"Shareware Collection", "Volume One", "Games Section", "GAME.ZIP 51K A game",
        "TOOL.ZIP 12K A tool"},
       {.size_column = true}},
      {"a column on three entry lines of four",
       {"A.ZIP 1024 a", "B.ZIP 2048 b", "C.ZIP c", "D.ZIP 4096 d"},
       {.size_column = true}},
      {"a dotless list counts every line",
       {"README 120 text", "FILE_ID 33 text"},
       {.size_column = true}},
      {"continuations behind a blank line count for nothing",
       {"A.ZIP text", "", "   | not a continuation", "   | nor this", "B.ZIP x", "   more"},
       kPlain},
      {"empty list", {}, kPlain},
  };
  for (const LayoutCase& c : cases) {
    // EXPECT lets the remaining cases run after a failure.
    EXPECT_EQ(RecogniseListLayout(c.lines), c.layout) << c.what;
  }
}

// What one entry must give: its name in upper case, as "tool.zip" is read as TOOL.ZIP, and its
// texts in list order, none when the name stands alone.
struct Expected {
  std::string name;
  std::vector<std::string> texts;
};

// The layout is handed to the reader and not recognised first, so a case can pair lines with a
// layout that they would not give themselves.
struct ReadCase {
  const char* what;
  std::vector<std::string> lines;
  ListLayout layout;
  std::vector<Expected> entries;
};

TEST(ListLayoutTest, ReadsEntriesWithEveryText) {
  const std::string pad32(31, ' ');
  // A continuation with nothing behind its marker adds no text, not an empty one. Once a header,
  // separator or blank line has ended an entry, indented lines are dropped until the next name. A
  // title can still pass for an entry: "My" could be a file name, while "path:" has a colon and
  // "Collection_of_games" is too long. The limit for a name without a dot lies at 12 characters:
  // TWELVECHARS1 is read, LONGERTHAN12C with 13 is not. Of "1024 2048 text" only the first number
  // is taken as the size.
  const std::vector<ReadCase> cases = {
      {"bar continuations at 32, size and date",
       {"GAME.ZIP      237011  12-05-93  A game of", pad32 + "| skill and", pad32 + "|luck",
        pad32 + "|", "tool.zip 4711 03-02-93 A tool"},
       {.size_column = true, .date_column = true, .marker = '|'},
       {{"GAME.ZIP", {"A game of", "skill and", "luck"}}, {"TOOL.ZIP", {"A tool"}}}},
      {"a marker of another list stays text",
       {"A.ZIP text", "   + plus", "   | bar"},
       {.marker = '|'},
       {{"A.ZIP", {"text", "+ plus", "bar"}}}},
      {"indented and TAB continuations",
       {"A.ZIP  First line", "              second", "\tthird\t", " \t fourth "},
       kPlain,
       {{"A.ZIP", {"First line", "second", "third", "fourth"}}}},
      {"an empty or blank line ends the entry",
       {"A.ZIP one", "  two", "", "  lost", "B.ZIP b", " \t ", "  gone too"},
       kPlain,
       {{"A.ZIP", {"one", "two"}}, {"B.ZIP", {"b"}}}},
      {"header and separator lines belong to no entry",
       {"My CD-ROM, volume 1", "path: C:\\FILES\\GAMES", "   under the path", "=====", "A.ZIP a",
        "  more a", "------------------------------", "  after the row", "Collection_of_games",
        "B.ZIP b"},
       kPlain,
       {{"MY", {"CD-ROM, volume 1"}}, {"A.ZIP", {"a", "more a"}}, {"B.ZIP", {"b"}}}},
      {"counters in their forms",
       {"A.ZIP [0] a", "B.ZIP [00] b", "C.ZIP [  0] c", "D.ZIP [%0000]"},
       {.counter_column = true},
       {{"A.ZIP", {"a"}}, {"B.ZIP", {"b"}}, {"C.ZIP", {"c"}}, {"D.ZIP", {}}}},
      {"each column kind is taken once, values of other kinds stay",
       {"A.ZIP 1024 2048 text", "B.ZIP [1] [2] text", "C.ZIP 12-05-93 text", "D.ZIP [ASP] text"},
       {.size_column = true, .counter_column = true},
       {{"A.ZIP", {"2048 text"}},
        {"B.ZIP", {"[2] text"}},
        {"C.ZIP", {"12-05-93 text"}},
        {"D.ZIP", {"[ASP] text"}}}},
      {"a value must be a whole word",
       {"A.ZIP 51Kb-ish text", "B.ZIP 12-05-93x text", "C.ZIP [0]x text", "D.ZIP 3.5\"disk"},
       {.size_column = true, .date_column = true, .counter_column = true},
       {{"A.ZIP", {"51Kb-ish text"}},
        {"B.ZIP", {"12-05-93x text"}},
        {"C.ZIP", {"[0]x text"}},
        {"D.ZIP", {"3.5\"disk"}}}},
      {"a TAB after the name, columns parted by TABs",
       {"A.ZIP\t51K\t03/02/93\ttext"},
       {.size_column = true, .date_column = true},
       {{"A.ZIP", {"text"}}}},
      {"a name alone, then continuations",
       {"readme", "   | what it is", "lone.txt"},
       {.marker = '|'},
       {{"README", {"what it is"}}, {"LONE.TXT", {}}}},
      {"a line beginning with a TAB is no entry",
       {"\tTAB.ZIP y", "A.ZIP a", "\tTAB2.ZIP z"},
       kPlain,
       {{"A.ZIP", {"a", "TAB2.ZIP z"}}}},
      {"names that are no file name are headers",
       {"..\\X.ZIP x", "   lost", "*.* all", "LONGERTHAN12C x", "TWELVECHARS1 twelve"},
       kPlain,
       {{"TWELVECHARS1", {"twelve"}}}},
  };
  for (const ReadCase& c : cases) {
    const std::vector<ListedEntry> entries = ReadListEntries(c.lines, c.layout);
    // ASSERT, because the loop below uses one index for both lists and would run past the shorter
    // one.
    ASSERT_EQ(entries.size(), c.entries.size()) << c.what;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, c.entries[i].name) << c.what;
      EXPECT_EQ(entries[i].texts, c.entries[i].texts) << c.what << ", " << entries[i].name;
    }
  }
}

// The lists that the manual page shows (--help shows the same shapes), each read as it says.
TEST(ListLayoutTest, TheListsOfTheManual) {
  const std::string bar = std::string(31, ' ') + "| ";
  // Here the layout serves twice: it is what must be recognised from the lines and what they are
  // then read with. In the last case "Shareware" is short enough to be read as an entry, but it
  // does not weigh in the layout, because DOOM.ZIP and KEEN.ZIP have dots; both have a size and a
  // date.
  const std::vector<ReadCase> cases = {
      {"size, date, |",
       {"GAME.ZIP      237011  12-05-93  A game of skill", bar + "and luck for two",
        bar + "or more players"},
       {.size_column = true, .date_column = true, .marker = '|'},
       {{"GAME.ZIP", {"A game of skill", "and luck for two", "or more players"}}}},
      {"size, counter, +",
       {"EDIT.ZIP   51K [0] A text editor", "                   + with macros"},
       {.size_column = true, .counter_column = true, .marker = '+'},
       {{"EDIT.ZIP", {"A text editor", "with macros"}}}},
      {"date, indented",
       {"TOOL.ZIP   03/02/93  A disk tool for", "                     floppies and hard disks"},
       {.date_column = true},
       {{"TOOL.ZIP", {"A disk tool for", "floppies and hard disks"}}}},
      {"counter, TAB",
       {"CHESS.ZIP  [  0] Chess for two, with", "\tan opening book"},
       {.counter_column = true},
       {{"CHESS.ZIP", {"Chess for two, with", "an opening book"}}}},
      {"headers and groups",
       {"Shareware Collection, Volume One", "path: C:\\FILES\\GAMES",
        "==================================", "DOOM.ZIP   2390110  12-10-93  Demons on the moon",
        bar + "shareware episode", "", "KEEN.ZIP    310000  12-14-90  Commander in space"},
       {.size_column = true, .date_column = true, .marker = '|'},
       {{"SHAREWARE", {"Collection, Volume One"}},
        {"DOOM.ZIP", {"Demons on the moon", "shareware episode"}},
        {"KEEN.ZIP", {"Commander in space"}}}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(RecogniseListLayout(c.lines), c.layout) << c.what;
    // Read with the expected layout and not the recognised one, so that a fault in recognising
    // does not also show up as a fault in reading.
    const std::vector<ListedEntry> entries = ReadListEntries(c.lines, c.layout);
    ASSERT_EQ(entries.size(), c.entries.size()) << c.what;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, c.entries[i].name) << c.what;
      EXPECT_EQ(entries[i].texts, c.entries[i].texts) << c.what;
    }
  }
  // The first entry can be used without a check, as a wrong number of entries has already ended
  // the test in the loop. The three texts are joined with one blank each.
  EXPECT_EQ(JoinedDescription(ReadListEntries(cases[0].lines, cases[0].layout)[0].texts),
            "A game of skill and luck for two or more players");
}

TEST(ListLayoutTest, EntriesKnowTheirLines) {
  const std::vector<std::string> lines = {"Title", "", "A.ZIP a", " b", " c", "", "B.ZIP b", " d"};
  const std::vector<ListedEntry> entries = ReadListEntries(lines, kPlain);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first_line, 0u);
  EXPECT_EQ(entries[0].line_count, 1u);
  EXPECT_EQ(entries[1].first_line, 2u);
  EXPECT_EQ(entries[1].line_count, 3u);
  EXPECT_EQ(entries[2].first_line, 6u);
  EXPECT_EQ(entries[2].line_count, 2u);
}

// A line that was not read (nullptr here) belongs to no entry and ends the one before it, as a
// header does: its continuations are no entry's, and they do not count towards the layout.
TEST(ListLayoutTest, ALinePassedOverEndsTheEntryBeforeIt) {
  const std::vector<const char*> lines = {
      "A.ZIP 12-05-93 a", " | b", nullptr, " + c", " + d", " + e", "B.ZIP 12-05-93 f", " | g"};
  // Seven parts for eight lines, as the line passed over gives none.
  const std::vector<ListLinePart> expected = {
      ListLinePart::kEntryLine,   ListLinePart::kContinuation, ListLinePart::kNoEntry,
      ListLinePart::kNoEntry,     ListLinePart::kNoEntry,      ListLinePart::kEntryLine,
      ListLinePart::kContinuation};
  ListWalk walk;
  ListLayoutTally tally;
  std::vector<ListLinePart> parts;
  for (const char* line : lines) {
    if (line == nullptr) {
      // The walk and the tally each keep their own place in the list, so both must be told. A walk
      // not told would give the three '+' lines to A.ZIP; a tally not told would count '|' on two
      // continuations of five instead of two of two.
      walk.PassOver();
      tally.PassOver();
      continue;
    }
    parts.push_back(walk.Next(line));
    tally.Add(line);
  }
  EXPECT_EQ(parts, expected);
  // The '+' lines, more than the '|' ones, belong to no entry: '|' marks both continuations.
  EXPECT_EQ(tally.Layout(), (ListLayout{.date_column = true, .marker = '|'}));
}

TEST(ListLayoutTest, DescriptionAndExtendedLines) {
  EXPECT_EQ(JoinedDescription({}), "");
  EXPECT_EQ(JoinedDescription({"one"}), "one");
  EXPECT_EQ(JoinedDescription({"A game of", "skill and", "luck"}), "A game of skill and luck");

  // The blank at index 74 is the only place to break. The first piece is 74 letters and the blank,
  // 75 characters, and the second the other 25, so the blank stays at the end of its line and the
  // pieces together give the text unchanged. The short lines around it are neither joined nor
  // split.
  std::string long_text(100, 'x');
  long_text[74] = ' ';
  const std::vector<std::string> lines = ExtendedDescriptionLines({"first", long_text, "last"});
  const std::vector<std::string> expected = {"first", long_text.substr(0, 75), long_text.substr(75),
                                             "last"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace varnock
