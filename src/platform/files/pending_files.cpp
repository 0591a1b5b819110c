#include "platform/files/pending_files.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "platform/files/pending_registry.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

// Fixed storage, written before a temporary file exists: a signal handler may read it at any
// moment, so it must never be reallocated.
// Enough for a full batch of waiting new files besides the replacements under way.
constexpr std::size_t kSlots = 256;
constexpr std::size_t kPathBytes = 4096;

struct Slot {
  std::atomic<bool> active{false};
  std::array<char, kPathBytes> path{};
};

std::array<Slot, kSlots> slots;

}  // namespace

int RegisterPendingTemporary(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slots[i].active.load()) continue;
    std::memcpy(slots[i].path.data(), path.c_str(), path.size() + 1);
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

void RemovePendingTemporaries() {
  for (Slot& slot : slots) {
    if (!slot.active.load()) continue;
    CurrentHost().Unlink(slot.path.data());
    slot.active.store(false);
  }
}

void RemovePendingTemporariesFromSignal() {
  // Straight to the system call: a replaceable host need not be async-signal-safe, unlink is.
  for (Slot& slot : slots) {
    if (slot.active.load()) ::unlink(slot.path.data());
  }
}

}  // namespace varnock::platform
