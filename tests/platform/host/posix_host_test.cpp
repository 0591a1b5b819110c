// The POSIX host's writeback starts, which a background thread makes: a descriptor handed to it
// stays the caller's, to be closed or flushed at any moment, also in a child forked meanwhile. And
// what the host keeps of the process, which a forked child must not take for its own; and how it
// links a file made without a name.
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/child_process.h"
#include "platform/host/host.h"

namespace varnock::platform {
namespace {

namespace fs = std::filesystem;

class WritebackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnock-writeback-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Path(int number) const { return (root_ / ("f" + std::to_string(number))).string(); }
  std::string Content(int number) const { return "file " + std::to_string(number) + "\r\n"; }
  std::string ReadDisk(int number) const {
    std::ifstream in(Path(number), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A new file with its content written and its writeback started; -1 on a failure (reported).
  int StartedFile(int number) const {
    Host& host = PosixHost();
    OpenRequest request;
    request.mode = OpenMode::kWrite;
    request.create = true;
    request.exclusive = true;
    const int fd = host.Open(Path(number), request);
    EXPECT_GE(fd, 0) << Path(number);
    if (fd < 0) return -1;
    const std::string text = Content(number);
    EXPECT_EQ(host.WriteAt(fd, text.data(), text.size(), 0), static_cast<int64_t>(text.size()));
    EXPECT_EQ(host.StartWriteback(fd), 0);
    return fd;
  }

  fs::path root_;
};

// The mask of blocked signals of every thread of this process but the calling one, in hexadecimal
// as the system shows it.
std::vector<std::string> OtherThreadsSignalMasks() {
  std::vector<std::string> masks;
  const std::string own = std::to_string(syscall(SYS_gettid));
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == own) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) masks.push_back(line.substr(line.find_first_not_of("\t ", 7)));
    }
  }
  return masks;
}

// The host's own threads (the writeback's, the flushes') block the signals that end the run: a
// handler run on one of them would let the run's thread go on making files under it.
TEST_F(WritebackTest, TheHostsThreadsBlockTheEndingSignals) {
  Host& host = PosixHost();
  std::vector<int> fds;
  for (int number = 0; number < 64; ++number) fds.push_back(StartedFile(number));
  std::vector<int> results(fds.size());
  host.FlushFiles(fds, results);
  const std::vector<std::string> masks = OtherThreadsSignalMasks();
  ASSERT_FALSE(masks.empty()) << "no writeback thread runs";
  for (const std::string& mask : masks) {
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    for (const int ending : {SIGINT, SIGTERM, SIGHUP}) {
      EXPECT_NE(bits & (1ull << (ending - 1)), 0u) << "a thread takes signal " << ending;
    }
  }
  for (const int fd : fds) host.Close(fd);
}

// Closed at once, flushed one by one or all together: each file keeps its own bytes, and the
// descriptor numbers that come free are used again by new files while starts may still wait.
TEST_F(WritebackTest, StartedFilesCanBeClosedOrFlushedAtOnce) {
  Host& host = PosixHost();
  constexpr int kFiles = 96;
  std::vector<int> flushed_together;
  for (int number = 0; number < kFiles; ++number) {
    const int fd = StartedFile(number);
    ASSERT_GE(fd, 0);
    switch (number % 3) {
      case 0:
        EXPECT_EQ(host.Close(fd), 0);
        break;
      case 1:
        EXPECT_EQ(host.Fsync(fd), 0);
        EXPECT_EQ(host.Close(fd), 0);
        break;
      default:
        flushed_together.push_back(fd);
    }
  }
  std::vector<int> results(flushed_together.size(), -1);
  host.FlushFiles(flushed_together, results);
  for (std::size_t i = 0; i < flushed_together.size(); ++i) {
    EXPECT_EQ(results[i], 0);
    EXPECT_EQ(host.Close(flushed_together[i]), 0);
  }
  for (int number = 0; number < kFiles; ++number) EXPECT_EQ(ReadDisk(number), Content(number));
}

