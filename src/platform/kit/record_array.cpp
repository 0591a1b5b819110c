#include "platform/kit/record_array.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/dos/ascii_fold.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/record_array_internal.h"

namespace varnock {
namespace {

constexpr int kMaxArrays = 16;
constexpr uint32_t kMaxElementLength = 32768;

// The kit's table of record arrays (its calls are functions of the process, as the file handles'
// table is), and the room they take together.
std::array<std::unique_ptr<platform::ArrayStorage>, kMaxArrays> arrays;
std::size_t room_limit = std::numeric_limits<std::size_t>::max();
// Sum of byte_count over the live arrays; creation adds to it and release subtracts.
std::size_t room_used = 0;

bool InRange(const platform::ArrayStorage& storage, int32_t element) {
  return element >= 0 && element < storage.element_count;
}

// Each store rehashes the element once per index, so this bounds the cost of a store as well as
// the memory.
constexpr std::size_t kMaxKeyIndexes = 16;

// Equal keys hash alike (folded when the search ignores case).
uint64_t KeyHash(const uint8_t* key, std::size_t length, bool folded) {
  // Folding here has to agree with the comparison in KitArraySearch: keys that compare equal but
  // hash apart would never meet in a chain.
  return platform::AsciiHash(std::string_view(reinterpret_cast<const char*>(key), length), folded);
}

std::size_t At(int32_t element) {
  return static_cast<std::size_t>(element);
}

// Puts the element at the head of its hash's bucket chain.
void Link(platform::ArrayStorage::KeyIndex& index, int32_t element) {
  // The bucket count is a power of two, so the mask keeps the low bits of the hash: with 16
  // buckets, hash 37 goes to bucket 5. The element must not be in a chain already, as its links
  // are overwritten.
  int32_t& first = index.bucket_first[index.hashes[At(element)] & (index.bucket_first.size() - 1)];
  index.previous[At(element)] = -1;
  index.next[At(element)] = first;
  if (first >= 0) index.previous[At(first)] = element;
  first = element;
}

// Finds the bucket through the stored hash, which must still be the one the element was linked
// under.
void Unlink(platform::ArrayStorage::KeyIndex& index, int32_t element) {
  const int32_t before = index.previous[At(element)];
  const int32_t after = index.next[At(element)];
  if (before >= 0) {
    index.next[At(before)] = after;
  } else {
    index.bucket_first[index.hashes[At(element)] & (index.bucket_first.size() - 1)] = after;
  }
  if (after >= 0) index.previous[At(after)] = before;
}

// Returns the index for this key layout, building it over all elements if there is none. When the
// table is full the oldest built goes, however recently it was used, so a reference from an
// earlier call may no longer hold.
platform::ArrayStorage::KeyIndex& IndexFor(platform::ArrayStorage& storage, std::size_t start,
                                           std::size_t length, bool folded) {
  for (auto& index : storage.key_indexes) {
    if (index.start == start && index.length == length && index.folded == folded) return index;
  }
  if (storage.key_indexes.size() == kMaxKeyIndexes) {
    storage.key_indexes.erase(storage.key_indexes.begin());
  }
  platform::ArrayStorage::KeyIndex& index = storage.key_indexes.emplace_back();
  index.start = start;
  index.length = length;
  index.folded = folded;
  const auto count = static_cast<std::size_t>(storage.element_count);
  // At least two buckets per element keep the chains short: 8 elements get 16 buckets, 9 get 32.
  std::size_t buckets = 16;
  while (buckets < 2 * count) buckets *= 2;
  index.hashes.resize(count);
  index.bucket_first.assign(buckets, -1);
  index.next.assign(count, -1);
  index.previous.assign(count, -1);
  for (int32_t element = 0; element < storage.element_count; ++element) {
    index.hashes[static_cast<std::size_t>(element)] =
        KeyHash(storage.Element(element) + start, length, folded);
    Link(index, element);
  }
  return index;
}

}  // namespace

namespace platform {
// Null both for a number outside the table and for a free slot, so callers need one check.
ArrayStorage* FindArray(int16_t handle) {
  if (handle < 1 || handle > kMaxArrays) return nullptr;
  return arrays[static_cast<std::size_t>(handle - 1)].get();
}
}  // namespace platform

// Lowering the limit below what is in use frees nothing; it only makes further creations fail.
void SetArrayRoomLimit(std::size_t bytes) { room_limit = bytes; }

int16_t KitArrayCreate(std::span<const uint8_t> element_buffer, const ArrayControl& control) {
  NoteKitSubject({});  // the array in memory: no file
  auto slot = std::find(arrays.begin(), arrays.end(), nullptr);
  if (slot == arrays.end()) return -4;
  if (control.element_length == 0 || control.element_length > kMaxElementLength ||
      control.mode == 0) {
    return -2;
  }
  // Expanded memory does not exist on this host: such a request is answered as unavailable, which
  // is what sends the caller on to conventional memory.
  if (control.mode < 0 || control.first < 0) return -1;
  const std::size_t bytes = static_cast<std::size_t>(control.first) * control.element_length;
  if (room_used > room_limit || bytes > room_limit - room_used) return -1;
  auto storage = std::make_unique<platform::ArrayStorage>();
  storage->element_length = control.element_length;
  storage->element_count = control.first;
  storage->bytes.reset(static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
  if (storage->bytes == nullptr) return -1;
  storage->byte_count = bytes;
  if (element_buffer.size() < control.element_length) return -3;
  for (int32_t element = 0; element < storage->element_count; ++element) {
    std::memcpy(storage->Element(element), element_buffer.data(), control.element_length);
  }
  room_used += bytes;
  *slot = std::move(storage);
  return static_cast<int16_t>(slot - arrays.begin() + 1);
}

int16_t KitArrayFetch(int16_t handle, const int32_t& element, std::span<uint8_t> element_buffer) {
  NoteKitSubject({});  // the array in memory: no file
  platform::ArrayStorage* storage = platform::FindArray(handle);
  if (storage == nullptr) return -1;
  if (!InRange(*storage, element)) return -2;
  const std::size_t length = std::min<std::size_t>(storage->element_length, element_buffer.size());
  std::memcpy(element_buffer.data(), storage->Element(element), length);
  return 0;
}

int16_t KitArrayStore(int16_t handle, const int32_t& element,
                      std::span<const uint8_t> element_buffer) {
  NoteKitSubject({});  // the array in memory: no file
  platform::ArrayStorage* storage = platform::FindArray(handle);
  if (storage == nullptr) return -1;
  if (!InRange(*storage, element)) return -2;
  const std::size_t length = std::min<std::size_t>(storage->element_length, element_buffer.size());
  std::memcpy(storage->Element(element), element_buffer.data(), length);
  for (auto& index : storage->key_indexes) {
    const uint64_t hash =
        KeyHash(storage->Element(element) + index.start, index.length, index.folded);
    if (hash == index.hashes[At(element)]) continue;
    Unlink(index, element);
    index.hashes[At(element)] = hash;
    Link(index, element);
  }
  return 0;
}

int16_t KitArrayErase(std::span<const uint8_t> element_buffer, int16_t handle) {
  NoteKitSubject({});  // the array in memory: no file
  platform::ArrayStorage* storage = platform::FindArray(handle);
  if (storage == nullptr || element_buffer.size() < storage->element_length) return -1;
  for (int32_t element = 0; element < storage->element_count; ++element) {
    std::memcpy(storage->Element(element), element_buffer.data(), storage->element_length);
  }
  storage->ForgetKeyIndexes();
  return 0;
}

int32_t KitArraySearch(std::span<const uint8_t> element_buffer, const ArrayControl& control) {
  NoteKitSubject({});  // the array in memory: no file
  platform::ArrayStorage* storage = platform::FindArray(control.target_array);
  if (storage == nullptr) return -1;
  const int32_t first = std::max<int32_t>(control.first, 0);
  const int32_t last = std::min<int32_t>(control.last, storage->element_count - 1);
  if (last < first) return -4;
  const std::size_t key_start = control.mode <= 1 ? 0 : static_cast<std::size_t>(control.mode - 1);
  if (key_start >= storage->element_length || key_start >= element_buffer.size()) return -1;
  std::size_t key_length = control.key_length == 0 ? storage->element_length - key_start
                                                   : control.key_length;
  key_length = std::min({key_length, storage->element_length - key_start,
                         element_buffer.size() - key_start});
  const uint8_t* key = element_buffer.data() + key_start;
  const bool folded = control.exact_case == 0;
  const auto& index = IndexFor(*storage, key_start, key_length, folded);
  const uint64_t key_hash = KeyHash(key, key_length, folded);
  // The chain is in no order: the first element of the range that holds the key is the smallest
  // of those found.
  int32_t found = -2;
  for (int32_t element = index.bucket_first[key_hash & (index.bucket_first.size() - 1)];
       element >= 0; element = index.next[At(element)]) {
    if (element < first || element > last || (found >= 0 && element > found)) continue;
    if (index.hashes[At(element)] != key_hash) continue;
    const uint8_t* candidate = storage->Element(element) + key_start;
    // Most keys are spelt as the element holds them: the bytes are compared as they are first.
    const auto text = [key_length](const uint8_t* bytes) {
      return std::string_view(reinterpret_cast<const char*>(bytes), key_length);
    };
    // DOS letters only: a search without regard to case folds A-Z and nothing else.
    const bool same = std::memcmp(candidate, key, key_length) == 0 ||
                      (folded && platform::EqualFoldedAscii(text(candidate), text(key)));
    if (same) found = element;
  }
  return found;
}

int16_t KitArrayRelease(int16_t handle) {
  NoteKitSubject({});  // the array in memory: no file
  platform::ArrayStorage* storage = platform::FindArray(handle);
  if (storage == nullptr) return -1;
  room_used -= storage->byte_count;
  arrays[static_cast<std::size_t>(handle - 1)].reset();
  return 0;
}

}  // namespace varnock
