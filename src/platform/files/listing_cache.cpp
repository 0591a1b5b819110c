// The cache of folder listings (folder_listing.h): which listings are kept, how a folder is listed,
// and how the layer's own changes and others' keep them right.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/files/checked_folder.h"
#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/files/own_new_files.h"
#include "platform/files/stat_ahead.h"

namespace varnock::platform {
namespace {

// File systems stamp folders from a coarse clock (a few milliseconds). A listing taken within this
// margin of the folder's last change cannot tell a later change in the same tick by its time, so it
// does not count as proven current.
constexpr int64_t kSettleMarginNanoseconds = 50'000'000;

// A run names the files of a few folders at a time (the area's, the file bases', the extended
// descriptions', and those on the way to them) and moves on; keeping every folder it ever listed
// made its memory grow with the number of areas. So the cache keeps the listings used last, at
// most this many, and beyond the one in use no more heap bytes than this.
constexpr std::size_t kMaxListings = 8;
constexpr std::size_t kListingBudgetBytes = 6 * 1024 * 1024;

// A listed folder with the descriptor it was listed from (checked_folder.h): every entry of it is
// asked for relative to that descriptor. A preview that installs another host lists its folders
// anew through that one.
struct CachedListing {
  std::string folder;
  std::unique_ptr<FolderListing> listing;
  uint64_t last_use = 0;
  FolderRef checked;
  // The stats of the listing's files taken ahead (stat_ahead.h), while wanted; valid for the
  // listing as it stood at `ahead_changes` (ListingChangeCount) and for `checked`.
  std::unique_ptr<StatAheadPlan> ahead;
  uint64_t ahead_changes = 0;
};

struct ListingCache {
  std::vector<CachedListing> listings;
  uint64_t clock = 0;          // counts uses: the smallest last_use is the least recently used
  std::size_t last_found = 0;  // where Cached() found a folder last: most lookups ask for it again
  uint64_t generation = 0;     // ListingGeneration
  uint64_t changes = 0;        // with the generation, ListingChangeCount
  // What else of this process changes the folders (own_new_files.h): its owner's, never this
  // cache's.
  OwnNewFiles* own_new_files = nullptr;
  bool stat_ahead_wanted = false;  // SetStatAheadWanted
};

// The one cache of the process: every lookup of the files room, whoever asks, lists a folder
// through it, as the host's own cache of names serves every caller. Never destroyed, so that a
// lookup at the very end of the process finds it.
ListingCache& Cache() {
  static auto* cache = new ListingCache();
  return *cache;
}

// A listing taken through another host than the one installed now (a test's, or a preview's
// overlay) stays; its folder is walked to again through this one, whose descriptors it needs.
CachedListing* OnThisHost(CachedListing& cached) {
  if (cached.checked->host() == &CurrentHost()) return &cached;
  FolderRef walked;
  if (WalkToFolder(cached.folder, walked) < 0) return nullptr;
  cached.checked = std::move(walked);
  return &cached;
}

CachedListing* Cached(const std::string& folder) {
  ListingCache& cache = Cache();
  std::vector<CachedListing>& listings = cache.listings;
  if (cache.last_found < listings.size() && listings[cache.last_found].folder == folder) {
    return OnThisHost(listings[cache.last_found]);
  }
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (listings[i].folder == folder) {
      cache.last_found = i;
      return OnThisHost(listings[i]);
    }
  }
  return nullptr;
}

void Drop(const std::string& folder) {
  std::erase_if(Cache().listings,
                [&](const CachedListing& cached) { return cached.folder == folder; });
}

std::size_t TotalBytes() {
  std::size_t bytes = 0;
  for (const CachedListing& cached : Cache().listings) bytes += cached.listing->MemoryBytes();
  return bytes;
}

// Drops the least recently used listings, never `keep`, until the cache is within its bounds.
void Trim(const FolderListing* keep) {
  auto& listings = Cache().listings;
  while (listings.size() > kMaxListings ||
         (listings.size() > 1 && TotalBytes() > kListingBudgetBytes)) {
    auto oldest = listings.end();
    for (auto it = listings.begin(); it != listings.end(); ++it) {
      if (it->listing.get() == keep) continue;
      if (oldest == listings.end() || it->last_use < oldest->last_use) oldest = it;
    }
    if (oldest == listings.end()) return;
    listings.erase(oldest);
  }
}

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t MtimeNanoseconds(const HostStat& stat) {
  return stat.mtime_seconds * 1'000'000'000 + stat.mtime_nanoseconds;
}

bool SameMtime(const HostStat& a, const HostStat& b) {
  return a.mtime_seconds == b.mtime_seconds && a.mtime_nanoseconds == b.mtime_nanoseconds;
}

DosError FolderError(int error) {
  if (error == ENOENT || error == ENOTDIR) return DosError::kPathNotFound;
  return DosErrorFromErrno(error);
}

// Lists the folder open as `checked` into `listing`, which it empties first (and leaves unusable
// on failure). `taken` is the folder's stat when the caller has just taken it.
DosError Scan(const CheckedFolder& checked, FolderListing& listing,
              const HostStat* taken = nullptr) {
  Host& host = CurrentHost();
  // The folder's time is taken before the names, so a change made while listing shows as newer.
  HostStat folder_stat;
  int result = 0;
  if (taken != nullptr) {
    folder_stat = *taken;
  } else {
    result = host.Fstat(checked.fd(), folder_stat);
  }
  if (result < 0) return FolderError(-result);
  if (folder_stat.kind != EntryKind::kFolder) return DosError::kPathNotFound;
  listing = FolderListing{};
  // A folder's size says about how many names it holds (ext4 and tmpfs give about 20 to 24 bytes
  // a name); the guess is bounded, so that a file system that reports otherwise costs little.
  constexpr int64_t kBytesPerName = 24;
  constexpr int64_t kMostExpected = 65536;
  listing.ExpectNames(static_cast<std::size_t>(
      std::clamp<int64_t>(folder_stat.size_bytes / kBytesPerName, 0, kMostExpected)));
  // The names go straight into the listing: gathering them first would double a large folder's
  // cost in memory.
  result = host.VisitFolderAt(checked.fd(), [&](std::string_view name, EntryKind kind) {
    if (name.starts_with(kTemporaryPrefix)) {
      listing.temporaries.emplace_back(name);
      return;
    }
    if (kind == EntryKind::kUnknown) {
      // A symbolic link, or a file system without entry types: the target decides (it is only
      // looked at; a file or folder is opened through a link by the rule of checked_folder.h).
      HostStat target;
      if (host.StatAt(checked.fd(), std::string(name), target) < 0) return;  // dangling
      kind = target.kind;
    }
    listing.Add(name, kind);
  });
  if (result < 0) return FolderError(-result);
  listing.folder_stat = folder_stat;
  listing.settled = NowNanoseconds() - MtimeNanoseconds(folder_stat) > kSettleMarginNanoseconds;
  return DosError::kNone;
}

// Lists a cached folder again in place; drops it when that fails. The old names are let go before
// the new are read, so that the two never take memory at once.
void RescanCached(CachedListing& cached, const HostStat* taken) {
  // The folder may be another one of the same name now: walked to again, unless its stat was
  // just taken from the descriptor held.
  if (taken == nullptr) {
    ForgetCheckedFolders();
    FolderRef walked;
    if (WalkToFolder(cached.folder, walked) < 0) {
      Drop(std::string(cached.folder));
      return;
    }
    cached.checked = std::move(walked);
  }
  FolderListing* listing = cached.listing.get();
  cached.ahead.reset();  // its entry numbers were the old listing's
  if (Scan(*cached.checked, *listing, taken) != DosError::kNone) {
    Drop(std::string(cached.folder));
    return;
  }
  Trim(listing);
}

// The stat of the entry taken ahead (0 or -errno in `result`), the listing's files handed to the
// stat-ahead when they are not yet; false when the stat is the caller's to take.
bool TakeStatAhead(CachedListing& cached, const std::string& host_name, HostStat& stat,
                   int& result) {
  const uint64_t changes = ListingChangeCount();
  if (cached.ahead != nullptr &&
      (cached.ahead_changes != changes || cached.ahead->folder() != cached.checked)) {
    cached.ahead.reset();
  }
  if (cached.ahead == nullptr) {
    if (!StatAheadPlan::Possible(*cached.listing)) return false;
    cached.ahead = std::make_unique<StatAheadPlan>(*cached.listing, cached.checked);
    cached.ahead->Hand();
    cached.ahead_changes = changes;
  }
  const std::optional<uint32_t> entry = cached.listing->EntryNumber(host_name);
  return entry.has_value() && cached.ahead->Take(*entry, stat, result);
}

}  // namespace

