// The description reader on any bytes: read as an archive (every format of the reader), the
// description member found is at most 8 KiB; and the text of a member, whatever its bytes, cleans
// into a description of visible characters on one line and extended description lines of at most
// 78 characters, with no escape or control byte but TAB left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/files/archive_member.h"
#include "update/archive_description.h"

namespace {

using varnock::fuzz::Require;

bool Clean(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

void CheckText(std::string_view bytes) {
  const auto description = varnock::DescriptionFromArchiveText(bytes);
  if (!description) return;
  Require(!description->text.empty() && Clean(description->text));
  Require(description->text.front() != ' ' && description->text.back() != ' ');
  Require(!description->extended_text.empty());
  std::string_view rest = description->extended_text;
  for (;;) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    // (A line broken by the rule may end in a blank or a TAB, as every extended description.)
    Require(line.size() <= 78 && Clean(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const varnock::ArchiveMemberResult result =
      varnock::ReadArchiveMemberFromBytes(bytes, varnock::kDescriptionMembers);
  // Bytes in memory cannot fail as a host does.
  Require(result.outcome != varnock::ArchiveMemberOutcome::kHostError);
  if (result.outcome == varnock::ArchiveMemberOutcome::kFound) {
    Require(result.text.size() <= 8 * 1024);
    CheckText(result.text);
  } else {
    Require(result.text.empty());
  }
  CheckText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