// New files flushed together: files of one file system by one flush of it, their starts still
// waiting or not; anything the host cannot flush that way (here a pipe among them, which is on a
// file system of its own and cannot be flushed at all) by one flush a file, each with its own
// outcome.
TEST_F(WritebackTest, NewFilesAreFlushedTogetherEachWithItsOwnOutcome) {
  Host& host = PosixHost();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  for (const bool with_pipe : {false, true}) {
    SCOPED_TRACE(with_pipe ? "a pipe among them" : "files of one file system");
    const int first = with_pipe ? 100 : 0;
    std::vector<int> fds;
    for (int number = first; number < first + 40; ++number) fds.push_back(StartedFile(number));
    if (with_pipe) fds.insert(fds.begin() + 7, pipe_ends[1]);
    std::vector<int> results(fds.size(), 1);
    host.FlushNewFiles(fds, results);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] == pipe_ends[1]) {
        EXPECT_EQ(results[i], -EINVAL);
        continue;
      }
      EXPECT_EQ(results[i], 0) << i;
      EXPECT_EQ(host.Close(fds[i]), 0);
    }
    for (int number = first; number < first + 40; ++number)
      EXPECT_EQ(ReadDisk(number), Content(number));
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// A child forked while starts wait has no thread of its own to make them: it starts, flushes and
// closes its files by itself, and ends.
TEST_F(WritebackTest, AChildForkedWithStartsWaitingMakesItsOwn) {
  Host& host = PosixHost();
  std::vector<int> waiting;
  for (int number = 0; number < 40; ++number) {
    const int fd = StartedFile(number);
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
  }
  std::string received;
  const ChildEnd end = RunInChildProcess(
      [&] {
        bool made = true;
        for (int number = 100; number < 140; ++number) {
          const int fd = StartedFile(number);
          made = made && fd >= 0 && host.Fsync(fd) == 0 && host.Close(fd) == 0;
        }
        // The parent's descriptors are the child's copies: closing them waits for no thread.
        for (const int fd : waiting) made = made && host.Close(fd) == 0;
        SendToParent(made ? "made" : "failed");
      },
      [&](std::string_view bytes) { received.append(bytes); });
  ASSERT_TRUE(end.started);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(received, "made");
  for (const int fd : waiting) EXPECT_EQ(host.Close(fd), 0);
  for (int number = 0; number < 40; ++number) EXPECT_EQ(ReadDisk(number), Content(number));
  for (int number = 100; number < 140; ++number) EXPECT_EQ(ReadDisk(number), Content(number));
}

// The process id, which names every temporary, is the process's own in a child forked after the
// parent asked for it (and in the parent still).
TEST(PosixHostTest, AForkedChildHasItsOwnProcessId) {
  Host& host = PosixHost();
  ASSERT_EQ(host.ProcessId(), static_cast<int>(getpid()));
  std::string received;
  const ChildEnd end = RunInChildProcess(
      [&] {
        const bool own = host.ProcessId() == static_cast<int>(getpid()) &&
                         host.ProcessId() != static_cast<int>(getppid());
        SendToParent(own ? "own" : "the parent's");
      },
      [&](std::string_view bytes) { received.append(bytes); });
  ASSERT_TRUE(end.started);
  EXPECT_EQ(received, "own");
  EXPECT_EQ(host.ProcessId(), static_cast<int>(getpid()));
}

// Drops CAP_DAC_READ_SEARCH from the calling process's effective capabilities (root has it).
bool DropReadSearchCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective &= ~CAP_TO_MASK(CAP_DAC_READ_SEARCH);
  return syscall(SYS_capset, &header, data) == 0;
}

// An unnamed file is linked into place straight from its descriptor where the process may, and
// through /proc where it may not (a process without CAP_DAC_READ_SEARCH, linking a file opened
// before it gave that up); a name that is taken is told either way.
TEST_F(WritebackTest, AnUnnamedFileIsLinkedWithOrWithoutTheRightToLinkADescriptor) {
  Host& host = PosixHost();
  const auto create_two = [&](int first, std::vector<int>& fds) {
    for (int number = first; number < first + 2; ++number) {
      const int fd = host.CreateUnnamed(root_.string(), 0644);
      if (fd < 0) return fd == -EOPNOTSUPP ? std::string("none") : std::string("no create");
      const std::string text = Content(number);
      if (host.WriteAt(fd, text.data(), text.size(), 0) != static_cast<int64_t>(text.size())) {
        return std::string("no write");
      }
      fds.push_back(fd);
    }
    return std::string("created");
  };
  const auto link_two = [&](int first, const std::vector<int>& fds) {
    bool linked = true;
    for (int i = 0; i < 2; ++i) {
      linked = linked && host.LinkUnnamed(fds[i], Path(first + i)) == 0;
      linked = linked && host.LinkUnnamed(fds[i], Path(first)) == -EEXIST;
      linked = linked && host.Close(fds[i]) == 0;
    }
    return std::string(linked ? "linked" : "failed");
  };
  std::vector<int> fds;
  const std::string created = create_two(0, fds);
  if (created == "none") GTEST_SKIP() << "no unnamed files on this file system";
  ASSERT_EQ(created, "created");
  EXPECT_EQ(link_two(0, fds), "linked");
  std::string received;
  const ChildEnd end = RunInChildProcess(
      [&] {
        std::vector<int> child_fds;
        const std::string made = create_two(10, child_fds);
        if (made != "created") {
          SendToParent(made);
          return;
        }
        if (geteuid() == 0 && !DropReadSearchCapability()) {
          SendToParent("capability kept");
          return;
        }
        SendToParent(link_two(10, child_fds));
      },
      [&](std::string_view bytes) { received.append(bytes); });
  ASSERT_TRUE(end.started);
  EXPECT_EQ(received, "linked");
  for (const int number : {0, 1, 10, 11}) EXPECT_EQ(ReadDisk(number), Content(number));
}

}  // namespace
}  // namespace varnock::platform
