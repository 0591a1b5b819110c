#include "platform/files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/dos/ascii_fold.h"
#include "platform/files/dos_open.h"
#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/files/new_file_makers.h"
#include "platform/files/pending_registry.h"
#include "platform/files/read_record.h"
#include "platform/files/run_backup.h"
#include "platform/files/share_lock.h"
#include "platform/files/stale_temporaries.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

TransferError FromErrno(int error) {
  TransferError result;
  if (error == ENOSPC || error == EDQUOT) {
    result.short_transfer = true;
  } else {
    result.error = DosErrorFromErrno(error);
  }
  return result;
}

TransferError Fail(DosError error) {
  return TransferError{error, false};
}

uint64_t next_sequence = 0;

// The folder is flushed through its checked descriptor, so that the renames into it are durable,
// and its stat noted, so that the listing of the folder stays current after the layer's own
// change.
TransferError FlushFolder(const CheckedFolder& folder) {
  Host& host = CurrentHost();
  const int folder_synced = host.Fsync(folder.fd());
  HostStat folder_stat;
  if (host.Fstat(folder.fd(), folder_stat) == 0) NoteFolderStat(folder.path(), folder_stat);
  if (folder_synced < 0) return FromErrno(-folder_synced);
  return TransferError{};
}

// The name of a temporary's host path (the part after its folder).
std::string NameOfPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file whose temporary is written whole and waits in the batch to be made.
struct WaitingFile {
  ReplaceTarget target;
  std::string temporary_path;
  int fd = -1;
  int pending_slot = -1;
  std::string read_folder;
  std::string read_name;
  // Made without a name (CreateUnnamed): linked into place, nothing to remove.
  bool unnamed = false;
  // Handed to a maker thread: its descriptor (an unnamed file, flushed) once the job is done.
  std::shared_ptr<NewFileJob> job;
};

bool batch_open = false;
// A sealed batch (SealNewFileBatch) whose files wait to be completed before the next rename into
// place, or by EndNewFileBatch.
bool batch_sealed = false;
std::vector<WaitingFile> waiting;

// The waiting files by folder, and by folder and name (the name without regard to ASCII case):
// every lookup asks whether its name waits, without a copy of it.
struct WaitingName {
  std::string_view folder;
  std::string_view host_name;
};
struct WaitingNameKey {
  std::string folder;
  std::string host_name;
};
WaitingName NameOf(WaitingName name) {
  return name;
}
WaitingName NameOf(const WaitingNameKey& key) {
  return {key.folder, key.host_name};
}
struct WaitingNameHash {
  using is_transparent = void;
  template <typename Name>
  std::size_t operator()(const Name& name) const {
    const WaitingName of = NameOf(name);
    return AsciiHash(of.folder, false) * 31 + AsciiHash(of.host_name, true);
  }
};
struct WaitingNameEqual {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const WaitingName x = NameOf(a);
    const WaitingName y = NameOf(b);
    return x.folder == y.folder && EqualFoldedAscii(x.host_name, y.host_name);
  }
};
std::unordered_map<std::string, int> waiting_in_folder;
std::unordered_map<WaitingNameKey, int, WaitingNameHash, WaitingNameEqual> waiting_by_name;

template <typename Counts, typename Key>
void CountIn(Counts& counts, Key key, int change) {
  const auto found = counts.try_emplace(std::move(key), 0).first;
  found->second += change;
  if (found->second <= 0) counts.erase(found);
}

// Every change of `waiting` goes through these two, which keep the counts above.
void AddWaiting(WaitingFile file) {
  CountIn(waiting_in_folder, file.target.folder, 1);
  CountIn(waiting_by_name, WaitingNameKey{file.target.folder, file.target.host_name}, 1);
  waiting.push_back(std::move(file));
}

// Takes the waiting files [first, last) out: moved away first (by the caller) or dropped.
std::vector<WaitingFile> TakeWaiting(std::size_t first, std::size_t last) {
  const auto begin = waiting.begin() + static_cast<std::ptrdiff_t>(first);
  const auto end = waiting.begin() + static_cast<std::ptrdiff_t>(last);
  for (auto file = begin; file != end; ++file) {
    CountIn(waiting_in_folder, file->target.folder, -1);
    CountIn(waiting_by_name, WaitingNameKey{file->target.folder, file->target.host_name}, -1);
  }
  std::vector<WaitingFile> taken(std::make_move_iterator(begin), std::make_move_iterator(end));
  waiting.erase(begin, end);
  return taken;
}

// The folders where an unnamed file was made: a new file of the batch there may be handed to a
// maker, which makes it the same way.
std::unordered_set<std::string> unnamed_folders;
// Met by a lookup, or by a rename that completed a sealed batch; reported by the batch's end or
// its next commit.
TransferError held_failure;

