// Inside the platform: new files of the batch made on threads of their own.
//
// A new file of the batch (an extended description file, mostly) costs its creation, its write,
// its flush and its link: on a disk of this kind more than the rest of an import's work on its
// entry. Where the host takes calls from threads, such a file's bytes are held until its commit
// and then handed to a maker thread, which creates it without a name in its folder, gives it its
// owner, writes it whole and flushes it (with the files written meanwhile, by one flush of their
// file system where the host can: FlushNewFiles), and links it into place in the order of the
// commits, while the run goes on. A maker touches nothing but the host calls of its own files (the
// folder, owner, bytes and name are decided before they are handed over) and the queues below under
// their locks, so the listings, the batch and every other state of the run stay the calling
// thread's, which takes the made files into its listings itself. The threads are started with the
// first file, kept for the next, and never destroyed; a child made by fork has none of them and
// makes its files itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/checked_folder.h"
#include "platform/host/host.h"

namespace varnock::platform {

struct LinkOrder;

// One new file: what it is to be, and, once made, the descriptor of the unnamed file or why it
// could not be made.
struct NewFileJob {
  Host* host = nullptr;  // the host current when it was handed over
  FolderRef folder;      // made in (and linked into) this folder's checked descriptor
  std::vector<uint8_t> bytes;
  bool change_owner = false;  // given the owner and group below after its creation
  uint32_t owner = 0;
  uint32_t group = 0;
  bool refusal_is_none = false;  // a refused change of owner (EPERM) counts as none

  // The outcome, set by the maker: the open unnamed file, written and flushed; or -1 and the
  // errno of the call that failed (ENOSPC also for a disk that took no more bytes).
  int fd = -1;
  int error = 0;
  std::atomic<bool> done{false};
  int handed_over_in = 0;  // the process whose makers have it

  // The name it is to have in its folder when a maker may link it into place (see LinkOrder);
  // empty when the caller does.
  std::string link_name;
  std::shared_ptr<LinkOrder> order;  // the order it is linked in, if any
  // Set by the maker that links it, before it is handed to the order's `linked`: the file was
  // linked into place (fd then closed and -1), and the folder's stat right after, when taken.
  bool folder_stat_taken = false;
  HostStat folder_stat;
};

// The files of a batch that makers link into place themselves, in the order they were handed
// over: a file is linked only once every file before it is, so that the files made are always the
// first ones, and the makers stop at the first file they cannot link (one that failed, one whose
// name is taken, one the caller is to link), leaving it and those after it to the caller. One
// thread links at a time: a maker, or the caller while it makes files of its own. A maker that
// links takes the folder's stat right after, so that the caller can tell the folder's changes by
// this process from those of another program without waiting for the links.
struct LinkOrder {
  std::mutex linking;                    // held by whoever links; guards `stopped`
  bool stopped = false;                  // the makers link nothing more of it
  std::atomic<bool> link_wanted{false};  // a file was flushed since the links were looked at
  // A link is under way whose folder stat is not among the linked files yet.
  std::atomic<bool> in_flight{false};
  std::mutex files;                                  // guards what follows (held for moments only)
  std::deque<std::shared_ptr<NewFileJob>> unlinked;  // in order, the first to be linked first
  std::deque<std::shared_ptr<NewFileJob>> linked;    // linked, in order, not yet taken
};

// After a file of the order is flushed (or failed): the files ready are linked, by this thread or
// by the one linking already, which then goes on. A thread that holds the order's `linking` lock
// links the rest itself.
void LinkInOrder(LinkOrder& order);

// Whether new files are made on threads: the host takes calls from threads and threads can be had
// here (never in a forked child).
bool NewFileMakersAvailable(const Host& host);

// Hands the job to a maker (or makes the file now when no maker can be had).
void StartNewFile(const std::shared_ptr<NewFileJob>& job);

// Returns once the job is done: one that no maker has taken yet is made on the calling thread.
void AwaitNewFile(const std::shared_ptr<NewFileJob>& job);

}  // namespace varnock::platform
