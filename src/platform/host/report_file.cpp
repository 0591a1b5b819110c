/*
 * Builds the report under a temporary name beside its target and gives it the final name only
 * after every earlier step succeeded.
 */
#include "platform/host/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace varnock::platform {

bool WriteReportFile(const std::string& path, std::string_view text, std::string& message) {
  if (path.empty()) {
    message = "no file name";
    return false;
  }
  const std::size_t slash = path.find_last_of('/');
  // The slash stays in, so "/a.txt" gives "/" rather than an empty folder; a bare name gives ".".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string pattern = folder + (folder.ends_with('/') ? "" : "/") + ".varnock-summary.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    message = "cannot create a file in " + folder + ": " + std::strerror(errno);
    return false;
  }
  // The umask can be read only by setting it, hence the second call; fchmod ignores it, so 0644 is
  // masked by hand (022 leaves 0644, 077 leaves 0600).
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0644 & ~mask) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (ok) ok = fsync(fd) == 0;
  // Kept because close may overwrite errno.
  const int saved = errno;
  if (close(fd) != 0 && ok) ok = false;
  if (ok && rename(name.data(), path.c_str()) == 0) return true;
  message = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
  unlink(name.data());
  return false;
}

}  // namespace varnock::platform