// Removes a registered temporary of the folder and withdraws it. One that cannot be removed now
// stays registered: the end of the process tries again.
void RemoveTemporary(const CheckedFolder& folder, const std::string& path, int slot) {
  const int removed = CurrentHost().UnlinkAt(folder.fd(), NameOfPath(path));
  if (removed == 0 || removed == -ENOENT) WithdrawPendingTemporary(slot);
}

void RemoveWaiting(WaitingFile& file) {
  if (file.fd >= 0) CurrentHost().Close(file.fd);
  file.fd = -1;
  if (file.pending_slot >= 0) {
    RemoveTemporary(*file.target.checked, file.temporary_path, file.pending_slot);
  }
  file.pending_slot = -1;
}

// A new temporary's path in the folder: the prefix, the process id and a sequence number.
std::string TemporaryPathIn(const std::string& folder) {
  return JoinHostPath(folder, std::string(kTemporaryPrefix) +
                                  std::to_string(CurrentHost().ProcessId()) + '.' +
                                  std::to_string(next_sequence++));
}

// Gives the unnamed new file `fd` the target's name. A file that another program made under that
// name since the lookup is replaced, as the rename of a named temporary would replace it (the file
// is linked under a temporary name first and renamed over it), unless it is read-only: then it
// stays, and the file is not made.
TransferError NameUnnamed(int fd, const ReplaceTarget& target) {
  Host& host = CurrentHost();
  const int folder_fd = target.checked->fd();
  int linked = host.LinkUnnamedAt(fd, folder_fd, target.host_name);
  if (linked != -EEXIST) return linked < 0 ? FromErrno(-linked) : TransferError{};
  HostStat theirs;
  const int got = host.LstatAt(folder_fd, target.host_name, theirs);
  if (got < 0 && got != -ENOENT) return FromErrno(-got);
  if (got == 0 && !theirs.symbolic_link && IsReadOnly(theirs)) return Fail(DosError::kAccessDenied);
  const std::string temporary = TemporaryPathIn(target.folder);
  const int slot = RegisterPendingTemporary(temporary, folder_fd);
  if (slot < 0) return Fail(DosError::kTooManyOpenFiles);
  // Unmarked (an unnamed file is open for writing only) for the moment between its link and its
  // rename.
  linked = host.LinkUnnamedAt(fd, folder_fd, NameOfPath(temporary));
  if (linked < 0) {
    WithdrawPendingTemporary(slot);
    return FromErrno(-linked);
  }
  const int renamed = host.RenameAt(folder_fd, NameOfPath(temporary), folder_fd, target.host_name);
  if (renamed < 0) {
    RemoveTemporary(*target.checked, temporary, slot);
    return FromErrno(-renamed);
  }
  WithdrawPendingTemporary(slot);
  return TransferError{};
}

// The folders where files of the batch were made since they were last flushed.
std::vector<FolderRef> folders_changed;
// The order in which the makers link the waiting files themselves (nullptr: none since the batch
// had no file waiting). While it is not stopped, its linked and unlinked files are the waiting
// files handed to makers, in their order.
std::shared_ptr<LinkOrder> link_order;

// A waiting file made: the listing shows it, and its folder is to be flushed.
void NoteMade(const WaitingFile& file) {
  ForgetFileRead(file.read_folder, file.read_name);
  NoteEntryAdded(file.target.folder, file.target.host_name, EntryKind::kFile);
  if (std::find_if(folders_changed.begin(), folders_changed.end(), [&](const FolderRef& folder) {
        return folder->path() == file.target.folder;
      }) == folders_changed.end()) {
    folders_changed.push_back(file.target.checked);
  }
}

// Takes the files that the makers linked into place (the first waiting ones) as made, each folder
// with its stat right after the last link there, so that its listing stays current.
void TakeLinkedFiles() {
  if (link_order == nullptr) return;
  // Asked at every lookup: nothing is moved (or allocated) while no file was linked since.
  std::deque<std::shared_ptr<NewFileJob>> linked;
  {
    const std::lock_guard<std::mutex> lock(link_order->files);
    if (link_order->linked.empty()) return;
    linked.swap(link_order->linked);
  }
  // The makers link in the order of the waiting files, from the first one on: the linked files
  // are taken out together.
  std::size_t taken = 0;
  for (const std::shared_ptr<NewFileJob>& job : linked) {
    auto file = waiting.begin() + static_cast<std::ptrdiff_t>(taken);
    if (file == waiting.end() || file->job != job) {
      file = std::find_if(file, waiting.end(),
                          [&](const WaitingFile& entry) { return entry.job == job; });
    }
    if (file == waiting.end()) continue;
    NoteMade(*file);
    if (job->folder_stat_taken) NoteFolderStat(file->target.folder, job->folder_stat);
    const auto at = static_cast<std::size_t>(file - waiting.begin());
    if (at != taken) {
      // Not right after the ones before it (never so in the makers' order): taken on its own.
      TakeWaiting(at, at + 1);
      continue;
    }
    ++taken;
  }
  TakeWaiting(0, taken);
}

