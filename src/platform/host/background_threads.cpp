/*
 * Answers two questions about the process, its usable cores and its id, from remembered values,
 * and starts detached worker threads with most signals blocked. A new thread inherits its
 * creator's signal mask, so StartBackgroundThreads holds a SignalsBlockedForNewThreads while it
 * creates them and the caller's mask returns afterwards.
 */
#include "platform/host/background_threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace varnock::platform {
namespace {

// The process id once asked (0: not yet, or in a child forked since).
std::atomic<int> process_id{0};

int CoresAvailableNow() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

}  // namespace

int CoresAvailable() {
  // Later changes to the process's affinity are not seen.
  static const int cores = CoresAvailableNow();
  return cores;
}

int ThisProcessId() {
  int pid = process_id.load(std::memory_order_relaxed);
  // Threads that find 0 together store the same id, so relaxed order is enough.
  if (pid == 0) {
    static const bool forgotten_in_children = ::pthread_atfork(nullptr, nullptr, [] {
                                                process_id.store(0, std::memory_order_relaxed);
                                              }) == 0;
    pid = static_cast<int>(::getpid());
    // Where a child could not be told to forget it, it is asked every time.
    if (forgotten_in_children) process_id.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

SignalsBlockedForNewThreads::SignalsBlockedForNewThreads() {
  static_assert(sizeof(sigset_t) <= sizeof previous_);
  sigset_t blocked;
  sigfillset(&blocked);
  // A fault raised while its signal is blocked would end the process without running its handler.
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    sigdelset(&blocked, fault);
  }
  pthread_sigmask(SIG_BLOCK, &blocked, reinterpret_cast<sigset_t*>(previous_));
}

SignalsBlockedForNewThreads::~SignalsBlockedForNewThreads() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_), nullptr);
}

int StartBackgroundThreads(int count, std::size_t stack_bytes, void* (*run)(void*), void* self) {
  const SignalsBlockedForNewThreads blocked;
  pthread_attr_t attributes;
  // If the stack size is refused, the threads start with default attributes instead.
  const bool sized = pthread_attr_init(&attributes) == 0 &&
                     pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  int started = 0;
  for (; started < count; ++started) {
    pthread_t id;
    // The first failure ends the attempt: if the third of four fails, 2 is returned.
    if (pthread_create(&id, sized ? &attributes : nullptr, run, self) != 0) break;
    // Nothing joins these threads, so self must stay valid for as long as they use it.
    pthread_detach(id);
  }
  if (sized) pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace varnock::platform
