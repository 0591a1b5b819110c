// The text files of the kit: reading lines (KitFileOpenRead, KitReadFileString, KitRewindText) and
// writing them (KitOpenWrite, KitWriteFileString) through the atomic replacement.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/dos/dos_name.h"
#include "platform/files/atomic_file.h"
#include "platform/files/dos_open.h"
#include "platform/files/read_record.h"
#include "platform/files/replace_target.h"
#include "platform/host/host.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/kit/kit_handles.h"

namespace varnock {
namespace {

using platform::KitFile;
using platform::LineReader;

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCtrlZ = 26;

int16_t Failure(int16_t kit_error) {
  SetKitErrorNumber(kit_error);
  return -1;
}

int16_t FromTransfer(const platform::TransferError& error) {
  if (error.short_transfer) return kKitShortTransfer;
  return KitErrorFromDos(error.error);
}

// (A lambda, not a function, so that the search per byte inlines it.)
constexpr auto kIsStop = [](uint8_t byte) {
  return byte == kCarriageReturn || byte == kLineFeed || byte == kCtrlZ;
};

// The first line end or Ctrl-Z in [begin, end), or end: the search of a line being read past,
// which may run through gigabytes. (A search per byte is slower, but not by much over the short
// distances between the line ends of a real text, where this one would look far past the next
// line end for the kinds of line end that the text does not use.)
const uint8_t* NextStop(const uint8_t* begin, const uint8_t* end) {
  for (const uint8_t stop : {kCarriageReturn, kLineFeed, kCtrlZ}) {
    const void* found = std::memchr(begin, stop, static_cast<std::size_t>(end - begin));
    if (found != nullptr) end = static_cast<const uint8_t*>(found);
  }
  return end;
}

// Fills the buffer anew; false with the kit error set when the read fails.
bool Refill(int fd, LineReader& reader, int16_t& kit_error) {
  const int64_t got =
      platform::CurrentHost().ReadAt(fd, reader.buffer.data(), reader.buffer.size(), reader.offset);
  if (got < 0) {
    kit_error = KitErrorFromDos(DosErrorFromErrno(static_cast<int>(-got)));
    return false;
  }
  reader.position = 0;
  reader.length = static_cast<std::size_t>(got);
  reader.offset += got;
  if (got == 0) reader.at_end = true;
  return true;
}

}  // namespace

int16_t KitFileOpenRead(int16_t sharing, std::string_view name) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  if (name.empty() || !platform::HandleAvailable()) return Failure(kKitRefused);
  platform::OpenedFile opened;
  const DosError error = platform::OpenForKit(name, platform::OpenMode::kRead, false, 0,
                                              platform::ShareModeOf(true, false, sharing), opened);
  if (error == DosError::kFileNotFound && !opened.lookup.folder.empty()) {
    platform::NoteFileMissing(opened.lookup.folder, opened.lookup.host_name);
  }
  if (error != DosError::kNone) return Failure(KitErrorFromDos(error));
  // What was read is noted, so that the file is not replaced or deleted later in the area's update
  // if another program changed it meanwhile.
  platform::HostStat stat;
  const int got = platform::CurrentHost().Fstat(opened.fd, stat);
  if (got < 0) {
    platform::CurrentHost().Close(opened.fd);
    return Failure(KitErrorFromDos(DosErrorFromErrno(-got)));
  }
  platform::NoteFileRead(opened.lookup.folder, opened.lookup.host_name, stat);
  KitFile file;
  file.kind = platform::HandleKind::kTextReading;
  file.name = name;
  file.fd = opened.fd;
  file.reader = std::make_unique<LineReader>();
  return platform::AddHandle(std::move(file));
}

std::string KitReadFileString(int16_t handle, int16_t& status) {
  std::string line;
  KitReadFileStringInto(handle, status, line);
  return line;
}

void KitReadFileStringInto(int16_t handle, int16_t& status, std::string& line) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubjectHandle(handle);
  status = -1;
  line.clear();
  KitFile* file = platform::FindHandle(handle);
  if (file == nullptr || file->reader == nullptr) {
    SetKitErrorNumber(kKitUnknownHandle);
    return;
  }
  LineReader& reader = *file->reader;
  bool has_text = false;  // a line without its end still counts when it holds a byte
  bool too_long = false;  // more than kKitLongestLine characters: the rest is read past
  for (;;) {
    if (reader.position == reader.length) {
      if (!reader.at_end) {
        int16_t kit_error = kKitOk;
        if (!Refill(file->fd, reader, kit_error)) {
          SetKitErrorNumber(kit_error);
          line.clear();
          return;
        }
      }
      if (reader.at_end || reader.length == 0) break;
    }
    const uint8_t byte = reader.buffer[reader.position];
    if (reader.after_cr) {
      // The LF of a CR LF pair, even when the pair was split between two reads of the buffer.
      reader.after_cr = false;
      if (byte == kLineFeed) {
        ++reader.position;
        continue;
      }
    }
    if (byte == kCtrlZ) {
      reader.at_end = true;
      reader.position = reader.length;
      break;
    }
    if (byte == kCarriageReturn || byte == kLineFeed) {
      ++reader.position;
      reader.after_cr = byte == kCarriageReturn;
      status = too_long ? kKitLineTooLong : 0;
      return;
    }
    // The bytes up to the next line end or Ctrl-Z go into the line at once, as far as it has room.
    const uint8_t* begin = reader.buffer.data() + reader.position;
    const uint8_t* end = reader.buffer.data() + reader.length;
    const uint8_t* stop = too_long ? NextStop(begin, end) : std::find_if(begin, end, kIsStop);
    const auto count = static_cast<std::size_t>(stop - begin);
    const std::size_t room = kKitLongestLine - line.size();
    line.append(reinterpret_cast<const char*>(begin), std::min(count, room));
    if (count > room) too_long = true;
    reader.position += count;
    has_text = true;
  }
  if (has_text) {
    status = too_long ? kKitLineTooLong : 0;
    return;
  }
  SetKitErrorNumber(kKitEndOfText);
  line.clear();
}

