// The POSIX calls of the helper processes that read archives: the Host's defaults.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/out_of_memory.h"

namespace varnock::platform {
namespace {

constexpr int kHelperChannelFd = 3;

// -errno; a system short of memory is the memory guard's end, as for every host call.
int Failure(int error = errno) {
  if (error == ENOMEM) EndOutOfMemory();
  return -error;
}

}  // namespace

int Host::StartHelper(const std::string& program, const std::vector<std::string>& environment,
                      int& channel_fd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Failure();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  // posix_spawn shares the memory of this process until the exec (no copy of it, and safe with
  // threads running); the child's descriptors are set up by its file actions alone.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return Failure(error);
  }
  error = posix_spawnattr_init(&attributes);
  if (error == 0) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    // The channel's end becomes descriptor 3 (dup2 clears its close-on-exec flag); the child
    // closes every other descriptor it inherits itself, first of all.
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, pair[1], kHelperChannelFd);
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (error == 0) {
        error = posix_spawn_file_actions_addopen(&actions, standard, "/dev/null",
                                                 standard == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      }
    }
    pid_t pid = -1;
    if (error == 0) error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                        envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (error != 0) {
      ::close(pair[0]);
      return Failure(error);
    }
    channel_fd = pair[0];
    return static_cast<int>(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[0]);
  ::close(pair[1]);
  return Failure(error);
}

int Host::SendToHelper(int channel_fd, std::span<const uint8_t> message, int passed_fd) {
  struct iovec part {};
  part.iov_base = const_cast<uint8_t*>(message.data());
  part.iov_len = message.size();
  struct msghdr header {};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (passed_fd >= 0) {
    std::memset(control, 0, sizeof control);
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    struct cmsghdr* passed = CMSG_FIRSTHDR(&header);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(passed), &passed_fd, sizeof(int));
  }
  for (;;) {
    // MSG_NOSIGNAL: a helper that has gone is an answer (EPIPE), not a SIGPIPE.
    const ssize_t sent = ::sendmsg(channel_fd, &header, MSG_NOSIGNAL);
    if (sent >= 0) return sent == static_cast<ssize_t>(message.size()) ? 0 : -EMSGSIZE;
    if (errno != EINTR) return Failure();
  }
}

int64_t Host::ReceiveFromHelper(int channel_fd, std::span<uint8_t> buffer, int timeout_ms) {
  struct pollfd wait_for {};
  wait_for.fd = channel_fd;
  wait_for.events = POLLIN;
  for (;;) {
    const int ready = ::poll(&wait_for, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Failure();
    if (ready == 0) return -ETIMEDOUT;
    break;
  }
  struct iovec part {};
  part.iov_base = buffer.data();
  part.iov_len = buffer.size();
  struct msghdr header {};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  for (;;) {
    const ssize_t got = ::recvmsg(channel_fd, &header, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == ECONNRESET ? 0 : Failure();
    if ((header.msg_flags & MSG_TRUNC) != 0) return -EMSGSIZE;
    return got;
  }
}

int Host::EndHelper(int pid, int channel_fd, bool kill, int& exit_status, int& signal_number) {
  if (channel_fd >= 0) ::close(channel_fd);
  if (kill) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failure();
  }
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return 0;
}

}  // namespace varnock::platform
