#include "platform/host/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnock::platform {
namespace {

std::string Failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

bool MakeFolders(const std::string& folder, std::string& message) {
  if (folder.empty()) return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    message = Failure("cannot make the folder", folder, ENOTDIR);
    return false;
  }
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), message)) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    message = Failure("cannot make the folder", folder, errno);
    return false;
  }
  return true;
}

}  // namespace

bool IsFreshOutputFolder(const std::string& path, std::string& message) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    if (errno == ENOENT) return true;
    message = Failure("cannot use", path, errno);
    return false;
  }
  bool empty = true;
  while (const struct dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(folder);
  if (!empty) message = path + " is not empty: give a new or an empty folder";
  return empty;
}

bool WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes, uint32_t permissions,
                     std::string& message) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && !MakeFolders(path.substr(0, slash), message)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    message = Failure("cannot write", path, errno);
    return false;
  }
  const uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      message = Failure("cannot write", path, written < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fchmod(fd, static_cast<mode_t>(permissions & 07777)) != 0 || ::close(fd) != 0) {
    message = Failure("cannot write", path, errno);
    return false;
  }
  return true;
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFolder::Open(const std::string& path, std::string& message) {
  path_ = path;
  const bool made = ::mkdir(path.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) {
    message = Failure("cannot make the folder", path, errno);
    return false;
  }
  // O_NOFOLLOW: a symbolic link at the last component is refused, not followed to wherever it
  // points.
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      message = path + " is a symbolic link, which is not followed: give the folder itself";
    } else {
      message = Failure("cannot use the folder", path, error);
    }
    return false;
  }
  if (made) return true;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    message = Failure("cannot use the folder", path, errno);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    message = path + " belongs to another user: give a new folder or an empty one of your own";
    return false;
  }
  // Listed through a descriptor of its own, so that the held one keeps its position.
  const int list_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (folder == nullptr) {
    message = Failure("cannot list the folder", path, errno);
    if (list_fd >= 0) ::close(list_fd);
    return false;
  }
  std::size_t names = 0;
  while (const struct dirent* entry = ::readdir(folder)) {
    names += std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..";
  }
  ::closedir(folder);
  if (names != 0) message = path + " is not empty: give a new folder or an empty one";
  return names == 0;
}

bool OutputFolder::WriteNewFile(std::string_view relative, std::span<const uint8_t> bytes,
                                uint32_t permissions, std::string& message) {
  const std::string name(relative);
  const std::string path = path_ + "/" + name;
  if (fd_ < 0 || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos) {
    message = Failure("cannot create", path, EINVAL);
    return false;
  }
  const int fd =
      ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    message = Failure("cannot create", path, errno);
    return false;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      message = Failure("cannot write", path, written < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  const int moded = ::fchmod(fd, static_cast<mode_t>(permissions & 07777)) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (moded != 0 || closed != 0) {
    message = Failure("cannot write", path, moded != 0 ? moded : closed);
    return false;
  }
  return true;
}

void OutputFolder::RemoveNewFile(std::string_view relative) {
  if (fd_ >= 0) ::unlinkat(fd_, std::string(relative).c_str(), 0);
}

}  // namespace varnock::platform
