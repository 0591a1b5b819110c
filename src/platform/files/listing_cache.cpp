// The cache of folder listings (folder_listing.h): which listings are kept, how a folder is listed,
// and how the layer's own changes and others' keep them right.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/files/atomic_file.h"
#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"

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

// A descriptor of a listed folder, closed when its listing goes. When another host is installed
// than the one that opened it (a test's, or the overlay of a preview run in a child process), it is
// opened again through that one. The host that opened it is only compared, never called: it may be
// gone; closing goes through the host installed now, which hands a descriptor it does not know to
// the host below or refuses it.
class FolderHandle {
 public:
  FolderHandle() = default;
  FolderHandle(FolderHandle&& other) noexcept
      : fd_(std::exchange(other.fd_, kNotOpened)), host_(std::exchange(other.host_, nullptr)) {}
  FolderHandle& operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, kNotOpened);
      host_ = std::exchange(other.host_, nullptr);
    }
    return *this;
  }
  ~FolderHandle() { Reset(); }

  // The descriptor, opened when first asked; -1 when the folder cannot be opened.
  int Get(const std::string& folder) {
    if (host_ != &CurrentHost()) Reset();
    if (fd_ == kNotOpened) {
      host_ = &CurrentHost();
      OpenRequest request;
      request.directory = true;
      fd_ = CurrentHost().Open(folder, request);
      if (fd_ < 0) fd_ = kFailed;
    }
    return fd_ >= 0 ? fd_ : -1;
  }
  void Reset() {
    if (fd_ >= 0) CurrentHost().Close(fd_);
    fd_ = kNotOpened;
    host_ = nullptr;
  }

 private:
  static constexpr int kNotOpened = -1;
  static constexpr int kFailed = -2;
  int fd_ = kNotOpened;
  const Host* host_ = nullptr;  // compared only
};

struct CachedListing {
  std::string folder;
  std::unique_ptr<FolderListing> listing;
  uint64_t last_use = 0;
  FolderHandle handle;
};

struct ListingCache {
  std::vector<CachedListing> listings;
  uint64_t clock = 0;          // counts uses: the smallest last_use is the least recently used
  std::size_t last_found = 0;  // where Cached() found a folder last: most lookups ask for it again
};

ListingCache& Cache() {
  static auto* cache = new ListingCache();
  return *cache;
}

