// Inside the kit: the opener of the archive read-ahead, a thread of this process that opens the
// files of the batches ahead of the run's thread, which then hands each file open to the readers.
//
// Opening an upload is the checked open of the file layer (OpenListedArchiveFile: relative to the
// checked folder that the batch holds, a plain file only, a link followed by the rule, the share
// mark of a read that denies nothing and its test): five or six system calls a file, which on a run
// over thousands of uploads were most of what the run's thread did. The opener makes the same open
// of the same files in the same order; the run's thread takes each outcome where it took the open
// before. The opener touches nothing of the run but the plan it was handed and the host's file
// calls (a host that takes calls from threads): no listing cache, no kit handle, no folder walk.
// A file it has opened and the run has not taken yet is held open: a few dozen at most.
//
// Without a second core (or on a host that takes no calls from threads) there is no opener, and the
// run's thread opens each file itself, as it does for a file the opener has not reached yet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/files/checked_folder.h"
#include "platform/files/dos_path.h"

namespace varnock {

// The outcome of the open of one file of a batch, as OpenListedArchiveFile gives it: `error`
// nothing when the file has gone since the listing (the read then looks it up again), kNone with
// `fd` open (the taker's to close) and `size_bytes` its size.
struct OpenedArchive {
  std::optional<DosError> error;
  int fd = -1;
  int64_t size_bytes = -1;
};

// The files of one batch to be opened. `lookups` and `folders` (the checked folder of each file,
// held) are filled by the run's thread before the plan is handed over and never changed after;
// `wanted` says which files to open (a lookup that failed is settled without one).
struct ArchiveOpenPlan {
  std::vector<platform::NameLookup> lookups;
  std::vector<platform::FolderRef> folders;
  std::vector<bool> wanted;

  // Between the run's thread and the opener: the state of each file (State), and its outcome once
  // it is kOpened (written before the state, read after it).
  enum class State : uint8_t { kWaiting, kOpening, kOpened, kTaken };
  std::unique_ptr<std::atomic<State>[]> states;
  std::vector<OpenedArchive> opened;
  std::atomic<bool> withdrawn{false};
  int process = 0;  // the process whose opener it was handed to (0: none)
};

// Hands the plan to the opener, which opens its wanted files in their order after those of the
// plans handed before. Without an opener, nothing: every file is then opened by its taker.
// The plan must live until WithdrawArchiveOpenPlan.
void HandToArchiveOpener(ArchiveOpenPlan& plan);

// The open of the plan's file `index`, once (a wanted file): what the opener gave, waiting for it
// while the opener is on that file, or the open made here when the opener has not reached it.
OpenedArchive TakeOpenedArchive(ArchiveOpenPlan& plan, std::size_t index);

// Whether the plan's file `index` may be taken without an open made by the caller: the opener
// has opened it, or there is no opener for the plan (the open is then the caller's in any case).
bool ArchiveOpenedAhead(const ArchiveOpenPlan& plan, std::size_t index);

// The plan is dropped: the opener opens nothing more of it, and what it opened that nobody took
// is closed. Returns once the opener is off the plan (the caller may then destroy it).
void WithdrawArchiveOpenPlan(ArchiveOpenPlan& plan);

// For tests: whether the plans handed over from now on go to the opener (by default they do,
// where there is one), so that a test may have every file opened at the call that reads ahead.
void SetArchiveOpenerWanted(bool wanted);

// For the end of the process: the opener finishes the open it is on and opens nothing after, so
// that nothing of it runs while the process ends (it waits, touching nothing).
void StopArchiveOpener();

}  // namespace varnock
