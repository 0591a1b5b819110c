#include "platform/host/out_of_memory.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace varnock::platform {
namespace {

// Enough for the cleanup to print the final screen and remove the temporaries.
constexpr std::size_t kReserveBytes = std::size_t{1} << 20;

constexpr char kMessage[] = "varnock: out of memory: the run stopped\n";

void* reserve = nullptr;
void (*cleanup_step)() = nullptr;
void (*last_resort_step)() = nullptr;
// The thread that runs the end (0: none yet), so that the end runs once however many threads run
// short at once.
std::atomic<pid_t> ending_thread{0};

void OnFailedAllocation() {
  EndOutOfMemory();
}

}  // namespace

void InstallOutOfMemoryEnd() {
  // Taken from malloc, not new: without it the end still works, only with less room.
  if (reserve == nullptr) reserve = std::malloc(kReserveBytes);
  std::set_new_handler(OnFailedAllocation);
}

void SetOutOfMemoryCleanup(void (*cleanup)(), void (*last_resort)()) {
  cleanup_step = cleanup;
  last_resort_step = last_resort;
}

void EndOutOfMemory() {
  const pid_t self = gettid();
  pid_t none = 0;
  if (!ending_thread.compare_exchange_strong(none, self)) {
    if (none == self) {
      // The cleanup itself ran short: the message is out, the steps that allocate nothing remain.
      if (last_resort_step != nullptr) last_resort_step();
      _exit(1);
    }
    // Another thread ends the process: this one waits for the exit, touching nothing.
    for (;;) pause();
  }
  std::free(reserve);
  reserve = nullptr;
  // Straight to the system call: nothing of it allocates.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  if (cleanup_step != nullptr) cleanup_step();
  _exit(1);
}

}  // namespace varnock::platform
