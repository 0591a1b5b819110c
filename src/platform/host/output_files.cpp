/*
 * Writes a command's output files with direct system calls; a failure comes back as false with a
 * message that names the path. IsFreshOutputFolder only looks and creates nothing. WriteOutputFile
 * makes the folders above the path through MakeFolders, writes the bytes, and sets the permissions
 * last.
 */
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
  // Parents are made first: for a/b/c the recursion climbs to a, then makes a, a/b and a/b/c. It
  // climbs no further than a folder that exists or a name with no slash but a leading one.
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), message)) {
    return false;
  }
  // EEXIST passes because another process may have made the folder since the stat above.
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
  // A new file starts open to its owner alone; the asked permissions come once the content is
  // whole.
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
    // A write of nothing is reported as a full disk, since retrying it could loop for ever.
    if (written <= 0) {
      message = Failure("cannot write", path, written < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // fchmod sets the exact bits, which the umask would have narrowed at open.
  if (::fchmod(fd, static_cast<mode_t>(permissions & 07777)) != 0 || ::close(fd) != 0) {
    message = Failure("cannot write", path, errno);
    return false;
  }
  return true;
}

}  // namespace varnock::platform
