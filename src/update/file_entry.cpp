/*
 * Reads and changes the fields of a raw file-base record directly in its bytes. Text fields are
 * cut out as fixed windows and passed to the counted-string functions, numbers go through the
 * little-endian helpers. A setter touches only its own field, so the other bytes stay as loaded.
 */
#include "update/file_entry.h"

#include "update/counted_string.h"

namespace varnock {

// The offset is not checked: two bytes must lie there. Bytes 0x34, 0x12 give 0x1234.
uint16_t ReadLe16(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t ReadLe32(std::span<const uint8_t> bytes, std::size_t offset) {
  // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
  // reach the sign bit.
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void WriteLe16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void WriteLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

std::string FileName(const FileEntry& entry) {
  return ReadCountedField(entry.span().subspan(kFileNameOffset, kFileNameWidth));
}

void SetFileName(FileEntry& entry, std::string_view name) {
  StoreCountedField(entry.span().subspan(kFileNameOffset, kFileNameWidth), name);
}

std::string Description(const FileEntry& entry) {
  return std::string(DescriptionText(entry));
}

std::string_view DescriptionText(const FileEntry& entry) {
  return CountedFieldText(entry.span().subspan(kDescriptionOffset, kDescriptionWidth));
}

void SetDescription(FileEntry& entry, std::string_view description) {
  // Keeps at most 50 characters: a longer text is cut here without notice.
  StoreCountedField(entry.span().subspan(kDescriptionOffset, kDescriptionWidth), description);
}

uint16_t FileDate(const FileEntry& entry) { return ReadLe16(entry.span(), kFileDateOffset); }

void SetFileDate(FileEntry& entry, uint16_t date) { WriteLe16(entry.span(), kFileDateOffset, date); }

uint32_t FileSize(const FileEntry& entry) { return ReadLe32(entry.span(), kFileSizeOffset); }

void SetFileSize(FileEntry& entry, uint32_t size) { WriteLe32(entry.span(), kFileSizeOffset, size); }

int16_t Counter(const FileEntry& entry) {
  // The cast brings back the sign: stored bytes 0xFF, 0xFF read as 65535 and become -1.
  return static_cast<int16_t>(ReadLe16(entry.span(), kCounterOffset));
}

}  // namespace varnock
