#include "platform/files/replace_target.h"

#include <cerrno>
#include <vector>

#include "platform/files/folder_listing.h"

namespace varnock::platform {
namespace {

constexpr int kMostLinks = 32;

}  // namespace

std::string ReplaceTarget::Path() const {
  return JoinHostPath(folder, host_name);
}

DosError ResolveReplaceTarget(const NameLookup& lookup, ReplaceTarget& target) {
  Host& host = CurrentHost();
  target = ReplaceTarget{};
  target.folder = lookup.folder;
  target.host_name = lookup.host_name;
  target.checked = CheckedListedFolder(lookup.folder);
  if (target.checked == nullptr) {
    const DosError walked = WalkToFolderDos(lookup.folder, target.checked);
    if (walked != DosError::kNone) return walked;
  }
  std::vector<uint32_t> link_owners;
  for (;;) {
    HostStat entry;
    const int got = host.LstatAt(target.checked->fd(), target.host_name, entry);
    if (got == -ENOENT) break;  // nothing there (yet): a new file
    if (got < 0) return DosErrorFromErrno(-got);
    if (!entry.symbolic_link) {
      if (entry.kind != EntryKind::kFile) return DosError::kAccessDenied;
      target.exists = true;
      target.stat = entry;
      break;
    }
    if (static_cast<int>(link_owners.size()) == kMostLinks) return DosError::kAccessDenied;
    std::string text;
    uint32_t owner = 0;
    const int read = ReadLinkIn(target.checked->fd(), target.host_name, text, owner);
    if (read == -ENOENT) break;  // gone meanwhile: a new file
    if (read < 0) return read == -EINVAL ? DosError::kAccessDenied : DosErrorFromErrno(-read);
    link_owners.push_back(owner);
    std::string folder;
    SplitHostPath(text.front() == '/' ? text : JoinHostPath(target.folder, text), folder,
                  target.host_name);
    if (target.host_name.empty() || target.host_name == "." || target.host_name == "..") {
      return DosError::kAccessDenied;  // a link to a folder
    }
    // The folder of the link's text, walked from the folder that holds the link.
    const std::size_t slash = text.rfind('/');
    if (slash != std::string::npos) {
      FolderRef walked;
      const int reached = WalkLinkText(target.checked->fd(),
                                       std::string_view(text).substr(0, slash + 1), folder, walked);
      if (reached == -EACCES || reached == -ELOOP) return DosError::kAccessDenied;
      if (reached < 0)
        return reached == -ENOENT || reached == -ENOTDIR ? DosError::kPathNotFound
                                                         : DosErrorFromErrno(-reached);
      target.checked = std::move(walked);
    }
    target.folder = std::move(folder);
  }
  for (const uint32_t owner : link_owners) {
    if (owner == host.UserId()) continue;
    if (!target.exists || !MayFollowLink(owner, target.stat.owner)) return DosError::kAccessDenied;
  }
  return DosError::kNone;
}

DosError ResolveNewTarget(const NameLookup& lookup, ReplaceTarget& target) {
  if (lookup.found || !lookup.listed_absent) return ResolveReplaceTarget(lookup, target);
  target = ReplaceTarget{};
  target.folder = lookup.folder;
  target.host_name = lookup.host_name;
  target.checked = CheckedListedFolder(lookup.folder);
  if (target.checked == nullptr) return WalkToFolderDos(lookup.folder, target.checked);
  return DosError::kNone;
}

DosError WalkToTargetFolder(ReplaceTarget& target) {
  if (target.checked == nullptr) target.checked = CheckedListedFolder(target.folder);
  return target.checked == nullptr ? DosError::kPathNotFound : DosError::kNone;
}

DosError SetOwner(int fd, uint32_t owner, uint32_t group) {
  Host& host = CurrentHost();
  const int result = host.Fchown(fd, owner, group);
  if (result == 0 || (result == -EPERM && host.UserId() != 0)) return DosError::kNone;
  return DosErrorFromErrno(-result);
}

DosError OwnerChangeFor(const std::string& folder, OwnerChange& change) {
  change = OwnerChange{};
  // The folder's owner as its listing took it, when it is listed (the new file was just looked up
  // there); asked of the host otherwise.
  HostStat folder_stat;
  DosError error = DosError::kNone;
  if (const FolderListing* listing = GetListing(folder, error); listing != nullptr) {
    folder_stat = listing->folder_stat;
  } else {
    // A link's target's folder, which no lookup listed: asked of its checked descriptor.
    const FolderRef checked = CheckedListedFolder(folder);
    if (checked == nullptr) return DosError::kPathNotFound;
    const int got = CurrentHost().Fstat(checked->fd(), folder_stat);
    if (got < 0) return DosErrorFromErrno(-got);
  }
  // A created file is the process's user's, and in the process's group unless its folder is
  // set-group-id, which gives it the folder's group: then the change is none.
  Host& host = CurrentHost();
  constexpr uint32_t kSetGroupId = 02000;
  if (folder_stat.owner == host.UserId() &&
      ((folder_stat.permissions & kSetGroupId) != 0 || folder_stat.group == host.GroupId())) {
    return DosError::kNone;
  }
  change.needed = true;
  change.owner = folder_stat.owner;
  change.group = folder_stat.group;
  change.refusal_is_none = host.UserId() != 0;
  return DosError::kNone;
}

DosError OwnAsFolder(int fd, const std::string& folder) {
  OwnerChange change;
  const DosError decided = OwnerChangeFor(folder, change);
  if (decided != DosError::kNone || !change.needed) return decided;
  return SetOwner(fd, change.owner, change.group);
}

}  // namespace varnock::platform
