// The read-ahead of archive members: the one place above the host where the program runs threads.
//
// Reading an archive's description costs little CPU but many host calls (the open, the share
// marks, the stat, the read, the close) and a parse; a run over thousands of uploads would spend
// most of its time there, one file after another. So the reads of a batch of files run on a few
// threads at once, ahead of the import loop, which then takes each outcome ready-made. Threads are
// kept to this because here they are safe: a read changes nothing (no file is written, no listing,
// no kit state), the names are looked up before the threads start (the listing cache is the
// calling thread's alone), each read works on buffers and a library object of its own, and every
// read of the batch is done before the call returns. Everything else of the run, its writes above
// all, stays on one thread in its one order, and the host calls of a batch all fall between the
// calling thread's calls before it and after it.
#include "platform/kit/kit_archive_prefetch.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/host/host.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

constexpr int kMostThreads = 8;
// A read's deepest frames are the library's unpacking: far below this.
constexpr std::size_t kThreadStackBytes = 1024 * 1024;

// What the last call read ahead and no read has taken yet.
struct ReadAhead {
  std::vector<std::string> members;
  std::unordered_map<std::string, ArchiveMemberResult> results;
};

ReadAhead& Pending() {
  static ReadAhead pending;
  return pending;
}

// One batch: the files looked up, and their outcomes by index, each written by one thread only.
struct Batch {
  std::span<const std::string_view> members;
  std::vector<platform::NameLookup> lookups;
  std::vector<int> folder_fds;  // the kept descriptor of each lookup's folder (or -1)
  std::vector<std::optional<ArchiveMemberResult>> results;  // nothing: left to the read itself
  std::vector<std::size_t> to_read;  // the indices whose lookup found the folders
  std::atomic<std::size_t> next{0};  // the next of to_read to take
};

void ReadFromBatch(Batch& batch) {
  for (;;) {
    const std::size_t at = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (at >= batch.to_read.size()) return;
    const std::size_t index = batch.to_read[at];
    batch.results[index] =
        ReadArchiveMemberOfListed(batch.lookups[index], batch.folder_fds[index], batch.members);
  }
}

// The cores this process may run on.
int CoresAvailable() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

// The reading threads of the process: started with its first batch and kept, waiting, for the
// next (starting threads anew for every batch would cost about as much as the reads they save).
// Between batches they wait on a condition and touch nothing else, and the object is never
// destroyed, so that the end of the process may find them waiting at any time. A child made by
// fork has none of them: it starts threads of its own.
class ReadingThreads {
 public:
  // The threads of this process, started when first asked for: `wanted` with the calling one.
  static ReadingThreads& OfThisProcess(int wanted) {
    static ReadingThreads* threads = nullptr;
    // A forked child leaves its parent's object alone: its lock may have been held by a thread
    // that the child does not have.
    if (threads == nullptr || threads->process_ != getpid()) threads = new ReadingThreads(wanted);
    return *threads;
  }

  // Reads the batch on the threads and the calling one; returns when every read is done.
  void Read(Batch& batch) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      batch_ = &batch;
      busy_ = started_;
      ++generation_;
    }
    work_ready_.notify_all();
    ReadFromBatch(batch);
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [this] { return busy_ == 0; });
    batch_ = nullptr;
  }

 private:
  explicit ReadingThreads(int wanted) : process_(getpid()) {
    // The signals that end the run are handled on the calling thread, never on a reading one; the
    // signals of a fault stay with the thread that causes them.
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
      sigdelset(&blocked, fault);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0;
    // A thread that cannot be started leaves its share to the others.
    for (int thread = 1; thread < wanted; ++thread) {
      pthread_t id;
      if (pthread_create(&id, sized ? &attributes : nullptr, Run, this) != 0) break;
      pthread_detach(id);
      ++started_;
    }
    if (sized) pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  static void* Run(void* self) {
    static_cast<ReadingThreads*>(self)->Serve();
    return nullptr;
  }

  void Serve() {
    uint64_t served = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return generation_ != served; });
      served = generation_;
      Batch* batch = batch_;
      lock.unlock();
      ReadFromBatch(*batch);
      lock.lock();
      if (--busy_ == 0) work_done_.notify_one();
    }
  }

  const pid_t process_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  Batch* batch_ = nullptr;
  uint64_t generation_ = 0;  // counts the batches handed out
  int started_ = 0;          // threads started
  int busy_ = 0;             // threads not yet done with the batch at hand
};

}  // namespace

void KitPrefetchArchiveMembers(std::span<const std::string> names,
                               std::span<const std::string_view> members) {
  ReadAhead& pending = Pending();
  pending.results.clear();
  pending.members.clear();
  const int threads = std::min(kMostThreads, CoresAvailable());
  if (names.size() < 2 || threads < 2 || !platform::CurrentHost().TakesCallsFromThreads()) return;

  Batch batch;
  batch.members = members;
  batch.lookups.resize(names.size());
  batch.folder_fds.resize(names.size(), -1);
  batch.results.resize(names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    // An empty name is refused by the read itself before it would look for a result.
    if (names[index].empty()) continue;
    platform::NameLookup& lookup = batch.lookups[index];
    const DosError error = platform::LookUpListedName(names[index], lookup);
    if (error == DosError::kNone) {
      batch.to_read.push_back(index);
    } else {
      batch.results[index] = ArchiveMemberResult{ArchiveMemberOutcome::kHostError, error, {}};
    }
  }
  // The folders' descriptors once every lookup is made: a lookup that lists a folder again closes
  // the descriptor kept with its old listing.
  for (const std::size_t index : batch.to_read) {
    const platform::NameLookup& lookup = batch.lookups[index];
    if (lookup.found) batch.folder_fds[index] = platform::ListedFolderDescriptor(lookup.folder);
  }
  PrepareArchiveReads();
  if (!batch.to_read.empty()) ReadingThreads::OfThisProcess(threads).Read(batch);

  pending.members.assign(members.begin(), members.end());
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (!names[index].empty() && batch.results[index]) {
      pending.results.emplace(names[index], std::move(*batch.results[index]));
    }
  }
}

std::optional<ArchiveMemberResult> TakePrefetchedArchiveMember(
    std::string_view name, std::span<const std::string_view> members) {
  ReadAhead& pending = Pending();
  if (pending.results.empty() ||
      !std::equal(members.begin(), members.end(), pending.members.begin(), pending.members.end())) {
    return std::nullopt;
  }
  const auto found = pending.results.find(std::string(name));
  if (found == pending.results.end()) return std::nullopt;
  std::optional<ArchiveMemberResult> result = std::move(found->second);
  pending.results.erase(found);
  return result;
}

}  // namespace varnock
