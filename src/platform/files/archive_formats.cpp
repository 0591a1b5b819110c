/*
 * Tells ARJ and ARC archives by their first bytes, ranks member names, and fetches and unpacks a
 * chosen member within limits. Bytes come through ArchiveBytes, over memory or a descriptor, and
 * ArchiveWindow puts one buffer in front of it. DecodeChosenMember checks the claimed sizes, has
 * Copy gather the packed bytes through At, which calls Fill when its buffer lacks them, and only
 * then runs the decoder. The window's position, read count and host error carry over from call to
 * call.
 */
#include "platform/files/archive_formats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/dos/ascii_fold.h"
#include "platform/files/archive_format_window.h"
#include "platform/files/archive_member.h"

namespace varnock {

std::string_view ArchiveReasonText(ArchiveReason reason) {
  switch (reason) {
    case ArchiveReason::kDescribed:
      return "described";
    case ArchiveReason::kNotArchive:
      return "not an archive";
    case ArchiveReason::kUnknownFormat:
      return "a format no reader knows";
    case ArchiveReason::kDamaged:
      return "damaged";
    case ArchiveReason::kEncrypted:
      return "encrypted";
    case ArchiveReason::kMultiVolume:
      return "one volume of several";
    case ArchiveReason::kNoMember:
      return "no description member";
    case ArchiveReason::kTooLarge:
      return "too large";
    case ArchiveReason::kReaderFailed:
      return "the reader failed";
  }
  return "damaged";
}

std::string_view ArchiveReaderText(ArchiveReaderKind reader) {
  switch (reader) {
    case ArchiveReaderKind::kNone:
      return "";
    case ArchiveReaderKind::kLibarchive:
      return "libarchive";
    case ArchiveReaderKind::kArj:
      return "ARJ";
    case ArchiveReaderKind::kArc:
      return "ARC";
  }
  return "";
}

// The lambda captures the span, not the bytes, so the memory must outlive the returned
// ArchiveBytes and its copies.
ArchiveBytes ArchiveBytesInMemory(std::span<const uint8_t> bytes) {
  ArchiveBytes archive;
  archive.size = static_cast<int64_t>(bytes.size());
  archive.held = bytes.data();
  archive.read_at = [bytes](uint8_t* buffer, std::size_t count, int64_t offset) -> int64_t {
    if (offset < 0 || static_cast<uint64_t>(offset) >= bytes.size()) return 0;
    const std::size_t got = std::min(count, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, bytes.data() + offset, got);
    return static_cast<int64_t>(got);
  };
  return archive;
}

ArchiveBytes ArchiveBytesOfDescriptor(int fd) {
  ArchiveBytes archive;
  struct stat status {};
  // A failed fstat leaves size 0, and ArchiveWindow then refuses any request for one byte or more.
  archive.size = fstat(fd, &status) == 0 ? status.st_size : 0;
  archive.read_at = [fd](uint8_t* buffer, std::size_t count, int64_t offset) -> int64_t {
    for (;;) {
      const ssize_t got = pread(fd, buffer, count, offset);
      if (got >= 0) return got;
      if (errno != EINTR) return -errno;
    }
  };
  return archive;
}

namespace {

// An LHA header: its size byte, its checksum, then "-lh5-" or the like.
bool LooksLikeLha(std::span<const uint8_t> first) {
  return first.size() >= 7 && first[2] == '-' && first[3] == 'l' && first[6] == '-';
}

bool StartsWith(std::span<const uint8_t> bytes, std::size_t offset, std::string_view text) {
  return bytes.size() >= offset + text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

ArchiveReaderKind FormatOfArchive(std::span<const uint8_t> first) {
  if (first.size() >= 4 && first[0] == 0x60 && first[1] == 0xEA) return ArchiveReaderKind::kArj;
  // ARC: the marker, a member's method (1 to 11, or an information or control entry), and a name
  // ended within its 13 bytes. An LHA header may begin with the same two bytes.
  if (first.size() >= 2 && first[0] == 0x1A && !LooksLikeLha(first)) {
    const uint8_t method = first[1];
    // Method 0 counts as ARC only when these two bytes are all there is.
    if (method == 0) return first.size() == 2 ? ArchiveReaderKind::kArc : ArchiveReaderKind::kNone;
    const bool known = (method >= 1 && method <= 11) || (method >= 20 && method <= 39);
    // The size check also keeps begin() + 15 in range. The name field is bytes 2 to 14, and a find
    // that returns its end met no terminating zero.
    if (!known || first.size() < 25) return ArchiveReaderKind::kNone;
    if (std::find(first.begin() + 2, first.begin() + 15, 0) == first.begin() + 15)
      return ArchiveReaderKind::kNone;
    return ArchiveReaderKind::kArc;
  }
  return ArchiveReaderKind::kNone;
}

bool LooksLikeUnreadFormat(std::span<const uint8_t> first) {
  static constexpr uint8_t kZooTag[] = {0xDC, 0xA7, 0xC4, 0xFD};
  const bool zoo =
      first.size() >= 24 && std::equal(std::begin(kZooTag), std::end(kZooTag), first.begin() + 20);
  return zoo || StartsWith(first, 7, "**ACE**") || StartsWith(first, 0, "HLSQZ") ||
         StartsWith(first, 0, "UC2\x1A") || StartsWith(first, 0, "\x1AHP%") ||
         StartsWith(first, 0, "\x1AST%");
}

// Earlier names win: with names {"A.TXT", "B.TXT"}, "./b.txt" gives 1, while "sub/a.txt" gives 2,
// the value for no match.
std::size_t TopLevelRank(std::string_view name, std::span<const std::string_view> names) {
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.find_first_of("/\\") != std::string_view::npos) return names.size();
  for (std::size_t rank = 0; rank < names.size(); ++rank) {
    if (platform::EqualFoldedAscii(name, names[rank])) return rank;
  }
  return names.size();
}

namespace {

std::array<uint32_t, 256> Crc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

std::array<uint16_t, 256> Crc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xA001u ^ (c >> 1) : c >> 1;
    table[n] = static_cast<uint16_t>(c);
  }
  return table;
}

}  // namespace

