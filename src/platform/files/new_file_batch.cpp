#include "platform/files/new_file_batch.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/files/dos_open.h"
#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/files/pending_registry.h"
#include "platform/files/read_record.h"
#include "platform/files/replace_steps.h"
#include "platform/files/run_backup.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

template <typename Counts, typename Key>
void CountIn(Counts& counts, Key key, int change) {
  const auto found = counts.try_emplace(std::move(key), 0).first;
  found->second += change;
  if (found->second <= 0) counts.erase(found);
}

void RemoveWaiting(WaitingFile& file) {
  if (file.fd >= 0) CurrentHost().Close(file.fd);
  file.fd = -1;
  if (file.pending_slot >= 0) {
    RemoveTemporary(*file.target.checked, file.temporary_path, file.pending_slot);
  }
  file.pending_slot = -1;
}

// Gives the unnamed new file `fd` the target's name. A file that another program made under that
// name since the lookup is replaced, as the rename of a named temporary would replace it (the file
// is linked under a temporary name first and renamed over it), unless it is read-only: then it
// stays, and the file is not made.
TransferError NameUnnamed(int fd, const ReplaceTarget& target) {
  Host& host = CurrentHost();
  const int folder_fd = target.checked->fd();
  int linked = host.LinkUnnamedAt(fd, folder_fd, target.host_name);
  if (linked != -EEXIST) return linked < 0 ? TransferFromErrno(-linked) : TransferError{};
  HostStat theirs;
  const int got = host.LstatAt(folder_fd, target.host_name, theirs);
  if (got < 0 && got != -ENOENT) return TransferFromErrno(-got);
  if (got == 0 && !theirs.symbolic_link && IsReadOnly(theirs))
    return TransferFailure(DosError::kAccessDenied);
  const std::string temporary = TemporaryPathIn(target.folder);
  const int slot = RegisterPendingTemporary(temporary, folder_fd);
  if (slot < 0) return TransferFailure(DosError::kTooManyOpenFiles);
  // Unmarked (an unnamed file is open for writing only) for the moment between its link and its
  // rename.
  linked = host.LinkUnnamedAt(fd, folder_fd, NameOfPath(temporary));
  if (linked < 0) {
    WithdrawPendingTemporary(slot);
    return TransferFromErrno(-linked);
  }
  const int renamed = host.RenameAt(folder_fd, NameOfPath(temporary), folder_fd, target.host_name);
  if (renamed < 0) {
    RemoveTemporary(*target.checked, temporary, slot);
    return TransferFromErrno(-renamed);
  }
  WithdrawPendingTemporary(slot);
  return TransferError{};
}

void AwaitMakers(std::vector<WaitingFile>& files) {
  for (WaitingFile& file : files) {
    if (file.job != nullptr) AwaitNewFile(file.job);
  }
}

}  // namespace

void NewFileBatch::AddWaiting(WaitingFile file) {
  CountIn(waiting_in_folder_, file.target.folder, 1);
  CountIn(waiting_by_name_, WaitingNameKey{file.target.folder, file.target.host_name}, 1);
  waiting_.push_back(std::move(file));
}

std::vector<WaitingFile> NewFileBatch::TakeWaiting(std::size_t first, std::size_t last) {
  const auto begin = waiting_.begin() + static_cast<std::ptrdiff_t>(first);
  const auto end = waiting_.begin() + static_cast<std::ptrdiff_t>(last);
  for (auto file = begin; file != end; ++file) {
    CountIn(waiting_in_folder_, file->target.folder, -1);
    CountIn(waiting_by_name_, WaitingNameKey{file->target.folder, file->target.host_name}, -1);
  }
  std::vector<WaitingFile> taken(std::make_move_iterator(begin), std::make_move_iterator(end));
  waiting_.erase(begin, end);
  return taken;
}

void NewFileBatch::NoteMade(const WaitingFile& file) {
  ForgetFileRead(file.read_folder, file.read_name);
  NoteEntryAdded(file.target.folder, file.target.host_name, EntryKind::kFile);
  if (std::find_if(folders_changed_.begin(), folders_changed_.end(), [&](const FolderRef& folder) {
        return folder->path() == file.target.folder;
      }) == folders_changed_.end()) {
    folders_changed_.push_back(file.target.checked);
  }
}