int16_t KitRewindText(int16_t handle) {
  SetKitErrorNumber(kKitOk);
  KitFile* file = platform::FindHandle(handle);
  if (file == nullptr || file->reader == nullptr) return Failure(kKitUnknownHandle);
  file->reader->Rewind();
  return 0;
}

int16_t KitOpenWrite(int16_t attribute, int16_t sharing, std::string_view name) {
  (void)attribute;  // every file written is a normal file: the archive attribute of a regular file
  SetKitErrorNumber(kKitOk);
  NoteKitSubject(name);
  platform::ClearChangedSinceRead();
  if (name.empty() || !platform::HandleAvailable()) return Failure(kKitRefused);
  platform::NameLookup lookup;
  // Right after the file test of the same name, its answer stands.
  DosError error = platform::LookUpName(name, lookup, platform::LookupMemo::kReuse);
  if (error != DosError::kNone) return Failure(KitErrorFromDos(error));
  if (lookup.found) {
    if (lookup.stat.kind == platform::EntryKind::kFolder || lookup.host_name.empty() ||
        platform::IsReadOnly(lookup.stat)) {
      return Failure(KitErrorFromDos(DosError::kAccessDenied));
    }
  } else if (!platform::IsCreatableComponent(lookup.host_name)) {
    return Failure(KitErrorFromDos(DosError::kAccessDenied));
  }
  platform::ReplaceTarget target;
  // In a batch, a name the listing does not hold is a new file (its folder was looked at just
  // now); the batch's making of it tells a file made there meanwhile.
  error = platform::RunFiles().new_files.IsOpen() ? platform::ResolveNewTarget(lookup, target)
                                                  : platform::ResolveReplaceTarget(lookup, target);
  if (error != DosError::kNone) return Failure(KitErrorFromDos(error));
  // The file as it is now: one that another program made, or made read-only, since the lookup
  // (which may be the file test's of a moment ago) is kept read-only all the same.
  if (target.exists && platform::IsReadOnly(target.stat)) {
    return Failure(KitErrorFromDos(DosError::kAccessDenied));
  }
  KitFile file;
  file.kind = platform::HandleKind::kTextWriting;
  file.name = name;
  if (target.exists) {
    // The old file stays open until the close, carrying the marks of a write access, so that a
    // process that denies writing it sees this open, and this open sees such a process. The new
    // lines are compared with it, so that an unchanged file is not written.
    platform::NameLookup held;
    held.folder = target.folder;
    held.host_name = target.host_name;
    error = platform::HoldForChange(held, sharing, file.fd);
    if (error != DosError::kNone) return Failure(KitErrorFromDos(error));
  }
  // Held first, then checked: a program that keeps the sharing rules cannot change it in between.
  error = platform::CheckStillAsRead(lookup.folder, lookup.host_name);
  if (error != DosError::kNone) {
    if (file.fd >= 0) platform::CurrentHost().Close(file.fd);
    return Failure(KitErrorFromDos(error));
  }
  platform::ReplaceOptions options;
  options.old_fd = file.fd;
  options.dos_name = std::string(name);
  options.read_folder = lookup.folder;
  options.read_name = lookup.host_name;
  options.batch = &platform::RunFiles().new_files;
  options.sweep = &platform::RunFiles().stale_temporaries;
  options.may_wait = true;
  file.writer = std::make_unique<platform::AtomicFile>();
  error = file.writer->Begin(target, options);
  if (error != DosError::kNone) {
    file.writer.reset();
    if (file.fd >= 0) platform::CurrentHost().Close(file.fd);
    return Failure(KitErrorFromDos(error));
  }
  return platform::AddHandle(std::move(file));
}

void KitBeginFileBatch() {
  platform::RunFiles().new_files.Begin();
}

void KitSealFileBatch() {
  platform::RunFiles().new_files.Seal();
}

int16_t KitEndFileBatch() {
  SetKitErrorNumber(kKitOk);
  const platform::TransferError result = platform::RunFiles().new_files.End();
  // The subject stays the caller's (the file base written meanwhile) unless the batch failed.
  if (result.Failed()) {
    NoteKitSubject({});
    return Failure(FromTransfer(result));
  }
  return 0;
}

int16_t KitWriteFileString(int16_t handle, std::string_view text) {
  SetKitErrorNumber(kKitOk);
  NoteKitSubjectHandle(handle);
  KitFile* file = platform::FindHandle(handle);
  if (file == nullptr || file->writer == nullptr) return Failure(kKitUnknownHandle);
  // One transfer for the line and its end, straight to the file: nothing is held back for later.
  // (One buffer for every line of the file, the handle's: a run writes thousands.)
  std::string& line = file->line;
  line.assign(text).append("\r\n");
  const platform::TransferError result = file->writer->Append(line.data(), line.size());
  if (result.Failed()) return Failure(FromTransfer(result));
  return 0;
}

void KitBackUpWrittenFile(int16_t handle) {
  platform::KitFile* file = platform::FindHandle(handle);
  // A failure stays the writer's, for its commit.
  if (file != nullptr && file->writer != nullptr) file->writer->BackUpNow();
}

}  // namespace varnock