uint32_t ArchiveCrc32(std::span<const uint8_t> bytes) {
  static const std::array<uint32_t, 256> table = Crc32Table();
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Nothing is inverted at the start or end, unlike ArchiveCrc32, so empty input and a run of zero
// bytes both give 0.
uint16_t ArchiveCrc16(std::span<const uint8_t> bytes) {
  static const std::array<uint16_t, 256> table = Crc16Table();
  uint16_t crc = 0;
  for (const uint8_t byte : bytes)
    crc = static_cast<uint16_t>(table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
  return crc;
}

// Repeats short reads until `count` bytes are in or the source ends, so success may still leave
// filled_ below `count`. A failure returns with filled_ unchanged although At has already moved
// start_; the nonzero host_errno_ makes At refuse from then on, so that mismatch is not served.
bool ArchiveWindow::Fill(int64_t offset, uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const int64_t got =
        bytes_.read_at(into + done, count - done, offset + static_cast<int64_t>(done));
    if (got < 0) {
      host_errno_ = static_cast<int>(-got);
      return false;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes_read_ += static_cast<int64_t>(done);
  filled_ = done;
  return true;
}

const uint8_t* ArchiveWindow::At(int64_t offset, std::size_t count) {
  // The count is compared with the bytes left rather than added to the offset, which could
  // overflow for a huge offset from a damaged header.
  if (offset < 0 || count > kWindowBytes || offset > bytes_.size ||
      static_cast<int64_t>(count) > bytes_.size - offset || host_errno_ != 0) {
    return nullptr;
  }
  // Held bytes need no buffer and do not count against the read limit.
  if (bytes_.held != nullptr) return bytes_.held + offset;
  // The whole range must lie in the buffer: with 32768 bytes from 0, a request for 16 at 32760
  // ends at 32776 and refills from 32760.
  if (buffer_ && offset >= start_ &&
      offset + static_cast<int64_t>(count) <= start_ + static_cast<int64_t>(filled_)) {
    return buffer_.get() + (offset - start_);
  }
  // Tested before a read, so the total may pass the limit by part of a window: with a limit of
  // 100000, a fourth full read starts at 98304 and ends at 131072, and the next is refused.
  if (bytes_read_ > read_limit_) return nullptr;
  if (!buffer_) buffer_.reset(new uint8_t[kWindowBytes]);
  start_ = offset;
  if (!Fill(offset, buffer_.get(), kWindowBytes) || filled_ < count) return nullptr;
  return buffer_.get();
}

bool ArchiveWindow::Copy(int64_t offset, std::size_t count, std::vector<uint8_t>& out) {
  out.clear();
  // Checked before reserve, so a false length cannot allocate more than the archive's own size.
  if (offset < 0 || offset > bytes_.size || static_cast<int64_t>(count) > bytes_.size - offset)
    return false;
  out.reserve(count);
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min(kWindowBytes, count - done);
    const uint8_t* at = At(offset + static_cast<int64_t>(done), piece);
    if (at == nullptr) return false;
    // Copied out at once, since the next At may overwrite the buffer. A count of 70000 goes in
    // pieces of 32768, 32768 and 4464.
    out.insert(out.end(), at, at + piece);
    done += piece;
  }
  return true;
}

bool ClaimWithinLimits(int64_t claimed, int64_t packed, int64_t archive_bytes,
                       const ArchiveLimits& limits) {
  if (claimed < 0 || claimed > limits.claimed_bytes || packed > limits.claimed_bytes) return false;
  // The ratio is taken against the whole archive, in integer division: with a ratio of 100 and
  // 1000 archive bytes, a claim of 100999 passes and 101000 fails. The max avoids dividing by
  // zero.
  return claimed / std::max<int64_t>(1, archive_bytes) <= limits.ratio;
}

FormatMemberResult DecodeChosenMember(
    ArchiveWindow& window, int64_t data, uint32_t packed, uint32_t original,
    const ArchiveLimits& limits,
    const std::function<bool(std::span<const uint8_t>, std::vector<uint8_t>&)>& decode) {
  FormatMemberResult result;
  // Set first, so each early return reports damage; a nonzero host_errno marks those caused by a
  // failed read.
  result.reason = ArchiveReason::kDamaged;
  if (!ClaimWithinLimits(original, packed, window.Size(), limits)) return result;
  std::vector<uint8_t> packed_bytes;
  std::vector<uint8_t> out;
  if (!window.Copy(data, packed, packed_bytes)) {
    result.host_errno = window.host_errno();
    return result;
  }
  if (!decode(packed_bytes, out)) return result;
  // Cut only after decoding, so that `decode` works on the whole member; the min keeps resize from
  // padding a short text.
  out.resize(std::min(out.size(), limits.member_bytes));
  result.reason = ArchiveReason::kDescribed;
  result.text.assign(out.begin(), out.end());
  return result;
}

}  // namespace varnock
