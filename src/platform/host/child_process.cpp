/*
 * Forks a child to run a function and carries its output back over a pipe. The child collects
 * bytes in a buffer and writes them out when it fills and at exit, while the parent reads until
 * the pipe ends and then collects the exit status.
 */
#include "platform/host/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace varnock::platform {
namespace {

constexpr std::size_t kSendBufferBytes = 64 * 1024;

int parent_fd = -1;  // in the child: the write end of the pipe
std::string send_buffer;

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A pipe may take fewer bytes than offered, so the loop goes on with the rest.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool FlushToParent() {
  if (parent_fd < 0) return false;
  const bool sent = WriteAll(parent_fd, send_buffer.data(), send_buffer.size());
  // Cleared even after a failed write, so the flush at exit does not send the same bytes again.
  send_buffer.clear();
  return sent;
}

bool SendToParent(std::string_view bytes) {
  if (parent_fd < 0) return false;
  send_buffer.append(bytes);
  return send_buffer.size() < kSendBufferBytes || FlushToParent();
}

ChildEnd RunInChildProcess(const std::function<void()>& body,
                           const std::function<void(std::string_view bytes)>& receive) {
  ChildEnd end;
  int channel[2];
  // O_CLOEXEC keeps the pipe out of programs the child executes; a write end held there would
  // delay the parent's end of file.
  if (::pipe2(channel, O_CLOEXEC) != 0) return end;
  // What stdio holds back would otherwise be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return end;
  }
  if (child == 0) {
    ::close(channel[0]);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
    }
    parent_fd = channel[1];
    // The results leave with the process, whichever way it exits.
    std::atexit([] { FlushToParent(); });
    body();
    std::exit(0);
  }
  ::close(channel[1]);
  end.started = true;
  char buffer[64 * 1024];
  // Reading comes before waitpid, because a child blocked on a full pipe would never end. The read
  // gives 0 once no write end is open, which is why the parent has closed its own.
  for (;;) {
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    receive(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  end.exited = WIFEXITED(status);
  // An exit with 3 gives exited true and status 3; a kill by SIGKILL gives false and 9.
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

}  // namespace varnock::platform
