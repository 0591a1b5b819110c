// The archive formats that the program reads itself, beside libarchive: ARJ and ARC (with PAK).
//
// Each reader is a plain function from an archive's bytes (positioned reads of a descriptor, or a
// buffer) to the text of the member looked for, or the reason there is none. They do no I/O but
// those reads, hold nothing between calls, and bound every length they meet: a damaged archive
// gives a reason, never a crash, a hang or a large allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace varnock {

struct ArchiveLimits;

// Why an archive gave no member's text (kDescribed when it gave one).
enum class ArchiveReason : uint8_t {
  kDescribed,
  kNotArchive,     // the bytes are no archive that the program knows of
  kUnknownFormat,  // an archive (or a member's method) that no reader reads
  kDamaged,        // damaged, truncated, or beyond the limits of a search
  kEncrypted,      // the member looked for is encrypted (ARJ's garbled members)
  kMultiVolume,    // one volume of an archive split over several
  kNoMember,       // a sound archive without the member looked for
  kTooLarge,       // a bomb, a search past a limit, or more memory than its reader may take
  kReaderFailed,   // the reader process crashed, was killed or took too long
};

// The reader that read an archive.
enum class ArchiveReaderKind : uint8_t { kNone, kLibarchive, kArj, kArc };

// "not an archive", "damaged", "too large", "the reader failed", ...; and "libarchive", "ARJ", "ARC" ("" for kNone).
std::string_view ArchiveReasonText(ArchiveReason reason);
std::string_view ArchiveReaderText(ArchiveReaderKind reader);

// An archive's bytes: positioned reads (the bytes read, fewer or 0 past the end, or -errno), its
// size, and its bytes themselves when they are all held in memory (null otherwise).
struct ArchiveBytes {
  std::function<int64_t(uint8_t* buffer, std::size_t bytes, int64_t offset)> read_at;
  int64_t size = 0;
  const uint8_t* held = nullptr;
};
ArchiveBytes ArchiveBytesInMemory(std::span<const uint8_t> bytes);
// Positioned reads of `fd` (pread), its size from fstat; the descriptor stays open.
ArchiveBytes ArchiveBytesOfDescriptor(int fd);

// What a reader found.
struct FormatMemberResult {
  ArchiveReason reason = ArchiveReason::kNotArchive;
  std::string text;    // with kDescribed: the member's first bytes, at most the limit's
  int host_errno = 0;  // a read of the bytes failed (the reason is then kDamaged)
};

// The program's own reader that an archive's first bytes call for (at least its first 32 when it
// has as many): kArj, kArc, or kNone for any other bytes.
ArchiveReaderKind FormatOfArchive(std::span<const uint8_t> first_bytes);

// A format that no reader of the program reads, told by its first bytes (ZOO, ACE, SQZ, UC2,
// HYP).
bool LooksLikeUnreadFormat(std::span<const uint8_t> first_bytes);

// The rank of a member name among `names` (0 the best, compared without regard to the case of
// ASCII letters) when it is at the archive's top level (no folder in it but a leading "./");
// names.size() otherwise.
std::size_t TopLevelRank(std::string_view name, std::span<const std::string_view> names);

// The readers: the best-ranked member at the top level whose name is one of `names`, decoded
// whole (its CRC checked) and its first `limits.member_bytes` given. The archive's headers are all
// walked to its end first, so that a truncated or damaged archive gives no text.
FormatMemberResult ReadArjMember(const ArchiveBytes& bytes, std::span<const std::string_view> names,
                                 const ArchiveLimits& limits);
FormatMemberResult ReadArcMember(const ArchiveBytes& bytes, std::span<const std::string_view> names,
                                 const ArchiveLimits& limits);

// ARJ's CRC-32 (the ZIP one) and ARC's CRC-16 (polynomial 0xA001 reflected, starting at 0).
uint32_t ArchiveCrc32(std::span<const uint8_t> bytes);
uint16_t ArchiveCrc16(std::span<const uint8_t> bytes);

}  // namespace varnock
