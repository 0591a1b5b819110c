#include "platform/screen/standard_output.h"

#include <errno.h>
#include <unistd.h>

namespace varnock {

namespace {

bool WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool WriteStandardOutput(std::string_view text) {
  return WriteWhole(STDOUT_FILENO, text);
}

bool WriteStandardError(std::string_view text) {
  return WriteWhole(STDERR_FILENO, text);
}

}  // namespace varnock
