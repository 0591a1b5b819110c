#include "platform/share_mode.h"

#include <cerrno>

#include "platform/host.h"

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

constexpr uint8_t kSharingDenyAll = 0x10;
constexpr uint8_t kSharingDenyWrite = 0x20;
constexpr uint8_t kSharingDenyRead = 0x30;
constexpr uint8_t kSharingDenyNone = 0x40;

// Errors that mean only that the file system has no such locks.
bool LocksUnsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

ShareMode WithSharing(ShareMode mode, uint8_t sharing) {
  switch (sharing & 0x70) {
    case kSharingDenyNone:
      break;
    case kSharingDenyWrite:
      mode.denies_write = true;
      break;
    case kSharingDenyRead:
      mode.denies_read = true;
      break;
    case kSharingDenyAll:
    default:  // compatibility mode and the undefined values
      mode.denies_read = true;
      mode.denies_write = true;
      break;
  }
  return mode;
}

}  // namespace

ShareMode ShareModeFromOpenMode(uint8_t open_mode) {
  ShareMode mode;
  switch (open_mode & 0x07) {
    case 0:
      mode.read_access = true;
      break;
    case 1:
      mode.write_access = true;
      break;
    default:
      mode.read_access = true;
      mode.write_access = true;
      break;
  }
  return WithSharing(mode, open_mode);
}

ShareMode ShareModeOf(bool read_access, bool write_access, int16_t sharing) {
  ShareMode mode;
  mode.read_access = read_access;
  mode.write_access = write_access;
  return WithSharing(mode, static_cast<uint8_t>(sharing));
}

bool SharesConflict(const ShareMode& first, const ShareMode& second) {
  const bool first_denied =
      (second.denies_read && first.read_access) || (second.denies_write && first.write_access);
  const bool second_denied =
      (first.denies_read && second.read_access) || (first.denies_write && second.write_access);
  return first_denied || second_denied;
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
