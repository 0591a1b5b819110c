#include "platform/files/stale_temporaries.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/files/pending_registry.h"
#include "platform/files/share_lock.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

// The two marks of the header's rule, beyond the bytes of any file and of the share-mode marks.
constexpr int64_t kPendingMark = (int64_t{1} << 62) + 64;
constexpr int64_t kRemovingMark = kPendingMark + 1;

// The process id in a temporary's name ".varnock-tmp.<pid>.<sequence>"; nothing for any other name.
std::optional<int> TemporaryOwner(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return std::nullopt;
  name.remove_prefix(kTemporaryPrefix.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != dot && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dot, pid);
  if (error != std::errc() || end != name.data() + dot || pid <= 0) return std::nullopt;
  return pid;
}

// Removes the temporary `name` of the folder `folder` open as `folder_fd` (of this program's
// naming, made by process `owner`) when no run makes it any more: nobody holds its pending mark.
// Only a regular file is taken for one; one that the file system cannot lock is judged by its
// process id: stale when no process has that id (or this one, from an earlier life of its id).
// True when removed.
bool RemoveIfStale(int folder_fd, const std::string& folder, const std::string& name, int owner) {
  if (IsPendingTemporary(JoinHostPath(folder, name))) return false;
  Host& host = CurrentHost();
  OpenRequest request;
  request.mode = OpenMode::kRead;
  request.probe = true;
  const int fd = host.OpenAt(folder_fd, name, request);
  if (fd < 0) return false;
  HostStat stat;
  bool stale = false;
  if (host.Fstat(fd, stat) == 0 && stat.kind == EntryKind::kFile) {
    bool pending = false;
    int tested = host.SetLock(fd, false, kRemovingMark, 1);
    if (tested == 0) tested = host.TestLock(fd, true, kPendingMark, 1, pending);
    if (tested == 0) {
      stale = !pending;
    } else if (LocksUnsupported(-tested)) {
      stale = owner == host.ProcessId() || !host.ProcessExists(owner);
    }
  }
  const bool removed = stale && host.UnlinkAt(folder_fd, name) == 0;
  host.Close(fd);
  return removed;
}

}  // namespace

bool MarkPending(int fd) {
  Host& host = CurrentHost();
  if (host.SetLock(fd, false, kPendingMark, 1) < 0) return true;
  bool removing = false;
  return host.TestLock(fd, true, kRemovingMark, 1, removing) < 0 || !removing;
}

void RemoveStaleTemporaries(const std::string& folder) {
  DosError error = DosError::kNone;
  FolderListing* listing = GetListing(folder, error);
  if (listing == nullptr) return;
  // Removed from the folder that was listed, through its descriptor.
  const int folder_fd = ListedFolderDescriptor(folder);
  if (folder_fd < 0) return;
  std::vector<std::string> kept;
  for (const std::string& name : listing->temporaries) {
    const std::optional<int> owner = TemporaryOwner(name);
    if (!owner.has_value() || !RemoveIfStale(folder_fd, folder, name, *owner)) {
      kept.push_back(name);
    }
  }
  listing->temporaries = std::move(kept);
}

}  // namespace varnock::platform
