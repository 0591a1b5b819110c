#include "platform/files/archive_readers.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/files/archive_reader_protocol.h"
#include "platform/host/background_threads.h"
#include "platform/host/host.h"
#include "platform/host/out_of_memory.h"

namespace varnock::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMostReaders = 8;
constexpr std::size_t kArchivesPerRequest = kArchiveReadsPerRequest;
// Requests sent to one reader and not answered yet, at most: while the run takes the answers of
// one, the reader works on the next; few enough that the descriptors held stay a few hundred at
// the most.
constexpr std::size_t kRequestsPerReader = 2;
constexpr std::size_t kReadsPerReader = kArchivesPerRequest * kRequestsPerReader;
constexpr int kDefaultDeadlineMilliseconds = 30 * 1000;

struct Job {
  ArchiveReadTicket ticket = 0;
  int fd = -1;
  ArchiveReadRequest request;
  // Sent in a request of its own: it was in a request whose reader failed before it answered it.
  bool alone = false;
};

struct Reader {
  int pid = -1;
  int channel = -1;
  // Handed to this reader and not answered, the oldest first (answers come in this order): those
  // of the requests sent, then the last `unsent` ones, not sent yet.
  std::deque<Job> jobs;
  std::size_t unsent = 0;
  // The requests sent and not wholly answered, the oldest first: how many of their archives are
  // still to be answered.
  std::deque<std::size_t> requests;
  Clock::time_point head_since{};  // since when the oldest request has waited for an answer
};

// The readers' pids for a signal handler, which may only kill them (0: none).
std::atomic<int> reader_pids[kMostReaders];

struct Pool {
  int process = ThisProcessId();  // a forked child has readers of its own
  std::vector<Reader> readers = std::vector<Reader>(static_cast<std::size_t>(ArchiveReaderCount()));
  std::unordered_map<ArchiveReadTicket, std::size_t> reader_of;  // the reads in flight
  std::unordered_map<ArchiveReadTicket, ArchiveMemberResult> answered;
  ArchiveReadTicket next_ticket = 1;
};

std::string& ProgramSetting() {
  static auto* const program = new std::string();
  return *program;
}
int deadline_milliseconds = kDefaultDeadlineMilliseconds;
ArchiveReaderEnd last_failed_end;

Pool& ThePool() {
  // Never destroyed: the end of the process stops the readers itself (StopArchiveReaders).
  static Pool* pool = nullptr;
  if (pool == nullptr || pool->process != ThisProcessId()) {
    // A forked child leaves its parent's readers alone: their channels are closed here only.
    if (pool != nullptr) {
      for (Reader& reader : pool->readers) {
        if (reader.channel >= 0) ::close(reader.channel);
        for (const Job& job : reader.jobs) ::close(job.fd);
      }
      for (std::atomic<int>& pid : reader_pids) pid.store(0, std::memory_order_relaxed);
    }
    pool = new Pool();
  }
  return *pool;
}

ArchiveMemberResult Failed(ArchiveReason reason) {
  ArchiveMemberResult result;
  result.reason = reason;
  return result;
}

// A host call to the readers failed: the run cannot read its archives.
ArchiveMemberResult HostFailed() {
  ArchiveMemberResult result;
  result.outcome = ArchiveMemberOutcome::kHostError;
  result.error = DosError::kGeneralFailure;
  return result;
}

std::vector<std::string> ReaderEnvironment() {
  std::vector<std::string> environment;
  if (const char* hooks = std::getenv("VARNOCK_ARCHIVE_READER_TEST_HOOKS")) {
    environment.push_back(std::string("VARNOCK_ARCHIVE_READER_TEST_HOOKS=") + hooks);
  }
  return environment;
}

// Whether the readers run with less memory than their cap, under the run's own limit (RLIMIT_AS
// below the cap, and no privilege to raise a child's above it): a reader that runs short of
// memory then says nothing of the archive, and is a shortage of the run's own memory.
bool ReadersShortOfMemory() {
  static const bool short_of_memory = [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return true;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kArchiveReaderMemoryBytes) return false;
    struct __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return true;
    return (data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective & CAP_TO_MASK(CAP_SYS_RESOURCE)) == 0;
  }();
  return short_of_memory;
}

