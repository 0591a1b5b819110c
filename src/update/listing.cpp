#include "update/listing.h"

#include <algorithm>
#include <array>

#include "platform/kit/kit_files.h"
#include "report/trim_text.h"
#include "update/area_update.h"

namespace varnock {
namespace {
constexpr std::size_t kNameColumn = 12;
constexpr std::size_t kExtendedLineLength = 78;
// Besides pointing elsewhere (\ / :) or matching several files (* ?), a name holding one of these
// could never have been a DOS name: its extended description file could not be created, and the run
// would stop in the report at that line every time.
constexpr std::string_view kNotInAName = "\\/:*?\"<>|";
constexpr std::string_view kDelimiters = " ,.<>;'\"!@#$%^&*()_-+=[]{}\\|/?";
}  // namespace

std::string ListedFileName(std::string_view line) {
  std::string name = TrimText(line.substr(0, std::min(line.size(), kNameColumn)));
  const auto gap =
      std::find_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; });
  name.erase(gap, name.end());
  return DosUpper(std::move(name));
}

bool IsPlainFileName(std::string_view name) {
  // One look-up per character: the import asks this of every line of every list.
  static constexpr auto kRefused = [] {
    std::array<bool, 256> refused{};
    for (int byte = 0; byte < 32; ++byte) refused[static_cast<std::size_t>(byte)] = true;
    refused[127] = true;
    for (char c : kNotInAName) refused[static_cast<uint8_t>(c)] = true;
    return refused;
  }();
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return kRefused[static_cast<uint8_t>(c)]; });
}

std::string ListedDescription(std::string_view line) {
  const std::size_t blank = line.find(' ');
  std::string_view text = blank == std::string_view::npos ? line : line.substr(blank + 1);
  // Asked of every line of a list: the trimmed text in place, without a copy.
  if (TrimmedView(text).starts_with('[')) {
    const std::size_t close = text.find(']');
    const std::size_t start = close == std::string_view::npos ? 1 : close + 2;
    text = start >= text.size() ? std::string_view{} : text.substr(start);
  }
  return std::string(text);
}

bool IsDescriptionDelimiter(char c) {
  return kDelimiters.find(c) != std::string_view::npos;
}

std::vector<std::string> BreakExtendedDescription(std::string_view description) {
  std::vector<std::string> lines;
  std::string rest(description);
  while (rest.size() > kExtendedLineLength) {
    std::size_t length = kExtendedLineLength;
    for (std::size_t position = kExtendedLineLength; position >= 1; --position) {
      if (IsDescriptionDelimiter(rest[position - 1])) {
        length = position;
        break;
      }
    }
    lines.push_back(rest.substr(0, length));
    rest = TrimText(std::string_view(rest).substr(length));
    if (rest.empty()) return lines;
  }
  lines.push_back(rest);
  return lines;
}

std::string ExtendedDescriptionPath(std::string_view system_directory, std::string_view file_name) {
  std::string path(system_directory);
  path += "\\Extended\\";
  const std::size_t dot = file_name.find('.');
  if (dot == std::string_view::npos) {
    path.append(file_name).append(".");
  } else {
    path.append(file_name.substr(0, dot + 1));
  }
  path += "EXD";
  return DosUpper(std::move(path));
}

std::string FilesBbsLine(std::string_view file_name, int16_t counter,
                         std::string_view description) {
  // Made in one piece: the save writes a line for every entry of every area.
  std::string line;
  line.reserve(std::max(file_name.size(), kNameColumn) + 8 + description.size());
  line.append(file_name);
  if (line.size() < kNameColumn) line.append(kNameColumn - line.size(), ' ');
  line += " [";
  if (counter >= 0 && counter <= 9999) {
    // What the picture "####" makes of a count of at most four digits: the digits at the right,
    // blanks before them.
    char field[4] = {' ', ' ', ' ', ' '};
    int rest = counter;
    std::size_t place = sizeof field;
    do {
      field[--place] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    line.append(field, sizeof field);
  } else {
    line += KitFormatNumber(' ', std::to_string(counter), "####");
  }
  line += "] ";
  line.append(description);
  return line;
}

}  // namespace varnock
