/*
 * Runs TrimText over a table: blanks, tabs and NULs go from both ends in mixed order, and blanks
 * and tabs between letters stay.
 */
#include "report/trim_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock {
namespace {

TEST(TrimTextTest, RemovesBlanksTabsAndNulsAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // Texts with NULs pass an explicit length, since a bare literal would end at the first one.
  const std::vector<Case> cases = {
      {" 42", "42"},
      {"   ", ""},
      {"", ""},
      {"A B", "A B"},
      {std::string("\tA\0", 3), "A"},
      {std::string("\0\0 x \t\0", 7), "x"},
      {"a\t \tb", "a\t \tb"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimText(c.text), c.trimmed);
}

}  // namespace
}  // namespace varnock
