/*
 * Small steps around a temporary file: building its path, unlinking it through the checked
 * folder's descriptor, and syncing the folder afterwards.
 */
#include "platform/files/replace_steps.h"

#include <cerrno>

#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/files/pending_registry.h"
#include "platform/host/host.h"

namespace varnock::platform {

std::string NameOfPath(const std::string& path) {
  // "/bbs/x.dat" gives "x.dat"; a path without a slash comes back whole.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryPathIn(const std::string& folder) {
  return JoinHostPath(folder, std::string(kTemporaryPrefix) +
                                  std::to_string(CurrentHost().ProcessId()) + '.' +
                                  std::to_string(NextTemporarySequence()));
}

void RemoveTemporary(const CheckedFolder& folder, const std::string& path, int slot) {
  const int removed = CurrentHost().UnlinkAt(folder.fd(), NameOfPath(path));
  // A file already gone counts as removed, so its slot is freed too.
  if (removed == 0 || removed == -ENOENT) WithdrawPendingTemporary(slot);
}

TransferError FlushFolder(const CheckedFolder& folder) {
  Host& host = CurrentHost();
  const int folder_synced = host.Fsync(folder.fd());
  HostStat folder_stat;
  // The stat is noted even when the sync failed, so that error is returned only afterwards; a
  // failed stat just leaves no note.
  if (host.Fstat(folder.fd(), folder_stat) == 0) NoteFolderStat(folder.path(), folder_stat);
  if (folder_synced < 0) return TransferFromErrno(-folder_synced);
  return TransferError{};
}

}  // namespace varnock::platform
