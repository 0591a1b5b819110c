// FileEntry: one 146-byte record of an area's .Fbs file and one element of the file-base array.
// Numbers are little-endian; bytes the program does not interpret travel through unchanged.
//
//   offset size field
//   0      13   FileName     counted string, up to 12 characters; empty = no entry
//   13     2    -            carried unchanged
//   15     2    FileDate     MS-DOS packed date
//   17     4    FileSize     unsigned 32-bit
//   21     37   -            carried unchanged
//   58     51   Description  counted string, up to 50 characters
//   109    2    Counter      signed 16-bit, never changed by this program
//   111    35   -            carried unchanged
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnock {

inline constexpr std::size_t kFileEntryLength = 146;
inline constexpr std::size_t kFileNameOffset = 0;
inline constexpr std::size_t kFileNameWidth = 13;
inline constexpr std::size_t kFileDateOffset = 15;
inline constexpr std::size_t kFileSizeOffset = 17;
inline constexpr std::size_t kDescriptionOffset = 58;
inline constexpr std::size_t kDescriptionWidth = 51;
inline constexpr std::size_t kCounterOffset = 109;

// The file base holds at most this many entries, in elements 1 to 1024 of an array of 1025.
inline constexpr int32_t kMaxEntries = 1024;
inline constexpr int32_t kArrayElements = kMaxEntries + 1;

struct FileEntry {
  std::array<uint8_t, kFileEntryLength> bytes{};

  std::span<uint8_t> span() { return bytes; }
  std::span<const uint8_t> span() const { return bytes; }
};
static_assert(sizeof(FileEntry) == kFileEntryLength);

std::string FileName(const FileEntry& entry);
void SetFileName(FileEntry& entry, std::string_view name);
std::string Description(const FileEntry& entry);
// The description in place: valid while the entry's bytes are unchanged.
std::string_view DescriptionText(const FileEntry& entry);
void SetDescription(FileEntry& entry, std::string_view description);
uint16_t FileDate(const FileEntry& entry);
void SetFileDate(FileEntry& entry, uint16_t date);
uint32_t FileSize(const FileEntry& entry);
void SetFileSize(FileEntry& entry, uint32_t size);
int16_t Counter(const FileEntry& entry);

// Little-endian numbers in a byte record.
uint16_t ReadLe16(std::span<const uint8_t> bytes, std::size_t offset);
uint32_t ReadLe32(std::span<const uint8_t> bytes, std::size_t offset);
void WriteLe16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value);
void WriteLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value);

}  // namespace varnock
