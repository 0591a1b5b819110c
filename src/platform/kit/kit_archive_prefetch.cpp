// The read-ahead of archive members.
//
// Reading an archive's description costs little CPU but many host calls (the open, the share marks,
// the stat, the read, the close) and a parse; a run over thousands of uploads would spend most of
// its time there, one file after another. So the reads of a batch of files run on a few threads,
// ahead of the import loop and while it goes on, and the loop then takes each outcome ready-made
// (waiting for that file only when the threads are not through with it), its text digested there
// too. Here threads are safe: a read changes nothing (no file is written, no listing, no kit
// state), the names are looked up before the threads start (the listing cache is the calling
// thread's alone), the files are opened by their paths (the descriptor a listing keeps may be
// closed meanwhile), each read works on buffers and a library object of its own, and the caller's
// digest works on the text alone. Everything else of the run, its writes above all, stays on the
// calling thread in its one order (but for the new files, new_file_makers.h).
#include "platform/kit/kit_archive_prefetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/host/background_threads.h"
#include "platform/host/host.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

constexpr int kMostThreads = 8;
// A read's deepest frames are the library's unpacking: far below this.
constexpr std::size_t kThreadStackBytes = 1024 * 1024;
// The batches kept: the one being taken, the one read meanwhile, and one before them whose files
// the caller passed over.
constexpr std::size_t kKeptBatches = 3;

// One batch: the files looked up, and their outcomes by index, each written by one thread only
// and then marked ready.
struct Batch {
  std::vector<std::string> member_names;
  std::vector<std::string_view> members;
  ArchiveTextDigest digest = nullptr;
  std::vector<std::string> names;
  // By name, the first of a name (looked up by a view of the name, without a copy).
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_of;
  std::vector<platform::NameLookup> lookups;
  // By index, the checked folder of each lookup, held with the batch: its files are opened
  // relative to it on the threads, never by their paths.
  std::vector<platform::FolderRef> folders;
  std::vector<std::optional<ArchiveMemberResult>> results;  // nothing: left to the read itself
  std::unique_ptr<std::atomic<bool>[]> ready;               // by index: its outcome is set
  std::vector<std::size_t> to_read;  // the indices whose lookup found the folders, in order
  std::atomic<std::size_t> next{0};  // the next of to_read to take
  int users = 0;                     // threads reading it (under the threads' lock)
  bool collected = false;            // every read done and seen by the calling thread
};

// The outcome of the batch's file `index`, read now, its text digested.
std::optional<ArchiveMemberResult> ReadOne(const Batch& batch, std::size_t index) {
  // Relative to the folder the batch holds: the descriptor the listing keeps may be closed while
  // the batch is read.
  const platform::FolderRef& folder = batch.folders[index];
  std::optional<ArchiveMemberResult> result = ReadArchiveMemberOfListed(
      batch.lookups[index], folder != nullptr ? folder->fd() : -1, batch.members);
  if (result) DigestFound(*result, batch.digest);
  return result;
}

// Reads the batch's files that no thread has taken yet, up to the one at `until` of to_read
// (every one when it is to_read's size); returns when that one is taken, by this thread or another.
void ReadFromBatch(Batch& batch, std::size_t until) {
  while (batch.next.load(std::memory_order_relaxed) <= until) {
    const std::size_t at = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (at >= batch.to_read.size()) return;
    const std::size_t index = batch.to_read[at];
    batch.results[index] = ReadOne(batch, index);
    batch.ready[index].store(true, std::memory_order_release);
  }
}

void ReadFromBatch(Batch& batch) {
  ReadFromBatch(batch, batch.to_read.size());
}

// Most reads take some tens of microseconds; about one in a hundred takes a millisecond or more
// (its thread put off by the scheduler or by a lock of the C library's that the reads share), and
// the caller, which takes the files in their order, would wait for it with the rest ready.
constexpr auto kLongestWait = std::chrono::microseconds(100);

// The outcome of the batch's file `index` once it is set, reading it (and the files before it that
// no thread has taken) when no thread has taken it: the caller takes the files in their order, and
// need not wait for the rest of the batch. A read taken by a thread that is not through with it
// after kLongestWait is done again here (a read changes nothing; the thread's outcome is then
// dropped with the batch).
std::optional<ArchiveMemberResult> AwaitOutcome(Batch& batch, std::size_t index) {
  const auto taken = [&] {
    std::optional<ArchiveMemberResult> result = std::move(batch.results[index]);
    batch.results[index].reset();
    return result;
  };
  if (batch.collected || batch.ready[index].load(std::memory_order_acquire)) return taken();
  const auto at = std::lower_bound(batch.to_read.begin(), batch.to_read.end(), index);
  ReadFromBatch(batch, static_cast<std::size_t>(at - batch.to_read.begin()));
  const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
  while (!batch.ready[index].load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= give_up) return ReadOne(batch, index);
    std::this_thread::yield();
  }
  return taken();
}

// The reading threads of the process: started with its first batch and kept, waiting, for the
// next (starting threads anew for every batch would cost about as much as the reads they save).
// Between batches they wait on a condition and touch nothing else, and the object is never
// destroyed, so that the end of the process may find them waiting at any time. A child made by
// fork has none of them: it starts threads of its own.
class ReadingThreads {
 public:
  // The threads of this process, started when first asked for.
  static ReadingThreads& OfThisProcess(int wanted) {
    static ReadingThreads* threads = nullptr;
    // A forked child leaves its parent's object alone: its lock may have been held by a thread
    // that the child does not have.
    if (threads == nullptr || threads->process_ != platform::ThisProcessId())
      threads = new ReadingThreads(wanted);
    return *threads;
  }