void AwaitMakers(std::vector<WaitingFile>& files) {
  for (WaitingFile& file : files) {
    if (file.job != nullptr) AwaitNewFile(file.job);
  }
}

enum class Completing {
  kAll,       // every waiting file
  kFinished,  // those that wait for nothing more, from the first on; all when the first does
};

// Makes waiting files (see Completing): all of them are flushed together (those of the makers are
// flushed already), then linked or renamed into place in order up to the first failure; that one
// and every file after it is removed, and each folder is flushed once, so that the new names are
// durable.
TransferError CompleteWaitingFiles(Completing completing) {
  Host& host = CurrentHost();
  if (completing == Completing::kAll) AwaitMakers(waiting);
  // No maker links a file while this thread makes the first ones.
  std::unique_lock<std::mutex> held;
  if (link_order != nullptr) held = std::unique_lock<std::mutex>(link_order->linking);
  TakeLinkedFiles();
  std::size_t count = waiting.size();
  if (completing == Completing::kFinished) {
    count = 0;
    while (count < waiting.size() && (waiting[count].job == nullptr ||
                                      waiting[count].job->done.load(std::memory_order_acquire))) {
      ++count;
    }
    if (count == 0) {
      // The first is not finished: waited for, with the rest (the makers must be free to link).
      if (held.owns_lock()) held.unlock();
      AwaitMakers(waiting);
      if (held.mutex() != nullptr) held.lock();
      TakeLinkedFiles();
      count = waiting.size();
    }
  }
  std::vector<WaitingFile> files = TakeWaiting(0, count);
  if (link_order != nullptr) {
    // These are this thread's now: the makers' order goes on from the first file after them.
    const std::lock_guard<std::mutex> lock(link_order->files);
    std::deque<std::shared_ptr<NewFileJob>>& unlinked = link_order->unlinked;
    for (const WaitingFile& file : files) {
      if (!unlinked.empty() && unlinked.front() == file.job) unlinked.pop_front();
    }
  }
  TransferError failure;
  std::vector<int> flushed(files.size(), 0);
  std::vector<int> fds;
  std::vector<std::size_t> flushed_here;
  for (std::size_t i = 0; i < files.size(); ++i) {
    WaitingFile& file = files[i];
    if (file.job != nullptr) {
      file.fd = file.job->fd;
      flushed[i] = file.fd >= 0 ? 0 : -file.job->error;
    } else {
      fds.push_back(file.fd);
      flushed_here.push_back(i);
    }
  }
  // The backup's notes of these files are flushed with them, before any of them is made.
  const std::vector<int> backup_fds = TakeRunBackupFlushes();
  fds.insert(fds.end(), backup_fds.begin(), backup_fds.end());
  std::vector<int> results(fds.size(), 0);
  host.FlushFiles(fds, results);
  for (std::size_t at = 0; at < flushed_here.size(); ++at) flushed[flushed_here[at]] = results[at];
  std::size_t limit = files.size();  // the files from here on are not made
  for (std::size_t at = flushed_here.size(); at < results.size(); ++at) {
    if (results[at] < 0 && !failure.Failed()) {
      failure = FromErrno(-results[at]);
      limit = 0;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each file stays open until it is put in place: an unnamed file's descriptor is all that
    // holds it, a named temporary's holds its mark (closed right before its rename).
    if (flushed[i] < 0 && i < limit) {
      failure = FromErrno(-flushed[i]);
      limit = i;
    }
  }
  std::size_t made = 0;
  for (; made < limit; ++made) {
    WaitingFile& file = files[made];
    const DosError checked = CheckStillAsRead(file.read_folder, file.read_name);
    if (checked != DosError::kNone) {
      failure = Fail(checked);
      break;
    }
    if (file.unnamed) {
      const TransferError named = NameUnnamed(file.fd, file.target);
      if (named.Failed()) {
        failure = named;
        break;
      }
      const int closed = host.Close(file.fd);
      file.fd = -1;
      if (closed < 0) {
        // Not made after all, as a named temporary whose close failed is not renamed.
        host.UnlinkAt(file.target.checked->fd(), file.target.host_name);
        failure = FromErrno(-closed);
        break;
      }
    } else {
      const int closed = host.Close(file.fd);
      file.fd = -1;
      if (closed < 0) {
        failure = FromErrno(-closed);
        break;
      }
      const int renamed = host.RenameAt(file.target.checked->fd(), NameOfPath(file.temporary_path),
                                        file.target.checked->fd(), file.target.host_name);
      if (renamed < 0) {
        failure = FromErrno(-renamed);
        break;
      }
      WithdrawPendingTemporary(file.pending_slot);
      file.pending_slot = -1;
    }
    NoteMade(file);
  }
  for (std::size_t i = made; i < files.size(); ++i) RemoveWaiting(files[i]);
  if (failure.Failed()) {
    // Every file that waited after the failure goes with it.
    if (link_order != nullptr) {
      link_order->stopped = true;
      const std::lock_guard<std::mutex> lock(link_order->files);
      link_order->unlinked.clear();
    }
    if (held.owns_lock()) held.unlock();
    AwaitMakers(waiting);
    for (WaitingFile& file : waiting) {
      if (file.job != nullptr) file.fd = file.job->fd;
      RemoveWaiting(file);
    }
    TakeWaiting(0, waiting.size());
  }
  if (held.owns_lock()) held.unlock();
  // With nothing waiting, the next file starts an order of its own.
  if (waiting.empty()) link_order.reset();
  std::vector<FolderRef> folders = std::move(folders_changed);
  folders_changed.clear();
  for (const FolderRef& folder : folders) {
    const TransferError flushed_folder = FlushFolder(*folder);
    if (!failure.Failed()) failure = flushed_folder;
  }
  return failure;
}

TransferError CompleteAllWaitingFiles() {
  return CompleteWaitingFiles(Completing::kAll);
}

TransferError CompleteFinishedWaitingFiles() {
  return CompleteWaitingFiles(Completing::kFinished);
}

// After a file joined the waiting ones. In an open batch they wait until kMaxWaitingFiles do, and
// then the finished first ones are made; outside a batch (one that ended or was sealed while the
// file was open) a file waits for nobody.
TransferError CompleteWhenDue() {
  if (batch_open && waiting.size() < kMaxWaitingFiles) return TransferError{};
  return batch_open ? CompleteFinishedWaitingFiles() : CompleteAllWaitingFiles();
}

}  // namespace

