// The rules for the lines of FILES.BBS and for extended description files, as pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnock {

// The file name of an entry line: its first 12 characters with TrimText applied, cut at the first
// blank or TAB left in them (a name holds no blank), letters a-z upper-cased.
std::string ListedFileName(std::string_view line);

// True for a name that can only name a file in the area folder itself and could be a DOS name: not
// empty, not "." or "..", and holding none of \ / : * ? " < > | and no control character. Any other
// name is passed over: it could point outside the area or outside the Extended folder, or its
// extended description file could never be created.
bool IsPlainFileName(std::string_view name);

// The description of an entry line: the text behind its first blank (the whole line when it holds
// none). When that text, trimmed, begins with "[", it is cut to begin two characters behind its first
// "]", or, without a "]", behind its first character.
std::string ListedDescription(std::string_view line);

// The delimiters at which an extended description is broken into lines.
bool IsDescriptionDelimiter(char c);

// The lines of an extended description file: lines of at most 78 characters, each broken after the
// last delimiter among its first 78 characters (after the 78th when there is none); every line after
// the first is trimmed at its start and end.
std::vector<std::string> BreakExtendedDescription(std::string_view description);

// The extended description file of a file: the system directory, "\Extended\", the name up to and
// including its first dot (the name and a dot when it has none), "EXD", the whole in upper case.
std::string ExtendedDescriptionPath(std::string_view system_directory, std::string_view file_name);

// A line of FILES.BBS as the program writes it: the name padded to 12, a blank, "[", the counter field
// (the Counter laid into "####"), "] ", the description.
std::string FilesBbsLine(std::string_view file_name, int16_t counter, std::string_view description);

// False for a line that FilesBbsLine never makes (no "[" after the name's 12 columns and a blank):
// such a line of a list cannot come back when the list is rewritten.
inline bool MayBeFilesBbsLine(std::string_view line) {
  return line.size() > 13 && line[12] == ' ' && line[13] == '[';
}

}  // namespace varnock
