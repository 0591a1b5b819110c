/*
 * Keeps folder contents cached by host path, so that looking up a name need not list the folder
 * each time. GetListing fills the cache through Scan, while RefreshListingIfChanged, RelistFolder
 * and ForgetFolderListings replace or drop what it holds. The Note functions apply single changes
 * to a listing already held. Two counters record these events for callers that remember results.
 * The map and the counters have no lock, so calls must not overlap between threads.
 */
#include "platform/folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/dos_name.h"
#include "platform/dos_path.h"

namespace varnock::platform {
namespace {

// File systems stamp folders from a coarse clock (a few milliseconds). A listing taken within this
// margin of the folder's last change cannot tell a later change in the same tick by its time, so it
// does not count as proven current.
constexpr int64_t kSettleMarginNanoseconds = 50'000'000;

// The map is never destroyed, so it stays usable while the process exits. The unique_ptr keeps a
// listing's address fixed when the map grows; a pointer from GetListing ends when that listing is
// replaced or dropped.
std::unordered_map<std::string, std::unique_ptr<FolderListing>>& Listings() {
  static auto* listings = new std::unordered_map<std::string, std::unique_ptr<FolderListing>>();
  return *listings;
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

// "/" and "x" give "/x"; "/a" and "x" give "/a/x". The folder must not be empty, as back() needs a
// character.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + '/' + name;
}

DosError FolderError(int error) {
  if (error == ENOENT || error == ENOTDIR) return DosError::kPathNotFound;
  return DosErrorFromErrno(error);
}

// Lists the folder. `taken` is the folder's stat when the caller has just taken it.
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
  std::vector<HostEntry> names;
  result = host.ListFolder(folder, names);
  if (result < 0) return FolderError(-result);
  // Reset only after both host calls have succeeded, so a failed scan leaves the caller's listing
  // untouched.
  listing = FolderListing{};
  for (HostEntry& entry : names) {
    if (std::string_view(entry.name).starts_with(kTemporaryPrefix)) {
      listing.temporaries.push_back(std::move(entry.name));
      continue;
    }
    if (entry.kind == EntryKind::kUnknown) {
      // A symbolic link, or a file system without entry types: the target decides.
      HostStat target;
      if (host.Stat(Join(folder, entry.name), target) < 0) continue;  // dangling: DOS sees nothing
      entry.kind = target.kind;
    }
    listing.Add(entry.name, entry.kind);
  }
  listing.folder_stat = folder_stat;
  // A folder changed 20 ms ago gives 20'000'000, which is not above the margin, so the next
  // refresh lists it again even if its time is the same. A folder time in the future gives a
  // negative difference and is unsettled too.
  listing.settled = NowNanoseconds() - MtimeNanoseconds(folder_stat) > kSettleMarginNanoseconds;
  return DosError::kNone;
}

uint64_t generation = 0;
uint64_t changes = 0;

}  // namespace

uint64_t ListingGeneration() {
  return generation;
}

uint64_t ListingChangeCount() {
  // Both counters only grow, so the sum moves when either does. An added entry moves this count
  // but not ListingGeneration, so caches tied to the generation survive it.
  return changes + generation;
}

void FolderListing::Add(const std::string& host_name, EntryKind kind) {
  const auto [position, inserted] = entries.emplace(host_name, kind);
  // A known name only takes the new kind: the sorted names and the twins hold no kinds and stay
  // valid.
  if (!inserted) {
    position->second = kind;
    return;
  }
  sorted_current_ = false;
  std::vector<std::string>& twins = by_folded[FoldAscii(host_name)];
  // Inserting at the lower bound keeps twins in byte order, so "README" stands before "readme" and
  // front() is the one Find falls back to.
  twins.insert(std::lower_bound(twins.begin(), twins.end(), host_name), host_name);
}

void FolderListing::Remove(const std::string& host_name) {
  if (entries.erase(host_name) == 0) return;
  sorted_current_ = false;
  const auto group = by_folded.find(FoldAscii(host_name));
  if (group == by_folded.end()) return;
  std::erase(group->second, host_name);
  if (group->second.empty()) by_folded.erase(group);
}

