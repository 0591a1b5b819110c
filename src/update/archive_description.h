// Descriptions from inside an archive: the text of its FILE_ID.DIZ or DESC.SDI, cleaned, as the
// entry's description and the lines of its extended description file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnock {

// The members that hold a description, the better first.
inline constexpr std::array<std::string_view, 2> kDescriptionMembers = {"FILE_ID.DIZ", "DESC.SDI"};

struct ArchiveDescription {
  std::string text;           // the lines, trimmed, joined by single blanks
  std::string extended_text;  // the text's own lines for the extended description, joined by CR LF
  std::string reader;         // the reader that read the archive ("ARJ", ...), when known
};

// The text of a description member as it is meant to be seen: it ends at the first Ctrl-Z or at a
// SAUCE record (and its comment block); ANSI escape sequences are removed, and so is every control
// byte but TAB and the line ends. Bytes stay code page 437. A CR LF pair, a lone CR and a lone LF
// each end a line.
std::vector<std::string> ArchiveTextLines(std::string_view member_bytes);

// The description of the member's text: its lines trimmed, empty ones left out, joined by single
// blanks; and its own lines for the extended description file: trailing blanks and TABs cut, empty
// lines at the start and the end left out, each line longer than 78 characters broken by the rule
// of extended descriptions. Nothing when the text holds no visible character.
std::optional<ArchiveDescription> DescriptionFromArchiveText(std::string_view member_bytes);

// The same in two steps, so that the work on the text is done where the member is read (by the
// read-ahead's threads, as the digest of KitReadArchiveMember) and the import's thread only takes
// the outcome apart: DigestArchiveText turns the member's text, in place, into a digest of its
// description (empty when there is none), and DescriptionFromDigest gives that description.
void DigestArchiveText(std::string& member_bytes);
std::optional<ArchiveDescription> DescriptionFromDigest(std::string digest);

}  // namespace varnock
