// The command line: the /W switch and the area selector, and the selection of the areas to work on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnock {

struct CommandLine {
  bool write_files_bbs = false;  // "/W" was given
  std::string selector;          // the text before the switch, less the character just before it
};

// The command text: the arguments joined by single blanks, leading blanks dropped, a-z upper-cased.
std::string CommandText(const std::vector<std::string>& arguments);

// Takes the switch off the command text: at the first "/W" (1-based position p) the text becomes its
// first p - 2 characters and the switch is set.
CommandLine ParseCommandText(std::string command_text);

// The number at the start of the selector: an optional sign, digits, a decimal point and an exponent,
// and nothing else; 0 when the selector does not begin with a number.
double SelectorValue(std::string_view selector);

struct AreaRange {
  int32_t first_area = 1;
  int32_t last_area = 0;
};

// "ALL" selects 1 to highest_area; any other selector one area: its value, first held to at most
// highest_area, then to at least 1, rounded to the nearest whole number (a half to the even one).
AreaRange SelectAreas(std::string_view selector, int32_t highest_area);

}  // namespace varnock
