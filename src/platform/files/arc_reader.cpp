// The ARC reader (and PAK's, which writes the same archives with methods of its own added).
//
// An ARC archive is a row of members, each a header and its packed bytes, ended by the marker
// 0x1A and a method of 0. A header: the marker 0x1A, the method, the name (13 bytes, ended by a
// NUL), the packed size, the DOS date and time, the CRC-16 of the original, and its size (not in a
// header of method 1, whose member is stored as it is). Methods 20 to 39 are entries of
// information and control, not members of the top level.
//
// Methods: 1 and 2 stored; 3 packed (runs: 0x90 and a count repeat the byte before, 0x90 0 is the
// byte 0x90); 4 squeezed (a Huffman tree of at most 256 nodes, its leaves the bytes and an end, the
// bits taken from the least significant of each byte on, then unpacked as 3); 8 crunched (a byte
// 12, then LZW codes of 9 to 12 bits in the manner of Unix compress, with code 256 clearing the
// table, then unpacked as 3); 9 squashed (the same LZW with codes up to 13 bits, no byte before and
// no runs).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/files/archive_format_window.h"
#include "platform/files/archive_formats.h"
#include "platform/files/archive_member.h"

namespace varnock {
namespace {

constexpr uint8_t kMarker = 0x1A;
constexpr std::size_t kHeaderBytes = 29;
constexpr std::size_t kOldHeaderBytes = 25;  // method 1's, without the original size
constexpr std::size_t kNameBytes = 13;

enum Method : uint8_t {
  kEnd = 0,
  kOldStored = 1,
  kStored = 2,
  kPacked = 3,
  kSqueezed = 4,
  kCrunched = 8,
  kSquashed = 9,
  kLastMember = 11,  // PAK's distilled
  kFirstControl = 20,
  kLastControl = 39,
};

struct ArcHeader {
  uint8_t method = kEnd;
  std::string name;
  uint32_t packed = 0;
  uint32_t original = 0;
  uint16_t crc = 0;
  int64_t data = 0;
};

bool ReadHeader(ArchiveWindow& window, int64_t offset, ArcHeader& header) {
  const uint8_t* start = window.At(offset, 2);
  if (start == nullptr || start[0] != kMarker) return false;
  header = {};
  header.method = start[1];
  if (header.method == kEnd) return true;
  const std::size_t size = header.method == kOldStored ? kOldHeaderBytes : kHeaderBytes;
  const uint8_t* bytes = window.At(offset, size);
  if (bytes == nullptr) return false;
  const uint8_t* name = bytes + 2;
  const uint8_t* name_end = std::find(name, name + kNameBytes, 0);
  if (name_end == name + kNameBytes) return false;
  header.name.assign(name, name_end);
  header.packed = Le32(bytes + 15);
  header.crc = Le16(bytes + 23);
  header.original = header.method == kOldStored ? header.packed : Le32(bytes + 25);
  header.data = offset + static_cast<int64_t>(size);
  return true;
}

// The output, which may not grow past the original's size.
class Output {
 public:
  Output(std::vector<uint8_t>& out, std::size_t limit) : out_(out), limit_(limit) {}
  bool Put(uint8_t byte) {
    if (out_.size() >= limit_) return false;
    out_.push_back(byte);
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
  std::size_t limit_;
};

// Unpacks runs (method 3, and the output of methods 4 and 8).
class RunUnpacker {
 public:
  static constexpr uint8_t kRunMark = 0x90;

  explicit RunUnpacker(Output& out) : out_(out) {}
  bool Put(uint8_t byte) {
    if (in_run_) {
      in_run_ = false;
      if (byte == 0) return out_.Put(kRunMark);
      if (!have_last_) return false;
      for (int more = 1; more < byte; ++more) {
        if (!out_.Put(last_)) return false;
      }
      return true;
    }
    if (byte == kRunMark) {
      in_run_ = true;
      return true;
    }
    last_ = byte;
    have_last_ = true;
    return out_.Put(byte);
  }
  bool Ended() const { return !in_run_; }

