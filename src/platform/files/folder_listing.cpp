#include "platform/files/folder_listing.h"

#include <algorithm>

#include "platform/dos/ascii_fold.h"

namespace varnock::platform {
namespace {

// The index grows when more than 3 buckets in 4 are taken.
constexpr std::size_t kMinIndexBuckets = 16;

// The top byte of the 32-bit hash (TagOf) and its low bits (the bucket) both spread.
uint32_t FoldedHash(std::string_view name) {
  return static_cast<uint32_t>(AsciiHash(name, /*folded=*/true));
}

// Names in one run tend to share the hash's low bits, so the tag takes the top ones, which still
// tell them apart.
uint8_t TagOf(uint32_t hash) {
  return static_cast<uint8_t>(hash >> 24);
}

// Room for `extra` more, growing by half rather than doubling: a large listing is mostly full.
template <typename Container>
void MakeRoom(Container& container, std::size_t extra) {
  const std::size_t needed = container.size() + extra;
  if (needed <= container.capacity()) return;
  // A full container of 1000 asked for 12 more reserves 1516; the 16 gives an empty one a useful
  // start.
  container.reserve(std::max(needed, container.capacity() + container.capacity() / 2 + 16));
}

}  // namespace

uint32_t FolderListing::BucketOf(std::string_view host_name, uint32_t hash) const {
  if (index_.empty()) return kNoSlot;
  const std::size_t mask = index_.size() - 1;
  const uint8_t tag = TagOf(hash);
  // The mask works because the index size is a power of two, and the walk ends because the index
  // is never full.
  for (std::size_t bucket = hash & mask; index_[bucket] != kNoSlot; bucket = (bucket + 1) & mask) {
    const Slot& slot = slots_[index_[bucket]];
    if (slot.tag == tag && NameOf(slot) == host_name) return static_cast<uint32_t>(bucket);
  }
  return kNoSlot;
}

FolderListing::Match FolderListing::Lookup(std::string_view host_name) const {
  Match match;
  if (index_.empty()) return match;
  const uint32_t hash = FoldedHash(host_name);
  const uint8_t tag = TagOf(hash);
  const std::size_t mask = index_.size() - 1;
  // Every twin lies in the run of taken buckets from the hash's own bucket.
  for (std::size_t bucket = hash & mask; index_[bucket] != kNoSlot; bucket = (bucket + 1) & mask) {
    const Slot& slot = slots_[index_[bucket]];
    // Folding ASCII letters keeps the length, so a name of another length cannot be a twin.
    if (slot.tag != tag || slot.length != host_name.size()) continue;
    const std::string_view name = NameOf(slot);
    if (name == host_name) {
      match.exact = &slot;
    } else if (!EqualFoldedAscii(name, host_name)) {
      continue;
    }
    // The walk goes on after an exact match, as a twin that sorts earlier may follow: with
    // "readme" and "README" held, looking up "readme" gives it as exact and "README" as first
    // twin.
    if (match.first_twin == nullptr || name < NameOf(*match.first_twin)) match.first_twin = &slot;
  }
  return match;
}

std::optional<FolderListing::Entry> FolderListing::Find(std::string_view host_name) const {
  const Match match = Lookup(host_name);
  const Slot* found = match.exact != nullptr ? match.exact : match.first_twin;
  if (found == nullptr) return std::nullopt;
  return Entry{NameOf(*found), found->kind};
}

std::optional<uint32_t> FolderListing::EntryNumber(std::string_view host_name) const {
  const uint32_t bucket = BucketOf(host_name, FoldedHash(host_name));
  if (bucket == kNoSlot) return std::nullopt;
  return index_[bucket];
}

bool FolderListing::IsFirstTwin(std::string_view host_name) const {
  const Match match = Lookup(host_name);
  // Comparing pointers is enough, since Add never stores one spelling twice.
  return match.exact != nullptr && match.exact == match.first_twin;
}

void FolderListing::Add(std::string_view host_name, EntryKind kind) {
  const uint32_t hash = FoldedHash(host_name);
  const uint32_t bucket = BucketOf(host_name, hash);
  if (bucket != kNoSlot) {
    // The name stays as it is, so the sorted order remains valid.
    slots_[index_[bucket]].kind = kind;
    return;
  }
  sorted_current_ = false;
  // With 16 buckets the twelfth name still fits (48 is not above 48) and the thirteenth grows the
  // index. This comes before the new slot is pushed, because GrowIndex enters every slot present
  // and the name would otherwise be indexed twice.
  if ((slots_.size() + 1) * 4 > index_.size() * 3) GrowIndex();
  MakeRoom(names_, host_name.size());
  MakeRoom(slots_, 1);
  Slot slot;
  slot.offset = static_cast<uint32_t>(names_.size());
  slot.length = static_cast<uint16_t>(host_name.size());
  slot.tag = TagOf(hash);
  slot.kind = kind;
  names_.append(host_name);
  slots_.push_back(slot);
  Insert(static_cast<uint32_t>(slots_.size() - 1), hash);
}

void FolderListing::Remove(std::string_view host_name) {
  const uint32_t bucket = BucketOf(host_name, FoldedHash(host_name));
  if (bucket == kNoSlot) return;
  sorted_current_ = false;
  const uint32_t removed = index_[bucket];
  dead_name_bytes_ += slots_[removed].length;
  // Must run while the slots are still in place, as it reads their names to find home buckets. It
  // may also shift the last slot's bucket, so that one is searched for only afterwards.
  EraseBucket(bucket);
  // The last slot moves into the hole, so that the slots stay dense.
  const auto last = static_cast<uint32_t>(slots_.size() - 1);
  if (removed != last) {
    const Slot& moved = slots_[last];
    const uint32_t moved_bucket = BucketOf(NameOf(moved), FoldedHash(NameOf(moved)));
    index_[moved_bucket] = removed;
    slots_[removed] = moved;
  }
  slots_.pop_back();
  // Waiting until over half the blob is dead keeps the copying rare: 10000 bytes are compacted
  // from 5001 dead ones on.
  if (dead_name_bytes_ > 4096 && dead_name_bytes_ * 2 > names_.size()) CompactNames();
}

void FolderListing::Insert(uint32_t slot, uint32_t hash) {
  const std::size_t mask = index_.size() - 1;
  std::size_t bucket = hash & mask;
  while (index_[bucket] != kNoSlot) bucket = (bucket + 1) & mask;
  index_[bucket] = slot;
}

// Deletion without tombstones: each later entry of the run that could live in the hole moves into
// it, so that no probe stops early.
void FolderListing::EraseBucket(uint32_t bucket) {
  const std::size_t mask = index_.size() - 1;
  std::size_t hole = bucket;
  std::size_t next = bucket;
  for (;;) {
    index_[hole] = kNoSlot;
    for (;;) {
      next = (next + 1) & mask;
      if (index_[next] == kNoSlot) return;
      // With 16 buckets and the hole at 14, an entry at 15 with home 14 moves into it; one at 0
      // with home 0 stays; one at 1 with home 15 moves to 15.
      const std::size_t home = FoldedHash(NameOf(slots_[index_[next]])) & mask;
      // The entry stays when its home lies cyclically in (hole, next].
      const bool stays =
          hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (!stays) break;
    }
    index_[hole] = index_[next];
    hole = next;
  }
}

void FolderListing::ExpectNames(std::size_t count) {
  // Starts from the present size, so the index never shrinks here; a count of 11 gives 16 buckets,
  // 12 gives 32.
  std::size_t buckets = std::max<std::size_t>(kMinIndexBuckets, index_.size());
  while ((count + 1) * 4 > buckets * 3) buckets *= 2;
  if (buckets == index_.size()) return;
  index_.assign(buckets, kNoSlot);
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    Insert(static_cast<uint32_t>(slot), FoldedHash(NameOf(slots_[slot])));
  }
}

