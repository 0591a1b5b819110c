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
// Reads sent to one reader and not answered yet, at most: enough that it never waits for the
// run (answers are taken in the import's order, so a reader whose answers wait behind another's
// must have more queued; 4 left the readers idle, 32 made a --diz run on two cores a fifth
// faster), few enough that the descriptors held stay a few hundred at the most.
constexpr std::size_t kReadsPerReader = 32;
constexpr int kDefaultDeadlineMilliseconds = 30 * 1000;

struct Job {
  ArchiveReadTicket ticket = 0;
  int fd = -1;
  std::vector<uint8_t> request;
  bool wanted = true;
};

struct Reader {
  int pid = -1;
  int channel = -1;
  std::deque<Job> sent;  // sent and not answered, the oldest first (answers come in this order)
  Clock::time_point head_since{};  // since when the oldest has been the reader's work
};

// The readers' pids for a signal handler, which may only kill them (0: none).
std::atomic<int> reader_pids[kMostReaders];

struct Pool {
  int process = ThisProcessId();  // a forked child has readers of its own
  std::vector<Reader> readers = std::vector<Reader>(static_cast<std::size_t>(ArchiveReaderCount()));
  std::unordered_map<ArchiveReadTicket, std::size_t> reader_of;  // the reads in flight
  std::unordered_map<ArchiveReadTicket, ArchiveMemberResult> answered;
  ArchiveReadTicket next_ticket = 1;
  std::size_t in_flight = 0;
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
        for (const Job& job : reader.sent) ::close(job.fd);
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

void Answer(Pool& pool, Job& job, ArchiveMemberResult result) {
  // The memory guard's end: no description is lost to the run's own shortage.
  if (result.out_of_memory && ReadersShortOfMemory()) EndOutOfMemory();
  ::close(job.fd);
  job.fd = -1;
  pool.reader_of.erase(job.ticket);
  --pool.in_flight;
  if (job.wanted) pool.answered[job.ticket] = std::move(result);
}

enum class Sent { kSent, kGone, kFailed };

// Sends the reader the job: kGone when the reader has gone (the job is then the reader's still,
// answered by the reader's end), kFailed when the host's call failed.
Sent Send(Reader& reader, const Job& job) {
  const int sent = CurrentHost().SendToHelper(reader.channel, job.request, job.fd);
  if (sent == 0) return Sent::kSent;
  return sent == -EPIPE || sent == -ECONNRESET ? Sent::kGone : Sent::kFailed;
}

// Starts the reader and sends it what it holds; false when it cannot be started (what it held is
// then answered as a host failure).
bool Start(Pool& pool, std::size_t index);

// The reader ended or is to end (`kill`): the read it was on gets the reason, or `head_result`;
// those sent after go to a reader started in its place.
void Replace(Pool& pool, std::size_t index, bool kill, const ArchiveMemberResult* head_result) {
  Reader& reader = pool.readers[index];
  int exit_status = 0;
  int signal_number = 0;
  const int ended =
      CurrentHost().EndHelper(reader.pid, reader.channel, kill, exit_status, signal_number);
  reader_pids[index].store(0, std::memory_order_relaxed);
  reader.pid = -1;
  reader.channel = -1;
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
  if (!reader.sent.empty() && !clean_end) {
    Answer(pool, reader.sent.front(), std::move(result));
    reader.sent.pop_front();
  }
  if (!reader.sent.empty()) Start(pool, index);
}

// Takes the answers the reader sent before it went (it may retire after an answer, while a request
// to it was on its way), then replaces it.
void ReplaceGone(Pool& pool, std::size_t index) {
  Reader& reader = pool.readers[index];
  static auto* const buffer = new uint8_t[kArchiveReaderMessageBytes];
  while (!reader.sent.empty()) {
    const int64_t got = CurrentHost().ReceiveFromHelper(
        reader.channel, std::span<uint8_t>(buffer, kArchiveReaderMessageBytes), 0);
    if (got <= 0) break;
    std::optional<ArchiveReadAnswer> answer =
        DecodeAnswer(std::span<const uint8_t>(buffer, static_cast<std::size_t>(got)));
    if (!answer) break;
    Answer(pool, reader.sent.front(), std::move(answer->result));
    reader.sent.pop_front();
  }
  Replace(pool, index, false, nullptr);
}

bool Start(Pool& pool, std::size_t index) {
  Reader& reader = pool.readers[index];
  if (ProgramSetting().empty()) ProgramSetting() = ArchiveReaderProgram();
  int channel = -1;
  const int pid = CurrentHost().StartHelper(ProgramSetting(), ReaderEnvironment(),
                                            kArchiveReaderMemoryBytes, channel);
  if (pid < 0) {
    while (!reader.sent.empty()) {
      Answer(pool, reader.sent.front(), HostFailed());
      reader.sent.pop_front();
    }
    return false;
  }
  reader.pid = pid;
  reader.channel = channel;
  reader_pids[index].store(pid, std::memory_order_relaxed);
  reader.head_since = Clock::now();
  for (std::size_t at = 0; at < reader.sent.size();) {
    switch (Send(reader, reader.sent[at])) {
      case Sent::kSent:
        ++at;
        break;
      case Sent::kFailed:
        Answer(pool, reader.sent[at], HostFailed());
        reader.sent.erase(reader.sent.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      case Sent::kGone:
        ReplaceGone(pool, index);
        return true;
    }
  }
  return true;
}

// Takes one answer of the reader (waiting within the deadline of its oldest read).
void TakeAnswer(Pool& pool, std::size_t index) {
  Reader& reader = pool.readers[index];
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                            reader.head_since);
  const int timeout = std::max<int>(0, deadline_milliseconds - static_cast<int>(waited.count()));
  static auto* const buffer = new uint8_t[kArchiveReaderMessageBytes];
  const int64_t got = CurrentHost().ReceiveFromHelper(
      reader.channel, std::span<uint8_t>(buffer, kArchiveReaderMessageBytes), timeout);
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
  std::optional<ArchiveReadAnswer> answer =
      DecodeAnswer(std::span<const uint8_t>(buffer, static_cast<std::size_t>(got)));
  if (!answer || reader.sent.empty()) {
    const ArchiveMemberResult result = Failed(ArchiveReason::kReaderFailed);
    Replace(pool, index, true, &result);
    return;
  }
  Answer(pool, reader.sent.front(), std::move(answer->result));
  reader.sent.pop_front();
  reader.head_since = Clock::now();
  if (answer->retiring) {
    // It ends by itself once the answer is out: waited for, and replaced for what it held.
    int exit_status = 0;
    int signal_number = 0;
    CurrentHost().EndHelper(reader.pid, reader.channel, false, exit_status, signal_number);
    reader_pids[index].store(0, std::memory_order_relaxed);
    reader.pid = -1;
    reader.channel = -1;
    if (!reader.sent.empty()) Start(pool, index);
  }
}

}  // namespace

