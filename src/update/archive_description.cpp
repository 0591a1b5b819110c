#include "update/archive_description.h"

#include <cstdint>

#include "report/trim_text.h"
#include "update/list_layout.h"
#include "update/listing.h"

namespace varnock {
namespace {

constexpr char kCtrlZ = 26;
constexpr char kEscape = 27;
constexpr std::string_view kSauceId = "SAUCE00";
constexpr std::string_view kCommentId = "COMNT";
constexpr std::size_t kCommentLineBytes = 64;

// The text before the first Ctrl-Z, and before a SAUCE record with the comment block in front of
// it (the block's lines of 64 bytes each, behind "COMNT").
std::string_view TextPart(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find(kCtrlZ));
  const std::size_t sauce = bytes.find(kSauceId);
  if (sauce == std::string_view::npos) return bytes;
  std::size_t end = sauce;
  for (std::size_t lines = 1; lines * kCommentLineBytes + kCommentId.size() <= sauce; ++lines) {
    const std::size_t comment = sauce - lines * kCommentLineBytes - kCommentId.size();
    if (bytes.substr(comment, kCommentId.size()) == kCommentId) {
      end = comment;
      break;
    }
  }
  return bytes.substr(0, end);
}

bool IsControl(uint8_t byte) {
  return byte < 32 || byte == 127;
}

// The text without ANSI escape sequences and without control bytes other than TAB, CR and LF.
std::string Visible(std::string_view text) {
  std::string visible;
  visible.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte == kEscape) {
      ++at;
      if (at < text.size() && text[at] == '[') {
        // A control sequence: parameter bytes, intermediate bytes, one final byte.
        ++at;
        while (at < text.size() && text[at] >= 0x30 && text[at] <= 0x3F) ++at;
        while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F) ++at;
        if (at < text.size() && text[at] >= 0x40 && text[at] <= 0x7E) ++at;
      } else {
        // Any other escape: intermediate bytes, then one final byte (ESC 7, ESC ( B, ...).
        while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F) ++at;
        if (at < text.size() && text[at] >= 0x30 && text[at] <= 0x7E) ++at;
      }
      continue;
    }
    if (!IsControl(byte) || byte == '\t' || byte == '\r' || byte == '\n') visible += text[at];
    ++at;
  }
  return visible;
}

std::string_view WithoutTrailingBlanks(std::string_view line) {
  const std::size_t last = line.find_last_not_of(" \t");
  return line.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// The lines of the visible text, as views into it: a CR LF pair, a lone CR and a lone LF each end
// a line; what follows the last line end is a line when it holds anything.
std::vector<std::string_view> LineViews(std::string_view visible) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t at = 0; at < visible.size(); ++at) {
    const char c = visible[at];
    if (c != '\r' && c != '\n') continue;
    lines.push_back(visible.substr(begin, at - begin));
    if (c == '\r' && at + 1 < visible.size() && visible[at + 1] == '\n') ++at;
    begin = at + 1;
  }
  if (begin < visible.size()) lines.push_back(visible.substr(begin));
  return lines;
}

}  // namespace

std::vector<std::string> ArchiveTextLines(std::string_view member_bytes) {
  const std::string visible = Visible(TextPart(member_bytes));
  std::vector<std::string> lines;
  for (const std::string_view line : LineViews(visible)) lines.emplace_back(line);
  return lines;
}

// The digest: the description, an LF (which no line holds: line ends end lines), and the
// extended description's lines joined by CR LF; empty when the text holds no visible character.
void DigestArchiveText(std::string& member_bytes) {
  // Views into one copy of the visible text: a description is read for every upload.
  const std::string visible = Visible(TextPart(member_bytes));
  const std::vector<std::string_view> lines = LineViews(visible);
  std::string& digest = member_bytes;
  digest.clear();
  for (const std::string_view line : lines) {
    const std::string_view trimmed = TrimmedView(line);
    if (trimmed.empty()) continue;
    if (!digest.empty()) digest += ' ';
    digest += trimmed;
  }
  if (digest.empty()) return;
  digest += '\n';

  std::size_t first = 0;
  std::size_t last = lines.size();
  while (first < last && TrimmedView(lines[first]).empty()) ++first;
  while (last > first && TrimmedView(lines[last - 1]).empty()) --last;
  bool first_line = true;
  const auto add_line = [&](std::string_view line) {
    if (!first_line) digest += "\r\n";
    first_line = false;
    digest += line;
  };
  for (std::size_t i = first; i < last; ++i) {
    const std::string_view own = WithoutTrailingBlanks(lines[i]);
    if (TrimmedView(own).empty()) {
      add_line({});
      continue;
    }
    for (const std::string& part : BreakExtendedDescription(own)) add_line(part);
  }
}

std::optional<ArchiveDescription> DescriptionFromDigest(std::string digest) {
  const std::size_t end = digest.find('\n');
  if (end == std::string::npos) return std::nullopt;
  ArchiveDescription description;
  description.extended_text.assign(digest, end + 1);
  digest.resize(end);
  description.text = std::move(digest);
  return description;
}

std::optional<ArchiveDescription> DescriptionFromArchiveText(std::string_view member_bytes) {
  std::string digest(member_bytes);
  DigestArchiveText(digest);
  return DescriptionFromDigest(std::move(digest));
}

}  // namespace varnock