void BeginNewFileBatch() {
  batch_open = true;
}

bool NewFileBatchIsOpen() {
  return batch_open;
}

void TakeOwnChanges() {
  TakeLinkedFiles();
}

OwnChanges OwnChangesSinceTaken() {
  if (link_order == nullptr) return OwnChanges::kNone;
  // The folder's stat may show a link under way already, before its maker has taken the stat.
  if (link_order->in_flight.load(std::memory_order_seq_cst)) return OwnChanges::kUnderWay;
  const std::lock_guard<std::mutex> lock(link_order->files);
  return link_order->linked.empty() ? OwnChanges::kNone : OwnChanges::kMade;
}

namespace {

// Completes every waiting file of the batch: the first failure since it began, or none.
TransferError CompleteBatch() {
  const TransferError completed = CompleteAllWaitingFiles();
  const TransferError result = held_failure.Failed() ? held_failure : completed;
  held_failure = TransferError{};
  return result;
}

}  // namespace

void SealNewFileBatch() {
  if (!batch_open) return;
  batch_open = false;
  batch_sealed = true;
}

TransferError EndNewFileBatch() {
  batch_open = false;
  batch_sealed = false;
  return CompleteBatch();
}

void CompleteWaitingFilesFor(const std::string& folder, std::string_view host_name) {
  if (waiting.empty()) return;
  const bool asked = host_name.empty() ? waiting_in_folder.contains(folder)
                                       : waiting_by_name.contains(WaitingName{folder, host_name});
  if (!asked) return;
  const TransferError completed = CompleteAllWaitingFiles();
  if (completed.Failed() && !held_failure.Failed()) held_failure = completed;
}

void CompleteWaitingFilesAtEnd() {
  if (!waiting.empty()) CompleteAllWaitingFiles();
}

AtomicFile::~AtomicFile() {
  Abandon();
}

DosError AtomicFile::Begin(const ReplaceTarget& target, const ReplaceOptions& options) {
  Abandon();
  target_ = target;
  options_ = options;
  // Every change is made relative to the folder's checked descriptor (checked_folder.h).
  if (target_.checked == nullptr) target_.checked = CheckedListedFolder(target_.folder);
  if (target_.checked == nullptr) return DosError::kPathNotFound;
  failure_ = TransferError{};
  append_position_ = 0;
  old_window_offset_ = 0;
  old_window_length_ = 0;
  gathered_.clear();
  gathered_offset_ = 0;
  reserved_end_ = 0;
  cannot_reserve_ = false;
  unnamed_ = false;
  held_.clear();
  held_by_maker_ = false;
  replaced_ = false;
  begun_ = true;
  new_hash_.reset();
  if (RunBackupActive()) new_hash_ = std::make_unique<Sha256Stream>();
  // Even when nothing is written in the end: what killed runs left is cleared away all the same.
  static std::unordered_set<std::string> cleaned_folders;
  if (cleaned_folders.insert(target_.folder).second) RemoveStaleTemporaries(target_.folder);
  if (options_.old_fd >= 0) {
    // The temporary waits for the first difference, but the open is refused as its creation
    // would be, whatever the content: on a read-only file system, in a folder the process may
    // not write.
    const int writable = CurrentHost().MayWriteFolder(target_.folder);
    return writable < 0 ? DosErrorFromErrno(-writable) : DosError::kNone;
  }
  // A new file of the batch in a folder that takes unnamed files: its bytes are held, and a maker
  // makes it at the commit.
  if (!target_.exists && options_.may_wait && batch_open &&
      unnamed_folders.contains(target_.folder) && NewFileMakersAvailable(CurrentHost())) {
    const DosError decided = OwnerChangeFor(target_.folder, owner_change_);
    if (decided != DosError::kNone) return decided;
    held_by_maker_ = true;
    return DosError::kNone;
  }
  return MakeTemporary();
}