// With "FOO" and "Foo" listed, "Foo" finds itself, while "foo" has no exact entry and finds "FOO",
// the first of the group.
const FolderListing::Entry* FolderListing::Find(const std::string& host_name) const {
  const auto exact = entries.find(host_name);
  if (exact != entries.end()) return &*exact;
  const auto group = by_folded.find(FoldAscii(host_name));
  if (group == by_folded.end() || group->second.empty()) return nullptr;
  const auto first = entries.find(group->second.front());
  return first == entries.end() ? nullptr : &*first;
}

bool FolderListing::IsFirstTwin(const std::string& host_name) const {
  const auto group = by_folded.find(FoldAscii(host_name));
  return group != by_folded.end() && !group->second.empty() && group->second.front() == host_name;
}

// Add and Remove only mark the vector stale; the next call rebuilds it in place, changing what an
// earlier reference shows.
const std::vector<std::string>& FolderListing::SortedNames() {
  if (!sorted_current_) {
    sorted_.clear();
    sorted_.reserve(entries.size());
    for (const auto& entry : entries) sorted_.push_back(entry.first);
    std::sort(sorted_.begin(), sorted_.end());
    sorted_current_ = true;
  }
  return sorted_;
}

FolderListing* GetListing(const std::string& folder, DosError& error) {
  auto& listings = Listings();
  const auto known = listings.find(folder);
  if (known != listings.end()) {
    error = DosError::kNone;
    return known->second.get();
  }
  auto listing = std::make_unique<FolderListing>();
  error = Scan(folder, *listing);
  // A failure is not cached, so the next call asks the host again.
  if (error != DosError::kNone) return nullptr;
  return listings.emplace(folder, std::move(listing)).first->second.get();
}

bool RefreshListingIfChanged(const std::string& folder) {
  auto& listings = Listings();
  const auto known = listings.find(folder);
  if (known == listings.end()) return false;
  FolderListing& listing = *known->second;
  HostStat now;
  if (CurrentHost().Stat(folder, now) < 0) {
    // The folder has gone: forget it, so that the next lookup reports it missing.
    listings.erase(known);
    ++generation;
    return true;
  }
  // Equal times count only for a settled listing; an unsettled one is listed again regardless.
  if (listing.settled && SameMtime(now, listing.folder_stat)) return false;
  ++generation;
  auto relisted = std::make_unique<FolderListing>();
  // Passing the stat just taken saves a second host call and still dates the listing from before
  // its names were read.
  if (Scan(folder, *relisted, &now) != DosError::kNone) {
    listings.erase(known);
  } else {
    known->second = std::move(relisted);
  }
  return true;
}

void RelistFolder(const std::string& folder) {
  auto& listings = Listings();
  ++generation;
  auto listing = std::make_unique<FolderListing>();
  if (Scan(folder, *listing) != DosError::kNone) {
    listings.erase(folder);
    return;
  }
  listings[folder] = std::move(listing);
}

void NoteEntryAdded(const std::string& folder, const std::string& host_name, EntryKind kind) {
  ++changes;
  const auto known = Listings().find(folder);
  // A folder not yet listed needs no entry here, since its first scan will read the names from the
  // host.
  if (known != Listings().end()) known->second->Add(host_name, kind);
}

void NoteEntryRemoved(const std::string& folder, const std::string& host_name) {
  ++changes;
  const auto known = Listings().find(folder);
  if (known != Listings().end()) known->second->Remove(host_name);
}

// Storing the folder's new time after a change keeps the next refresh from listing it again. This
// skips the margin test of Scan, so the held entries must already match the folder.
void NoteFolderStat(const std::string& folder, const HostStat& folder_stat) {
  ++changes;
  const auto known = Listings().find(folder);
  if (known == Listings().end()) return;
  known->second->folder_stat = folder_stat;
  known->second->settled = true;
}

std::vector<std::string> TemporariesIn(const std::string& folder) {
  DosError error = DosError::kNone;
  const FolderListing* listing = GetListing(folder, error);
  return listing == nullptr ? std::vector<std::string>{} : listing->temporaries;
}

void ForgetFolderListings() {
  Listings().clear();
  ++generation;
}

}  // namespace varnock::platform