// The reader's oldest job gets its outcome.
void AnswerFirst(Pool& pool, Reader& reader, ArchiveMemberResult result) {
  // The memory guard's end: no description is lost to the run's own shortage.
  if (result.out_of_memory && ReadersShortOfMemory()) EndOutOfMemory();
  Job& job = reader.jobs.front();
  ::close(job.fd);
  pool.reader_of.erase(job.ticket);
  pool.answered[job.ticket] = std::move(result);
  reader.jobs.pop_front();
  if (reader.unsent > reader.jobs.size()) reader.unsent = reader.jobs.size();
}

// Every job of the reader gets the host's failure.
void AnswerAllFailed(Pool& pool, Reader& reader) {
  while (!reader.jobs.empty()) AnswerFirst(pool, reader, HostFailed());
  reader.requests.clear();
}

// Starts the reader and sends it every job it holds; when it cannot be started, they get the
// host's failure.
void Start(Pool& pool, std::size_t index);

// Sends the reader its jobs not sent yet, as requests: consecutive ones together, up to a
// request's bound, one sent alone by itself.
void SendUnsent(Pool& pool, std::size_t index);

// The reader is taken from the pool: its channel closed, killed first when `kill`, waited for.
// The way it ended, or a negative number when it could not be waited for.
int EndReader(Reader& reader, std::size_t index, bool kill, int& exit_status, int& signal_number) {
  exit_status = 0;
  signal_number = 0;
  const int ended =
      CurrentHost().EndHelper(reader.pid, reader.channel, kill, exit_status, signal_number);
  reader_pids[index].store(0, std::memory_order_relaxed);
  reader.pid = -1;
  reader.channel = -1;
  reader.requests.clear();
  reader.unsent = reader.jobs.size();
  return ended;
}

// The reader ended or is to end (`kill`), `head_result` (if given) the reason: the archive it was
// on gets the reason, the jobs after it go to a reader started in its place. When it was on a
// request of several archives, which of them it was on is not known: those of them it did not
// answer are each sent again alone, and the one that fails alone gets the reason.
void Replace(Pool& pool, std::size_t index, bool kill, const ArchiveMemberResult* head_result) {
  Reader& reader = pool.readers[index];
  const std::size_t head_left = reader.requests.empty() ? 0 : reader.requests.front();
  int exit_status = 0;
  int signal_number = 0;
  const int ended = EndReader(reader, index, kill, exit_status, signal_number);
  // A reader that ended by itself with status 0 answered everything it took (it retired after an
  // answer, or its answer could not be sent): what it still holds goes to its replacement.
  const bool clean_end = head_result == nullptr && ended == 0 && signal_number == 0 &&
                         exit_status == kArchiveReaderExitDone;
  ArchiveMemberResult result;
  if (head_result != nullptr) {
    result = *head_result;
  } else if (ended < 0 || (signal_number == 0 && (exit_status == kArchiveReaderExitUnsafe ||
                                                   exit_status == kArchiveReaderExitNotStarted))) {
    // A reader that could not start or make itself safe, or could not be waited for, says nothing
    // of the archive: no archive can be read.
    result = HostFailed();
  } else if (signal_number == 0 && (exit_status == kArchiveReaderExitOutOfMemory || exit_status == 1)) {
    result = Failed(ArchiveReason::kTooLarge);
  } else {
    result = Failed(ArchiveReason::kReaderFailed);
  }
  // A reader under the run's own limit that ended by itself may have run short of that memory
  // (the library's end, an abort, the loader's): the run's shortage, the memory guard's end.
  if (head_result == nullptr && ReadersShortOfMemory() &&
      (signal_number != 0 || exit_status != kArchiveReaderExitDone)) {
    EndOutOfMemory();
  }
  if (head_result != nullptr || signal_number != 0 || exit_status != kArchiveReaderExitDone) {
    last_failed_end = ArchiveReaderEnd{signal_number, exit_status};
  }
  if (!clean_end && head_left > 0) {
    if (head_left == 1 || result.outcome == ArchiveMemberOutcome::kHostError) {
      // The one archive it was on; or a failure of the host's, which is no archive's.
      AnswerFirst(pool, reader, std::move(result));
    } else {
      for (std::size_t at = 0; at < head_left; ++at) reader.jobs[at].alone = true;
    }
  }
  if (!reader.jobs.empty()) Start(pool, index);
}

