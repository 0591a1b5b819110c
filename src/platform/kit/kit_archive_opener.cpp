#include "platform/kit/kit_archive_opener.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/files/archive_member.h"
#include "platform/host/background_threads.h"
#include "platform/host/host.h"

namespace varnock {
namespace {

using State = ArchiveOpenPlan::State;

// Files opened ahead and not taken yet, at most (each holds a descriptor). The opener is woken
// again once the run has taken half of them, so that it opens many files a wake.
constexpr std::size_t kMostAhead = 64;
constexpr std::size_t kWakeAhead = kMostAhead / 2;
constexpr std::size_t kOpenerStackBytes = 256 * 1024;

bool opener_wanted = true;

OpenedArchive OpenHere(const ArchiveOpenPlan& plan, std::size_t index) {
  OpenedArchive opened;
  const platform::FolderRef& folder = plan.folders[index];
  opened.error = OpenListedArchiveFile(plan.lookups[index], folder != nullptr ? folder->fd() : -1,
                                       opened.fd, opened.size_bytes);
  return opened;
}

void CloseOpened(const OpenedArchive& opened) {
  if (opened.error && *opened.error == DosError::kNone) platform::CurrentHost().Close(opened.fd);
}

// The opener of this process. It takes the plans in the order they were handed over and opens
// their wanted files in order, claiming each from kWaiting (the run's thread claims a file the
// same way when it comes first); the run's thread takes a file opened without a lock, and locks
// only to wait for the opener or to wake it. Between plans it waits on a condition and touches
// nothing else, and the object is never destroyed, so that the end of the process may find it
// waiting at any time.
class Opener {
 public:
  // The opener of this process, started when first asked for (unless `start` is false); nothing
  // when there is none.
  static Opener* OfThisProcess(bool start = true) {
    static Opener* opener = nullptr;
    static int made_in = 0;
    // A forked child leaves its parent's object alone: its lock may have been held by a thread
    // that the child does not have.
    if (made_in != platform::ThisProcessId()) {
      if (!start) return nullptr;
      made_in = platform::ThisProcessId();
      opener = platform::CoresAvailable() >= 2 ? new Opener() : nullptr;
      if (opener != nullptr && !opener->started_) opener = nullptr;
    }
    return opener;
  }

