/*
 * Checks the way from the program's arguments to a range of areas. CommandText joins the
 * arguments, ParseCommandText splits off the /W switch and leaves the selector, and SelectAreas
 * turns that into a first and last area. SelectorValue, the reading of the number, and FbsPath are
 * also tested alone.
 */
#include "driver/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/area_loop.h"

namespace varnock {
namespace {

TEST(SelectionTest, CommandLineToRange) {
  struct Case {
    std::vector<std::string> arguments;
    int32_t highest_area;
    bool write_files_bbs;
    int32_t first, last;
  };
  // The selector ends one character before the switch, and whatever follows the switch is dropped:
  // "3 /W 7" leaves 3, and "/W 5" leaves nothing, which means area 1. Halves round to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4.
  const std::vector<Case> cases = {
      {{}, 12, false, 1, 1},
      {{"all"}, 12, false, 1, 12},
      {{"All"}, 12, false, 1, 12},
      {{"ALL", "/W"}, 12, true, 1, 12},
      {{"ALL "}, 12, false, 1, 1},          // a trailing blank: not exactly ALL
      {{"ALL ", "/W"}, 12, true, 1, 1},     // ALL, two blanks, the switch
      {{"ALL/W"}, 12, true, 1, 1},          // leaves AL
      {{"/w"}, 12, true, 1, 1},
      {{"/W", "5"}, 12, true, 1, 1},
      {{"3", "/W"}, 12, true, 3, 3},
      {{"3", "/W", "7"}, 12, true, 3, 3},
      {{"99"}, 12, false, 12, 12},
      {{"0"}, 12, false, 1, 1},
      {{"-5"}, 12, false, 1, 1},
      {{"word"}, 12, false, 1, 1},
      {{"2.5"}, 12, false, 2, 2},
      {{"3.5"}, 12, false, 4, 4},
      {{"4.5000001"}, 12, false, 5, 5},
      {{"1e1"}, 12, false, 10, 10},
      {{"+7x"}, 12, false, 7, 7},
      {{"0x10"}, 12, false, 1, 1},       // no hexadecimal: the number is 0
      {{"5"}, 0, false, 1, 1},           // no area at all: a number still gives area 1
      {{"ALL"}, 0, false, 1, 0},
      {{"ALL"}, -1, false, 1, -1},
      {{"  7"}, 12, false, 7, 7},        // leading blanks are dropped
  };
  for (const Case& c : cases) {
    const CommandLine command = ParseCommandText(CommandText(c.arguments));
    const AreaRange range = SelectAreas(command.selector, c.highest_area);
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(command.write_files_bbs, c.write_files_bbs) << shown;
    EXPECT_EQ(range.first_area, c.first) << shown;
    EXPECT_EQ(range.last_area, c.last) << shown;
  }
}

// The value comes back neither rounded nor held to a range: -2.25e1z is -22.5. Text without a
// digit at the start of the number gives 0.
TEST(SelectionTest, SelectorValueReadsOnlyTheNumberAtTheStart) {
  EXPECT_DOUBLE_EQ(SelectorValue("12abc"), 12);
  EXPECT_DOUBLE_EQ(SelectorValue("-2.25e1z"), -22.5);
  EXPECT_DOUBLE_EQ(SelectorValue("3e"), 3);
  EXPECT_DOUBLE_EQ(SelectorValue(".5"), 0.5);
  EXPECT_DOUBLE_EQ(SelectorValue("."), 0);
  EXPECT_DOUBLE_EQ(SelectorValue("inf"), 0);
  EXPECT_DOUBLE_EQ(SelectorValue(""), 0);
}

// The whole path is raised to upper case, the system folder included.
TEST(SelectionTest, FbsPathIsUpperCase) {
  EXPECT_EQ(FbsPath("C:\\BBS", "Main"), "C:\\BBS\\ROBODATA\\MAIN.FBS");
  EXPECT_EQ(FbsPath("c:\\bbs", "main"), "C:\\BBS\\ROBODATA\\MAIN.FBS");
}

}  // namespace
}  // namespace varnock
