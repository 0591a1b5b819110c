// Threads that do a run's background work (the making of new files, the writeback and the flushes
// of the POSIX host): deaf to the signals that end the run, which the calling thread handles, so
// that its handler never runs on a thread while the run's own thread goes on making files.
#pragma once

#include <cstddef>

namespace varnock::platform {

// The processor cores this process may run on (asked of the system once).
int CoresAvailable();

// The process id, asked once per process: a child forked since asks again (it has none of its
// parent's background threads, and names its temporaries with its own id).
int ThisProcessId();

// Starts up to `count` detached threads running run(self) on stacks of `stack_bytes`, with every
// signal blocked but those of a fault (which stay with the thread that causes them). Gives the
// number started: a thread that cannot be had is left out.
int StartBackgroundThreads(int count, std::size_t stack_bytes, void* (*run)(void*), void* self);

// While it lives, the calling thread blocks every signal but those of a fault, so that the threads
// it starts (with std::thread, say) start so; the thread's mask is restored at its end.
class SignalsBlockedForNewThreads {
 public:
  SignalsBlockedForNewThreads();
  ~SignalsBlockedForNewThreads();
  SignalsBlockedForNewThreads(const SignalsBlockedForNewThreads&) = delete;
  SignalsBlockedForNewThreads& operator=(const SignalsBlockedForNewThreads&) = delete;

 private:
  alignas(long) unsigned char previous_[128];  // the sigset_t of before (no POSIX header here)
};

}  // namespace varnock::platform
