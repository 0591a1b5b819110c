/*
 * Writes a user's output files relative to folder descriptors held open, either as new files below
 * one folder or as the whole replacement of one file. An OutputFolder must be opened before it
 * writes; it then splits each relative name, walks or makes the folders one by one and creates the
 * file at the end of the walk. An OutputFileReplacement goes through Begin, Write calls and then
 * Commit or Abandon, which share the temporary's name and the held descriptors. Messages are built
 * from errno, so errno has to be read before another call can change it.
 */
#include "platform/host/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace varnock::platform {
namespace {

// The temporaries of a replacement: the file layer's naming, ".varnock-tmp.<pid>.<sequence>".
constexpr std::string_view kTemporaryPrefix = ".varnock-tmp.";
// A chain of 32 links is followed; the 33rd link met ends Begin with ELOOP, so links that lead in
// a circle end too.
constexpr int kMostLinks = 32;

std::string Failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// A descriptor closed at the end of its scope unless it is released.
class HeldFd {
 public:
  explicit HeldFd(int fd = -1) : fd_(fd) {}
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  ~HeldFd() { Reset(-1); }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // The old descriptor is closed only here, after the caller has opened the new one, so a walk can
  // open the next folder relative to the one still held.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Splits a path at its last "/" ("/x" gives "/" and "x"; "x" gives "." and "x"), trailing
// slashes left out.
void Split(std::string path, std::string& folder, std::string& name) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // With the trailing slashes gone, "a/b/" gives "a" and "b". "/" alone gives the folder "/" and
  // an empty name, which Open and Begin refuse.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    name = path;
    folder = ".";
    return;
  }
  name = path.substr(slash + 1);
  folder = slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folders of a path that the user gave, by path: they are the user's choice.
bool MakeFolders(const std::string& folder, std::string& message) {
  if (folder.empty() || folder == "." || folder == "/") return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    message = Failure("cannot make the folder", folder, ENOTDIR);
    return false;
  }
  std::string above, name;
  Split(folder, above, name);
  // The folders above come first, as mkdir makes one level only: for "a/b/c" with just "a" there,
  // the inner call makes "a/b" and this one then makes "a/b/c".
  if (!MakeFolders(above, message)) return false;
  // EEXIST is accepted because another process may make the folder between the stat and this call.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    message = Failure("cannot make the folder", folder, errno);
    return false;
  }
  return true;
}