// Takes a message of the reader's answers: false when it is none (the reader is then to be
// replaced, as one that failed).
bool TakeAnswers(Pool& pool, Reader& reader, std::span<const uint8_t> message, bool& retiring) {
  std::optional<ArchiveReadAnswers> answers = DecodeAnswers(message);
  if (!answers || reader.requests.empty() || answers->results.size() > reader.requests.front()) {
    return false;
  }
  for (ArchiveMemberResult& result : answers->results) AnswerFirst(pool, reader, std::move(result));
  reader.requests.front() -= answers->results.size();
  if (reader.requests.front() == 0) reader.requests.pop_front();
  reader.head_since = Clock::now();
  retiring = answers->retiring;
  return true;
}

uint8_t* AnswerBuffer() {
  static auto* const buffer = new uint8_t[kArchiveReaderMessageBytes];
  return buffer;
}

// Takes the answers the reader sent before it went (it may retire after an answer, while a request
// to it was on its way), then replaces it.
void ReplaceGone(Pool& pool, std::size_t index) {
  Reader& reader = pool.readers[index];
  bool retiring = false;
  while (!reader.requests.empty() && !retiring) {
    const int64_t got = CurrentHost().ReceiveFromHelper(
        reader.channel, std::span<uint8_t>(AnswerBuffer(), kArchiveReaderMessageBytes), 0);
    if (got <= 0 ||
        !TakeAnswers(pool, reader,
                     std::span<const uint8_t>(AnswerBuffer(), static_cast<std::size_t>(got)),
                     retiring)) {
      break;
    }
  }
  Replace(pool, index, false, nullptr);
}

void SendUnsent(Pool& pool, std::size_t index) {
  Reader& reader = pool.readers[index];
  std::vector<const ArchiveReadRequest*> archives;
  std::vector<int> fds;
  while (reader.unsent > 0) {
    const std::size_t first = reader.jobs.size() - reader.unsent;
    std::size_t count = 1;
    if (!reader.jobs[first].alone) {
      while (count < reader.unsent && count < kArchivesPerRequest &&
             !reader.jobs[first + count].alone) {
        ++count;
      }
    }
    archives.clear();
    fds.clear();
    for (std::size_t at = first; at < first + count; ++at) {
      archives.push_back(&reader.jobs[at].request);
      fds.push_back(reader.jobs[at].fd);
    }
    const int sent = CurrentHost().SendToHelper(reader.channel, EncodeRequest(archives), fds);
    if (sent == -EPIPE || sent == -ECONNRESET) {
      // The reader has gone: these are then the reader's still, sent again to its replacement.
      ReplaceGone(pool, index);
      return;
    }
    if (sent != 0) {
      // The host's call failed: these archives cannot be read.
      const auto begin = reader.jobs.begin() + static_cast<std::ptrdiff_t>(first);
      for (auto job = begin; job != begin + static_cast<std::ptrdiff_t>(count); ++job) {
        ::close(job->fd);
        pool.reader_of.erase(job->ticket);
        pool.answered[job->ticket] = HostFailed();
      }
      reader.jobs.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
      reader.unsent -= count;
      continue;
    }
    if (reader.requests.empty()) reader.head_since = Clock::now();
    reader.requests.push_back(count);
    reader.unsent -= count;
  }
}

