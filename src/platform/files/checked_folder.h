// Inside the platform: names below a drive's host folder walked one component at a time.
//
// The folders that a tree's users write are not trusted: any of them may be replaced by a symbolic
// link, at any moment. So no name below a drive's host folder (a VARNOCK_DRIVE_ variable's folder,
// or the system folder given as a host path) is handed to the host as a path. Each folder is
// reached from a held descriptor of the one above it, opened with O_NOFOLLOW | O_DIRECTORY; every
// create, rename, link, delete and change of mode is made relative to the descriptor of the folder
// that was walked, never by its path again. The drive's host folder itself, and what lies above it,
// are the sysop's: it is opened by its path.
//
// A symbolic link met on the way, of a folder or of a file, for reading or for writing, is followed
// only when it belongs to the process's user, or when its owner also owns what it leads to in the
// end (the descriptor opened through it, looked at with fstat: never a stat by path); every link
// of a chain by the same rule, at most 32 of them. Any other is refused: -EACCES, access denied.
// So a link that a BBS user planted never leads a run as root to a file or folder that user could
// not have reached. Only plain files are opened as files: a FIFO, a device or a socket is refused
// the same way, and is opened without blocking to find out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dos_error.h"
#include "platform/host/host.h"

namespace varnock::platform {

// A folder reached by the walk, open while anyone holds it. `path` is its host path as the lookup
// spells it (the key of its listing), which is never walked again.
class CheckedFolder {
 public:
  CheckedFolder(int fd, std::string path);
  ~CheckedFolder();  // closes the descriptor through the host installed then
  CheckedFolder(const CheckedFolder&) = delete;
  CheckedFolder& operator=(const CheckedFolder&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The host that opened it (compared only, never called: it may be gone).
  const Host* host() const { return host_; }

 private:
  int fd_;
  std::string path_;
  const Host* host_;
};
using FolderRef = std::shared_ptr<const CheckedFolder>;

// The system folder given as a host path, trusted as a drive's folder is (empty: none).
void SetTrustedHostPathFolder(std::string_view folder);

// The folder of a host path as the lookup builds them (a trusted folder, then host names below
// it), walked from the longest trusted folder that begins it (else from "/" or "."), or from a
// folder of the path walked before and still held. A few folders are kept for the next walks;
// the result stays valid while the caller holds it. The host's -errno on failure: -EACCES for a
// link the rule refuses, -ENOTDIR where something other than a folder stands.
int WalkToFolder(const std::string& folder, FolderRef& result);
// The same as a DosError (kPathNotFound for a missing folder).
DosError WalkToFolderDos(const std::string& folder, FolderRef& result);
// The folder that the walk of `text` (a link's text: absolute, or relative to `from`) leads to,
// held under the host path `path`.
int WalkLinkText(int from, std::string_view text, const std::string& path, FolderRef& result);
// Forgets the folders kept (they stay open while others hold them).
void ForgetCheckedFolders();

// Opens the entry `name` of the folder open as `folder_fd` as a plain file, by the rules above
// (O_NOFOLLOW and O_NONBLOCK added to `request`; a link followed by the rule). The descriptor, or
// -errno: -EACCES for a refused link or an entry that is no plain file, -ELOOP beyond 32 links.
// `stat` (when given) gets the file's fstat. Uses no state of the layer: the read-ahead's threads
// call it.
int OpenPlainFileIn(int folder_fd, const std::string& name, const OpenRequest& request,
                    HostStat* stat = nullptr);

// Whether a link owned by `link_owner` may be followed to what `target_owner` owns.
bool MayFollowLink(uint32_t link_owner, uint32_t target_owner);

// The text of the symbolic link `name` in the folder open as `folder_fd` and its owner, read
// from one descriptor of the link itself (so the owner is the text's).
int ReadLinkIn(int folder_fd, const std::string& name, std::string& text, uint32_t& owner);

}  // namespace varnock::platform
