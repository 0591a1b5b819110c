// Threads that do a run's background work (the read-ahead of archives, the making of new files):
// detached, never to be waited for, and deaf to the signals that end the run, which the calling
// thread handles.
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

}  // namespace varnock::platform