  void Hand(ArchiveOpenPlan& plan) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_.load()) return;
      plan.process = platform::ThisProcessId();
      plans_.push_back(&plan);
    }
    work_.notify_one();
  }

  OpenedArchive Take(ArchiveOpenPlan& plan, std::size_t index) {
    std::atomic<State>& state = plan.states[index];
    State seen = State::kWaiting;
    // Not reached yet: opened here, and passed over by the opener.
    if (state.compare_exchange_strong(seen, State::kTaken)) return OpenHere(plan, index);
    if (seen == State::kOpening) {
      std::unique_lock<std::mutex> lock(mutex_);
      waiting_.store(true);
      done_.wait(lock, [&] { return state.load() != State::kOpening; });
      waiting_.store(false);
      seen = state.load();
    }
    if (seen != State::kOpened) return OpenedArchive{DosError::kInvalidHandle, -1, -1};
    state.store(State::kTaken);
    const OpenedArchive opened = plan.opened[index];
    if (ahead_.fetch_sub(1) <= kWakeAhead + 1 && idle_.load()) Wake();
    return opened;
  }

  void Withdraw(ArchiveOpenPlan& plan) {
    plan.withdrawn.store(true);
    const std::size_t count = plan.opened.size();
    for (std::size_t index = 0; index < count; ++index) {
      State waiting = State::kWaiting;
      plan.states[index].compare_exchange_strong(waiting, State::kTaken);
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (auto at = plans_.begin(); at != plans_.end(); ++at) {
        if (*at == &plan) {
          plans_.erase(at);
          break;
        }
      }
      work_.notify_one();
      waiting_.store(true);
      done_.wait(lock, [&] { return on_ != &plan; });
      waiting_.store(false);
    }
    for (std::size_t index = 0; index < count; ++index) {
      if (plan.states[index].load() != State::kOpened) continue;
      plan.states[index].store(State::kTaken);
      ahead_.fetch_sub(1);
      CloseOpened(plan.opened[index]);
    }
    if (idle_.load()) Wake();
  }

  void Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.store(true);
    work_.notify_one();
    waiting_.store(true);
    done_.wait(lock, [&] { return on_ == nullptr; });
    waiting_.store(false);
  }

 private:
  Opener() { started_ = platform::StartBackgroundThreads(1, kOpenerStackBytes, Run, this) == 1; }

  static void* Run(void* self) {
    static_cast<Opener*>(self)->Serve();
    return nullptr;
  }

  void Wake() {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_.notify_one();
  }

  // Waits (under `lock`) for the run to take files, until `ready` holds; idle_ is set before it is
  // asked, so that a file taken without the lock and followed by a look at idle_ is never missed.
  template <typename Ready>
  void WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    idle_.store(true);
    work_.wait(lock, ready);
    idle_.store(false);
  }

  // The plan's files opened in order, as long as it is not withdrawn and the opener not stopped.
  void OpenFilesOf(ArchiveOpenPlan& plan) {
    const std::size_t count = plan.opened.size();
    for (std::size_t index = 0; index < count; ++index) {
      if (ahead_.load() >= kMostAhead) {
        std::unique_lock<std::mutex> lock(mutex_);
        WaitFor(lock, [&] {
          return ahead_.load() <= kWakeAhead || stopped_.load() || plan.withdrawn.load();
        });
      }
      if (stopped_.load() || plan.withdrawn.load()) return;
      State waiting = State::kWaiting;
      if (!plan.wanted[index] ||
          !plan.states[index].compare_exchange_strong(waiting, State::kOpening)) {
        continue;
      }
      plan.opened[index] = OpenHere(plan, index);
      ahead_.fetch_add(1);
      plan.states[index].store(State::kOpened);
      if (waiting_.load()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_all();
      }
    }
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !plans_.empty() && !stopped_.load(); });
      ArchiveOpenPlan* plan = plans_.front();
      plans_.pop_front();
      on_ = plan;
      lock.unlock();
      OpenFilesOf(*plan);
      lock.lock();
      on_ = nullptr;
      if (waiting_.load()) done_.notify_all();
    }
  }

  std::mutex mutex_;              // guards plans_ and on_, and the waits
  std::condition_variable work_;  // a plan was handed over, files taken, or the opener stopped
  std::condition_variable done_;  // the opener is through with a file or a plan
  std::deque<ArchiveOpenPlan*> plans_;  // handed over, not begun
  ArchiveOpenPlan* on_ = nullptr;       // the plan whose files are being opened
  std::atomic<std::size_t> ahead_{0};   // opened, not taken
  std::atomic<bool> idle_{false};       // the opener waits for files to be taken
  std::atomic<bool> waiting_{false};    // the run's thread waits for the opener
  std::atomic<bool> stopped_{false};
  bool started_ = false;
};

}  // namespace

void HandToArchiveOpener(ArchiveOpenPlan& plan) {
  plan.process = 0;
  plan.states = std::make_unique<std::atomic<State>[]>(plan.lookups.size());
  plan.opened.assign(plan.lookups.size(), OpenedArchive{});
  // The opener makes the host's calls of the host installed now: one that takes them from threads.
  if (!opener_wanted || !platform::CurrentHost().TakesCallsFromThreads()) return;
  if (Opener* opener = Opener::OfThisProcess()) opener->Hand(plan);
}

void SetArchiveOpenerWanted(bool wanted) {
  opener_wanted = wanted;
}

OpenedArchive TakeOpenedArchive(ArchiveOpenPlan& plan, std::size_t index) {
  // Handed to the opener of this process; else (none, or the opener of the parent before a fork,
  // which this child does not have: no thread but this one touches the plan) opened here.
  if (plan.process == platform::ThisProcessId()) {
    if (Opener* opener = Opener::OfThisProcess()) return opener->Take(plan, index);
  }
  const State state = plan.states[index].exchange(State::kTaken);
  if (state == State::kOpened) return plan.opened[index];
  if (state == State::kTaken) return OpenedArchive{DosError::kInvalidHandle, -1, -1};
  return OpenHere(plan, index);
}

bool ArchiveOpenedAhead(const ArchiveOpenPlan& plan, std::size_t index) {
  return plan.process != platform::ThisProcessId() || Opener::OfThisProcess() == nullptr ||
         plan.states[index].load() == State::kOpened;
}

void WithdrawArchiveOpenPlan(ArchiveOpenPlan& plan) {
  if (plan.process == platform::ThisProcessId()) {
    if (Opener* opener = Opener::OfThisProcess()) {
      opener->Withdraw(plan);
      return;
    }
  }
  // A plan of the parent's opener: the descriptors it opened are this child's too.
  for (std::size_t index = 0; index < plan.opened.size(); ++index) {
    if (plan.states[index].exchange(State::kTaken) == State::kOpened) {
      CloseOpened(plan.opened[index]);
    }
  }
}

void StopArchiveOpener() {
  if (Opener* opener = Opener::OfThisProcess(false)) opener->Stop();
}

}  // namespace varnock
