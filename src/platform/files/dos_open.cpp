#include "platform/files/dos_open.h"

#include <cerrno>
#include <functional>

#include "platform/dos/dos_name.h"
#include "platform/files/folder_listing.h"
#include "platform/files/replace_target.h"

namespace varnock::platform {
namespace {

DosError OpenError(int error) {
  // The folders of the path were just found, so a missing entry is the file itself.
  return error == ENOENT ? DosError::kFileNotFound : DosErrorFromErrno(error);
}

}  // namespace

void NoteOwnFolderChange(const std::string& folder) {
  HostStat folder_stat;
  const FolderRef checked = CheckedListedFolder(folder);
  if (checked != nullptr && CurrentHost().Fstat(checked->fd(), folder_stat) == 0) {
    NoteFolderStat(folder, folder_stat);
  }
}

int FlushOwnFolderChange(const std::string& folder) {
  Host& host = CurrentHost();
  // Through the folder's checked descriptor (checked_folder.h), never its path again.
  const FolderRef checked = CheckedListedFolder(folder);
  if (checked == nullptr) return -ENOENT;
  const int folder_synced = host.Fsync(checked->fd());
  HostStat folder_stat;
  if (host.Fstat(checked->fd(), folder_stat) == 0) NoteFolderStat(folder, folder_stat);
  return folder_synced < 0 ? folder_synced : 0;
}

DosError OpenForKit(std::string_view name, OpenMode mode, bool create_missing,
                    uint32_t create_permissions, const ShareMode& share, OpenedFile& result) {
  result = OpenedFile{};
  DosError error = LookUpName(name, result.lookup);
  if (error != DosError::kNone) return error;
  NameLookup& lookup = result.lookup;
  Host& host = CurrentHost();
  OpenRequest request;
  request.mode = mode;
  bool created = false;
  if (lookup.host_name.empty()) return DosError::kAccessDenied;
  // The entry is opened in the folder that was walked to, by the rules of checked_folder.h.
  const FolderRef folder = CheckedListedFolder(lookup.folder);
  if (folder == nullptr) return DosError::kPathNotFound;
  HostStat opened;
  if (lookup.found) {
    if (lookup.stat.kind == EntryKind::kFolder) return DosError::kAccessDenied;
    // The layer keeps read-only itself: everything here may run as root, who could write anyway.
    if (mode != OpenMode::kRead && IsReadOnly(lookup.stat)) return DosError::kAccessDenied;
    result.fd = OpenPlainFileIn(folder->fd(), lookup.host_name, request, &opened);
    // What was opened decides, not the stat of the lookup before it.
    if (result.fd >= 0 && mode != OpenMode::kRead && IsReadOnly(opened)) {
      host.Close(result.fd);
      result.fd = -EACCES;
    }
  } else {
    if (!create_missing) return DosError::kFileNotFound;
    if (!IsCreatableComponent(lookup.host_name)) return DosError::kAccessDenied;
    request.create = true;
    request.exclusive = true;
    request.permissions = create_permissions;
    result.fd = OpenPlainFileIn(folder->fd(), lookup.host_name, request);
    if (result.fd == -EEXIST) {
      // Someone else created it a moment ago: open theirs, as DOS would have.
      request.create = false;
      request.exclusive = false;
      result.fd = OpenPlainFileIn(folder->fd(), lookup.host_name, request);
    } else {
      created = result.fd >= 0;
    }
  }
  if (result.fd < 0) {
    const int failure = -result.fd;
    result.fd = -1;
    return OpenError(failure);
  }
  if (created) {
    NoteEntryAdded(lookup.folder, lookup.host_name, EntryKind::kFile);
    NoteOwnFolderChange(lookup.folder);
    error = OwnAsFolder(result.fd, lookup.folder);
    if (error != DosError::kNone) {
      host.Close(result.fd);
      result.fd = -1;
      return error;
    }
  }
  error = ApplyShareMode(result.fd, share);
  if (error != DosError::kNone) {
    host.Close(result.fd);
    result.fd = -1;
  }
  return error;
}

// Of the stat only the kind is read, as a listed lookup fills in nothing more.
DosError OpenListedForRead(const NameLookup& lookup, const ShareMode& share,
                           const std::function<int(const OpenRequest&)>& open_entry, int& fd) {
  fd = -1;
  if (!lookup.found) return DosError::kFileNotFound;
  if (lookup.stat.kind == EntryKind::kFolder || lookup.host_name.empty()) {
    return DosError::kAccessDenied;
  }
  OpenRequest request;
  request.mode = OpenMode::kRead;
  request.keep_access_time = true;
  const int opened = open_entry(request);
  if (opened == -ENOENT) return DosError::kFileNotFound;
  if (opened < 0) return OpenError(-opened);
  const DosError error = ApplyShareMode(opened, share);
  if (error != DosError::kNone) {
    CurrentHost().Close(opened);
    return error;
  }
  fd = opened;
  return DosError::kNone;
}

DosError OpenExistingForRead(std::string_view name, const ShareMode& share, int& fd) {
  fd = -1;
  NameLookup lookup;
  DosError error = LookUpListedName(name, lookup);
  if (error != DosError::kNone) return error;
  // Stays false when the listing itself lacks the name, as the entry is then never opened: only a
  // stale listing leads to the second lookup.
  bool gone = false;
  error = OpenListedForRead(
      lookup, share,
      [&](const OpenRequest& request) {
        const int opened = OpenListedEntry(lookup.folder, lookup.host_name, request);
        gone = opened == -ENOENT;
        return opened;
      },
      fd);
  if (gone) {
    // The listing named a file that has gone since: the full lookup lists the folder again.
    OpenedFile file;
    error = OpenForKit(name, OpenMode::kRead, /*create_missing=*/false, /*create_permissions=*/0,
                       share, file);
    if (error == DosError::kNone) fd = file.fd;
  }
  return error;
}

DosError HoldForChange(const NameLookup& lookup, int16_t sharing, int& fd) {
  Host& host = CurrentHost();
  OpenRequest request;
  request.mode = OpenMode::kRead;
  fd = OpenListedEntry(lookup.folder, lookup.host_name, request);
  if (fd == -EACCES) {
    // A link that the rule refuses, or no plain file: nothing is changed through it.
    fd = -1;
    return DosError::kAccessDenied;
  }
  if (fd < 0) {
    fd = -1;
    return DosError::kNone;
  }
  const DosError error = ApplyShareMode(fd, ShareModeOf(false, true, sharing));
  if (error != DosError::kNone) {
    host.Close(fd);
    fd = -1;
  }
  return error;
}

}  // namespace varnock::platform
