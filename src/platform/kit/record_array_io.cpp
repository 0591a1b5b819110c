// KitArrayRead and KitArrayWrite: the record array's transfers to and from a file of records.
#include <algorithm>
#include <array>

#include "platform/dos/dos_name.h"
#include "platform/files/atomic_file.h"
#include "platform/files/dos_open.h"
#include "platform/files/dos_path.h"
#include "platform/files/read_record.h"
#include "platform/files/replace_target.h"
#include "platform/host/host.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/kit/kit_handles.h"
#include "platform/kit/record_array.h"
#include "platform/kit/record_array_internal.h"

namespace varnock {
namespace {

int16_t Fail(int16_t kit_error) {
  SetKitErrorNumber(kit_error);
  return -1;
}

// The elements first .. min(last, the array's last) as a count, 0 when there are none.
int32_t ElementCount(const platform::ArrayStorage& storage, int32_t first, int32_t last) {
  if (first < 0 || first >= storage.element_count) return 0;
  last = std::min(last, storage.element_count - 1);
  return last < first ? 0 : last - first + 1;
}

}  // namespace

int16_t KitArrayRead(std::string_view path, ArrayControl& control) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(path);
  if (path.empty()) return Fail(kKitRefused);
  platform::OpenedFile opened;
  const DosError error =
      platform::OpenForKit(path, platform::OpenMode::kRead, false, 0,
                           platform::ShareModeOf(true, false, kShareDenyNone), opened);
  if (error == DosError::kFileNotFound && !opened.lookup.folder.empty()) {
    platform::NoteFileMissing(opened.lookup.folder, opened.lookup.host_name);
  }
  if (error != DosError::kNone) return Fail(KitErrorFromDos(error));
  platform::Host& host = platform::CurrentHost();
  const int fd = opened.fd;
  platform::ArrayStorage* storage = platform::FindArray(control.target_array);
  if (storage == nullptr) {
    host.Close(fd);
    return Fail(kKitUnknownHandle);
  }
  int32_t count = ElementCount(*storage, control.first, control.last);
  platform::HostStat stat;
  const int stat_result = host.Fstat(fd, stat);
  if (stat_result < 0) {
    host.Close(fd);
    return Fail(KitErrorFromDos(DosErrorFromErrno(-stat_result)));
  }
  // What was read is noted, so that a later save does not overwrite what another program wrote
  // into the file meanwhile.
  platform::NoteFileRead(opened.lookup.folder, opened.lookup.host_name, stat);
  const int64_t after_offset = std::max<int64_t>(stat.size_bytes - control.file_offset, 0);
  count = static_cast<int32_t>(std::min<int64_t>(count, after_offset / storage->element_length));
  control.last = count;
  int16_t kit_error = kKitOk;
  const std::size_t total = static_cast<std::size_t>(count) * storage->element_length;
  std::size_t done = 0;
  uint8_t* target = count > 0 ? storage->Element(control.first) : nullptr;
  int64_t offset = control.file_offset;
  while (done < total) {
    const int64_t got = host.ReadAt(fd, target + done, total - done, offset);
    if (got < 0) {
      kit_error = KitErrorFromDos(DosErrorFromErrno(static_cast<int>(-got)));
      break;
    }
    if (got == 0) {
      kit_error = kKitShortTransfer;
      break;
    }
    done += static_cast<std::size_t>(got);
    offset += got;
  }
  // The elements changed behind the search indexes.
  storage->ForgetKeyIndexes();
  const int closed = host.Close(fd);
  if (kit_error == kKitOk && closed < 0) kit_error = KitErrorFromDos(DosErrorFromErrno(-closed));
  if (kit_error != kKitOk) return Fail(kit_error);
  return 0;
}

int16_t KitArrayWrite(std::string_view path, ArrayControl& control) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(path);
  platform::ClearChangedSinceRead();
  if (path.empty()) return Fail(kKitRefused);
  platform::NameLookup lookup;
  DosError error = platform::LookUpName(path, lookup);
  if (error != DosError::kNone) return Fail(KitErrorFromDos(error));
  // A read-only file base is replaced all the same (the program used to delete it first); the
  // new file is a normal one.
  if (lookup.found &&
      (lookup.stat.kind == platform::EntryKind::kFolder || lookup.host_name.empty())) {
    return Fail(KitErrorFromDos(DosError::kAccessDenied));
  }
  if (!lookup.found && !platform::IsCreatableComponent(lookup.host_name)) {
    return Fail(KitErrorFromDos(DosError::kAccessDenied));
  }
  platform::ReplaceTarget target;
  error = platform::ResolveReplaceTarget(lookup, target);
  if (error != DosError::kNone) return Fail(KitErrorFromDos(error));
  // The old file base is held with a write access until it is replaced: a program that has it
  // open denying writes (a node of the BBS) refuses the replacement rather than lose its updates.
  int held_fd = -1;
  if (target.exists) {
    platform::NameLookup held;
    held.folder = target.folder;
    held.host_name = target.host_name;
    error = platform::HoldForChange(held, kShareDenyNone, held_fd);
    if (error != DosError::kNone) return Fail(KitErrorFromDos(error));
  }
  struct HeldFile {
    int fd;
    ~HeldFile() {
      if (fd >= 0) platform::CurrentHost().Close(fd);
    }
  } held{held_fd};
  // Held first, then checked: a program that keeps the sharing rules cannot change it in between.
  error = platform::CheckStillAsRead(lookup.folder, lookup.host_name);
  if (error != DosError::kNone) return Fail(KitErrorFromDos(error));
  // The records are compared with the old file as they go, so that an unchanged file base is not
  // written; it still ends up a normal file.
  platform::ReplaceOptions options;
  options.old_fd = held_fd;
  options.make_writable = true;
  options.dos_name = std::string(path);
  options.read_folder = lookup.folder;
  options.read_name = lookup.host_name;
  options.batch = &platform::RunFiles().new_files;
  options.sweep = &platform::RunFiles().stale_temporaries;
  platform::AtomicFile file;
  error = file.Begin(target, options);
  if (error != DosError::kNone) return Fail(KitErrorFromDos(error));
  platform::ArrayStorage* storage = platform::FindArray(control.target_array);
  if (storage == nullptr) {
    // As the kit did: the file was created anew before the array was looked at, and stays empty.
    file.Commit();
    return Fail(kKitUnknownHandle);
  }
  const int32_t count = ElementCount(*storage, control.first, control.last);
  control.last = count;
  platform::TransferError result;
  // Bytes before FileOffset of a file created anew read as zeros.
  static constexpr std::array<uint8_t, 4096> kZeros{};
  for (int64_t gap = control.file_offset; gap > 0 && !result.Failed();) {
    const auto bytes = static_cast<std::size_t>(std::min<int64_t>(gap, kZeros.size()));
    result = file.Append(kZeros.data(), bytes);
    gap -= static_cast<int64_t>(bytes);
  }
  if (count > 0 && !result.Failed()) {
    result = file.Append(storage->Element(control.first),
                         static_cast<std::size_t>(count) * storage->element_length);
  }
  if (!result.Failed()) {
    result = file.Commit();
  } else {
    file.Abandon();
  }
  if (result.short_transfer) return Fail(kKitEndOfText);  // the kit's number for a full disk here
  if (result.error != DosError::kNone) return Fail(KitErrorFromDos(result.error));
  return 0;
}

}  // namespace varnock
