// Inside the readers of archive_formats.h: the archive's bytes read through a window, so that a
// walk over many small headers costs few reads, and every read is counted against the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/files/archive_formats.h"

namespace varnock {

class ArchiveWindow {
 public:
  static constexpr std::size_t kWindowBytes = 32 * 1024;

  ArchiveWindow(const ArchiveBytes& bytes, int64_t read_limit)
      : bytes_(bytes), read_limit_(read_limit) {}

  // The `count` bytes at `offset` (count at most kWindowBytes), valid until the next call; null
  // when the archive ends before their end, a read failed (host_errno) or the reads passed the
  // limit.
  const uint8_t* At(int64_t offset, std::size_t count);

  // The `count` bytes at `offset` copied into `out`; false as At is null.
  bool Copy(int64_t offset, std::size_t count, std::vector<uint8_t>& out);

  int64_t Size() const { return bytes_.size; }
  int host_errno() const { return host_errno_; }

 private:
  bool Fill(int64_t offset, uint8_t* into, std::size_t count);

  const ArchiveBytes& bytes_;
  int64_t read_limit_;
  int64_t bytes_read_ = 0;
  int host_errno_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t start_ = 0;
  std::size_t filled_ = 0;
};

// Little-endian fields.
inline uint16_t Le16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}
inline uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Whether a member that claims `claimed` bytes unpacked from `packed` bytes is within reason.
bool ClaimWithinLimits(int64_t claimed, int64_t packed, int64_t archive_bytes,
                       const ArchiveLimits& limits);

// The member that a reader chose, its `packed` bytes at `data` unpacking to `original`: within the
// limits, read and unpacked by `decode` (false: damaged), its first bytes given.
FormatMemberResult DecodeChosenMember(
    ArchiveWindow& window, int64_t data, uint32_t packed, uint32_t original,
    const ArchiveLimits& limits,
    const std::function<bool(std::span<const uint8_t>, std::vector<uint8_t>&)>& decode);

}  // namespace varnock