 private:
  Output& out_;
  bool in_run_ = false;
  bool have_last_ = false;
  uint8_t last_ = 0;
};

bool Unpack(std::span<const uint8_t> packed, Output& out) {
  RunUnpacker runs(out);
  for (const uint8_t byte : packed) {
    if (!runs.Put(byte)) return false;
  }
  return runs.Ended();
}

constexpr int kMostNodes = 256;
constexpr int kEndOfData = 256;

bool Unsqueeze(std::span<const uint8_t> packed, Output& out) {
  if (packed.size() < 2) return false;
  const int nodes = Le16(packed.data());
  if (nodes > kMostNodes || packed.size() < 2 + 4 * static_cast<std::size_t>(nodes)) return false;
  std::vector<std::array<int, 2>> tree(static_cast<std::size_t>(std::max(nodes, 1)));
  for (int node = 0; node < nodes; ++node) {
    const uint8_t* at = packed.data() + 2 + 4 * node;
    tree[static_cast<std::size_t>(node)] = {static_cast<int16_t>(Le16(at)),
                                            static_cast<int16_t>(Le16(at + 2))};
  }
  // A tree of no node holds the end alone.
  if (nodes == 0) tree[0] = {-(kEndOfData + 1), -(kEndOfData + 1)};
  const std::span<const uint8_t> bits = packed.subspan(2 + 4 * static_cast<std::size_t>(nodes));
  const std::size_t total_bits = bits.size() * 8;
  const int node_count = static_cast<int>(tree.size());
  RunUnpacker runs(out);
  std::size_t bit = 0;
  for (;;) {
    int node = 0;
    int steps = 0;
    do {
      // The data may end without the end's code (arc leaves it out when it would begin a byte
      // of its own): the end of the bytes ends the text too, and the size and the CRC tell.
      if (bit >= total_bits) return runs.Ended();
      if (++steps > node_count) return false;
      const int next = (bits[bit >> 3] >> (bit & 7)) & 1;
      ++bit;
      node = tree[static_cast<std::size_t>(node)][static_cast<std::size_t>(next)];
      if (node >= node_count) return false;
    } while (node >= 0);
    const int symbol = -(node + 1);
    if (symbol == kEndOfData) return runs.Ended();
    if (symbol > 255) return false;
    if (!runs.Put(static_cast<uint8_t>(symbol))) return false;
  }
}

// LZW codes of 9 bits and more, read as Unix compress writes them: in groups of as many bytes as
// a code has bits (eight codes), the rest of a group passed over when the codes grow or the table
// is cleared.
class LzwCodes {
 public:
  static constexpr int kFirstBits = 9;

  LzwCodes(std::span<const uint8_t> bytes, int most_bits) : bytes_(bytes), most_bits_(most_bits) {}

  // The next code, with `free_entry` the first entry of the table not yet set; -1 at the end.
  int Next(int free_entry) {
    if (cleared_ || offset_ >= group_bits_ || free_entry > most_code_) {
      if (free_entry > most_code_) {
        ++bits_;
        most_code_ = bits_ == most_bits_ ? 1 << most_bits_ : (1 << bits_) - 1;
      }
      if (cleared_) {
        bits_ = kFirstBits;
        most_code_ = (1 << bits_) - 1;
        cleared_ = false;
      }
      const std::size_t count = std::min(static_cast<std::size_t>(bits_), bytes_.size() - next_);
      group_.fill(0);
      // (A member without a byte of codes has no bytes to point at: nothing is copied then.)
      if (count > 0) std::memcpy(group_.data(), bytes_.data() + next_, count);
      next_ += count;
      offset_ = 0;
      group_bits_ = static_cast<int>(count) * 8 - (bits_ - 1);
      if (group_bits_ <= 0) return -1;
    }
    int code = 0;
    for (int i = 0; i < bits_; ++i) {
      const int at = offset_ + i;
      code |= ((group_[static_cast<std::size_t>(at >> 3)] >> (at & 7)) & 1) << i;
    }
    offset_ += bits_;
    return code;
  }
  void Clear() { cleared_ = true; }