int ArchiveReaderCount() {
  return std::clamp(CoresAvailable(), 1, kMostReaders);
}

bool ArchiveReadsHaveRoom() {
  const Pool& pool = ThePool();
  return pool.in_flight < pool.readers.size() * kReadsPerReader;
}

ArchiveReadTicket SubmitArchiveRead(int fd, int64_t size_bytes,
                                    std::span<const std::string_view> names, uint32_t digest) {
  Pool& pool = ThePool();
  ArchiveReadRequest request;
  request.size_bytes = size_bytes;
  request.digest = digest;
  request.names.assign(names.begin(), names.end());
  const ArchiveReadTicket ticket = pool.next_ticket++;
  // The reader with the fewest reads in flight (the first of them: the order stays the same from
  // one run to the next).
  std::size_t index = 0;
  for (std::size_t at = 1; at < pool.readers.size(); ++at) {
    if (pool.readers[at].sent.size() < pool.readers[index].sent.size()) index = at;
  }
  Reader& reader = pool.readers[index];
  if (reader.sent.empty()) reader.head_since = Clock::now();
  reader.sent.push_back(Job{ticket, fd, EncodeRequest(request)});
  pool.reader_of[ticket] = index;
  ++pool.in_flight;
  if (reader.pid < 0) {
    Start(pool, index);
    return ticket;
  }
  switch (Send(reader, reader.sent.back())) {
    case Sent::kSent:
      break;
    case Sent::kFailed:
      Answer(pool, reader.sent.back(), HostFailed());
      reader.sent.pop_back();
      break;
    case Sent::kGone:
      ReplaceGone(pool, index);
      break;
  }
  return ticket;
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
    TakeAnswer(pool, in_flight->second);
  }
}

void ForgetArchiveRead(ArchiveReadTicket ticket) {
  Pool& pool = ThePool();
  if (pool.answered.erase(ticket) != 0) return;
  const auto in_flight = pool.reader_of.find(ticket);
  if (in_flight == pool.reader_of.end()) return;
  for (Job& job : pool.readers[in_flight->second].sent) {
    if (job.ticket == ticket) job.wanted = false;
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
    for (const Job& job : reader.sent) ::close(job.fd);
    reader = Reader{};
  }
  pool.reader_of.clear();
  pool.answered.clear();
  pool.in_flight = 0;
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
