#include "platform/files/share_lock.h"

#include <cerrno>

#include "platform/host/host.h"

namespace varnock::platform {
namespace {

// The marks: one byte each, at offsets no file of a BBS reaches, so they never meet a real record
// lock. Every mark is a read lock (marks of the same kind coexist); the test asks whether a write
// lock could be placed on the byte of a conflicting kind, which fails exactly when someone else
// holds that mark.
constexpr int64_t kMarkBase = int64_t{1} << 62;
constexpr int64_t kMarkReadAccess = kMarkBase + 0;
constexpr int64_t kMarkWriteAccess = kMarkBase + 1;
constexpr int64_t kMarkDeniesRead = kMarkBase + 2;
constexpr int64_t kMarkDeniesWrite = kMarkBase + 3;

}  // namespace

bool LocksUnsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

DosError ApplyShareMode(int fd, const ShareMode& mode) {
  Host& host = CurrentHost();
  struct Mark {
    bool held;
    int64_t offset;
    bool tested;  // a mark of this kind held by another open conflicts with this one
  };
  const Mark marks[] = {
      {mode.read_access, kMarkReadAccess, mode.denies_read},
      {mode.write_access, kMarkWriteAccess, mode.denies_write},
      {mode.denies_read, kMarkDeniesRead, mode.read_access},
      {mode.denies_write, kMarkDeniesWrite, mode.write_access},
  };
  for (const Mark& mark : marks) {
    if (!mark.held) continue;
    const int result = host.SetLock(fd, false, mark.offset, 1);
    if (result < 0) {
      if (LocksUnsupported(-result)) return DosError::kNone;
      return DosErrorFromErrno(-result);
    }
  }
  for (const Mark& mark : marks) {
    if (!mark.tested) continue;
    bool conflict = false;
    const int result = host.TestLock(fd, true, mark.offset, 1, conflict);
    if (result < 0) {
      if (LocksUnsupported(-result)) return DosError::kNone;
      return DosErrorFromErrno(-result);
    }
    if (conflict) return DosError::kSharingViolation;
  }
  return DosError::kNone;
}

}  // namespace varnock::platform