void Start(Pool& pool, std::size_t index) {
  Reader& reader = pool.readers[index];
  if (ProgramSetting().empty()) ProgramSetting() = ArchiveReaderProgram();
  int channel = -1;
  const int pid = CurrentHost().StartHelper(ProgramSetting(), ReaderEnvironment(),
                                            kArchiveReaderMemoryBytes, channel);
  if (pid < 0) {
    AnswerAllFailed(pool, reader);
    return;
  }
  reader.pid = pid;
  reader.channel = channel;
  reader_pids[index].store(pid, std::memory_order_relaxed);
  reader.requests.clear();
  reader.unsent = reader.jobs.size();
  SendUnsent(pool, index);
}

// Sends the reader what it holds unsent (starting it when none runs).
void Flush(Pool& pool, std::size_t index) {
  Reader& reader = pool.readers[index];
  if (reader.unsent == 0) return;
  if (reader.pid < 0) {
    Start(pool, index);
  } else {
    SendUnsent(pool, index);
  }
}

// Takes one message of answers of the reader (waiting within the deadline of its oldest request).
void TakeAnswer(Pool& pool, std::size_t index) {
  Reader& reader = pool.readers[index];
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                            reader.head_since);
  const int timeout = std::max<int>(0, deadline_milliseconds - static_cast<int>(waited.count()));
  const int64_t got = CurrentHost().ReceiveFromHelper(
      reader.channel, std::span<uint8_t>(AnswerBuffer(), kArchiveReaderMessageBytes), timeout);
  if (got == 0) {
    Replace(pool, index, false, nullptr);
    return;
  }
  if (got < 0) {
    const ArchiveMemberResult result =
        got == -ETIMEDOUT || got == -EMSGSIZE ? Failed(ArchiveReason::kReaderFailed)
                                              : HostFailed();
    Replace(pool, index, true, &result);
    return;
  }
  bool retiring = false;
  if (!TakeAnswers(pool, reader,
                   std::span<const uint8_t>(AnswerBuffer(), static_cast<std::size_t>(got)),
                   retiring)) {
    const ArchiveMemberResult result = Failed(ArchiveReason::kReaderFailed);
    Replace(pool, index, true, &result);
    return;
  }
  if (retiring) {
    // It ends by itself once the answer is out: waited for, and replaced for what it held.
    int exit_status = 0;
    int signal_number = 0;
    EndReader(reader, index, false, exit_status, signal_number);
    if (!reader.jobs.empty()) Start(pool, index);
  }
}

// Whether the reader has a request being gathered that may take another archive.
bool Gathering(const Reader& reader) {
  return reader.unsent > 0 && reader.unsent < kArchivesPerRequest &&
         reader.jobs.size() < kReadsPerReader;
}

}  // namespace

int ArchiveReaderCount() {
  return std::clamp(CoresAvailable(), 1, kMostReaders);
}

bool ArchiveReadsHaveRoom() {
  // Room for one more in the request being gathered, or for a whole request more.
  for (const Reader& reader : ThePool().readers) {
    if (Gathering(reader) || reader.jobs.size() + kArchivesPerRequest <= kReadsPerReader) {
      return true;
    }
  }
  return false;
}

ArchiveReadTicket SubmitArchiveRead(int fd, int64_t size_bytes,
                                    std::span<const std::string_view> names, uint32_t digest) {
  Pool& pool = ThePool();
  const ArchiveReadTicket ticket = pool.next_ticket++;
  // The reader whose request is being gathered, else the one with the fewest reads in flight (the
  // first of them: the order stays the same from one run to the next).
  std::size_t index = 0;
  for (std::size_t at = 1; at < pool.readers.size(); ++at) {
    if (pool.readers[at].jobs.size() < pool.readers[index].jobs.size()) index = at;
  }
  for (std::size_t at = 0; at < pool.readers.size(); ++at) {
    if (Gathering(pool.readers[at])) {
      index = at;
      break;
    }
  }
  Reader& reader = pool.readers[index];
  Job job;
  job.ticket = ticket;
  job.fd = fd;
  job.request.size_bytes = size_bytes;
  job.request.digest = digest;
  job.request.names.assign(names.begin(), names.end());
  reader.jobs.push_back(std::move(job));
  ++reader.unsent;
  pool.reader_of[ticket] = index;
  if (reader.unsent >= kArchivesPerRequest) Flush(pool, index);
  return ticket;
}

