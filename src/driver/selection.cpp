/*
 * Turns the words of the command line into a range of area numbers. The text is joined and
 * upper-cased first, because the later searches for "/W" and "ALL" match capitals only. No
 * selector is refused: one that does not start with a number counts as 0 and ends up as area 1.
 */
#include "driver/selection.h"

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdlib>

namespace varnock {
namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string CommandText(const std::vector<std::string>& arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ' ';
    text += arguments[i];
  }
  const std::size_t start = text.find_first_not_of(' ');
  text.erase(0, start == std::string::npos ? text.size() : start);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

CommandLine ParseCommandText(std::string command_text) {
  CommandLine command;
  // In "5 /W" the switch is found at 2 and the text is cut to "5". A text that starts with the
  // switch leaves an empty selector; subtracting 1 from 0 would wrap to a huge size.
  const std::size_t found = command_text.find("/W");
  if (found != std::string::npos) {
    command.write_files_bbs = true;
    // 0-based index `found` is position p = found + 1; the text keeps its first p - 2 characters.
    command_text.resize(found >= 1 ? found - 1 : 0);
  }
  command.selector = std::move(command_text);
  return command;
}

double SelectorValue(std::string_view selector) {
  std::size_t end = 0;
  if (end < selector.size() && (selector[end] == '+' || selector[end] == '-')) ++end;
  std::size_t digits = 0;
  while (end < selector.size() && IsDigit(selector[end])) ++end, ++digits;
  if (end < selector.size() && selector[end] == '.') {
    ++end;
    while (end < selector.size() && IsDigit(selector[end])) ++end, ++digits;
  }
  if (digits == 0) return 0.0;
  // An exponent counts only when digits follow it.
  if (end < selector.size() && (selector[end] == 'E' || selector[end] == 'e')) {
    // A separate index leaves end alone until a digit is seen, so "5E+" is read as 5.
    std::size_t exponent = end + 1;
    if (exponent < selector.size() && (selector[exponent] == '+' || selector[exponent] == '-')) {
      ++exponent;
    }
    if (exponent < selector.size() && IsDigit(selector[exponent])) {
      while (exponent < selector.size() && IsDigit(selector[exponent])) ++exponent;
      end = exponent;
    }
  }
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string number(selector.substr(0, end));
  return std::strtod(number.c_str(), nullptr);
}

AreaRange SelectAreas(std::string_view selector, int32_t highest_area) {
  if (selector == "ALL") return AreaRange{1, highest_area};
  double value = SelectorValue(selector);
  // Both limits come before the cast, so "1E300" cannot overflow int32_t. The lower one has the
  // last word: with highest_area 0 the result is area 1.
  if (value > highest_area) value = highest_area;
  if (value < 1) value = 1;
  // nearbyint follows the current rounding mode, so it is set here: 2.5 gives 2, 3.5 gives 4.
  std::fesetround(FE_TONEAREST);
  const auto area = static_cast<int32_t>(std::nearbyint(value));
  return AreaRange{area, area};
}

}  // namespace varnock