  // Hands the batch to the threads, which read it while the caller goes on.
  void Start(Batch& batch) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(&batch);
    }
    // One thread is woken here, and each one that finds reads left wakes the next: waking them
    // all at once would cost this thread a wake-up of each.
    work_ready_.notify_one();
  }

  // Returns when every read of the batch is done, the calling thread reading what no thread has
  // taken yet; no thread touches the batch after.
  void Collect(Batch& batch) {
    if (batch.collected) return;
    ReadFromBatch(batch);
    std::unique_lock<std::mutex> lock(mutex_);
    const auto queued = std::find(queued_.begin(), queued_.end(), &batch);
    if (queued != queued_.end()) queued_.erase(queued);
    work_done_.wait(lock, [&] { return batch.users == 0; });
    batch.collected = true;
  }

 private:
  explicit ReadingThreads(int wanted) : process_(platform::ThisProcessId()) {
    // A thread that cannot be started leaves its share to the others, and in the end to the
    // calling thread, which reads what is left when it collects a batch.
    platform::StartBackgroundThreads(wanted, kThreadStackBytes, Run, this);
  }

  static void* Run(void* self) {
    static_cast<ReadingThreads*>(self)->Serve();
    return nullptr;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return !queued_.empty(); });
      Batch* batch = queued_.front();
      ++batch->users;
      const bool reads_left = batch->next.load(std::memory_order_relaxed) < batch->to_read.size();
      lock.unlock();
      if (reads_left) work_ready_.notify_one();
      ReadFromBatch(*batch);
      lock.lock();
      // Every read of it is taken: the next thread goes on to the next batch.
      if (!queued_.empty() && queued_.front() == batch) queued_.pop_front();
      if (--batch->users == 0) work_done_.notify_all();
    }
  }

  const int process_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<Batch*> queued_;  // the batches with reads not yet taken, the oldest first
};

// What the calls read ahead: the batches, the oldest first. Never destroyed: the end of the
// process may come while the threads read a batch that nobody takes any more.
std::deque<std::unique_ptr<Batch>>& Batches() {
  static auto* const batches = new std::deque<std::unique_ptr<Batch>>();
  return *batches;
}

ReadingThreads* threads_in_use = nullptr;

// Drops the oldest batch, once no thread reads it.
void DropOldestBatch() {
  std::deque<std::unique_ptr<Batch>>& batches = Batches();
  if (threads_in_use != nullptr) threads_in_use->Collect(*batches.front());
  batches.pop_front();
}

}  // namespace

void DigestFound(ArchiveMemberResult& result, ArchiveTextDigest digest) {
  if (digest != nullptr && result.outcome == ArchiveMemberOutcome::kFound) digest(result.text);
}

void KitPrefetchArchiveMembers(std::span<const std::string> names,
                               std::span<const std::string_view> members,
                               ArchiveTextDigest digest) {
  std::deque<std::unique_ptr<Batch>>& batches = Batches();
  if (names.empty()) {
    while (!batches.empty()) DropOldestBatch();
    return;
  }
  const int threads = std::min(kMostThreads, platform::CoresAvailable());
  if (names.size() < 2 || threads < 2 || !platform::CurrentHost().TakesCallsFromThreads()) return;

  auto batch = std::make_unique<Batch>();
  batch->member_names.assign(members.begin(), members.end());
  batch->members.assign(batch->member_names.begin(), batch->member_names.end());
  batch->digest = digest;
  batch->names.assign(names.begin(), names.end());
  batch->lookups.resize(names.size());
  batch->folders.resize(names.size());
  batch->results.resize(names.size());
  batch->ready = std::make_unique<std::atomic<bool>[]>(names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    // An empty name is refused by the read itself before it would look for a result.
    if (names[index].empty()) continue;
    batch->index_of.emplace(names[index], index);
    platform::NameLookup& lookup = batch->lookups[index];
    const DosError error = platform::LookUpListedName(names[index], lookup);
    if (error == DosError::kNone) {
      // Most files of a batch share a folder: taken once for them.
      batch->folders[index] = index > 0 && batch->folders[index - 1] != nullptr &&
                                      batch->folders[index - 1]->path() == lookup.folder
                                  ? batch->folders[index - 1]
                                  : platform::CheckedListedFolder(lookup.folder);
      batch->to_read.push_back(index);
    } else {
      batch->results[index] = ArchiveMemberResult{ArchiveMemberOutcome::kHostError, error, {}};
      batch->ready[index].store(true, std::memory_order_relaxed);
    }
  }
  PrepareArchiveReads();
  while (batches.size() >= kKeptBatches) DropOldestBatch();
  threads_in_use = &ReadingThreads::OfThisProcess(threads);
  if (!batch->to_read.empty()) threads_in_use->Start(*batch);
  batches.push_back(std::move(batch));
}

std::optional<ArchiveMemberResult> TakePrefetchedArchiveMember(
    std::string_view name, std::span<const std::string_view> members, ArchiveTextDigest digest) {
  for (const std::unique_ptr<Batch>& batch : Batches()) {
    if (batch->digest != digest ||
        !std::equal(members.begin(), members.end(), batch->members.begin(), batch->members.end())) {
      continue;
    }
    const auto found = batch->index_of.find(name);
    if (found == batch->index_of.end()) continue;
    const std::size_t index = found->second;
    batch->index_of.erase(found);
    return AwaitOutcome(*batch, index);
  }
  return std::nullopt;
}

}  // namespace varnock