std::string JoinHostPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

void SplitHostPath(std::string path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    name = std::move(path);
    folder.assign(1, '.');
    return;
  }
  name.assign(path, slash + 1);
  path.resize(slash == 0 ? 1 : slash);
  folder = std::move(path);
}

uint64_t ListingGeneration() {
  return Cache().generation;
}

uint64_t ListingChangeCount() {
  return Cache().changes + Cache().generation;
}

FolderListing* GetListing(const std::string& folder, DosError& error) {
  ListingCache& cache = Cache();
  if (CachedListing* cached = Cached(folder)) {
    cached->last_use = ++cache.clock;
    error = DosError::kNone;
    return cached->listing.get();
  }
  FolderRef checked;
  error = WalkToFolderDos(folder, checked);
  if (error != DosError::kNone) return nullptr;
  auto listing = std::make_unique<FolderListing>();
  error = Scan(*checked, *listing);
  if (error != DosError::kNone) return nullptr;
  FolderListing* kept = listing.get();
  CachedListing& cached = cache.listings.emplace_back();
  cached.folder = folder;
  cached.listing = std::move(listing);
  cached.last_use = ++cache.clock;
  cached.checked = std::move(checked);
  Trim(kept);
  return kept;
}

bool RefreshListingIfChanged(const std::string& folder) {
  CachedListing* cached = Cached(folder);
  if (cached == nullptr) return false;
  HostStat now;
  // This process's own new files are taken into the listing first; a change that one of them
  // may explain is looked at again rather than listed anew.
  OwnNewFiles* const own_new_files = Cache().own_new_files;
  constexpr int kMostLooks = 100;
  for (int look = 1;; ++look) {
    if (own_new_files != nullptr) own_new_files->TakeOwnChanges();
    if (CurrentHost().Fstat(cached->checked->fd(), now) < 0 || now.links == 0) {
      // The folder has gone: forget it, so that the next lookup reports it missing (or walks to
      // the one made in its place).
      ForgetCheckedFolders();
      Drop(folder);
      ++Cache().generation;
      return true;
    }
    if (cached->listing->settled && SameMtime(now, cached->listing->folder_stat)) return false;
    if (look == kMostLooks) break;
    const OwnChanges own =
        own_new_files != nullptr ? own_new_files->OwnChangesSinceTaken() : OwnChanges::kNone;
    if (own == OwnChanges::kNone) break;
    // A link of this process's own under way: its name is looked up in the batch, not here.
    if (own == OwnChanges::kUnderWay) return false;
  }
  ++Cache().generation;
  RescanCached(*cached, &now);
  return true;
}

