// The ARJ reader.
//
// An ARJ archive is a row of headers, each "60 EA", the size of its basic header (at most 2600
// bytes; 0 ends the archive), the basic header, its CRC-32, and extended headers (a size, the
// bytes, their CRC-32) up to one of size 0. The first is the archive's main header; each one after
// it a member's, followed by the member's packed bytes. A basic header begins with its fixed part
// (its size in its first byte): version, the version needed, the host, flags, the method, the file
// type, a reserved byte, the time, the packed size, the original size, the original's CRC-32, the
// position of the name's last part, the access mode, two chapter bytes; the name and a comment
// follow, each ended by a NUL.
//
// Methods: 0 stored; 1 to 3 LZ77 with Huffman codes (a 26624-byte window, matches of 3 to 256
// bytes), in blocks, each with its own three code tables; 4 LZ77 with codes of its own
// ("fastest"). Bits are taken from the most significant of each byte on.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/files/archive_format_window.h"
#include "platform/files/archive_formats.h"
#include "platform/files/archive_member.h"

namespace varnock {
namespace {

constexpr uint8_t kIdFirst = 0x60;
constexpr uint8_t kIdSecond = 0xEA;
constexpr std::size_t kMostBasicHeader = 2600;
constexpr std::size_t kFixedHeader = 30;

constexpr uint8_t kGarbled = 0x01;
constexpr uint8_t kVolume = 0x04;   // continues in the next volume
constexpr uint8_t kExtFile = 0x08;  // begun in the volume before

constexpr uint8_t kBinaryFile = 0;
constexpr uint8_t kTextFile = 1;

struct ArjHeader {
  bool end = false;
  uint8_t flags = 0;
  uint8_t method = 0;
  uint8_t file_type = 0;
  uint32_t packed = 0;
  uint32_t original = 0;
  uint32_t crc = 0;
  std::string name;
  int64_t data = 0;  // where the member's packed bytes begin (the next header's offset)
};

// Reads the header at `offset`; false when it is damaged or cut short.
bool ReadHeader(ArchiveWindow& window, int64_t offset, ArjHeader& header) {
  const uint8_t* id = window.At(offset, 4);
  if (id == nullptr || id[0] != kIdFirst || id[1] != kIdSecond) return false;
  const std::size_t basic_size = Le16(id + 2);
  header = {};
  if (basic_size == 0) {
    header.end = true;
    header.data = offset + 4;
    return true;
  }
  if (basic_size < kFixedHeader || basic_size > kMostBasicHeader) return false;
  const uint8_t* basic = window.At(offset + 4, basic_size + 4);
  if (basic == nullptr) return false;
  if (ArchiveCrc32({basic, basic_size}) != Le32(basic + basic_size)) return false;
  const std::size_t first_size = basic[0];
  if (first_size < kFixedHeader || first_size >= basic_size) return false;
  header.flags = basic[4];
  header.method = basic[5];
  header.file_type = basic[6];
  header.packed = Le32(basic + 12);
  header.original = Le32(basic + 16);
  header.crc = Le32(basic + 20);
  const uint8_t* name = basic + first_size;
  const uint8_t* name_end = std::find(name, basic + basic_size, 0);
  if (name_end == basic + basic_size) return false;
  // The comment's end too: a header without it is damaged.
  if (std::find(name_end + 1, basic + basic_size, 0) == basic + basic_size) return false;
  header.name.assign(name, name_end);
  int64_t at = offset + 4 + static_cast<int64_t>(basic_size) + 4;
  for (;;) {
    const uint8_t* size_bytes = window.At(at, 2);
    if (size_bytes == nullptr) return false;
    const std::size_t extended = Le16(size_bytes);
    at += 2;
    if (extended == 0) break;
    const uint8_t* bytes = window.At(at, extended + 4);
    if (bytes == nullptr || ArchiveCrc32({bytes, extended}) != Le32(bytes + extended)) return false;
    at += static_cast<int64_t>(extended) + 4;
  }
  header.data = at;
  return true;
}

// Bits from the most significant of each byte on; zeros past the end, which Overrun then tells.
class MsbBits {
 public:
  explicit MsbBits(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint32_t Peek(int count) {
    Refill();
    return count == 0 ? 0 : static_cast<uint32_t>(buffer_ >> (64 - count));
  }
  void Skip(int count) {
    Refill();
    buffer_ <<= count;
    held_ -= count;
    used_ += static_cast<uint64_t>(count);
  }
  uint32_t Get(int count) {
    const uint32_t value = Peek(count);
    Skip(count);
    return value;
  }
  bool Overrun() const { return used_ > static_cast<uint64_t>(bytes_.size()) * 8; }

 private:
  void Refill() {
    while (held_ <= 56) {
      const uint64_t byte = next_ < bytes_.size() ? bytes_[next_] : 0;
      ++next_;
      buffer_ |= byte << (56 - held_);
      held_ += 8;
    }
  }

  std::span<const uint8_t> bytes_;
  std::size_t next_ = 0;
  uint64_t buffer_ = 0;
  int held_ = 0;
  uint64_t used_ = 0;
};

constexpr int kLongestCode = 16;

// A canonical Huffman code (the shorter codes first, and among codes of one length the lower
// symbols first), or a table that gives one symbol with no bits.
class HuffmanCode {
 public:
  static constexpr int kMostSymbols = 510;