void NewFileBatch::TakeLinkedFiles() {
  if (link_order_ == nullptr) return;
  // Asked at every lookup: nothing is moved (or allocated) while no file was linked since.
  std::deque<std::shared_ptr<NewFileJob>> linked;
  {
    const std::lock_guard<std::mutex> lock(link_order_->files);
    if (link_order_->linked.empty()) return;
    linked.swap(link_order_->linked);
  }
  // The makers link in the order of the waiting files, from the first one on: the linked files
  // are taken out together.
  std::size_t taken = 0;
  for (const std::shared_ptr<NewFileJob>& job : linked) {
    auto file = waiting_.begin() + static_cast<std::ptrdiff_t>(taken);
    if (file == waiting_.end() || file->job != job) {
      file = std::find_if(file, waiting_.end(),
                          [&](const WaitingFile& entry) { return entry.job == job; });
    }
    if (file == waiting_.end()) continue;
    NoteMade(*file);
    if (job->folder_stat_taken) NoteFolderStat(file->target.folder, job->folder_stat);
    const auto at = static_cast<std::size_t>(file - waiting_.begin());
    if (at != taken) {
      // Not right after the ones before it (never so in the makers' order): taken on its own.
      TakeWaiting(at, at + 1);
      continue;
    }
    ++taken;
  }
  TakeWaiting(0, taken);
}

