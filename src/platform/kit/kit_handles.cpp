// The handle table, and the close that every kind of kit handle shares.
#include "platform/kit/kit_handles.h"

#include <algorithm>

#include "platform/files/own_new_files.h"
#include "platform/files/read_record.h"
#include "platform/host/host.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace platform {
namespace {

// Slot i belongs to handle i + 1, and a null pointer marks a free slot. Each KitFile lives on the
// heap, so a pointer from FindHandle holds until that handle is released.
std::array<std::unique_ptr<KitFile>, kMaxKitHandles> handles;

// The kit's state lives at file scope, as its calls are functions of the process: the handle
// table, the subject of the latest operation and the run's files (RunFiles).
//
// The subject of the latest operation: a handle (its name is read when asked, so that a read of a
// line copies nothing), or a name (a named call, or a handle's once it is released).
int16_t subject_handle = 0;
std::string subject_name;

}  // namespace

bool HandleAvailable() {
  return std::find(handles.begin(), handles.end(), nullptr) != handles.end();
}

int16_t AddHandle(KitFile file) {
  // The lowest free slot is taken, so a closed handle's number soon names another file.
  const auto slot = std::find(handles.begin(), handles.end(), nullptr);
  if (slot == handles.end()) return -1;
  *slot = std::make_unique<KitFile>(std::move(file));
  return static_cast<int16_t>(slot - handles.begin() + 1);
}

KitFile* FindHandle(int16_t handle) {
  // Tested before the subtraction: 0 or a failed open's -1 would index outside the array.
  if (handle < 1 || handle > kMaxKitHandles) return nullptr;
  return handles[static_cast<std::size_t>(handle - 1)].get();
}

KitRunFiles& RunFiles() {
  // Never destroyed: the end of the process completes the batch's files (KitEndProcess), and the
  // makers' threads may still hold its orders then.
  static KitRunFiles* const files = [] {
    auto* made = new KitRunFiles();
    SetOwnNewFiles(&made->new_files);
    return made;
  }();
  return *files;
}

void ReleaseHandle(int16_t handle) {
  KitFile* file = FindHandle(handle);
  if (file == nullptr) return;
  if (subject_handle == handle) {
    subject_name = std::move(file->name);
    subject_handle = 0;
  }
  handles[static_cast<std::size_t>(handle - 1)].reset();
}

}  // namespace platform

std::string KitSubject() {
  if (platform::subject_handle != 0) {
    const platform::KitFile* file = platform::FindHandle(platform::subject_handle);
    return file == nullptr ? std::string() : file->name;
  }
  return platform::subject_name;
}

void NoteKitSubject(std::string_view dos_name) {
  platform::subject_handle = 0;
  platform::subject_name.assign(dos_name);
}

void NoteKitSubjectHandle(int16_t handle) {
  platform::subject_handle = handle;
  platform::subject_name.clear();
}

bool KitFileChangedSinceRead() {
  return platform::ChangedSinceRead();
}

int16_t KitCloseFileM(int16_t handle) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubjectHandle(handle);
  platform::ClearChangedSinceRead();
  platform::KitFile* file = platform::FindHandle(handle);
  if (file == nullptr) {
    SetKitErrorNumber(kKitUnknownHandle);
    return -1;
  }
  platform::Host& host = platform::CurrentHost();
  int16_t kit_error = kKitOk;
  if (file->writer != nullptr) {
    const platform::TransferError result = file->writer->Commit();
    if (result.short_transfer) {
      kit_error = kKitShortTransfer;
    } else if (result.error != DosError::kNone) {
      kit_error = KitErrorFromDos(result.error);
    }
  }
  if (file->fd >= 0) {
    const int closed = host.Close(file->fd);
    if (closed < 0 && kit_error == kKitOk && file->kind != platform::HandleKind::kTextWriting) {
      kit_error = KitErrorFromDos(DosErrorFromErrno(-closed));
    }
  }
  platform::ReleaseHandle(handle);
  SetKitErrorNumber(kit_error);
  return kit_error == kKitOk ? 0 : -1;
}

void KitAbandonWrittenFile(int16_t handle) {
  platform::KitFile* file = platform::FindHandle(handle);
  if (file == nullptr) return;
  if (file->writer != nullptr) file->writer->Abandon();
  if (file->fd >= 0) platform::CurrentHost().Close(file->fd);
  platform::ReleaseHandle(handle);
}

}  // namespace varnock