 private:
  std::span<const uint8_t> bytes_;
  int most_bits_;
  std::size_t next_ = 0;
  std::array<uint8_t, 16> group_{};
  int group_bits_ = 0;
  int offset_ = 0;
  int bits_ = kFirstBits;
  int most_code_ = (1 << kFirstBits) - 1;
  bool cleared_ = false;
};

template <typename Sink>
bool DecodeLzw(std::span<const uint8_t> packed, int most_bits, Sink& sink) {
  constexpr int kClear = 256;
  constexpr int kFirstFree = 257;
  const int most_codes = 1 << most_bits;
  std::vector<uint16_t> prefix(static_cast<std::size_t>(most_codes));
  std::vector<uint8_t> suffix(static_cast<std::size_t>(most_codes));
  std::vector<uint8_t> stack;
  stack.reserve(static_cast<std::size_t>(most_codes) + 1);
  LzwCodes codes(packed, most_bits);
  int free_entry = kFirstFree;
  int old = codes.Next(free_entry);
  if (old < 0) return true;
  if (old >= kClear) return false;
  uint8_t first_byte = static_cast<uint8_t>(old);
  if (!sink.Put(first_byte)) return false;
  for (;;) {
    int code = codes.Next(free_entry);
    if (code < 0) return true;
    if (code == kClear) {
      codes.Clear();
      free_entry = kFirstFree - 1;
      code = codes.Next(free_entry);
      if (code < 0) return true;
      if (code >= kClear) return false;
    }
    const int incoming = code;
    stack.clear();
    if (code >= free_entry) {
      if (code > free_entry) return false;
      stack.push_back(first_byte);
      code = old;
    }
    while (code >= kClear) {
      if (code == kClear || stack.size() > static_cast<std::size_t>(most_codes)) return false;
      stack.push_back(suffix[static_cast<std::size_t>(code)]);
      code = prefix[static_cast<std::size_t>(code)];
    }
    first_byte = static_cast<uint8_t>(code);
    stack.push_back(first_byte);
    for (auto byte = stack.rbegin(); byte != stack.rend(); ++byte) {
      if (!sink.Put(*byte)) return false;
    }
    if (free_entry < most_codes) {
      prefix[static_cast<std::size_t>(free_entry)] = static_cast<uint16_t>(old);
      suffix[static_cast<std::size_t>(free_entry)] = first_byte;
      ++free_entry;
    }
    old = incoming;
  }
}

constexpr int kCrunchBits = 12;
constexpr int kSquashBits = 13;

bool Decode(const ArcHeader& header, std::span<const uint8_t> packed, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(header.original);
  Output sink(out, header.original);
  bool decoded = false;
  switch (header.method) {
    case kOldStored:
    case kStored:
      decoded = packed.size() == header.original;
      if (decoded) out.assign(packed.begin(), packed.end());
      break;
    case kPacked:
      decoded = Unpack(packed, sink);
      break;
    case kSqueezed:
      decoded = Unsqueeze(packed, sink);
      break;
    case kCrunched: {
      RunUnpacker runs(sink);
      decoded = !packed.empty() && packed[0] == kCrunchBits &&
                DecodeLzw(packed.subspan(1), kCrunchBits, runs) && runs.Ended();
      break;
    }
    case kSquashed:
      decoded = DecodeLzw(packed, kSquashBits, sink);
      break;
    default:
      break;
  }
  return decoded && out.size() == header.original && ArchiveCrc16(out) == header.crc;
}

bool Readable(uint8_t method) {
  return method == kOldStored || method == kStored || method == kPacked || method == kSqueezed ||
         method == kCrunched || method == kSquashed;
}

}  // namespace

FormatMemberResult ReadArcMember(const ArchiveBytes& bytes, std::span<const std::string_view> names,
                                 const ArchiveLimits& limits) {
  FormatMemberResult result;
  result.reason = ArchiveReason::kDamaged;
  ArchiveWindow window(bytes, limits.read_bytes);
  std::size_t best_rank = names.size();
  ArcHeader best;
  bool unknown_method = false;
  int64_t at = 0;
  for (int member = 0;; ++member) {
    ArcHeader header;
    if (member > limits.members || !ReadHeader(window, at, header)) {
      result.host_errno = window.host_errno();
      return result;
    }
    if (header.method == kEnd) break;
    if (header.packed > static_cast<uint64_t>(window.Size() - header.data)) return result;
    at = header.data + header.packed;
    if (header.method > kLastMember &&
        (header.method < kFirstControl || header.method > kLastControl)) {
      return result;
    }
    if (header.method > kLastMember) continue;
    const std::size_t rank = TopLevelRank(header.name, names);
    if (rank >= best_rank) continue;
    if (!Readable(header.method)) {
      unknown_method = true;
      continue;
    }
    best_rank = rank;
    best = std::move(header);
  }
  if (best_rank == names.size()) {
    result.reason = unknown_method ? ArchiveReason::kUnknownFormat : ArchiveReason::kNoMember;
    return result;
  }
  return DecodeChosenMember(window, best.data, best.packed, best.original, limits,
                            [&best](std::span<const uint8_t> packed, std::vector<uint8_t>& out) {
                              return Decode(best, packed, out);
                            });
}

}  // namespace varnock