void StartArchiveReaders() {
  Pool& pool = ThePool();
  for (std::size_t index = 0; index < pool.readers.size(); ++index) {
    if (pool.readers[index].pid < 0 && pool.readers[index].jobs.empty()) Start(pool, index);
  }
}

void SendArchiveReads() {
  Pool& pool = ThePool();
  for (std::size_t index = 0; index < pool.readers.size(); ++index) Flush(pool, index);
}

void SendArchiveReadsToIdleReaders() {
  Pool& pool = ThePool();
  for (std::size_t index = 0; index < pool.readers.size(); ++index) {
    if (pool.readers[index].requests.empty()) Flush(pool, index);
  }
}

ArchiveMemberResult AwaitArchiveRead(ArchiveReadTicket ticket) {
  Pool& pool = ThePool();
  for (;;) {
    const auto answered = pool.answered.find(ticket);
    if (answered != pool.answered.end()) {
      ArchiveMemberResult result = std::move(answered->second);
      pool.answered.erase(answered);
      return result;
    }
    const auto in_flight = pool.reader_of.find(ticket);
    // Neither answered nor in flight: forgotten, or never submitted.
    if (in_flight == pool.reader_of.end()) return HostFailed();
    const std::size_t index = in_flight->second;
    Reader& reader = pool.readers[index];
    // Not sent yet: its request goes as it stands (a reader's jobs are in the order of their
    // tickets).
    if (reader.unsent > 0 && reader.jobs[reader.jobs.size() - reader.unsent].ticket <= ticket) {
      Flush(pool, index);
      continue;
    }
    TakeAnswer(pool, index);
  }
}

void StopArchiveReaders() {
  Pool& pool = ThePool();
  for (std::size_t index = 0; index < pool.readers.size(); ++index) {
    Reader& reader = pool.readers[index];
    if (reader.pid >= 0) {
      int exit_status = 0;
      int signal_number = 0;
      CurrentHost().EndHelper(reader.pid, reader.channel, true, exit_status, signal_number);
      reader_pids[index].store(0, std::memory_order_relaxed);
    }
    for (const Job& job : reader.jobs) ::close(job.fd);
    reader = Reader{};
  }
  pool.reader_of.clear();
  pool.answered.clear();
}

void KillArchiveReadersFromSignal() {
  for (std::atomic<int>& pid : reader_pids) {
    const int reader = pid.load(std::memory_order_relaxed);
    if (reader > 0) ::kill(reader, SIGKILL);
  }
}

void SetArchiveReaderProgram(std::string path) {
  ProgramSetting() = std::move(path);
}

void SetArchiveReaderDeadline(int milliseconds) {
  deadline_milliseconds = milliseconds;
}

ArchiveReaderEnd LastFailedArchiveReaderEnd() {
  return last_failed_end;
}

int ArchiveReaderPid(int index) {
  return index >= 0 && index < kMostReaders ? reader_pids[index].load(std::memory_order_relaxed)
                                            : 0;
}

std::string ArchiveReaderProgram() {
  constexpr const char* kName = "varnock-archive-reader";
  if (const char* set = std::getenv("VARNOCK_ARCHIVE_READER"); set != nullptr && *set != '\0') {
    return set;
  }
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::string("/usr/libexec/varnock/") + kName;
  std::string folder(self, static_cast<std::size_t>(length));
  folder.resize(folder.rfind('/') + 1);
  const std::string beside = folder + kName;
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  return folder + "../libexec/varnock/" + kName;
}

}  // namespace varnock::platform
