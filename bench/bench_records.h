// Byte layouts and text forms shared by the benchmark's generator and its I/O floor. They are
// written here anew rather than taken from src/ on purpose: the benchmark compares Varnock's files
// byte for byte with the floor's, and that comparison only checks something when the floor's rules
// are an independent implementation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace varnock::bench {

// FILEBASE.DAT: headerless 304-byte area records.
inline constexpr std::size_t kAreaRecordLength = 304;
inline constexpr std::size_t kAreaNameOffset = 0;
inline constexpr std::size_t kAreaNameWidth = 36;
inline constexpr std::size_t kAreaPathOffset = 36;
inline constexpr std::size_t kAreaPathWidth = 43;
inline constexpr std::size_t kFileBaseNameOffset = 79;
inline constexpr std::size_t kFileBaseNameWidth = 9;
inline constexpr std::size_t kKeepFilesBbsOffset = 88;

// .Fbs: headerless 146-byte entries, at most 1024 of them.
inline constexpr std::size_t kEntryLength = 146;
inline constexpr std::size_t kFileNameOffset = 0;
inline constexpr std::size_t kFileNameWidth = 13;
inline constexpr std::size_t kFileDateOffset = 15;
inline constexpr std::size_t kFileSizeOffset = 17;
inline constexpr std::size_t kDescriptionOffset = 58;
inline constexpr std::size_t kDescriptionWidth = 51;
inline constexpr std::size_t kCounterOffset = 109;
inline constexpr std::size_t kMaxEntries = 1024;

// A description longer than this also goes to an extended description file, in lines of at most
// kExtendedLineLength characters.
inline constexpr std::size_t kShortDescriptionLength = 41;
inline constexpr std::size_t kExtendedLineLength = 78;

using AreaRecordBytes = std::array<uint8_t, kAreaRecordLength>;
using EntryBytes = std::array<uint8_t, kEntryLength>;

inline void WriteLe16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void WriteLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

inline int16_t ReadLe16Signed(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
}

// The text of a counted field: as many bytes as the length byte says, never more than the field
// holds.
inline std::string ReadCounted(std::span<const uint8_t> bytes, std::size_t offset,
                               std::size_t width) {
  std::size_t length = bytes[offset];
  if (length > width - 1) length = width - 1;
  return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
}

// Stores text into a counted field: length byte, at most width - 1 characters, blanks after them.
inline void StoreCounted(std::span<uint8_t> bytes, std::size_t offset, std::size_t width,
                         std::string_view text) {
  std::size_t length = text.size() < width - 1 ? text.size() : width - 1;
  bytes[offset] = static_cast<uint8_t>(length);
  for (std::size_t i = 0; i < width - 1; ++i) {
    bytes[offset + 1 + i] = i < length ? static_cast<uint8_t>(text[i]) : uint8_t{' '};
  }
}

inline std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A modification time as an MS-DOS packed date in local time, held to the years 1980 to 2107.
inline uint16_t DosDate(std::time_t seconds) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0x0021;
  int year = local.tm_year + 1900;
  if (year < 1980) return 0x0021;
  if (year > 2107) return static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
  return static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// The counter column of a FILES.BBS line: right-aligned in four places; five characters when the
// value needs them ("-1000"), "%" and the last four digits from 10000 on either side of zero.
inline std::string CounterField(int16_t counter) {
  int value = counter;
  if (value >= 10000 || value <= -10000) {
    int magnitude = value < 0 ? -value : value;
    std::string digits = std::to_string(magnitude % 10000);
    return "%" + std::string(4 - digits.size(), '0') + digits;
  }
  std::string text = std::to_string(value);
  if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
  return text;
}

// A FILES.BBS line in the layout the program writes, without its CR LF.
inline std::string ListingLine(std::string_view name, int16_t counter,
                               std::string_view description) {
  std::string line(name);
  if (line.size() < 12) line.append(12 - line.size(), ' ');
  line += " [";
  line += CounterField(counter);
  line += "] ";
  line += description;
  return line;
}

// Characters at which an extended description may be broken into lines.
inline bool IsBreakCharacter(char c) {
  constexpr std::string_view kDelimiters = " ,.<>;'\"!@#$%^&*()_-+=[]{}\\|/?";
  return kDelimiters.find(c) != std::string_view::npos;
}

inline std::string_view TrimBlanks(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The contents of an extended description file: the description in lines of at most 78 characters,
// each broken after its last delimiter (after the 78th character when it has none), CR LF after
// each.
inline std::string ExtendedText(std::string_view description) {
  std::string text;
  std::string_view rest = description;
  while (rest.size() > kExtendedLineLength) {
    std::size_t cut = kExtendedLineLength;
    for (std::size_t p = kExtendedLineLength; p >= 1; --p) {
      if (IsBreakCharacter(rest[p - 1])) {
        cut = p;
        break;
      }
    }
    text.append(rest.substr(0, cut));
    text += "\r\n";
    rest = TrimBlanks(rest.substr(cut));
    if (rest.empty()) return text;
  }
  text.append(rest);
  text += "\r\n";
  return text;
}

// The extended description file's name for a file name: up to and including its first dot, then
// EXD.
inline std::string ExtendedName(std::string_view file_name) {
  std::size_t dot = file_name.find('.');
  std::string name = dot == std::string_view::npos ? std::string(file_name) + "."
                                                   : std::string(file_name.substr(0, dot + 1));
  return UpperAscii(name + "EXD");
}

}  // namespace varnock::bench
