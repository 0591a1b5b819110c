// The ARJ reader (or, with VARNOCK_FUZZ_ARC, the ARC reader) on any bytes: it ends, within the
// sanitizers' watch, with a member's text of at most 8 KiB or a reason and no text; bytes in memory
// never fail as a host does; and the search through the files room's call gives the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/files/archive_formats.h"
#include "platform/files/archive_member.h"
#include "update/archive_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using varnock::fuzz::Require;
  const std::span<const uint8_t> bytes(data, size);
  const varnock::ArchiveLimits limits;
#ifdef VARNOCK_FUZZ_ARC
  const auto read = varnock::ReadArcMember;
  const auto reader = varnock::ArchiveReaderKind::kArc;
#else
  const auto read = varnock::ReadArjMember;
  const auto reader = varnock::ArchiveReaderKind::kArj;
#endif
  const varnock::FormatMemberResult result =
      read(varnock::ArchiveBytesInMemory(bytes), varnock::kDescriptionMembers, limits);
  Require(result.host_errno == 0);
  if (result.reason == varnock::ArchiveReason::kDescribed) {
    Require(result.text.size() <= limits.member_bytes);
  } else {
    Require(result.text.empty());
  }
  if (varnock::FormatOfArchive(bytes.first(std::min<std::size_t>(size, 32))) == reader) {
    const varnock::ArchiveMemberResult searched =
        varnock::ReadArchiveMemberFromBytes(bytes, varnock::kDescriptionMembers, limits);
    Require(searched.reader == reader && searched.reason == result.reason &&
            searched.text == result.text);
  }
  return 0;
}