// Opens the entry `name` of the held folder as a folder, without following a symbolic link
// unless it belongs to the process's user. -1 with a message otherwise.
int OpenOwnFolderEntry(int folder_fd, const std::string& name, const std::string& path,
                       std::string& message) {
  int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat link {};
  // On a link, O_NOFOLLOW gives ELOOP or, together with O_DIRECTORY, ENOTDIR. A plain file gives
  // ENOTDIR too, so only the fstatat tells the two apart.
  if ((error == ELOOP || error == ENOTDIR) &&
      ::fstatat(folder_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(link.st_mode)) {
    if (link.st_uid != ::geteuid()) {
      message = path + " is a symbolic link that another user made: give another folder";
      return -1;
    }
    fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    message = Failure("cannot use", path, errno);
    return -1;
  }
  message = Failure("cannot use", path, error);
  return -1;
}

bool IsEmptyFolder(int fd, bool& empty) {
  // closedir closes the descriptor that fdopendir took over, so the stream works on a copy and the
  // caller's descriptor stays open.
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  DIR* folder = ::fdopendir(copy);
  if (folder == nullptr) {
    ::close(copy);
    return false;
  }
  empty = true;
  while (const struct dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(folder);
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing sets no errno; it is reported as a full disk, and the loop
      // cannot turn forever.
      error = written < 0 ? errno : ENOSPC;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The process id in a temporary's name; 0 for any other name.
int TemporaryProcess(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return 0;
  name.remove_prefix(kTemporaryPrefix.size());
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // ".varnock-tmp.123.4" gives 123. Digits that run to the end of the name, or are followed by
  // anything but ".", give 0, so a name that only resembles a temporary is not taken for one.
  if (error != std::errc() || end == name.data() + name.size() || *end != '.') return 0;
  // from_chars accepts a minus sign, and a negative id handed to kill would address a group of
  // processes, so it counts as no temporary.
  return pid > 0 ? pid : 0;
}

// Removes the temporaries that killed runs left in the held folder: plain files of the naming
// above whose process no longer exists.
void RemoveStaleTemporaries(int folder_fd) {
  const int copy = ::dup(folder_fd);
  if (copy < 0) return;
  DIR* folder = ::fdopendir(copy);
  if (folder == nullptr) {
    ::close(copy);
    return;
  }
  std::vector<std::string> stale;
  while (const struct dirent* entry = ::readdir(folder)) {
    const int pid = TemporaryProcess(entry->d_name);
    // Signal 0 only tests for the process. ESRCH alone proves it gone: EPERM means that it runs
    // under another user, and its temporary must stay.
    if (pid == 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  for (const std::string& name : stale) {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(folder_fd, name.c_str(), 0);
    }
  }
}

// The folder names of a path below a held folder, and its last name: false when a name is empty,
// "." or "..".
bool SplitRelative(std::string_view relative, std::vector<std::string>& names) {
  names.clear();
  // "a/b" gives "a" and "b". The `<=` lets a last empty piece through: "a/" gives "a" and "", an
  // empty path gives one "", and both are refused below. A true result thus means at least one
  // name, which names.back() in the callers relies on.
  for (std::size_t start = 0; start <= relative.size();) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    names.emplace_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  for (const std::string& name : names) {
    if (name.empty() || name == "." || name == "..") return false;
  }
  return true;
}

// Opens the folder of the last name of `names` below the held folder `root`, each folder on the way
// made here (with `make`) or one of the process's user's, and never a link; a copy of `root` when
// there is one name. -1 with a message otherwise.
int OpenFolderBelow(int root, const std::vector<std::string>& names, bool make,
                    const std::string& path, std::string& message) {
  HeldFd below;
  int folder = root;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (make && ::mkdirat(folder, names[i].c_str(), 0777) != 0 && errno != EEXIST) {
      message = Failure("cannot make the folder", path, errno);
      return -1;
    }
    const int next =
        ::openat(folder, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      message = Failure("cannot create", path, errno);
      return -1;
    }
    below.Reset(next);
    folder = next;
    struct stat st {};
    // Checked on the open descriptor, not by name, so that the answer is about the very folder
    // that the next step goes into.
    if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid()) {
      message = "cannot create " + path + ": a folder on its way belongs to another user";
      return -1;
    }
  }
  // Either way the caller gets a descriptor of its own to close; `root` itself stays with the
  // OutputFolder.
  return names.size() > 1 ? below.Release() : ::dup(root);
}

}  // namespace

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFolder::Open(const std::string& path, std::string& message) {
  std::string above, name;
  Split(path, above, name);
  if (name.empty() || name == "." || name == "..") {
    message = path + " names no folder of its own: give a new or an empty folder";
    return false;
  }
  if (!MakeFolders(above, message)) return false;
  const HeldFd parent(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    message = Failure("cannot use", above, errno);
    return false;
  }
  const bool made = ::mkdirat(parent.get(), name.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) {
    message = Failure("cannot make the folder", path, errno);
    return false;
  }
  HeldFd folder(OpenOwnFolderEntry(parent.get(), name, path, message));
  if (folder.get() < 0) return false;
  // mkdirat's result alone settles nothing, as the folder may have been there before. Owner and
  // emptiness are therefore read from the opened descriptor, and the object takes it over only
  // once both are right: a failed Open leaves an earlier folder in place.
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) {
    message = Failure("cannot use", path, errno);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    message = path + " belongs to another user: give a new folder, or an empty one of your own";
    return false;
  }
  bool empty = false;
  if (!IsEmptyFolder(folder.get(), empty)) {
    message = Failure("cannot read", path, errno);
    return false;
  }
  if (!empty) {
    message = path + " is not empty: give a new or an empty folder";
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = folder.Release();
  path_ = path;
  return true;
}

bool OutputFolder::WriteNewFile(std::string_view relative, std::span<const uint8_t> bytes,
                                uint32_t permissions, std::string& message) {
  const std::string path = path_ + "/" + std::string(relative);
  std::vector<std::string> names;
  if (fd_ < 0 || !SplitRelative(relative, names)) {
    message = Failure("cannot create", path, EINVAL);
    return false;
  }
  const HeldFd folder(OpenFolderBelow(fd_, names, /*make=*/true, path, message));
  if (folder.get() < 0) return false;
  const std::string& name = names.back();
  // The mode is 0600 until the bytes are in, so that other users cannot read an unfinished file;
  // fchmod then sets the bits asked for, which the umask does not reduce.
  HeldFd file(::openat(folder.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    message = Failure("cannot create", path, errno);
    return false;
  }
  int error = 0;
  if (!WriteAll(file.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size(), error) ||
      ::fchmod(file.get(), static_cast<mode_t>(permissions & 07777)) != 0) {
    // `error` still 0 means that the bytes went out and fchmod failed, so errno has the reason. It
    // is taken before unlinkat can change it.
    if (error == 0) error = errno;
    ::unlinkat(folder.get(), name.c_str(), 0);  // the file made here, incomplete
    message = Failure("cannot write", path, error);
    return false;
  }
  // Released first, so that the destructor does not close the number a second time. The result
  // counts because some file systems report a failed write only at close.
  if (::close(file.Release()) != 0) {
    message = Failure("cannot write", path, errno);
    return false;
  }
  return true;
}

void OutputFolder::RemoveNewFile(std::string_view relative) {
  std::vector<std::string> names;
  std::string message;
  if (fd_ < 0 || !SplitRelative(relative, names)) return;
  const HeldFd folder(OpenFolderBelow(fd_, names, /*make=*/false, path_, message));
  if (folder.get() >= 0) ::unlinkat(folder.get(), names.back().c_str(), 0);
}

OutputFileReplacement::~OutputFileReplacement() {
  Abandon();
}

void OutputFileReplacement::Close() {
  for (int* fd : {&fd_, &old_fd_, &folder_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool OutputFileReplacement::Begin(const std::string& path, std::string& message) {
  Abandon();
  path_ = path;
  written_ = 0;
  std::string folder, name;
  Split(path, folder, name);
  if (name.empty() || name == "." || name == "..") {
    message = path + " names a folder, not a file";
    return false;
  }
  HeldFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) {
    message = Failure("cannot create a file in", folder, errno);
    return false;
  }

  // The name, its links followed by the rule, each step from the folder held.
  std::vector<uint32_t> link_owners;
  struct stat target {};
  bool exists = false;
  for (;;) {
    struct stat entry {};
    if (::fstatat(folder_fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        message = Failure("cannot write", path, errno);
        return false;
      }
      break;  // nothing there (yet): a new file
    }
    if (!S_ISLNK(entry.st_mode)) {
      if (!S_ISREG(entry.st_mode)) {
        message = "cannot write " + path + ": it is not a plain file";
        return false;
      }
      exists = true;
      target = entry;
      break;
    }
    if (static_cast<int>(link_owners.size()) == kMostLinks) {
      message = Failure("cannot write", path, ELOOP);
      return false;
    }
    link_owners.push_back(entry.st_uid);
    // readlinkat cuts a long text off silently, so the buffer is larger than the size reported and
    // a filled one is refused: for a size of 10 it holds 12, and a result of 12 may be incomplete.
    std::vector<char> text(static_cast<std::size_t>(entry.st_size) + 2);
    const ssize_t length = ::readlinkat(folder_fd.get(), name.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) {
      message = "cannot write " + path + ": its symbolic link cannot be read";
      return false;
    }
    std::string link_folder;
    Split(std::string(text.data(), static_cast<std::size_t>(length)), link_folder, name);
    if (name.empty() || name == "." || name == "..") {
      message = "cannot write " + path + ": its symbolic link leads to a folder";
      return false;
    }
    const bool absolute = text[0] == '/';
    // A relative link counts from the folder it is in, which is the one held: "../b/f" opens
    // "../b" from there and looks for "f" next, while a bare "f" stays in the same folder.
    if (absolute || link_folder != ".") {
      const int next = ::openat(absolute ? AT_FDCWD : folder_fd.get(), link_folder.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) {
        message = Failure("cannot create a file in", link_folder, errno);
        return false;
      }
      folder_fd.Reset(next);
    }
  }
  // This waits for the end of the chain, since the rule needs the final file's owner. When user 0
  // runs the process, a link of user 1000 passes if it leads to a file of user 1000, and is
  // refused if it leads to a file of user 0 or to nothing.
  for (const uint32_t owner : link_owners) {
    if (owner == ::geteuid()) continue;
    if (!exists || owner != target.st_uid) {
      message = "cannot write " + path +
                ": it is a symbolic link that another user made, to a file not theirs";
      return false;
    }
  }

  if (exists) {
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since the fstatat.
    // Device and inode are compared so that the file opened is the one whose owner was judged
    // above.
    HeldFd old(
        ::openat(folder_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (old.get() < 0 || ::fstat(old.get(), &st) != 0 || st.st_dev != target.st_dev ||
        st.st_ino != target.st_ino) {
      message = "cannot write " + path + ": it changed while it was looked at";
      return false;
    }
    old_owner_ = st.st_uid;
    old_group_ = st.st_gid;
    old_mode_ = st.st_mode & 07777;
    old_fd_ = old.Release();
  }
  RemoveStaleTemporaries(folder_fd.get());
  static unsigned sequence = 0;
  // EEXIST moves on to the next number, up to 100 times; another error ends the loop at once, with
  // errno kept for the message.
  for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
    temporary_ = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "." +
                 std::to_string(sequence++);
    fd_ = ::openat(folder_fd.get(), temporary_.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    message = Failure("cannot create a file in", folder, errno);
    Close();
    return false;
  }
  folder_fd_ = folder_fd.Release();
  name_ = name;
  return true;
}

bool OutputFileReplacement::Write(std::string_view bytes, std::string& message) {
  int error = 0;
  if (fd_ < 0 || !WriteAll(fd_, bytes.data(), bytes.size(), error)) {
    message = Failure("cannot write", path_, fd_ < 0 ? EBADF : error);
    return false;
  }
  written_ += static_cast<int64_t>(bytes.size());
  return true;
}

// Needs old_fd_ open, and `same` counts only when the result is true. Sizes are compared first,
// then the contents in blocks of 64 KiB: 150000 bytes take reads of 65536, 65536 and 18928 when
// none comes short.
bool OutputFileReplacement::SameAsOld(bool& same, std::string& message) {
  same = false;
  struct stat old {};
  if (::fstat(old_fd_, &old) != 0) {
    message = Failure("cannot read", path_, errno);
    return false;
  }
  if (old.st_size != written_) return true;
  // fd_ is open for writing only, so the temporary is opened once more for reading.
  const int fresh = ::openat(folder_fd_, temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fresh < 0) {
    message = Failure("cannot read", path_, errno);
    return false;
  }
  const HeldFd held(fresh);
  std::vector<char> a(64 * 1024), b(64 * 1024);
  for (int64_t offset = 0; offset < written_;) {
    const ssize_t got = ::pread(old_fd_, a.data(), a.size(), offset);
    if (got <= 0) return true;  // cut short meanwhile: different
    const ssize_t also = ::pread(fresh, b.data(), static_cast<std::size_t>(got), offset);
    if (also != got || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got)) != 0) {
      return true;
    }
    offset += got;
  }
  same = true;
  return true;
}

bool OutputFileReplacement::Commit(std::string& message) {
  if (fd_ < 0) {
    message = Failure("cannot write", path_, EBADF);
    return false;
  }
  bool same = false;
  if (old_fd_ >= 0 && !SameAsOld(same, message)) {
    Abandon();
    return false;
  }
  if (same) {
    Abandon();  // the file stays as it is, its times too
    return true;
  }
  // The owner, group and mode: the old file's, or for a new one its folder's owner and group.
  uint32_t owner = old_owner_, group = old_group_;
  bool change_owner = old_fd_ >= 0;
  struct stat folder {};
  if (old_fd_ < 0 && ::fstat(folder_fd_, &folder) == 0) {
    owner = folder.st_uid;
    group = folder.st_gid;
    // With the set-group-ID bit on the folder, the system has already given the temporary the
    // folder's group, so the group alone is no reason for an fchown then.
    change_owner = folder.st_uid != ::geteuid() ||
                   ((folder.st_mode & S_ISGID) == 0 && folder.st_gid != ::getegid());
  }
  // The order counts: the data is flushed before the rename can show it, and fchown comes before
  // fchmod because a change of owner may clear the set-user-ID and set-group-ID bits, which fchmod
  // then sets again. EPERM from fchown is accepted for a user other than root, who may not give
  // files away.
  if (::fsync(fd_) != 0 ||
      (change_owner && ::fchown(fd_, owner, group) != 0 && !(errno == EPERM && ::geteuid() != 0)) ||
      (old_fd_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(old_mode_)) != 0) || ::close(fd_) != 0) {
    fd_ = -1;
    message = Failure("cannot write", path_, errno);
    Abandon();
    return false;
  }
  fd_ = -1;
  if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name_.c_str()) != 0) {
    message = Failure("cannot write", path_, errno);
    Abandon();
    return false;
  }
  temporary_.clear();
  // The rename is sure to last through a crash only once the folder is flushed. When this fails,
  // the new file is already in place, and false tells of the flush alone.
  const bool flushed = ::fsync(folder_fd_) == 0;
  const int error = errno;
  Close();
  if (!flushed) {
    message = Failure("cannot flush the folder of", path_, error);
    return false;
  }
  return true;
}

// Can run at any point, also twice or after a Commit: it unlinks only while both the temporary's
// name and the folder's descriptor are held. The unlink comes before Close, which gives that
// descriptor up.
void OutputFileReplacement::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty() && folder_fd_ >= 0) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
  temporary_.clear();
  Close();
}

}  // namespace varnock::platform
