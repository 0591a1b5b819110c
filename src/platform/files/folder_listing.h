// Inside the platform: the per-folder listing cache behind dos_path.h.
//
// A listing holds its names compactly (one byte blob, an 8-byte slot per entry and an
// open-addressing index by the hash of the ASCII-folded name: about 30 bytes per 8.3 name), so that
// a folder of a hundred thousand names costs a few megabytes. The cache keeps a few listings, the
// ones used last, within a byte budget; a folder whose listing was dropped is listed again when it
// is next asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/files/checked_folder.h"
#include "platform/host/host.h"

namespace varnock::platform {

// One folder as listed: its host names, found by exact spelling or without regard to the case of
// ASCII letters.
class FolderListing {
 public:
  struct Entry {
    std::string_view host_name;  // valid until the listing changes
    EntryKind kind = EntryKind::kUnknown;
  };

  // Adds the name, or sets its kind when the listing holds it already.
  void Add(std::string_view host_name, EntryKind kind);
  // Makes the index ready for about `count` names, so that adding them does not grow it step by
  // step (each step hashes every name again).
  void ExpectNames(std::size_t count);
  // Removes the name (spelled exactly); nothing when the listing does not hold it.
  void Remove(std::string_view host_name);
  // The exact host name, else the case-insensitive match that sorts first by its bytes; nothing
  // when there is none.
  std::optional<Entry> Find(std::string_view host_name) const;
  // Whether the listing holds the host name and it is the first of its case-insensitive twins by
  // bytes (the one DOS sees).
  bool IsFirstTwin(std::string_view host_name) const;

  std::size_t Size() const { return slots_.size(); }
  // The entry numbers in the order of their host names' bytes (made when a search asks, kept until
  // a change), for NameAt.
  const std::vector<uint32_t>& SortedOrder();
  std::string_view NameAt(uint32_t entry) const;
  EntryKind KindAt(uint32_t entry) const { return slots_[entry].kind; }
  // The entry number of the host name spelled exactly so (valid until the listing changes).
  std::optional<uint32_t> EntryNumber(std::string_view host_name) const;
  // The bytes the listing holds on the heap (its capacity, not only what is in use).
  std::size_t MemoryBytes() const;

  std::vector<std::string> temporaries;  // this program's temporaries, never entries
  HostStat folder_stat;  // the folder's stat when listed (or after the layer's last change)
  bool settled = false;  // an unchanged modification time proves the listing current

 private:
  struct Slot {
    uint32_t offset = 0;  // into names_
    uint16_t length = 0;
    uint8_t tag = 0;  // the folded-name hash's top byte: most probes end without reading the name
    EntryKind kind = EntryKind::kUnknown;
  };
  static_assert(sizeof(Slot) == 8);
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  // The entry spelled exactly so, and the case-insensitive twin that sorts first by bytes (the
  // exact one included); either may be null.
  struct Match {
    const Slot* exact = nullptr;
    const Slot* first_twin = nullptr;
  };
  Match Lookup(std::string_view host_name) const;

  std::string_view NameOf(const Slot& slot) const {
    return std::string_view(names_).substr(slot.offset, slot.length);
  }
  // The bucket of the index that holds the exact name; kNoSlot when there is none.
  uint32_t BucketOf(std::string_view host_name, uint32_t hash) const;
  void Insert(uint32_t slot, uint32_t hash);
  void EraseBucket(uint32_t bucket);
  void GrowIndex();
  void CompactNames();

  std::string names_;            // every name's bytes, one after another
  std::vector<Slot> slots_;      // one per entry, in no order
  std::vector<uint32_t> index_;  // slot numbers (or kNoSlot) by folded-name hash, linear probing
  std::size_t dead_name_bytes_ = 0;  // bytes in names_ of names removed since
  std::vector<uint32_t> sorted_;
  bool sorted_current_ = false;
};

// The host path of the entry `name` in `folder` (one separator between them).
std::string JoinHostPath(const std::string& folder, std::string_view name);

// Splits a host path at its last separator ("/x" gives "/" and "x"; "x" gives "." and "x").
void SplitHostPath(std::string path, std::string& folder, std::string& name);

// The listing of a host folder, listing it when the cache does not hold it. nullptr with the
// DosError when the folder cannot be listed (kPathNotFound when it does not exist). The pointer is
// valid until the next call of GetListing, RefreshListingIfChanged, RelistFolder or
// ForgetFolderListings, any of which may drop the listing.
FolderListing* GetListing(const std::string& folder, DosError& error);

// After a miss: lists the folder again when it changed since (or was listed too soon after a change
// to tell). True when it did, so that the lookup is worth repeating.
bool RefreshListingIfChanged(const std::string& folder);

// Grows whenever a listing is taken again because its folder changed, or all are forgotten: a
// cache of resolved folders built on the listings is stale then. Dropping a listing to keep the
// cache small is no change.
uint64_t ListingGeneration();

// Grows with every change the layer makes or learns of (an entry added or removed, a listing taken
// again): a result remembered from before it may be stale.
uint64_t ListingChangeCount();

// Lists the folder again unconditionally (an entry it held has gone).
void RelistFolder(const std::string& folder);

// Stats the entry `host_name` of the folder (following links, for its facts only) relative to the
// checked descriptor of the folder that the cache keeps beside its listing (walked to now when it
// is not listed). The result as Host::Stat gives it.
int StatListedEntry(const std::string& folder, const std::string& host_name, HostStat& stat);

// While `wanted`, a stat of StatListedEntry may have been taken a little earlier, on another thread
// (stat_ahead.h): set only while the caller asks for facts of files and changes nothing on the
// disk. Clearing it stops every stat taken ahead.
void SetStatAheadWanted(bool wanted);

// The descriptor of the folder that the cache keeps beside its listing, or -1 when the folder is
// not cached. It stays open while the cache keeps the folder: a caller may open entries relative
// to it from other threads while nothing uses the cache.
int ListedFolderDescriptor(const std::string& folder);

// The checked folder (checked_folder.h) of a host folder as the lookup spells it: the listing's,
// else walked to now; nullptr when it cannot be walked to.
FolderRef CheckedListedFolder(const std::string& folder);

// Opens the entry `host_name` of the folder as a plain file by the rules of checked_folder.h,
// relative to the folder's checked descriptor. The result as Host::Open gives it (-EACCES for a
// refused link or no plain file).
int OpenListedEntry(const std::string& folder, const std::string& host_name,
                    const OpenRequest& request);

// How many listings the cache holds and their heap bytes (for tests of the bounds).
std::size_t CachedListingCount();
std::size_t CachedListingBytes();

}  // namespace varnock::platform
