#include "platform/dos/ascii_fold.h"

#include <cstring>

namespace varnock::platform {
namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes with their ASCII capitals made small, all at once (no carry crosses a byte).
uint64_t FoldWord(uint64_t word) {
  const uint64_t low_bits = word & ~kHighBits;
  const uint64_t past_z = low_bits + kEveryByte * (0x80 - ('Z' + 1));  // high bit: above 'Z'
  const uint64_t from_a = low_bits + kEveryByte * (0x80 - 'A');        // high bit: 'A' or above
  const uint64_t capitals = from_a & ~past_z & ~word & kHighBits;      // ASCII bytes only
  return word | (capitals >> 2);                                       // 0x80 >> 2: the 0x20 bit
}

uint64_t Load64(const char* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

uint32_t Load32(const char* bytes) {
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The bytes of the text from `offset` (a multiple of 8) as one word: eight bytes, or at the end of
// a text of eight or more the last eight (overlapping the word before), or for a shorter text a
// word that covers every byte. Words are only hashed and compared with words of a text of the same
// length, so the order and overlap of their bytes do not matter: equal words of texts of one length
// mean equal texts.
uint64_t WordAt(std::string_view text, std::size_t offset) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  if (offset + 8 <= size) return Load64(bytes + offset);
  if (size >= 8) return Load64(bytes + size - 8);
  if (size >= 4) return Load32(bytes) | (uint64_t{Load32(bytes + size - 4)} << 32);
  if (size == 0) return 0;
  const auto byte = [&](std::size_t i) { return uint64_t{static_cast<unsigned char>(bytes[i])}; };
  return byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16);
}

}  // namespace

uint64_t AsciiHash(std::string_view text, bool folded) {
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ text.size();
  for (std::size_t offset = 0; offset < text.size(); offset += 8) {
    const uint64_t word = WordAt(text, offset);
    hash = (hash ^ (folded ? FoldWord(word) : word)) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 32;
  }
  // Mixed, so that the low bits (a bucket) and the high bits (a tag) both spread.
  hash ^= hash >> 30;
  hash *= 0xbf58476d1ce4e5b9ull;
  hash ^= hash >> 27;
  hash *= 0x94d049bb133111ebull;
  hash ^= hash >> 31;
  return hash;
}

bool EqualFoldedAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t offset = 0; offset < a.size(); offset += 8) {
    if (FoldWord(WordAt(a, offset)) != FoldWord(WordAt(b, offset))) return false;
  }
  return true;
}

}  // namespace varnock::platform
