// What the archive reader process does to itself before it reads anything: no descriptor but its
// channel and the standard ones, caps on its memory, CPU time and files, no privileges, and a
// system call filter that leaves it only what reading a passed descriptor and answering on its
// channel need.
#pragma once

#include <cstdint>

#include "platform/files/archive_readers.h"

namespace varnock::reader {

// The caps.
constexpr uint64_t kMemoryCapBytes = platform::kArchiveReaderMemoryBytes;  // RLIMIT_AS
constexpr uint64_t kCpuCapSeconds = 15;                    // RLIMIT_CPU: SIGXCPU, a second on SIGKILL
// A reader that has used this much CPU time retires after its answers to a request, so that the
// cap above is met only by a request that takes it all (whose archives are then read again one
// at a time, each by a new reader).
constexpr uint64_t kRetireAfterCpuSeconds = 5;
// The ids of no account that the reader takes on when it starts as root.
constexpr uint32_t kNoAccountId = 65534;

// The descriptors, the caps and the ids; `warm_up` then runs (with everything the reads will use
// lazily: the library's tables, the time zone) before the filter is installed. False when any
// step failed: the reader must not read then.
bool EnterSandbox(void (*warm_up)());

}  // namespace varnock::reader