DosError AtomicFile::MakeTemporary() {
  Host& host = CurrentHost();
  unnamed_ = false;
  if (!target_.exists && options_.may_wait && batch_open) {
    // A new file of the batch is made without a name and linked into place when the batch makes
    // it: no temporary entry is added to the folder and taken out again, and a run killed before
    // leaves nothing of it. Where the host cannot, or fails, a named temporary as below (which
    // then tells what is wrong, if anything is).
    const int fd = host.CreateUnnamedAt(target_.checked->fd(), 0666);
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      temporary_path_.clear();
      unnamed_folders.insert(target_.folder);
      return OwnAsFolder(fd_, target_.folder);
    }
  }
  OpenRequest request;
  request.mode = OpenMode::kReadWrite;  // for its mark, a read lock
  request.create = true;
  request.exclusive = true;
  request.no_follow = true;
  request.permissions = 0666;  // a new file: as the umask allows
  for (int attempt = 1;; ++attempt) {
    temporary_path_ = TemporaryPathIn(target_.folder);
    pending_slot_ = RegisterPendingTemporary(temporary_path_, target_.checked->fd());
    if (pending_slot_ < 0) return DosError::kTooManyOpenFiles;
    const int fd = host.OpenAt(target_.checked->fd(), NameOfPath(temporary_path_), request);
    if (fd < 0) {
      WithdrawPendingTemporary(pending_slot_);
      pending_slot_ = -1;
      if (-fd == ENOENT || -fd == ENOTDIR) return DosError::kPathNotFound;
      return DosErrorFromErrno(-fd);
    }
    fd_ = fd;
    if (MarkPending(fd_) || attempt == kMarkAttempts) break;
    // Taken for a stale one by another run's look, which removes it: another name.
    host.Close(fd_);
    fd_ = -1;
    WithdrawPendingTemporary(pending_slot_);
    pending_slot_ = -1;
  }
  // The owner first: a change of owner clears the set-id bits that the mode then puts back.
  if (options_.owner_and_mode) {
    const DosError owned =
        SetOwner(fd_, options_.owner_and_mode->owner, options_.owner_and_mode->group);
    if (owned != DosError::kNone) return owned;
    const int moded = host.Fchmod(fd_, options_.owner_and_mode->permissions);
    return moded < 0 ? DosErrorFromErrno(-moded) : DosError::kNone;
  }
  if (!target_.exists) return OwnAsFolder(fd_, target_.folder);
  const DosError owned = SetOwner(fd_, target_.stat.owner, target_.stat.group);
  if (owned != DosError::kNone) return owned;
  const uint32_t permissions = target_.stat.permissions | (options_.make_writable ? 0200 : 0);
  const int moded = host.Fchmod(fd_, permissions);
  return moded < 0 ? DosErrorFromErrno(-moded) : DosError::kNone;
}

TransferError AtomicFile::Append(const void* data, std::size_t bytes) {
  if (failure_.Failed()) return failure_;
  if (!begun_) return Fail(DosError::kInvalidHandle);
  const auto* next = static_cast<const uint8_t*>(data);
  if (new_hash_ != nullptr) new_hash_->Add(std::span<const uint8_t>(next, bytes));
  if (held_by_maker_) {
    if (held_.size() + bytes <= kMostHeldBytes) {
      held_.insert(held_.end(), next, next + bytes);
      append_position_ += static_cast<int64_t>(bytes);
      return TransferError{};
    }
    // Too long to be held: made here after all, from what is held so far.
    const TransferError made = MakeHeld();
    if (made.Failed()) return made;
  }
  if (fd_ < 0) {
    std::size_t equal = 0;
    TransferError result = CompareWithOld(next, bytes, equal);
    if (result.Failed()) return failure_ = result;
    append_position_ += static_cast<int64_t>(equal);
    if (equal == bytes) return TransferError{};
    next += equal;
    bytes -= equal;
    result = Diverge();
    if (result.Failed()) return result;
  }
  return WriteTemporary(next, bytes);
}