  // False when the lengths are no complete code (or a length is past 16). Lengths all 0 make an
  // empty code, which no symbol can be decoded with.
  bool Build(std::span<const uint8_t> lengths) {
    constant_ = -1;
    counts_.fill(0);
    for (const uint8_t length : lengths) {
      if (length > kLongestCode) return false;
      ++counts_[length];
    }
    counts_[0] = 0;
    int left = 1;
    int used = 0;
    for (int length = 1; length <= kLongestCode; ++length) {
      left = (left << 1) - counts_[length];
      used += counts_[length];
      if (left < 0) return false;
    }
    if (used != 0 && left != 0) return false;
    std::array<uint16_t, kLongestCode + 2> next{};
    for (int length = 1; length <= kLongestCode; ++length)
      next[length + 1] = static_cast<uint16_t>(next[length] + counts_[length]);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != 0) symbols_[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    return true;
  }
  void Constant(int symbol) { constant_ = symbol; }

  // The next symbol; -1 when the bits make none.
  int Decode(MsbBits& bits) const {
    if (constant_ >= 0) return constant_;
    const uint32_t peeked = bits.Peek(kLongestCode);
    int code = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= kLongestCode; ++length) {
      code |= static_cast<int>((peeked >> (kLongestCode - length)) & 1);
      const int count = counts_[length];
      if (code - first < count) {
        bits.Skip(length);
        return symbols_[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  int constant_ = -1;
  std::array<uint16_t, kLongestCode + 1> counts_{};
  std::array<uint16_t, kMostSymbols> symbols_{};
};

// Methods 1 to 3.
constexpr int kThreshold = 3;
constexpr int kCharCodes = 510;  // 256 bytes and the match lengths 3 to 256
constexpr int kCharBits = 9;
constexpr int kLengthCodes = 19;  // the code of the character code's lengths
constexpr int kLengthBits = 5;
constexpr int kPositionCodes = 17;
constexpr int kPositionBits = 5;

// The code of the lengths of another code, or of the positions: `bits_of_count` bits of count,
// then the lengths (3 bits, 7 and more as 7 and a 1 for each one beyond ended by a 0); after the
// `special`th, 2 bits of a count of lengths 0.
bool ReadShortCode(MsbBits& bits, int symbols, int bits_of_count, int special, HuffmanCode& code) {
  const int count = static_cast<int>(bits.Get(bits_of_count));
  if (count == 0) {
    const int only = static_cast<int>(bits.Get(bits_of_count));
    if (only >= symbols) return false;
    code.Constant(only);
    return true;
  }
  if (count > symbols) return false;
  std::array<uint8_t, kLengthCodes> lengths{};
  int at = 0;
  while (at < count) {
    int length = static_cast<int>(bits.Peek(3));
    if (length == 7) {
      const uint32_t peeked = bits.Peek(16);
      for (uint32_t mask = 1u << 12; (peeked & mask) != 0; mask >>= 1) ++length;
      if (length > kLongestCode) return false;
    }
    bits.Skip(length < 7 ? 3 : length - 3);
    lengths[static_cast<std::size_t>(at++)] = static_cast<uint8_t>(length);
    if (at == special) {
      const int zeros = static_cast<int>(bits.Get(2));
      if (at + zeros > symbols) return false;
      at += zeros;
    }
  }
  return code.Build({lengths.data(), static_cast<std::size_t>(symbols)});
}

// The character code, its lengths in the code `length_code`: 0 one length 0, 1 then 4 bits 3 to 18
// of them, 2 then 9 bits 20 to 531 of them, 3 and more a length of 1 and more.
bool ReadCharCode(MsbBits& bits, const HuffmanCode& length_code, HuffmanCode& code) {
  const int count = static_cast<int>(bits.Get(kCharBits));
  if (count == 0) {
    const int only = static_cast<int>(bits.Get(kCharBits));
    if (only >= kCharCodes) return false;
    code.Constant(only);
    return true;
  }
  if (count > kCharCodes) return false;
  std::array<uint8_t, kCharCodes> lengths{};
  int at = 0;
  while (at < count) {
    const int symbol = length_code.Decode(bits);
    if (symbol < 0) return false;
    if (symbol <= 2) {
      const int zeros = symbol == 0   ? 1
                        : symbol == 1 ? static_cast<int>(bits.Get(4)) + 3
                                      : static_cast<int>(bits.Get(kCharBits)) + 20;
      if (at + zeros > kCharCodes) return false;
      at += zeros;
    } else {
      lengths[static_cast<std::size_t>(at++)] = static_cast<uint8_t>(symbol - 2);
    }
  }
  return code.Build(lengths);
}

// Copies a match of `length` bytes from `distance` bytes back; false when it reaches before the
// start or past `original`.
bool CopyMatch(std::vector<uint8_t>& out, std::size_t distance, std::size_t length,
               std::size_t original) {
  if (distance > out.size() || out.size() + length > original) return false;
  std::size_t from = out.size() - distance;
  for (std::size_t i = 0; i < length; ++i) out.push_back(out[from++]);
  return true;
}

bool DecodeHuffmanLz(std::span<const uint8_t> packed, std::size_t original,
                     std::vector<uint8_t>& out) {
  MsbBits bits(packed);
  HuffmanCode length_code;
  HuffmanCode char_code;
  HuffmanCode position_code;
  uint32_t block_left = 0;
  while (out.size() < original) {
    if (block_left == 0) {
      block_left = bits.Get(16);
      if (block_left == 0 || !ReadShortCode(bits, kLengthCodes, kLengthBits, 3, length_code) ||
          !ReadCharCode(bits, length_code, char_code) ||
          !ReadShortCode(bits, kPositionCodes, kPositionBits, -1, position_code)) {
        return false;
      }
    }
    --block_left;
    const int symbol = char_code.Decode(bits);
    if (symbol < 0) return false;
    if (symbol < 256) {
      out.push_back(static_cast<uint8_t>(symbol));
    } else {
      const std::size_t length = static_cast<std::size_t>(symbol - (256 - kThreshold));
      int position = position_code.Decode(bits);
      if (position < 0) return false;
      if (position > 1) position = (1 << (position - 1)) + static_cast<int>(bits.Get(position - 1));
      if (!CopyMatch(out, static_cast<std::size_t>(position) + 1, length, original)) return false;
    }
    if (bits.Overrun()) return false;
  }
  // The last block ends with the text: a count that goes on is damaged.
  return block_left == 0;
}

// Method 4: a length code of up to 7 one bits (ended by a zero below 7) and as many bits again,
// 0 for a literal byte of 8 bits; a position of 9 to 12 bits after up to 4 one bits likewise.
int FastCount(MsbBits& bits, int first_width, int last_width) {
  int plus = 0;
  int width = first_width;
  for (; width < last_width; ++width) {
    if (bits.Get(1) == 0) break;
    plus += 1 << width;
  }
  return plus + static_cast<int>(bits.Get(width));
}

bool DecodeFastest(std::span<const uint8_t> packed, std::size_t original,
                   std::vector<uint8_t>& out) {
  MsbBits bits(packed);
  while (out.size() < original) {
    const int count = FastCount(bits, 0, 7);
    if (count == 0) {
      out.push_back(static_cast<uint8_t>(bits.Get(8)));
    } else {
      const std::size_t length = static_cast<std::size_t>(count + kThreshold - 1);
      const int position = FastCount(bits, 9, 13);
      if (!CopyMatch(out, static_cast<std::size_t>(position) + 1, length, original)) return false;
    }
    if (bits.Overrun()) return false;
  }
  return true;
}

bool DecodeMember(const ArjHeader& header, std::span<const uint8_t> packed,
                  std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(header.original);
  bool decoded = false;
  if (header.method == 0) {
    decoded = packed.size() == header.original;
    if (decoded) out.assign(packed.begin(), packed.end());
  } else if (header.method <= 3) {
    decoded = DecodeHuffmanLz(packed, header.original, out);
  } else if (header.method == 4) {
    decoded = DecodeFastest(packed, header.original, out);
  }
  return decoded && out.size() == header.original && ArchiveCrc32(out) == header.crc;
}

}  // namespace

FormatMemberResult ReadArjMember(const ArchiveBytes& bytes, std::span<const std::string_view> names,
                                 const ArchiveLimits& limits) {
  FormatMemberResult result;
  result.reason = ArchiveReason::kDamaged;
  ArchiveWindow window(bytes, limits.read_bytes);
  ArjHeader main;
  if (!ReadHeader(window, 0, main) || main.end) {
    result.host_errno = window.host_errno();
    return result;
  }
  if ((main.flags & kVolume) != 0) {
    result.reason = ArchiveReason::kMultiVolume;
    return result;
  }
  std::size_t best_rank = names.size();
  ArjHeader best;
  bool encrypted = false;
  bool multi_volume = false;
  bool unknown_method = false;
  int64_t at = main.data;
  for (int member = 0;; ++member) {
    ArjHeader header;
    if (member > limits.members || !ReadHeader(window, at, header)) {
      result.host_errno = window.host_errno();
      return result;
    }
    if (header.end) break;
    if (header.packed > static_cast<uint64_t>(window.Size() - header.data)) return result;
    at = header.data + header.packed;
    if ((header.flags & (kVolume | kExtFile)) != 0) multi_volume = true;
    if (header.file_type != kBinaryFile && header.file_type != kTextFile) continue;
    const std::size_t rank = TopLevelRank(header.name, names);
    if (rank >= best_rank) continue;
    if ((header.flags & kGarbled) != 0) {
      encrypted = true;
      continue;
    }
    if (header.method > 4) {
      unknown_method = true;
      continue;
    }
    best_rank = rank;
    best = std::move(header);
  }
  if (multi_volume) {
    result.reason = ArchiveReason::kMultiVolume;
    return result;
  }
  if (best_rank == names.size()) {
    result.reason = encrypted        ? ArchiveReason::kEncrypted
                    : unknown_method ? ArchiveReason::kUnknownFormat
                                     : ArchiveReason::kNoMember;
    return result;
  }
  return DecodeChosenMember(window, best.data, best.packed, best.original, limits,
                            [&best](std::span<const uint8_t> packed, std::vector<uint8_t>& out) {
                              return DecodeMember(best, packed, out);
                            });
}

}  // namespace varnock
