// Inside the platform: the per-folder listing cache behind dos_path.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/kit_error.h"

namespace varnock::platform {

// One folder as listed: its entries sorted by host-name bytes, and an index by the ASCII-folded
// name.
struct FolderListing {
  using Entry = std::pair<const std::string, EntryKind>;

  std::unordered_map<std::string, EntryKind> entries;
  std::unordered_map<std::string, std::vector<std::string>> by_folded;  // each sorted by bytes
  std::vector<std::string> temporaries;
  HostStat folder_stat;  // the folder's stat when listed (or after the layer's last change)
  bool settled = false;  // an unchanged modification time proves the listing current

  void Add(const std::string& host_name, EntryKind kind);
  void Remove(const std::string& host_name);
  // The exact host name, else the first case-insensitive match; nullptr when there is none.
  const Entry* Find(const std::string& host_name) const;
  // Whether the host name is the first of its case-insensitive twins (the one DOS sees).
  bool IsFirstTwin(const std::string& host_name) const;
  // The host names sorted by their bytes (made when a search asks, kept until a change).
  const std::vector<std::string>& SortedNames();

 private:
  std::vector<std::string> sorted_;
  bool sorted_current_ = false;
};

// The listing of a host folder, listing it when the run has not yet. nullptr with the DosError when
// the folder cannot be listed (kPathNotFound when it does not exist).
FolderListing* GetListing(const std::string& folder, DosError& error);

// After a miss: lists the folder again when it changed since (or was listed too soon after a change
// to tell). True when it did, so that the lookup is worth repeating.
bool RefreshListingIfChanged(const std::string& folder);

// Grows whenever a listing is taken again or forgotten: a cache of resolved folders built on the
// listings is stale once it changed.
uint64_t ListingGeneration();

// Grows with every change the layer makes or learns of (an entry added or removed, a listing taken
// again): a result remembered from before it may be stale.
uint64_t ListingChangeCount();

// Lists the folder again unconditionally (an entry it held has gone).
void RelistFolder(const std::string& folder);

}  // namespace varnock::platform
