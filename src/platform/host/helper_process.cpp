// The POSIX calls of the helper processes that read archives: the Host's defaults.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/resource.h>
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
                      uint64_t address_space_bytes, int& channel_fd) {
  // A program that cannot be run is the host's failure, not a reader's.
  if (::access(program.c_str(), X_OK) != 0) return Failure();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return Failure();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const struct rlimit cap = {static_cast<rlim_t>(address_space_bytes),
                             static_cast<rlim_t>(address_space_bytes)};

  // vfork: the child shares this process's memory until its exec (nothing is copied, which a run
  // short of memory could not afford, and nothing of the threads' state is taken along), and makes
  // only system calls before it. Every signal is blocked meanwhile, so that no handler of this
  // process runs in the child; the child sets them all to their defaults before it unblocks them.
  // The address-space cap is set there too: the program's own start (the loading of its
  // libraries) must not fall under this process's limit.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid == 0) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      ::sigaction(signal_number, &default_action, nullptr);
    }
    if (pair[1] == kHelperChannelFd) {
      ::fcntl(kHelperChannelFd, F_SETFD, 0);
    } else if (::dup2(pair[1], kHelperChannelFd) < 0) {
      ::_exit(127);
    }
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) ::_exit(127);
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null_fd, standard);
    // As far as this process may: one that is not privileged keeps a lower limit it has.
    ::setrlimit(RLIMIT_AS, &cap);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  const int vfork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    return Failure(vfork_error);
  }
  channel_fd = pair[0];
  return static_cast<int>(pid);
}

int Host::SendToHelper(int channel_fd, std::span<const uint8_t> message,
                       std::span<const int> passed_fds) {
  struct iovec part {};
  part.iov_base = const_cast<uint8_t*>(message.data());
  part.iov_len = message.size();
  struct msghdr header {};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // Room for the most descriptors one message may pass (SCM_MAX_FD).
  constexpr std::size_t kMostPassed = 253;
  if (passed_fds.size() > kMostPassed) return -EINVAL;
  alignas(struct cmsghdr) char control[CMSG_SPACE(kMostPassed * sizeof(int))];
  if (!passed_fds.empty()) {
    const std::size_t bytes = passed_fds.size() * sizeof(int);
    std::memset(control, 0, CMSG_SPACE(bytes));
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(bytes);
    struct cmsghdr* passed = CMSG_FIRSTHDR(&header);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(bytes);
    std::memcpy(CMSG_DATA(passed), passed_fds.data(), bytes);
  }
  for (;;) {
    // MSG_NOSIGNAL: a helper that has gone is an answer (EPIPE), not a SIGPIPE.
    const ssize_t sent = ::sendmsg(channel_fd, &header, MSG_NOSIGNAL);
    if (sent >= 0) return sent == static_cast<ssize_t>(message.size()) ? 0 : -EMSGSIZE;
    if (errno != EINTR) return Failure();
  }
}

int64_t Host::ReceiveFromHelper(int channel_fd, std::span<uint8_t> buffer, int timeout_ms) {
  struct iovec part {};
  part.iov_base = buffer.data();
  part.iov_len = buffer.size();
  struct msghdr header {};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // A message already waiting is taken without a poll; the poll is for one still to come.
  int flags = MSG_CMSG_CLOEXEC | MSG_DONTWAIT;
  for (;;) {
    const ssize_t got = ::recvmsg(channel_fd, &header, flags);
    if (got >= 0) return (header.msg_flags & MSG_TRUNC) != 0 ? -EMSGSIZE : got;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return 0;
    if (errno != EAGAIN || (flags & MSG_DONTWAIT) == 0) return Failure();
    struct pollfd wait_for {};
    wait_for.fd = channel_fd;
    wait_for.events = POLLIN;
    int ready = 0;
    do {
      ready = ::poll(&wait_for, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Failure();
    if (ready == 0) return -ETIMEDOUT;
    flags = MSG_CMSG_CLOEXEC;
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
