#include "reader/reader_sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/archive_reader_protocol.h"

namespace varnock::reader {
namespace {

bool SetLimit(int resource, rlim_t soft, rlim_t hard) {
  struct rlimit limit {};
  limit.rlim_cur = soft;
  limit.rlim_max = hard;
  if (setrlimit(resource, &limit) == 0) return true;
  // An unprivileged start may not raise its hard limit: it keeps the lower one it has.
  struct rlimit now {};
  if (getrlimit(resource, &now) != 0) return false;
  if (now.rlim_max != RLIM_INFINITY && now.rlim_max <= hard) {
    limit.rlim_max = now.rlim_max;
    limit.rlim_cur = soft < now.rlim_max ? soft : now.rlim_max;
    return setrlimit(resource, &limit) == 0;
  }
  return false;
}

// Its own few descriptors and those of the one request it holds at a time.
constexpr rlim_t kMostDescriptors = 16 + platform::kMostArchivesPerRequest;

bool SetCaps() {
  return SetLimit(RLIMIT_AS, kMemoryCapBytes, kMemoryCapBytes) &&
         SetLimit(RLIMIT_CPU, kCpuCapSeconds, kCpuCapSeconds + 1) && SetLimit(RLIMIT_FSIZE, 0, 0) &&
         SetLimit(RLIMIT_CORE, 0, 0) && SetLimit(RLIMIT_NOFILE, kMostDescriptors, kMostDescriptors);
}

// A reader started as root takes on the ids of no account and has no capability left; one started
// by another user has none to drop.
bool DropPrivileges() {
  if (geteuid() == 0 || getuid() == 0) {
    if (setgroups(0, nullptr) != 0) return false;
    if (setresgid(kNoAccountId, kNoAccountId, kNoAccountId) != 0) return false;
    if (setresuid(kNoAccountId, kNoAccountId, kNoAccountId) != 0) return false;
  }
  uid_t real = 0, effective = 0, saved = 0;
  if (getresuid(&real, &effective, &saved) != 0 || real == 0 || effective == 0 || saved == 0) {
    return false;
  }
  gid_t group_real = 0, group_effective = 0, group_saved = 0;
  if (getresgid(&group_real, &group_effective, &group_saved) != 0 || group_real == 0 ||
      group_effective == 0 || group_saved == 0) {
    return false;
  }
  // Every capability set is empty (the change of ids cleared them; checked, not assumed).
  struct __user_cap_header_struct header {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const auto& part : data) {
    if (part.effective != 0 || part.permitted != 0 || part.inheritable != 0) return false;
  }
  // Killed with the run; not to be traced or dumped by another process of those ids; no exec
  // could ever give it privileges again.
  return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && prctl(PR_SET_DUMPABLE, 0) == 0 &&
         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// Every other call kills the process (SIGSYS).
bool InstallFilter() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return false;
  bool added = true;
  const auto allow = [&](int call) {
    added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
  };
  // The channel: requests in (with their descriptors), answers out.
  added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), 1,
                                    SCMP_A0(SCMP_CMP_EQ, platform::kArchiveReaderChannelFd)) == 0;
  added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(sendmsg), 1,
                                    SCMP_A0(SCMP_CMP_EQ, platform::kArchiveReaderChannelFd)) == 0;
  // The archive: positioned reads of the descriptor passed, and its close.
  allow(SCMP_SYS(pread64));
  allow(SCMP_SYS(close));
  // Memory, never executable.
  allow(SCMP_SYS(brk));
  allow(SCMP_SYS(munmap));
  allow(SCMP_SYS(mremap));
  allow(SCMP_SYS(madvise));
  added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 2,
                                    SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0),
                                    SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, MAP_ANONYMOUS)) == 0;
  added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                                    SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
  // The library's last words when it cannot allocate go to standard error (/dev/null).
  added = added && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(write), 1,
                                    SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)) == 0;
  // The C library's and the unwinder's locks (a failed allocation is thrown as std::bad_alloc).
  allow(SCMP_SYS(futex));
  // Its own CPU time (whether to retire), and its end.
  allow(SCMP_SYS(getrusage));
  allow(SCMP_SYS(exit_group));
  allow(SCMP_SYS(exit));
  allow(SCMP_SYS(rt_sigreturn));
#ifdef VARNOCK_SANITIZED_BUILD
  // A sanitizer's build only: the sanitizer checks the memory that calls are given by writing it
  // to a pipe of its own.
  allow(SCMP_SYS(pipe2));
  allow(SCMP_SYS(write));
  allow(SCMP_SYS(sigaltstack));
#endif
  const bool loaded = added && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return loaded;
}

}  // namespace

bool EnterSandbox(void (*warm_up)()) {
  // Whatever descriptor the run had open without close-on-exec is closed before anything else.
  if (syscall(SYS_close_range, platform::kArchiveReaderChannelFd + 1, ~0U, 0) != 0) return false;
  if (!SetCaps()) return false;
  warm_up();
  return DropPrivileges() && InstallFilter();
}

}  // namespace varnock::reader