void FolderListing::GrowIndex() {
  const std::size_t buckets = std::max(kMinIndexBuckets, index_.size() * 2);
  index_.assign(buckets, kNoSlot);
  index_.shrink_to_fit();
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    Insert(static_cast<uint32_t>(slot), FoldedHash(NameOf(slots_[slot])));
  }
}

void FolderListing::CompactNames() {
  std::string compacted;
  compacted.reserve(names_.size() - dead_name_bytes_);
  for (Slot& slot : slots_) {
    // The view reads the old blob, which stays whole until the loop is done; slot numbers do not
    // change, so the index needs no rebuilding.
    const std::string_view name = NameOf(slot);
    slot.offset = static_cast<uint32_t>(compacted.size());
    compacted.append(name);
  }
  names_ = std::move(compacted);
  dead_name_bytes_ = 0;
}

const std::vector<uint32_t>& FolderListing::SortedOrder() {
  if (!sorted_current_) {
    sorted_.resize(slots_.size());
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      sorted_[slot] = static_cast<uint32_t>(slot);
    }
    std::sort(sorted_.begin(), sorted_.end(),
              [this](uint32_t a, uint32_t b) { return NameOf(slots_[a]) < NameOf(slots_[b]); });
    sorted_current_ = true;
  }
  return sorted_;
}

std::string_view FolderListing::NameAt(uint32_t entry) const {
  // Not range-checked: the number must be below Size().
  return NameOf(slots_[entry]);
}

std::size_t FolderListing::MemoryBytes() const {
  std::size_t bytes = names_.capacity() + slots_.capacity() * sizeof(Slot) +
                      index_.capacity() * sizeof(uint32_t) + sorted_.capacity() * sizeof(uint32_t);
  for (const std::string& name : temporaries) bytes += sizeof(std::string) + name.capacity();
  return bytes;
}

}  // namespace varnock::platform
