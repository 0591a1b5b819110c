// The host room: the one seam between the platform and the operating system's file calls, and its
// POSIX implementation. It uses nothing but the standard library and POSIX; every room above that
// touches files calls the host through it.
//
//
// Every host call of the file layer goes through the Host installed here, so a test can count the
// calls of a whole run or make call k fail (with EIO, ENOSPC or a short write). Results follow one
// rule: a value >= 0 is success (a descriptor, a byte count, 0), a negative value is -errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::platform {

// Open flags and lock types in the host's own terms, so that callers need no POSIX header.
enum class OpenMode { kRead, kReadWrite, kWrite };
enum class EntryKind : uint8_t { kUnknown, kFile, kFolder, kOther };

struct OpenRequest {
  OpenMode mode = OpenMode::kRead;
  bool create = false;            // O_CREAT
  bool exclusive = false;         // O_EXCL, with create
  bool truncate = false;          // O_TRUNC
  bool directory = false;         // O_DIRECTORY (a folder opened to be flushed)
  bool keep_access_time = false;  // O_NOATIME where the process may ask it (it owns the file)
  bool no_follow = false;         // O_NOFOLLOW: a symbolic link in the last component fails, ELOOP
  bool non_blocking = false;      // O_NONBLOCK: a FIFO or device never holds up the open
  // O_PATH | O_NOFOLLOW: the entry itself, a symbolic link included, for Fstat and ReadLinkAt only.
  bool entry_itself = false;
  // O_NOFOLLOW | O_NONBLOCK | O_NOCTTY: a look into an entry that another user may have put there
  // (a symbolic link is refused, a FIFO opens without waiting for a writer).
  bool probe = false;
  uint32_t permissions = 0666;    // for a created file, before the umask
};

struct HostStat {
  EntryKind kind = EntryKind::kUnknown;
  bool symbolic_link = false;  // only from Lstat: the entry is a symbolic link itself
  uint32_t permissions = 0;    // the permission bits (st_mode & 07777)
  int64_t size_bytes = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;  // the sub-second part
  int64_t ctime_seconds = 0;      // the inode's change time
  int64_t ctime_nanoseconds = 0;
  uint64_t device = 0;  // with `inode`: which file it is
  uint64_t inode = 0;
  uint32_t owner = 0;  // user and group ids
  uint32_t group = 0;
  uint64_t links = 1;  // the count of its names (0: removed from its folder, still open)
};

struct HostEntry {
  std::string name;
  EntryKind kind = EntryKind::kUnknown;  // from d_type; kUnknown when the host did not say
};

class Host {
 public:
  virtual ~Host() = default;