TransferError AtomicFile::CompareWithOld(const uint8_t* data, std::size_t bytes,
                                         std::size_t& equal) {
  constexpr std::size_t kWindowBytes = 64 * 1024;
  Host& host = CurrentHost();
  equal = 0;
  while (equal < bytes) {
    const int64_t position = append_position_ + static_cast<int64_t>(equal);
    const int64_t window_end = old_window_offset_ + static_cast<int64_t>(old_window_length_);
    if (position < old_window_offset_ || position >= window_end) {
      // Read into before it is looked at: not cleared first.
      if (old_window_ == nullptr)
        old_window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindowBytes);
      const int64_t got = host.ReadAt(options_.old_fd, old_window_.get(), kWindowBytes, position);
      if (got < 0) return FromErrno(static_cast<int>(-got));
      old_window_offset_ = position;
      old_window_length_ = static_cast<std::size_t>(got);
      if (got == 0) return TransferError{};  // the old file ends here: a difference
    }
    const auto at = static_cast<std::size_t>(position - old_window_offset_);
    const std::size_t span = std::min(bytes - equal, old_window_length_ - at);
    const uint8_t* old = old_window_.get() + at;
    // The common case is a whole span equal: one memcmp says so.
    const std::size_t same =
        std::memcmp(data + equal, old, span) == 0
            ? span
            : static_cast<std::size_t>(std::mismatch(data + equal, data + equal + span, old).first -
                                       (data + equal));
    equal += same;
    if (same < span) break;
  }
  return TransferError{};
}

TransferError AtomicFile::Diverge() {
  const DosError made = MakeTemporary();
  if (made != DosError::kNone) return failure_ = Fail(made);
  // The equal bytes so far are the old file's: copied as they are.
  Host& host = CurrentHost();
  std::vector<uint8_t> chunk(64 * 1024);
  for (int64_t done = 0; done < append_position_;) {
    const auto want =
        static_cast<std::size_t>(std::min<int64_t>(append_position_ - done, chunk.size()));
    const int64_t got = host.ReadAt(options_.old_fd, chunk.data(), want, done);
    if (got < 0) return failure_ = FromErrno(static_cast<int>(-got));
    if (got == 0) {
      // The old file shrank under the comparison: someone else changed it.
      const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
      return failure_ = Fail(checked != DosError::kNone ? checked : DosError::kGeneralFailure);
    }
    const int64_t before = append_position_;
    append_position_ = done;
    const TransferError written = WriteTemporary(chunk.data(), static_cast<std::size_t>(got));
    append_position_ = before;
    if (written.Failed()) return written;
    done += got;
  }
  old_window_.reset();
  old_window_length_ = 0;
  return TransferError{};
}

TransferError AtomicFile::MakeHeld() {
  held_by_maker_ = false;
  const DosError made = MakeTemporary();
  if (made != DosError::kNone) return failure_ = Fail(made);
  std::vector<uint8_t> held = std::move(held_);
  held_.clear();
  append_position_ = 0;
  return WriteTemporary(held.data(), held.size());
}

TransferError AtomicFile::WriteTemporary(const uint8_t* next, std::size_t bytes) {
  if (failure_.Failed()) return failure_;
  if (fd_ < 0) return Fail(DosError::kInvalidHandle);
  TransferError result;
  if (Gather(next, bytes, result)) return result;
  if (result.Failed()) return failure_ = result;
  // Written at once, after what was gathered before them.
  result = WriteGathered();
  if (result.Failed()) return result;
  result = WriteAll(next, bytes, append_position_);
  if (result.Failed()) return result;
  append_position_ += static_cast<int64_t>(bytes);
  return TransferError{};
}

TransferError AtomicFile::WriteAll(const uint8_t* next, std::size_t bytes, int64_t offset) {
  Host& host = CurrentHost();
  while (bytes > 0) {
    const int64_t written = host.WriteAt(fd_, next, bytes, offset);
    if (written < 0) return failure_ = FromErrno(static_cast<int>(-written));
    if (written == 0) {
      failure_.short_transfer = true;
      return failure_;
    }
    // A short write is not yet a failure: the rest is offered again, and a full disk says so then.
    next += written;
    offset += written;
    bytes -= static_cast<std::size_t>(written);
  }
  return TransferError{};
}

bool AtomicFile::Gather(const uint8_t* data, std::size_t bytes, TransferError& result) {
  const int64_t end = append_position_ + static_cast<int64_t>(bytes);
  if (cannot_reserve_ || end <= kDirectBytes || bytes >= kGatherBytes) return false;
  if (end > reserved_end_) {
    // Room for the lines to come as well; when the disk has not that much, room for these bytes
    // alone, so that a disk near full refuses only what does not fit.
    Host& host = CurrentHost();
    const int64_t from = std::max(reserved_end_, append_position_);
    // As much ahead as the file holds so far, from a block up to kGatherBytes: a file of a few KiB
    // reserves little more than it needs, a long list a window at a time.
    constexpr int64_t kBlock = 4096;
    const int64_t step =
        std::clamp<int64_t>(append_position_, kBlock, static_cast<int64_t>(kGatherBytes));
    const int64_t ahead = (end + step + kBlock - 1) / kBlock * kBlock;
    int reserved = host.ReserveRoom(fd_, from, ahead - from);
    int64_t reserved_to = ahead;
    if (reserved == -ENOSPC || reserved == -EDQUOT) {
      reserved = host.ReserveRoom(fd_, from, end - from);
      reserved_to = end;
    }
    if (reserved == -EOPNOTSUPP || reserved == -ENOSYS) {
      cannot_reserve_ = true;
      return false;
    }
    if (reserved < 0) {
      result = FromErrno(-reserved);
      return false;
    }
    reserved_end_ = reserved_to;
  }
  if (gathered_.empty()) gathered_offset_ = append_position_;
  gathered_.insert(gathered_.end(), data, data + bytes);
  append_position_ = end;
  if (gathered_.size() >= kGatherBytes) result = WriteGathered();
  return true;
}

