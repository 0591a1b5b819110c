#include "platform/files/new_file_makers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>

#include "platform/host/background_threads.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

// Two: one writes files while the other flushes those written before it with one call (the
// makers wait for the disk once per group of files, not once per file), and more only take turns
// on the cores with the run.
constexpr int kMakers = 2;
// The most files written before they are flushed while more wait to be written, so that the first
// ones are linked while the run goes on giving files.
constexpr std::size_t kMostFilesPerFlush = 64;
constexpr std::size_t kMakerStackBytes = 256 * 1024;

void Done(NewFileJob& job, int fd, int error) {
  std::vector<uint8_t>().swap(job.bytes);
  job.fd = fd;
  job.error = error;
  job.done.store(true, std::memory_order_release);
}

// The first half of a job: the file created without a name, its owner set and written whole. True
// when it waits for its flush (job.fd); otherwise the job is done, failed: the file is closed,
// which leaves nothing of it.
bool Write(NewFileJob& job) {
  Host& host = *job.host;
  const int fd = host.CreateUnnamedAt(job.folder->fd(), 0666);
  if (fd < 0) {
    Done(job, -1, -fd);
    return false;
  }
  int error = 0;
  if (job.change_owner) {
    const int owned = host.Fchown(fd, job.owner, job.group);
    if (owned < 0 && !(owned == -EPERM && job.refusal_is_none)) error = -owned;
  }
  const uint8_t* next = job.bytes.data();
  std::size_t left = job.bytes.size();
  int64_t offset = 0;
  while (error == 0 && left > 0) {
    const int64_t written = host.WriteAt(fd, next, left, offset);
    if (written < 0) {
      error = static_cast<int>(-written);
    } else if (written == 0) {
      error = ENOSPC;  // a disk that takes no more
    } else {
      next += written;
      offset += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  if (error != 0) {
    host.Close(fd);
    Done(job, -1, error);
    return false;
  }
  job.fd = fd;
  return true;
}

// The second half: the written file flushed; `synced` the outcome of its flush.
void Flushed(NewFileJob& job, int synced) {
  if (synced < 0) {
    job.host->Close(job.fd);
    Done(job, -1, -synced);
    return;
  }
  Done(job, job.fd, 0);
}

void Flush(NewFileJob& job) {
  Flushed(job, job.host->Fsync(job.fd));
}

// Links the first file of the order when it is flushed; true when it did, and the next may be.
// The caller holds order.linking.
bool LinkFirst(LinkOrder& order) {
  if (order.stopped) return false;
  std::shared_ptr<NewFileJob> next;
  {
    const std::lock_guard<std::mutex> lock(order.files);
    if (order.unlinked.empty()) return false;
    next = order.unlinked.front();
  }
  if (!next->done.load(std::memory_order_acquire)) return false;  // its maker links it then
  if (next->fd < 0 || next->link_name.empty()) {
    order.stopped = true;
    return false;
  }
  Host& host = *next->host;
  order.in_flight.store(true, std::memory_order_seq_cst);
  // A name taken meanwhile, and every other failure, is the caller's to deal with.
  if (host.LinkUnnamedAt(next->fd, next->folder->fd(), next->link_name) != 0) {
    order.in_flight.store(false, std::memory_order_release);
    order.stopped = true;
    return false;
  }
  const int closed = host.Close(next->fd);
  next->fd = -1;
  if (closed < 0) {
    // Not made after all, as a file whose close failed is not made by the caller either.
    host.UnlinkAt(next->folder->fd(), next->link_name);
    next->error = -closed;
    order.in_flight.store(false, std::memory_order_release);
    order.stopped = true;
    return false;
  }
  next->folder_stat_taken = host.Fstat(next->folder->fd(), next->folder_stat) == 0;
  {
    const std::lock_guard<std::mutex> lock(order.files);
    order.unlinked.pop_front();
    order.linked.push_back(std::move(next));
  }
  order.in_flight.store(false, std::memory_order_release);
  return true;
}

}  // namespace

void LinkInOrder(LinkOrder& order) {
  order.link_wanted.store(true, std::memory_order_release);
  while (order.link_wanted.load(std::memory_order_acquire)) {
    const std::unique_lock<std::mutex> lock(order.linking, std::try_to_lock);
    if (!lock.owns_lock()) return;
    order.link_wanted.store(false, std::memory_order_relaxed);
    while (LinkFirst(order)) {
    }
  }
}

namespace {

void Make(NewFileJob& job) {
  if (Write(job)) Flush(job);
}

// The makers of this process. A maker writes the files handed over, one after another; once none
// waits to be written (or kMostFilesPerFlush wait for their flush), a maker flushes every file
// written and not flushed yet with one call of the host's (FlushNewFiles), while the other goes on
// writing the files that come meanwhile, which the next flush takes. One flush is under way at a
// time: the longer it takes, the more files the next one takes. Between files the makers wait
// on a condition and touch nothing else, and the object is never destroyed, so that the end of the
// process may find them waiting at any time.
class Makers {
 public:
  // The makers of this process, started when first asked for; nothing when none can be had.
  static Makers* OfThisProcessId() {
    static Makers* makers = nullptr;
    static int made_in = 0;
    // A forked child leaves its parent's object alone: its lock may have been held by a thread
    // that the child does not have.
    if (makers == nullptr || made_in != ThisProcessId()) {
      made_in = ThisProcessId();
      makers = new Makers();
      if (makers->started_ == 0) makers->refused_ = true;
    }
    return makers->refused_ ? nullptr : makers;
  }

  void Start(const std::shared_ptr<NewFileJob>& job) {
    bool wake = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      to_write_.push_back(job);
      // A maker is woken for the first file after a pause, and another for every few files more,
      // which it then writes one after another: a wake costs the caller about what writing a file
      // costs a maker. Waiting for one wakes them all.
      wake = to_write_.size() == 1 || to_write_.size() % kFilesPerWake == 0;
    }
    if (wake) work_.notify_one();
  }

  void Await(const std::shared_ptr<NewFileJob>& job) {
    if (job->done.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Every maker is woken: files whose wake was put off are written now.
    work_.notify_all();
    done_.wait(lock, [&] { return job->done.load(std::memory_order_acquire); });
  }

 private:
  static constexpr std::size_t kFilesPerWake = 4;

  Makers() {
    started_ = StartBackgroundThreads(kMakers, kMakerStackBytes, Run, this);
  }

  static void* Run(void* self) {
    static_cast<Makers*>(self)->Serve();
    return nullptr;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const bool flush_due = !to_flush_.empty() && !flushing_ &&
                             (to_write_.empty() || to_flush_.size() >= kMostFilesPerFlush);
      if (!to_write_.empty() && !flush_due) {
        const std::shared_ptr<NewFileJob> job = std::move(to_write_.front());
        to_write_.pop_front();
        lock.unlock();
        const bool written = Write(*job);
        if (!written && job->order != nullptr) LinkInOrder(*job->order);
        lock.lock();
        if (written) {
          to_flush_.push_back(job);
        } else {
          done_.notify_all();
        }
        continue;
      }
      if (flush_due) {
        FlushWritten(lock);
        continue;
      }
      work_.wait(lock);
    }
  }

  // Flushes the files written (up to kMostFilesPerFlush of one host, from the first on) with one
  // call, and links those ready. Called with the lock held, which it lets go meanwhile. Nothing
  // here allocates: one flush is under way at a time, in the buffers below.
  void FlushWritten(std::unique_lock<std::mutex>& lock) {
    Host* host = to_flush_.front()->host;
    std::size_t count = 0;
    while (count < kMostFilesPerFlush && !to_flush_.empty() && to_flush_.front()->host == host) {
      flush_group_[count] = std::move(to_flush_.front());
      flush_fds_[count] = flush_group_[count]->fd;
      flush_results_[count] = 0;
      ++count;
      to_flush_.pop_front();
    }
    flushing_ = true;
    lock.unlock();
    host->FlushNewFiles(std::span<const int>(flush_fds_.data(), count),
                        std::span<int>(flush_results_.data(), count));
    for (std::size_t at = 0; at < count; ++at) Flushed(*flush_group_[at], flush_results_[at]);
    for (std::size_t at = 0; at < count; ++at) {
      LinkOrder* order = flush_group_[at]->order.get();
      if (order != nullptr && (at == 0 || flush_group_[at - 1]->order.get() != order)) {
        LinkInOrder(*order);
      }
    }
    for (std::size_t at = 0; at < count; ++at) flush_group_[at].reset();
    lock.lock();
    flushing_ = false;
    done_.notify_all();
  }

  std::mutex mutex_;              // guards what follows
  std::condition_variable work_;  // a job was queued, or somebody waits
  std::condition_variable done_;  // a job is done
  std::deque<std::shared_ptr<NewFileJob>> to_write_;
  std::deque<std::shared_ptr<NewFileJob>> to_flush_;  // written, not flushed yet
  bool flushing_ = false;                             // a maker flushes a group of files
  // The group being flushed (the flushing maker's alone).
  std::array<std::shared_ptr<NewFileJob>, kMostFilesPerFlush> flush_group_;
  std::array<int, kMostFilesPerFlush> flush_fds_{};
  std::array<int, kMostFilesPerFlush> flush_results_{};
  int started_ = 0;
  bool refused_ = false;  // no thread could be started: files are made by the caller
};

}  // namespace

bool NewFileMakersAvailable(const Host& host) {
  return host.TakesCallsFromThreads() && CoresAvailable() >= 2 &&
         Makers::OfThisProcessId() != nullptr;
}

void StartNewFile(const std::shared_ptr<NewFileJob>& job) {
  job->done.store(false, std::memory_order_relaxed);
  job->handed_over_in = ThisProcessId();
  if (Makers* makers = Makers::OfThisProcessId()) {
    makers->Start(job);
  } else {
    Make(*job);
  }
}

void AwaitNewFile(const std::shared_ptr<NewFileJob>& job) {
  if (job->done.load(std::memory_order_acquire)) return;
  // Handed to the makers of the parent before a fork (which this child does not have), or none to
  // be had: made here.
  Makers* makers = Makers::OfThisProcessId();
  if (makers == nullptr || job->handed_over_in != ThisProcessId()) {
    Make(*job);
    return;
  }
  makers->Await(job);
}

}  // namespace varnock::platform
