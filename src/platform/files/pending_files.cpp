#include "platform/files/pending_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "platform/files/pending_registry.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

// Fixed storage, written before a temporary file exists: a signal handler may read it at any
// moment, so it must never be reallocated, and it is the process's, at file scope, for the handler
// to find.
// Enough for a full batch of waiting new files besides the replacements under way.
constexpr std::size_t kSlots = 256;
constexpr std::size_t kPathBytes = 4096;

// The temporary's name is removed relative to the descriptor of its folder, the one it was made
// in (held open by its replacement while the slot is active), never by its path: the path is kept
// to be compared only.
struct Slot {
  std::atomic<bool> active{false};
  int folder_fd = -1;
  std::size_t name_at = 0;  // where the name begins in `path`
  std::array<char, kPathBytes> path{};
};

std::array<Slot, kSlots> slots;

// The names of this process's temporaries: its id and this number, which no two of them share.
// Like the slots, the process's own (any run, replacement or batch in it names its temporaries
// from it), never a run's: a name made twice would be another temporary's.
uint64_t next_sequence = 0;

}  // namespace

int RegisterPendingTemporary(const std::string& path, int folder_fd) {
  if (path.size() >= kPathBytes) return -1;
  const std::size_t slash = path.rfind('/');
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slots[i].active.load()) continue;
    std::memcpy(slots[i].path.data(), path.c_str(), path.size() + 1);
    slots[i].folder_fd = folder_fd;
    slots[i].name_at = slash == std::string::npos ? 0 : slash + 1;
    slots[i].active.store(true);
    return static_cast<int>(i);
  }
  return -1;
}

void WithdrawPendingTemporary(int slot) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < kSlots) slots[slot].active.store(false);
}

bool IsPendingTemporary(const std::string& path) {
  for (const Slot& slot : slots) {
    if (slot.active.load() && path == slot.path.data()) return true;
  }
  return false;
}

uint64_t NextTemporarySequence() {
  return next_sequence++;
}

void RemovePendingTemporaries() {
  for (Slot& slot : slots) {
    if (!slot.active.load()) continue;
    CurrentHost().UnlinkAt(slot.folder_fd, slot.path.data() + slot.name_at);
    slot.active.store(false);
  }
}

void RemovePendingTemporariesFromSignal() {
  // Straight to the system call: a replaceable host need not be async-signal-safe, unlink is.
  for (Slot& slot : slots) {
    if (slot.active.load()) ::unlinkat(slot.folder_fd, slot.path.data() + slot.name_at, 0);
  }
}

}  // namespace varnock::platform