TransferError AtomicFile::WriteGathered() {
  if (gathered_.empty()) return TransferError{};
  const TransferError result = WriteAll(gathered_.data(), gathered_.size(), gathered_offset_);
  gathered_.clear();
  return result;
}

TransferError AtomicFile::FinishGathering() {
  const TransferError written = WriteGathered();
  if (written.Failed()) return written;
  if (reserved_end_ > append_position_) {
    const int released =
        CurrentHost().ReleaseRoom(fd_, append_position_, reserved_end_ - append_position_);
    if (released < 0) return failure_ = FromErrno(-released);
  }
  reserved_end_ = 0;
  return TransferError{};
}

TransferError AtomicFile::Commit() {
  replaced_ = false;
  if (!begun_ || failure_.Failed()) {
    const TransferError result = failure_.Failed() ? failure_ : Fail(DosError::kInvalidHandle);
    Abandon();
    return result;
  }
  const TransferError result = Finish();
  if (result.Failed()) Abandon();
  begun_ = false;
  return result;
}

DosError AtomicFile::BackUp() {
  if (new_hash_ == nullptr) return DosError::kNone;
  if (!target_.exists) {
    const std::string new_sha256 = new_hash_->FinishHex();
    new_hash_.reset();
    return NoteCreated(target_, options_.dos_name, new_sha256);
  }
  // The link that keeps the old file changes its change time: the file is checked before, and its
  // note of the read taken again after, so that the last look before the rename sees only another
  // program's change. A file found changed is not kept (and its hash stays: see BackUpNow).
  const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
  if (checked != DosError::kNone) return checked;
  const std::string new_sha256 = new_hash_->FinishHex();
  new_hash_.reset();
  HostStat kept_stat;
  const DosError kept =
      KeepBeforeReplace(target_, options_.old_fd, options_.dos_name, new_sha256, &kept_stat);
  if (kept == DosError::kNone && HasReadNote(options_.read_folder, options_.read_name)) {
    NoteFileRead(options_.read_folder, options_.read_name, kept_stat);
  }
  return kept;
}

TransferError AtomicFile::BackUpNow() {
  if (!begun_ || failure_.Failed()) return failure_;
  // A file whose content is the old one so far is left to its Commit, which tells.
  if (new_hash_ == nullptr || held_by_maker_ || fd_ < 0) return TransferError{};
  const TransferError gathered = FinishGathering();
  if (gathered.Failed()) return failure_ = gathered;
  const DosError backed_up = BackUp();
  // A failure of the keep is the Commit's. A file found changed since the read was not kept (its
  // hash stays): the Commit checks it again and tells its caller so.
  if (backed_up != DosError::kNone && new_hash_ == nullptr) return failure_ = Fail(backed_up);
  return TransferError{};
}

TransferError AtomicFile::Finish() {
  Host& host = CurrentHost();
  if (held_by_maker_) {
    const DosError noted = BackUp();
    if (noted != DosError::kNone) return Fail(noted);
    return HandToMaker();
  }
  if (fd_ < 0) {
    // Every byte so far is the old file's: the same length too means the content is unchanged.
    HostStat old_stat;
    const int got = host.Fstat(options_.old_fd, old_stat);
    if (got < 0) return FromErrno(-got);
    if (old_stat.size_bytes == append_position_) {
      const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
      if (checked != DosError::kNone) return Fail(checked);
      if (options_.make_writable && (old_stat.permissions & 0200) == 0) {
        const int moded = host.Fchmod(options_.old_fd, old_stat.permissions | 0200);
        if (moded < 0) return FromErrno(-moded);
      }
      return TransferError{};
    }
    const TransferError diverged = Diverge();
    if (diverged.Failed()) return diverged;
  }
  const TransferError gathered = FinishGathering();
  if (gathered.Failed()) return gathered;
  // The old file is kept (or the new one noted) before anything puts the new one in place.
  const DosError backed_up = BackUp();
  if (backed_up != DosError::kNone) return Fail(backed_up);
  if (unnamed_ || (options_.may_wait && !target_.exists && batch_open)) return Wait();
  // The backup's note of the file is flushed with the file, before the rename.
  std::vector<int> fds = {fd_};
  const std::vector<int> backup_fds = TakeRunBackupFlushes();
  fds.insert(fds.end(), backup_fds.begin(), backup_fds.end());
  if (fds.size() == 1) {
    const int synced = host.Fsync(fd_);
    if (synced < 0) return FromErrno(-synced);
  } else {
    std::vector<int> results(fds.size(), 0);
    host.FlushFiles(fds, results);
    for (const int synced : results) {
      if (synced < 0) return FromErrno(-synced);
    }
  }
  if (batch_sealed) {
    // The files of a sealed batch are put in place before any file that may refer to them; they
    // were being made while this one was written and flushed. Their failure is kept for the
    // batch's end as well.
    batch_sealed = false;
    const TransferError completed = CompleteBatch();
    if (completed.Failed()) return held_failure = completed;
  }
  // The last look before the rename: a change another program made since the read is kept.
  const DosError checked = CheckStillAsRead(options_.read_folder, options_.read_name);
  if (checked != DosError::kNone) return Fail(checked);
  // Closed only now, which ends the temporary's mark: right before it takes the target's name.
  const int closed = host.Close(fd_);
  fd_ = -1;
  if (closed < 0) return FromErrno(-closed);
  const int renamed = host.RenameAt(target_.checked->fd(), NameOfPath(temporary_path_),
                                    target_.checked->fd(), target_.host_name);
  if (renamed < 0) return FromErrno(-renamed);
  WithdrawPendingTemporary(pending_slot_);
  pending_slot_ = -1;
  replaced_ = true;
  ForgetFileRead(options_.read_folder, options_.read_name);
  NoteEntryAdded(target_.folder, target_.host_name, EntryKind::kFile);
  // The rename is durable only once the folder is on the disk as well.
  return FlushFolder(*target_.checked);
}

