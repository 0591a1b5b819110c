// varnock-archive-reader: the process in which a run reads its archives (see
// platform/files/archive_readers.h). Started by the run with its channel as descriptor 3; it makes
// itself safe (reader_sandbox.h), then answers each request, in order, with the outcome of the
// search through each archive passed along and the digest of the text found, until the run closes
// the channel.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/archive_member.h"
#include "platform/files/archive_reader_protocol.h"
#include "platform/files/archive_readers.h"
#include "reader/reader_sandbox.h"
#include "update/archive_description.h"

namespace varnock::reader {
namespace {

using platform::kArchiveReaderChannelFd;

// The member that the warm-up reads: the first that a run looks for.
constexpr std::string_view kDescriptionMember = kDescriptionMembers[0];

// One request: its bytes and the descriptors that came with it.
struct Received {
  std::vector<uint8_t> bytes;
  std::vector<int> fds;
};

// The next request; false when the run has closed the channel (or it failed).
bool Receive(Received& received) {
  received.bytes.resize(platform::kArchiveReaderMessageBytes);
  struct iovec part {};
  part.iov_base = received.bytes.data();
  part.iov_len = received.bytes.size();
  alignas(struct cmsghdr) char control[CMSG_SPACE(platform::kMostArchivesPerRequest * sizeof(int))];
  struct msghdr header {};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = recvmsg(kArchiveReaderChannelFd, &header, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  received.bytes.resize(static_cast<std::size_t>(got));
  received.fds.clear();
  for (struct cmsghdr* passed = CMSG_FIRSTHDR(&header); passed != nullptr;
       passed = CMSG_NXTHDR(&header, passed)) {
    if (passed->cmsg_level == SOL_SOCKET && passed->cmsg_type == SCM_RIGHTS) {
      const std::size_t count = (passed->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const std::size_t at = received.fds.size();
      received.fds.resize(at + count);
      std::memcpy(received.fds.data() + at, CMSG_DATA(passed), count * sizeof(int));
    }
  }
  // Descriptors that did not fit (MSG_CTRUNC) leave the request without its archives.
  if ((header.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0) received.fds.clear();
  return true;
}

bool Send(const std::vector<uint8_t>& answer) {
  struct iovec part {};
  part.iov_base = const_cast<uint8_t*>(answer.data());
  part.iov_len = answer.size();
  struct msghdr header {};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  ssize_t sent = 0;
  do {
    sent = sendmsg(kArchiveReaderChannelFd, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(answer.size());
}

uint64_t CpuSecondsUsed() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return kRetireAfterCpuSeconds;
  return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
}

// What a test may have the reader do when the member it finds begins with this, and only when the
// run was started with VARNOCK_ARCHIVE_READER_TEST_HOOKS=1: what a reader taken over by a hostile
// archive would try.
constexpr std::string_view kTestHook = "varnock-reader-test:";
bool test_hooks = false;

void RunTestHook(std::string_view text) {
  if (!test_hooks || !text.starts_with(kTestHook)) return;
  text.remove_prefix(kTestHook.size());
  text = text.substr(0, text.find_first_of("\r\n "));
  if (text == "crash") {
    *static_cast<volatile int*>(nullptr) = 1;
  } else if (text == "allocate") {
    // Kept where the compiler must assume they are used: allocations it could drop are none.
    static std::vector<char*>* const held = new std::vector<char*>();
    for (;;) {
      char* block = new char[1024 * 1024];
      std::memset(block, 1, 1024 * 1024);
      held->push_back(block);
      asm volatile("" : : "r"(block) : "memory");
    }
  } else if (text == "spin") {
    for (;;) asm volatile("" ::: "memory");
  } else if (text == "open") {
    [[maybe_unused]] const int fd = ::open("/etc/passwd", O_RDONLY);
  } else if (text == "create") {
    [[maybe_unused]] const int fd = ::open("/tmp/varnock-reader-was-here", O_WRONLY | O_CREAT, 0600);
  } else if (text == "socket") {
    [[maybe_unused]] const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  } else if (text == "write") {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, "x", 1);
  } else if (text == "exec") {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execve("/bin/true", argv, argv + 1);
  }
}

// The outcome of one archive of a request; `stop` set when the reader must not go on (its heap
// ran out).
ArchiveMemberResult Answer(const platform::ArchiveReadRequest& request, int fd, bool& stop) {
  ArchiveMemberResult result;
  std::vector<std::string_view> names(request.names.begin(), request.names.end());
  try {
    result = ReadArchiveMemberOfDescriptor(fd, request.size_bytes, names);
    if (result.outcome == ArchiveMemberOutcome::kFound) {
      RunTestHook(result.text);
      if (request.digest == 1) DigestArchiveText(result.text);
    }
  } catch (const std::bad_alloc&) {
    // More than its memory cap: this archive is too large to read, and the heap that is left is
    // not worth keeping.
    result = ArchiveMemberResult{};
    result.reason = ArchiveReason::kTooLarge;
    result.out_of_memory = true;
    stop = true;
  }
  return result;
}

// Answers the request: each archive in turn, the answers gathered in as few messages as the
// bound of one allows, sent once the request is through. False when the reader is to end: it has
// used its share of time, or its heap, or the answers could not be sent.
bool AnswerRequest(const Received& received) {
  const std::optional<std::vector<platform::ArchiveReadRequest>> requests =
      platform::DecodeRequest(received.bytes);
  if (!requests || requests->size() != received.fds.size()) std::_Exit(EXIT_FAILURE + 1);
  platform::ArchiveReadAnswers answers;
  std::size_t bytes = platform::kAnswersHeaderBytes;
  bool stop = false;
  std::size_t at = 0;
  for (; at < requests->size() && !stop; ++at) {
    ArchiveMemberResult result = Answer((*requests)[at], received.fds[at], stop);
    close(received.fds[at]);
    const std::size_t more = platform::AnswerBytes(result);
    if (!answers.results.empty() && bytes + more > platform::kArchiveReaderMessageBytes) {
      if (!Send(platform::EncodeAnswers(answers))) return false;
      answers.results.clear();
      bytes = platform::kAnswersHeaderBytes;
    }
    answers.results.push_back(std::move(result));
    bytes += more;
  }
  // After a stop, the archives not read are the run's to send again.
  for (; at < requests->size(); ++at) close(received.fds[at]);
  answers.retiring = stop || CpuSecondsUsed() >= kRetireAfterCpuSeconds;
  return Send(platform::EncodeAnswers(answers)) && !answers.retiring;
}

// The library converts member names from the archive's character set to this process's (UTF-16
// in 7-Zip and ISO 9660, UTF-8 in RAR 5 and CAB, code pages in ZIP and LHA) with iconv, which
// loads its modules from files at the first use of each: they are all opened here, while the
// reader may still open files, and kept open, so that the modules stay loaded.
void LoadCharacterSets() {
  const char* const kSets[] = {"UTF-16LE", "UTF-16BE", "UTF-16", "UTF-8", "CP437", "CP850",
                               "CP932",    "CP866",    "ISO-8859-1", "WCHAR_T"};
  const char* const here = nl_langinfo(CODESET);
  for (const char* set : kSets) {
    for (const auto& [to, from] : {std::pair{here, set}, std::pair{set, here}}) {
      [[maybe_unused]] const iconv_t kept = iconv_open(to, from);
    }
  }
}

// An archive made and read in memory before the filter: whatever the library sets up at its
// first use (its format tables, the time zone, character sets) is set up then, while the reader
// may still open files.
void WarmUp() {
  PrepareArchiveReads();
  tzset();
  LoadCharacterSets();
  struct archive* writer = archive_write_new();
  if (writer == nullptr) return;
  std::vector<uint8_t> bytes(64 * 1024);
  std::size_t used = 0;
  archive_write_set_format_zip(writer);
  if (archive_write_open_memory(writer, bytes.data(), bytes.size(), &used) == ARCHIVE_OK) {
    struct archive_entry* entry = archive_entry_new();
    const std::string text = "warm\r\n";
    archive_entry_set_pathname(entry, std::string(kDescriptionMember).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 0, 0);
    archive_entry_set_size(entry, static_cast<la_int64_t>(text.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, text.data(), text.size());
    archive_entry_free(entry);
    archive_write_close(writer);
  }
  archive_write_free(writer);
  const std::string_view names[] = {kDescriptionMember};
  ArchiveMemberResult result =
      ReadArchiveMemberFromBytes(std::span<const uint8_t>(bytes.data(), used), names);
  DigestArchiveText(result.text);
  // And one that no format takes: every reader is asked once.
  const uint8_t junk[512] = {1, 2, 3};
  ReadArchiveMemberFromBytes(junk, names);
}

int Serve() {
  const char* hooks = std::getenv("VARNOCK_ARCHIVE_READER_TEST_HOOKS");
  test_hooks = hooks != nullptr && std::string_view(hooks) == "1";
  if (!EnterSandbox(WarmUp)) return platform::kArchiveReaderExitUnsafe;
  Received received;
  while (Receive(received) && AnswerRequest(received)) {
  }
  return platform::kArchiveReaderExitDone;
}

}  // namespace
}  // namespace varnock::reader

int main() {
  // The exit is the system call's alone: nothing is flushed or destroyed at the end.
  std::_Exit(varnock::reader::Serve());
}