CachedListing* Cached(const std::string& folder) {
  ListingCache& cache = Cache();
  std::vector<CachedListing>& listings = cache.listings;
  if (cache.last_found < listings.size() && listings[cache.last_found].folder == folder) {
    return &listings[cache.last_found];
  }
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (listings[i].folder == folder) {
      cache.last_found = i;
      return &listings[i];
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

// Lists the folder into `listing`, which it empties first (and leaves unusable on failure). `taken`
// is the folder's stat when the caller has just taken it.
DosError Scan(const std::string& folder, FolderListing& listing, const HostStat* taken = nullptr) {
  Host& host = CurrentHost();
  // The folder's time is taken before the names, so a change made while listing shows as newer.
  HostStat folder_stat;
  int result = 0;
  if (taken != nullptr) {
    folder_stat = *taken;
  } else {
    result = host.Stat(folder, folder_stat);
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
  result = host.VisitFolder(folder, [&](std::string_view name, EntryKind kind) {
    if (name.starts_with(kTemporaryPrefix)) {
      listing.temporaries.emplace_back(name);
      return;
    }
    if (kind == EntryKind::kUnknown) {
      // A symbolic link, or a file system without entry types: the target decides.
      HostStat target;
      if (host.Stat(JoinHostPath(folder, name), target) < 0) return;  // dangling: DOS sees nothing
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
  cached.handle.Reset();  // the folder may be another one of the same name now
  FolderListing* listing = cached.listing.get();
  if (Scan(cached.folder, *listing, taken) != DosError::kNone) {
    Drop(std::string(cached.folder));
    return;
  }
  Trim(listing);
}

uint64_t generation = 0;
uint64_t changes = 0;

}  // namespace

std::string JoinHostPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

uint64_t ListingGeneration() {
  return generation;
}

uint64_t ListingChangeCount() {
  return changes + generation;
}

FolderListing* GetListing(const std::string& folder, DosError& error) {
  ListingCache& cache = Cache();
  if (CachedListing* cached = Cached(folder)) {
    cached->last_use = ++cache.clock;
    error = DosError::kNone;
    return cached->listing.get();
  }
  auto listing = std::make_unique<FolderListing>();
  error = Scan(folder, *listing);
  if (error != DosError::kNone) return nullptr;
  FolderListing* kept = listing.get();
  cache.listings.push_back(
      CachedListing{folder, std::move(listing), ++cache.clock, FolderHandle{}});
  Trim(kept);
  return kept;
}

bool RefreshListingIfChanged(const std::string& folder) {
  CachedListing* cached = Cached(folder);
  if (cached == nullptr) return false;
  HostStat now;
  // This process's own new files are taken into the listing first; a change that one of them
  // may explain is looked at again rather than listed anew.
  constexpr int kMostLooks = 100;
  for (int look = 1;; ++look) {
    TakeOwnChanges();
    if (CurrentHost().Stat(folder, now) < 0) {
      // The folder has gone: forget it, so that the next lookup reports it missing.
      Drop(folder);
      ++generation;
      return true;
    }
    if (cached->listing->settled && SameMtime(now, cached->listing->folder_stat)) return false;
    if (look == kMostLooks) break;
    const OwnChanges own = OwnChangesSinceTaken();
    if (own == OwnChanges::kNone) break;
    // A link of this process's own under way: its name is looked up in the batch, not here.
    if (own == OwnChanges::kUnderWay) return false;
  }
  ++generation;
  RescanCached(*cached, &now);
  return true;
}

void RelistFolder(const std::string& folder) {
  ++generation;
  if (CachedListing* cached = Cached(folder)) {
    RescanCached(*cached, nullptr);
    return;
  }
  DosError ignored = DosError::kNone;
  GetListing(folder, ignored);
}

void NoteEntryAdded(const std::string& folder, const std::string& host_name, EntryKind kind) {
  ++changes;
  if (CachedListing* cached = Cached(folder)) cached->listing->Add(host_name, kind);
}

void NoteEntryRemoved(const std::string& folder, const std::string& host_name) {
  ++changes;
  if (CachedListing* cached = Cached(folder)) cached->listing->Remove(host_name);
}

void NoteFolderStat(const std::string& folder, const HostStat& folder_stat) {
  ++changes;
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
  ++generation;
}

namespace {

// A call on the entry `host_name` of the folder: `at` relative to the folder's kept descriptor,
// `by_path` with the full path when there is none.
template <typename At, typename ByPath>
int CallOnListedEntry(const std::string& folder, const std::string& host_name, At at,
                      ByPath by_path) {
  CachedListing* cached = Cached(folder);
  const int fd = cached != nullptr ? cached->handle.Get(folder) : -1;
  if (fd >= 0) {
    const int result = at(fd);
    if (result != -EBADF) return result;
    cached->handle.Reset();  // not a descriptor of this host after all: by the path, as below
  }
  return by_path(JoinHostPath(folder, host_name));
}

}  // namespace

int ListedFolderDescriptor(const std::string& folder) {
  CachedListing* cached = Cached(folder);
  return cached != nullptr ? cached->handle.Get(folder) : -1;
}

int StatListedEntry(const std::string& folder, const std::string& host_name, HostStat& stat) {
  Host& host = CurrentHost();
  return CallOnListedEntry(
      folder, host_name, [&](int fd) { return host.StatAt(fd, host_name, stat); },
      [&](const std::string& path) { return host.Stat(path, stat); });
}

int OpenListedEntry(const std::string& folder, const std::string& host_name,
                    const OpenRequest& request) {
  Host& host = CurrentHost();
  return CallOnListedEntry(
      folder, host_name, [&](int fd) { return host.OpenAt(fd, host_name, request); },
      [&](const std::string& path) { return host.Open(path, request); });
}

std::size_t CachedListingCount() {
  return Cache().listings.size();
}

std::size_t CachedListingBytes() {
  return TotalBytes();
}

}  // namespace varnock::platform