TransferError NewFileBatch::CompleteWaitingFiles(Completing completing) {
  Host& host = CurrentHost();
  if (completing == Completing::kAll) AwaitMakers(waiting_);
  // No maker links a file while this thread makes the first ones.
  std::unique_lock<std::mutex> held;
  if (link_order_ != nullptr) held = std::unique_lock<std::mutex>(link_order_->linking);
  TakeLinkedFiles();
  std::size_t count = waiting_.size();
  if (completing == Completing::kFinished) {
    count = 0;
    while (count < waiting_.size() && (waiting_[count].job == nullptr ||
                                       waiting_[count].job->done.load(std::memory_order_acquire))) {
      ++count;
    }
    if (count == 0) {
      // The first is not finished: waited for, with the rest (the makers must be free to link).
      if (held.owns_lock()) held.unlock();
      AwaitMakers(waiting_);
      if (held.mutex() != nullptr) held.lock();
      TakeLinkedFiles();
      count = waiting_.size();
    }
  }
  std::vector<WaitingFile> files = TakeWaiting(0, count);
  if (link_order_ != nullptr) {
    // These are this thread's now: the makers' order goes on from the first file after them.
    const std::lock_guard<std::mutex> lock(link_order_->files);
    std::deque<std::shared_ptr<NewFileJob>>& unlinked = link_order_->unlinked;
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
      failure = TransferFromErrno(-results[at]);
      limit = 0;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each file stays open until it is put in place: an unnamed file's descriptor is all that
    // holds it, a named temporary's holds its mark (closed right before its rename).
    if (flushed[i] < 0 && i < limit) {
      failure = TransferFromErrno(-flushed[i]);
      limit = i;
    }
  }
  std::size_t made = 0;
  for (; made < limit; ++made) {
    WaitingFile& file = files[made];
    const DosError checked = CheckStillAsRead(file.read_folder, file.read_name);
    if (checked != DosError::kNone) {
      failure = TransferFailure(checked);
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
        failure = TransferFromErrno(-closed);
        break;
      }
    } else {
      const int closed = host.Close(file.fd);
      file.fd = -1;
      if (closed < 0) {
        failure = TransferFromErrno(-closed);
        break;
      }
      const int renamed = host.RenameAt(file.target.checked->fd(), NameOfPath(file.temporary_path),
                                        file.target.checked->fd(), file.target.host_name);
      if (renamed < 0) {
        failure = TransferFromErrno(-renamed);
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
    if (link_order_ != nullptr) {
      link_order_->stopped = true;
      const std::lock_guard<std::mutex> lock(link_order_->files);
      link_order_->unlinked.clear();
    }
    if (held.owns_lock()) held.unlock();
    AwaitMakers(waiting_);
    for (WaitingFile& file : waiting_) {
      if (file.job != nullptr) file.fd = file.job->fd;
      RemoveWaiting(file);
    }
    TakeWaiting(0, waiting_.size());
  }
  if (held.owns_lock()) held.unlock();
  // With nothing waiting, the next file starts an order of its own.
  if (waiting_.empty()) link_order_.reset();
  std::vector<FolderRef> folders = std::move(folders_changed_);
  folders_changed_.clear();
  for (const FolderRef& folder : folders) {
    const TransferError flushed_folder = FlushFolder(*folder);
    if (!failure.Failed()) failure = flushed_folder;
  }
  return failure;
}

TransferError NewFileBatch::CompleteWhenDue() {
  if (open_ && waiting_.size() < kMaxWaitingFiles) return TransferError{};
  return open_ ? CompleteWaitingFiles(Completing::kFinished) : CompleteAllWaitingFiles();
}

void NewFileBatch::Begin() {
  open_ = true;
}

void NewFileBatch::TakeOwnChanges() {
  TakeLinkedFiles();
}

OwnChanges NewFileBatch::OwnChangesSinceTaken() {
  if (link_order_ == nullptr) return OwnChanges::kNone;
  // The folder's stat may show a link under way already, before its maker has taken the stat.
  if (link_order_->in_flight.load(std::memory_order_seq_cst)) return OwnChanges::kUnderWay;
  const std::lock_guard<std::mutex> lock(link_order_->files);
  return link_order_->linked.empty() ? OwnChanges::kNone : OwnChanges::kMade;
}

TransferError NewFileBatch::CompleteBatch() {
  const TransferError completed = CompleteAllWaitingFiles();
  const TransferError result = held_failure_.Failed() ? held_failure_ : completed;
  held_failure_ = TransferError{};
  return result;
}

void NewFileBatch::Seal() {
  if (!open_) return;
  open_ = false;
  sealed_ = true;
}

TransferError NewFileBatch::End() {
  open_ = false;
  sealed_ = false;
  return CompleteBatch();
}

void NewFileBatch::CompleteBefore(const std::string& folder, std::string_view host_name) {
  if (waiting_.empty()) return;
  const bool asked = host_name.empty() ? waiting_in_folder_.contains(folder)
                                       : waiting_by_name_.contains(WaitingName{folder, host_name});
  if (!asked) return;
  const TransferError completed = CompleteAllWaitingFiles();
  if (completed.Failed() && !held_failure_.Failed()) held_failure_ = completed;
}

void NewFileBatch::CompleteAtEnd() {
  if (!waiting_.empty()) CompleteAllWaitingFiles();
}

TransferError NewFileBatch::CompleteSealed() {
  if (!sealed_) return TransferError{};
  sealed_ = false;
  const TransferError completed = CompleteBatch();
  if (completed.Failed()) held_failure_ = completed;
  return completed;
}

TransferError NewFileBatch::AddWritten(WaitingFile file) {
  if (link_order_ != nullptr) {
    // The makers link no file after this one, which the batch makes: none at all, to keep it
    // simple.
    const std::lock_guard<std::mutex> lock(link_order_->linking);
    link_order_->stopped = true;
  }
  AddWaiting(std::move(file));
  return CompleteWhenDue();
}

TransferError NewFileBatch::HandToMaker(const ReplaceTarget& target, const std::string& read_folder,
                                        const std::string& read_name, std::vector<uint8_t>& bytes,
                                        const OwnerChange& owner_change) {
  // After a failure that a lookup met, nothing more is made.
  if (held_failure_.Failed()) return held_failure_;
  if (link_order_ == nullptr && !waiting_.empty()) {
    // Files written here wait before the first one of the makers (the first new file of a folder
    // is, once a run): they are made now, so that the makers link this file and the ones after it
    // instead of leaving every one of them to the batch. Their failure is this commit's.
    const TransferError made = CompleteAllWaitingFiles();
    if (made.Failed()) return made;
  }
  auto job = std::make_shared<NewFileJob>();
  job->host = &CurrentHost();
  job->folder = target.checked;
  job->bytes = std::move(bytes);
  bytes.clear();
  job->change_owner = owner_change.needed;
  job->owner = owner_change.owner;
  job->group = owner_change.group;
  job->refusal_is_none = owner_change.refusal_is_none;
  // A maker links it into place as well, unless its name was read (then checked just before).
  if (!HasReadNote(read_folder, read_name)) job->link_name = target.host_name;
  // Nothing waits before the first file of an order (above): the makers may link from it on.
  if (link_order_ == nullptr) link_order_ = std::make_shared<LinkOrder>();
  job->order = link_order_;
  {
    const std::lock_guard<std::mutex> lock(link_order_->files);
    link_order_->unlinked.push_back(job);
  }
  StartNewFile(job);
  AddWaiting(WaitingFile{target, std::string(), -1, -1, read_folder, read_name,
                         /*unnamed=*/true, job});
  return CompleteWhenDue();
}

}  // namespace varnock::platform
