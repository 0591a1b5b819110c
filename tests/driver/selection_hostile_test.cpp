// The command line on hostile text: huge and tiny numbers, words that look like numbers, thousands
// of arguments and any bytes, against any count of areas.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/selection.h"

namespace varnock {
namespace {

// The ends of int32_t serve as area counts, where careless arithmetic on the count would overflow.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The number at the start is rounded, then held between 1 and the highest area, and the lower
// bound wins when the count is below 1: 1e300 with kMin areas gives 1. Since 2147483647.5 rounds
// to a value beyond int32_t, it has to be held before it is narrowed. An exponent without digits
// is ignored, so 5e+ reads as 5, while words such as nan or --5 count as 0 and give area 1.
TEST(SelectionHostileTest, ExtremeNumbersStayInsideTheAreas) {
  struct Case {
    std::string selector;
    int32_t highest_area;
    int32_t area;
  };
  const std::vector<Case> cases = {
      {"1e300", 12, 12},
      {"-1e300", 12, 1},
      {"1e99999", 12, 12},  // beyond a double: infinity, held to the last area
      {"-1e99999", 12, 1},
      {"1e-99999", 12, 1},
      {std::string(100000, '9'), 12, 12},
      {"0." + std::string(100000, '0') + "1", 12, 1},
      {"1e300", kMax, kMax},
      {"2147483647.5", kMax, kMax},
      {"2147483646.5", kMax, 2147483646},  // a half goes to the even neighbour
      {"-1e300", kMin, 1},
      {"1e300", kMin, 1},
      {"1e300", -1, 1},
      {"nan", 12, 1},
      {"NaN", 12, 1},
      {"inf", 12, 1},
      {"-infinity", 12, 1},
      {"0x7fffffff", 12, 1},
      {"--5", 12, 1},
      {"+-5", 12, 1},
      {"5e+", 12, 5},
      {"5e+-3", 12, 5},
      {"1.5e0", 12, 2},
  };
  for (const Case& c : cases) {
    const AreaRange range = SelectAreas(c.selector, c.highest_area);
    // Cut to 40 characters because some selectors are 100000 digits long.
    EXPECT_EQ(range.first_area, c.area) << c.selector.substr(0, 40) << " of " << c.highest_area;
    EXPECT_EQ(range.last_area, c.area) << c.selector.substr(0, 40) << " of " << c.highest_area;
  }
  // ALL takes the count as it stands, even a negative one, instead of holding it to 1.
  EXPECT_EQ(SelectAreas("ALL", kMin).last_area, kMin);
  EXPECT_EQ(SelectAreas("ALL", kMax).last_area, kMax);
}

TEST(SelectionHostileTest, ManyArgumentsAndAnyBytes) {
  const std::vector<std::string> many(10000, "7");
  CommandLine command = ParseCommandText(CommandText(many));
  EXPECT_FALSE(command.write_files_bbs);
  // 10000 digits and the 9999 blanks between them make 19999.
  EXPECT_EQ(command.selector.size(), 10000u * 2 - 1);
  EXPECT_EQ(SelectAreas(command.selector, 12).first_area, 7);

  std::vector<std::string> switch_last(10000, "\xc3\xa4");
  switch_last.back() = "/w";
  command = ParseCommandText(CommandText(switch_last));
  EXPECT_TRUE(command.write_files_bbs);
  // The switch goes together with the blank before it: 9999 words of two bytes and 9998 blanks
  // leave 29996.
  EXPECT_EQ(command.selector.size(), 9999u * 3 - 1);

  // Any bytes: the text is the arguments joined, leading blanks off, a-z upper-cased, nothing else.
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> arguments(random() % 5);
    for (std::string& a : arguments) {
      a.resize(random() % 20);
      // Gives bytes 1 to 255; a zero byte cannot occur inside a command-line argument.
      for (char& c : a) c = static_cast<char>(1 + random() % 255);
    }
    const std::string text = CommandText(arguments);
    std::string joined;
    // An empty argument still brings its separating blank.
    for (std::size_t i = 0; i < arguments.size(); ++i) joined += (i > 0 ? " " : "") + arguments[i];
    const std::size_t start = joined.find_first_not_of(' ');
    joined.erase(0, start == std::string::npos ? joined.size() : start);
    ASSERT_EQ(text.size(), joined.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char expected =
          joined[i] >= 'a' && joined[i] <= 'z' ? joined[i] - 'a' + 'A' : joined[i];
      ASSERT_EQ(text[i], expected);
    }
    const AreaRange range = SelectAreas(ParseCommandText(text).selector, 12);
    // Random text may spell any selector, so only the shape is checked: one area, or a range that
    // ends at the last.
    EXPECT_TRUE(range.first_area == range.last_area || range.last_area == 12);
    EXPECT_GE(range.first_area, 1);
    EXPECT_LE(range.last_area, 12);
  }
}

}  // namespace
}  // namespace varnock