TransferError AtomicFile::Wait() {
  // After a failure that a lookup met, nothing more is made: this file is removed with the others.
  if (held_failure.Failed()) return held_failure;
  Host& host = CurrentHost();
  // Its blocks are placed now, while the run goes on, so that the batch's flush finds them written.
  host.StartWriteback(fd_);
  // The folder changed by the temporary only, which no listing shows: its listing stays current.
  // Its stat is taken through the descriptor that the listing keeps, sparing the walk of the path
  // (were the folder another by now, the next lookup's stat of the path would still tell).
  // An unnamed file did not change the folder at all.
  if (!unnamed_) {
    HostStat folder_stat;
    if (host.Fstat(target_.checked->fd(), folder_stat) == 0) {
      NoteFolderStat(target_.folder, folder_stat);
    }
  }
  if (link_order != nullptr) {
    // The makers link no file after this one, which the batch makes: none at all, to keep it
    // simple.
    const std::lock_guard<std::mutex> lock(link_order->linking);
    link_order->stopped = true;
  }
  AddWaiting(WaitingFile{target_, temporary_path_, fd_, pending_slot_, options_.read_folder,
                         options_.read_name, unnamed_, nullptr});
  fd_ = -1;
  pending_slot_ = -1;
  unnamed_ = false;
  return CompleteWhenDue();
}

TransferError AtomicFile::HandToMaker() {
  // After a failure that a lookup met, nothing more is made.
  if (held_failure.Failed()) return held_failure;
  if (link_order == nullptr && !waiting.empty()) {
    // Files written here wait before the first one of the makers (the first new file of a folder
    // is, once a run): they are made now, so that the makers link this file and the ones after it
    // instead of leaving every one of them to the batch. Their failure is this commit's.
    const TransferError made = CompleteAllWaitingFiles();
    if (made.Failed()) return made;
  }
  auto job = std::make_shared<NewFileJob>();
  job->host = &CurrentHost();
  job->folder = target_.checked;
  job->bytes = std::move(held_);
  held_.clear();
  job->change_owner = owner_change_.needed;
  job->owner = owner_change_.owner;
  job->group = owner_change_.group;
  job->refusal_is_none = owner_change_.refusal_is_none;
  // A maker links it into place as well, unless its name was read (then checked just before).
  if (!HasReadNote(options_.read_folder, options_.read_name)) job->link_name = target_.host_name;
  // Nothing waits before the first file of an order (above): the makers may link from it on.
  if (link_order == nullptr) link_order = std::make_shared<LinkOrder>();
  job->order = link_order;
  {
    const std::lock_guard<std::mutex> lock(link_order->files);
    link_order->unlinked.push_back(job);
  }
  StartNewFile(job);
  held_by_maker_ = false;
  AddWaiting(WaitingFile{target_, std::string(), -1, -1, options_.read_folder, options_.read_name,
                         /*unnamed=*/true, job});
  return CompleteWhenDue();
}

void AtomicFile::Abandon() {
  Host& host = CurrentHost();
  if (fd_ >= 0) {
    host.Close(fd_);
    fd_ = -1;
  }
  if (pending_slot_ >= 0) RemoveTemporary(*target_.checked, temporary_path_, pending_slot_);
  pending_slot_ = -1;
  begun_ = false;
  old_window_.reset();
  old_window_length_ = 0;
  gathered_.clear();
  reserved_end_ = 0;
  held_.clear();
  held_by_maker_ = false;
}

}  // namespace varnock::platform
