// The end of a process short of memory. Once installed, a failed allocation anywhere (operator new,
// or a host call that the system answers with ENOMEM) ends the process in one defined way: one line
// on standard error, the cleanup registered by the kit, exit status 1. No std::bad_alloc is ever
// thrown, so none can escape a destructor, a std::function or the kit's face.
#pragma once

namespace varnock::platform {

// Installs the new-handler and sets aside a reserve of memory, which the end frees so that the
// cleanup has room to run. Called first of all, before anything else allocates.
void InstallOutOfMemoryEnd();

// What the end runs before the exit: `cleanup` (it may allocate: the reserve is free by then);
// should it run short of memory itself, `last_resort` (it must allocate nothing) and the exit
// follow at once.
void SetOutOfMemoryCleanup(void (*cleanup)(), void (*last_resort)());

// Ends the process as short of memory: the message, the cleanup, exit status 1. Safe to reach
// again from inside the cleanup.
[[noreturn]] void EndOutOfMemory();

}  // namespace varnock::platform