  virtual int Open(const std::string& path, const OpenRequest& request) = 0;
  // `name` in the folder open as `folder_fd` (a descriptor from Open with `directory`): the host
  // walks one component rather than the whole path.
  virtual int OpenAt(int folder_fd, const std::string& name, const OpenRequest& request) = 0;
  virtual int Close(int fd) = 0;
  // Reads at the current position (text files) or at `offset` (records); bytes read, 0 at the end.
  virtual int64_t Read(int fd, void* buffer, std::size_t bytes) = 0;
  virtual int64_t ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) = 0;
  // Bytes written; fewer than asked is a short write, not an error.
  virtual int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) = 0;
  // Reserves the disk room of `length` bytes from `offset` without changing the file's size, so
  // that writing those bytes later cannot fail for want of room: 0, -ENOSPC or -EDQUOT when there
  // is not that much room, -EOPNOTSUPP where the host or its file system cannot (the default).
  virtual int ReserveRoom(int fd, int64_t offset, int64_t length);
  // Gives back the room reserved beyond the file's end at `size`, up to `size` + `length`.
  virtual int ReleaseRoom(int fd, int64_t size, int64_t length);
  virtual int Fsync(int fd) = 0;
  // Flushes each file as Fsync does, results[i] for fds[i]. By default one Fsync after another, so
  // that a host wrapping another sees each call; the POSIX host flushes them all at once, so that
  // many small files share the disk's cache flushes instead of paying one each.
  virtual void FlushFiles(std::span<const int> fds, std::span<int> results);
  // Flushes files that this process made and wrote whole, each as Fsync does, results[i] for
  // fds[i]: where the host knows the file system well enough, by one flush of the whole file
  // system for them all (which flushes what other programs wrote there too); by default, and
  // wherever that flush fails, as FlushFiles does.
  virtual void FlushNewFiles(std::span<const int> fds, std::span<int> results);
  // Starts writing the file's data back without waiting for it: a hint (by default nothing), so
  // that a later flush of many files finds their blocks placed and commits them together. The
  // POSIX host makes the start on a background thread; the descriptor stays the caller's, and its
  // Close, Fsync or FlushFiles through the host first drops or waits for a start still pending.
  virtual int StartWriteback(int fd);
  // The same start made on the calling thread before the call returns (a background thread's own
  // call, which has nothing to gain from handing it on). By default StartWriteback.
  virtual int StartWritebackHere(int fd);
  virtual int Fstat(int fd, HostStat& stat) = 0;
  // Follows symbolic links.
  virtual int Stat(const std::string& path, HostStat& stat) = 0;
  // `name` in the folder open as `folder_fd` (a descriptor from Open with `directory`), following
  // symbolic links: the host walks one component rather than the whole path.
  virtual int StatAt(int folder_fd, const std::string& name, HostStat& stat) = 0;
  // Does not follow a symbolic link in the last component: a link is described itself, with
  // `symbolic_link` set.
  virtual int Lstat(const std::string& path, HostStat& stat) = 0;
  // The text of a symbolic link, as stored.
  virtual int ReadLink(const std::string& path, std::string& text) = 0;
  // `name` in the folder open as `folder_fd`, not following a symbolic link (Lstat's result).
  virtual int LstatAt(int folder_fd, const std::string& name, HostStat& stat) = 0;
  // The text of the symbolic link `name` in the folder open as `fd`; with an empty name, of the
  // link open as `fd` itself (an Open with `entry_itself`), so that the link read is the one
  // whose owner its Fstat gave.
  virtual int ReadLinkAt(int fd, const std::string& name, std::string& text) = 0;
  // The calls below act on a name in a folder open as a descriptor: the folder that was walked
  // and checked, never a path walked again.
  virtual int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
                       const std::string& to) = 0;
  virtual int UnlinkAt(int folder_fd, const std::string& name) = 0;
  // A new folder `name` in the folder open as `folder_fd`, with the mode `permissions` less the
  // umask (mkdirat); and the removal of an empty one (unlinkat with AT_REMOVEDIR). -EOPNOTSUPP by
  // default.
  virtual int MakeFolderAt(int folder_fd, const std::string& name, uint32_t permissions);
  virtual int RemoveFolderAt(int folder_fd, const std::string& name);
  // As CreateUnnamed and LinkUnnamed, in (and into) the folder open as `folder_fd`.
  virtual int CreateUnnamedAt(int folder_fd, uint32_t permissions);
  virtual int LinkUnnamedAt(int fd, int folder_fd, const std::string& name);
  // As ListFolder and VisitFolder, for the folder open as `folder_fd` (which stays open and is
  // not moved). VisitFolderAt by default through ListFolderAt.
  virtual int ListFolderAt(int folder_fd, std::vector<HostEntry>& entries) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // A new file in `folder` that has no name yet (open for writing, mode `permissions` less the
  // umask): it leaves nothing behind when it is closed unnamed or the process ends. -EOPNOTSUPP
  // where the host or the folder's file system cannot make one (the default).
  virtual int CreateUnnamed(const std::string& folder, uint32_t permissions);
  // Gives the unnamed file open as `fd` the name `path` (in its folder); -EEXIST when the name is
  // taken, which is left as it is.
  virtual int LinkUnnamed(int fd, const std::string& path);
  virtual int Unlink(const std::string& path) = 0;
  // Whether the process may add and remove names in `folder`: 0, -EROFS on a read-only file
  // system, -EACCES where the folder's permissions refuse it (faccessat with W_OK | X_OK, as the
  // process's effective ids). 0 by default: a host that cannot tell leaves it to the write.
  virtual int MayWriteFolder(const std::string& folder);
  virtual int Chmod(const std::string& path, uint32_t permissions) = 0;
  virtual int Fchmod(int fd, uint32_t permissions) = 0;
  // Sets the owner and group of an open file; -EPERM where the process may not.
  virtual int Fchown(int fd, uint32_t owner, uint32_t group) = 0;
  // The names of a folder, "." and ".." left out, in the host's order.
  virtual int ListFolder(const std::string& path, std::vector<HostEntry>& entries) = 0;
  // The same names one at a time, none of them kept: `visit` gets each name and kind as ListFolder
  // gives them. By default through ListFolder, so that a host wrapping another sees the call.
  using FolderVisitor = std::function<void(std::string_view name, EntryKind kind)>;
  virtual int VisitFolder(const std::string& path, const FolderVisitor& visit);
  virtual int VisitFolderAt(int folder_fd, const FolderVisitor& visit);
  // Open-file-description locks on the byte range [start, start + length): F_OFD_SETLK with a read
  // lock (`write_lock` false) or a write lock, and F_OFD_GETLK, which sets `conflict` when another
  // open file description holds a lock that a lock of that type would conflict with.
  virtual int SetLock(int fd, bool write_lock, int64_t start, int64_t length) = 0;
  virtual int TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) = 0;
  // Whether a process of that id exists (kill with signal 0; EPERM counts as existing).
  virtual bool ProcessExists(int pid) = 0;
  virtual int ProcessId() = 0;
  // The process's effective user id (the one that owns what it creates).
  virtual uint32_t UserId() = 0;
  // The process's effective group id (the group of what it creates, but in a folder that passes
  // its own group on).
  virtual uint32_t GroupId() = 0;
  // The helper processes that read archives (archive_readers.h), by default these POSIX calls
  // themselves: a host that wraps another sees them, a test's host may fail them.
  //
  // Starts `program` (argv[0] its path, no other argument, `environment` its whole environment)
  // with one end of a new socket pair (SOCK_SEQPACKET) as its descriptor 3, /dev/null as its
  // standard input, output and error, every signal at its default, unblocked, and an address
  // space of `address_space_bytes` (RLIMIT_AS, whatever this process's own: as far as the process
  // may set it); `channel_fd` is the other end (close-on-exec). The helper's pid, or -errno.
  virtual int StartHelper(const std::string& program, const std::vector<std::string>& environment,
                          uint64_t address_space_bytes, int& channel_fd);
  // Sends one message on the channel, with `passed_fds` passed along (SCM_RIGHTS, in their
  // order): 0, or -errno (-EPIPE when the helper has gone).
  virtual int SendToHelper(int channel_fd, std::span<const uint8_t> message,
                           std::span<const int> passed_fds);
  // Receives one message into `buffer` within `timeout_ms` (-1: no limit), at once when one is
  // waiting: its bytes, 0 when the helper has gone (its end closed), -ETIMEDOUT, -EMSGSIZE for a
  // message longer than the buffer, or -errno.
  virtual int64_t ReceiveFromHelper(int channel_fd, std::span<uint8_t> buffer, int timeout_ms);
  // Closes the channel, kills the helper first when `kill` (SIGKILL), and waits for its end:
  // `signal_number` is the signal that ended it (0: it exited with `exit_status`). 0, or -errno.
  virtual int EndHelper(int pid, int channel_fd, bool kill, int& exit_status, int& signal_number);

  // Whether the file calls may come from several threads at once (the host's own state, if any,
  // guarded). Only the read-ahead of archive members and the makers of the batch's new files use
  // threads, and only on a host that says so.
  virtual bool TakesCallsFromThreads() const { return false; }
};

// The host the file layer uses: the POSIX host unless a test installed another.
Host& CurrentHost();

// Installs `host` (nullptr: the POSIX host again) and returns the one installed before. The caller
// keeps `host` alive while it is installed.
Host* InstallHost(Host* host);

// The POSIX implementation, for a test host that wraps it.
Host& PosixHost();

}  // namespace varnock::platform