void RelistFolder(const std::string& folder) {
  ++Cache().generation;
  if (CachedListing* cached = Cached(folder)) {
    RescanCached(*cached, nullptr);
    return;
  }
  DosError ignored = DosError::kNone;
  GetListing(folder, ignored);
}

void NoteEntryAdded(const std::string& folder, const std::string& host_name, EntryKind kind) {
  ++Cache().changes;
  if (CachedListing* cached = Cached(folder)) cached->listing->Add(host_name, kind);
}

void NoteEntryRemoved(const std::string& folder, const std::string& host_name) {
  ++Cache().changes;
  if (CachedListing* cached = Cached(folder)) cached->listing->Remove(host_name);
}

void NoteFolderStat(const std::string& folder, const HostStat& folder_stat) {
  ++Cache().changes;
  CachedListing* cached = Cached(folder);
  if (cached == nullptr) return;
  cached->listing->folder_stat = folder_stat;
  cached->listing->settled = true;
}

std::vector<std::string> TemporariesIn(const std::string& folder) {
  DosError error = DosError::kNone;
  const FolderListing* listing = GetListing(folder, error);
  return listing == nullptr ? std::vector<std::string>{} : listing->temporaries;
}

void ForgetFolderListings() {
  Cache().listings.clear();
  ForgetCheckedFolders();
  ++Cache().generation;
}

FolderRef CheckedListedFolder(const std::string& folder) {
  if (CachedListing* cached = Cached(folder)) return cached->checked;
  FolderRef walked;
  if (WalkToFolder(folder, walked) < 0) return nullptr;
  return walked;
}

int ListedFolderDescriptor(const std::string& folder) {
  CachedListing* cached = Cached(folder);
  return cached != nullptr ? cached->checked->fd() : -1;
}

int StatListedEntry(const std::string& folder, const std::string& host_name, HostStat& stat) {
  if (CachedListing* cached = Cached(folder)) {
    int result = 0;
    if (Cache().stat_ahead_wanted && TakeStatAhead(*cached, host_name, stat, result)) return result;
    return CurrentHost().StatAt(cached->checked->fd(), host_name, stat);
  }
  FolderRef walked;
  const int got = WalkToFolder(folder, walked);
  return got < 0 ? got : CurrentHost().StatAt(walked->fd(), host_name, stat);
}

int OpenListedEntry(const std::string& folder, const std::string& host_name,
                    const OpenRequest& request) {
  const FolderRef checked = CheckedListedFolder(folder);
  if (checked == nullptr) {
    FolderRef walked;
    return WalkToFolder(folder, walked);
  }
  return OpenPlainFileIn(checked->fd(), host_name, request);
}

void SetStatAheadWanted(bool wanted) {
  ListingCache& cache = Cache();
  cache.stat_ahead_wanted = wanted;
  if (wanted) return;
  for (CachedListing& cached : cache.listings) cached.ahead.reset();
}

void SetOwnNewFiles(OwnNewFiles* files) {
  Cache().own_new_files = files;
}

OwnNewFiles* CurrentOwnNewFiles() {
  return Cache().own_new_files;
}

std::size_t CachedListingCount() {
  return Cache().listings.size();
}

std::size_t CachedListingBytes() {
  return TotalBytes();
}

}  // namespace varnock::platform
