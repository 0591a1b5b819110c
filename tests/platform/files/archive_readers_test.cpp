// The archive reader processes: their answers, their sandbox, and what becomes of an archive whose
// reader crashes, runs out of its memory, hangs, or is made to try what the sandbox forbids.
#include "platform/files/archive_readers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/archive_maker.h"

namespace varnock::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNames[] = {"FILE_ID.DIZ", "DESC.SDI"};

class ArchiveReadersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("VARNOCK_ARCHIVE_READER_TEST_HOOKS", "1", 1); }
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("readers_test." + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    StopArchiveReaders();
    SetArchiveReaderDeadline(30 * 1000);
    fs::remove_all(folder_);
  }

  // A ZIP archive whose FILE_ID.DIZ holds `text`, open for reading.
  int ArchiveHolding(const std::string& text) {
    const fs::path path = folder_ / ("a" + std::to_string(files_++) + ".zip");
    std::ofstream(path, std::ios::binary)
        << e2e::MakeArchive(e2e::ArchiveFormat::kZip, {{"FILE_ID.DIZ", text}});
    return Opened(path);
  }
  int FileHolding(const std::string& bytes) {
    const fs::path path = folder_ / ("f" + std::to_string(files_++));
    std::ofstream(path, std::ios::binary) << bytes;
    return Opened(path);
  }
  static int Opened(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }
  static ArchiveMemberResult Read(int fd) {
    const int64_t size = ::lseek(fd, 0, SEEK_END);
    return AwaitArchiveRead(SubmitArchiveRead(fd, size, kNames, 0));
  }

  fs::path folder_;
  int files_ = 0;
};

TEST_F(ArchiveReadersTest, ReadsTheMemberAndNamesWhyThereIsNone) {
  const ArchiveMemberResult found = Read(ArchiveHolding("A fine tool\r\n"));
  EXPECT_EQ(found.outcome, ArchiveMemberOutcome::kFound);
  EXPECT_EQ(found.text, "A fine tool\r\n");

  const ArchiveMemberResult junk = Read(FileHolding(std::string(3000, 'x')));
  EXPECT_EQ(junk.outcome, ArchiveMemberOutcome::kNone);
  EXPECT_EQ(junk.reason, ArchiveReason::kNotArchive);

  // A ZIP archive cut short in the middle of its member.
  std::string cut = e2e::MakeArchive(e2e::ArchiveFormat::kZip,
                                     {{"FILE_ID.DIZ", std::string(5000, 'd') + "tail"}});
  cut.resize(cut.size() / 2);
  const ArchiveMemberResult damaged = Read(FileHolding(cut));
  EXPECT_EQ(damaged.outcome, ArchiveMemberOutcome::kNone);
  EXPECT_EQ(damaged.reason, ArchiveReason::kDamaged);
}

// Every reader runs without privileges, under its caps and its filter, for as long as the run.
TEST_F(ArchiveReadersTest, EveryReaderIsSandboxed) {
  std::vector<ArchiveReadTicket> tickets;
  // A full request for each reader, and one more.
  for (std::size_t i = 0;
       i < static_cast<std::size_t>(ArchiveReaderCount() + 1) * kArchiveReadsPerRequest; ++i) {
    const int fd = ArchiveHolding("text " + std::to_string(i));
    tickets.push_back(SubmitArchiveRead(fd, ::lseek(fd, 0, SEEK_END), kNames, 0));
  }
  for (const ArchiveReadTicket ticket : tickets) {
    EXPECT_EQ(AwaitArchiveRead(ticket).outcome, ArchiveMemberOutcome::kFound);
  }
  std::vector<int> pids;
  for (int index = 0; index < ArchiveReaderCount(); ++index) {
    const int pid = ArchiveReaderPid(index);
    ASSERT_GT(pid, 0) << "reader " << index;
    pids.push_back(pid);
    std::ifstream status_file("/proc/" + std::to_string(pid) + "/status");
    std::stringstream status;
    status << status_file.rdbuf();
    const std::string text = status.str();
    const std::size_t groups = text.find("Groups:");
    EXPECT_EQ(text.substr(groups, text.find('\n', groups) - groups).find_first_of("0123456789"),
              std::string::npos)
        << "reader " << pid << " kept groups";
    for (const char* line : {"Uid:\t65534\t65534\t65534\t65534", "Gid:\t65534\t65534\t65534\t65534",
                             "CapEff:\t0000000000000000", "CapPrm:\t0000000000000000",
                             "NoNewPrivs:\t1", "Seccomp:\t2"}) {
      EXPECT_NE(text.find(line), std::string::npos) << "reader " << pid << " lacks " << line;
    }
    std::ifstream limits_file("/proc/" + std::to_string(pid) + "/limits");
    std::stringstream limits;
    limits << limits_file.rdbuf();
#ifndef VARNOCK_SANITIZED
    EXPECT_NE(limits.str().find("Max address space         67108864"), std::string::npos)
        << limits.str();
#endif
    EXPECT_NE(limits.str().find("Max cpu time              15"), std::string::npos);
  }
  StopArchiveReaders();
  for (const int pid : pids) EXPECT_NE(::kill(pid, 0), 0) << "reader " << pid << " outlived the stop";
}

// Readers started ahead of the first read run already, and the reads go to them: none is started
// again, nor by a second start ahead.
TEST_F(ArchiveReadersTest, ReadersStartedAheadTakeTheReads) {
  StartArchiveReaders();
  std::vector<int> pids;
  for (int index = 0; index < ArchiveReaderCount(); ++index) {
    ASSERT_GT(ArchiveReaderPid(index), 0) << "reader " << index;
    pids.push_back(ArchiveReaderPid(index));
  }
  StartArchiveReaders();
  const ArchiveMemberResult found = Read(ArchiveHolding("ahead\r\n"));
  EXPECT_EQ(found.outcome, ArchiveMemberOutcome::kFound);
  EXPECT_EQ(found.text, "ahead\r\n");
  for (int index = 0; index < ArchiveReaderCount(); ++index) {
    EXPECT_EQ(ArchiveReaderPid(index), pids[static_cast<std::size_t>(index)]) << "reader " << index;
  }
}

// What a reader taken over by a hostile archive would try: each is refused by killing it (SIGSYS),
// the archive gets no description and the reason, and the next archive is read by a new reader.
TEST_F(ArchiveReadersTest, AHostileReaderIsKilledAndReplaced) {
  const fs::path created = "/tmp/varnock-reader-was-here";
  fs::remove(created);
  struct Case {
    const char* hook;
    ArchiveReason reason;
    int signal_number;  // 0: any signal
  };
  std::vector<Case> cases = {
      {"open", ArchiveReason::kReaderFailed, SIGSYS},
      {"create", ArchiveReason::kReaderFailed, SIGSYS},
      {"socket", ArchiveReason::kReaderFailed, SIGSYS},
      {"exec", ArchiveReason::kReaderFailed, SIGSYS},
#ifdef VARNOCK_SANITIZED
      // (The sanitizer's own handler takes the fault, and ends the reader its own way.)
      {"crash", ArchiveReason::kReaderFailed, 0},
#else
      {"crash", ArchiveReason::kReaderFailed, SIGSEGV},
#endif
  };
#ifndef VARNOCK_SANITIZED
  // (A sanitizer's build lets the reader write: the sanitizer checks memory through a pipe.)
  cases.push_back({"write", ArchiveReason::kReaderFailed, SIGSYS});
#endif
  for (const Case& hostile : cases) {
    const ArchiveMemberResult result =
        Read(ArchiveHolding(std::string("varnock-reader-test:") + hostile.hook));
    EXPECT_EQ(result.outcome, ArchiveMemberOutcome::kNone) << hostile.hook;
    EXPECT_EQ(result.reason, hostile.reason) << hostile.hook;
    if (hostile.signal_number != 0) {
      EXPECT_EQ(LastFailedArchiveReaderEnd().signal_number, hostile.signal_number) << hostile.hook;
    } else {
      EXPECT_NE(LastFailedArchiveReaderEnd().signal_number, 0) << hostile.hook;
    }
    EXPECT_EQ(Read(ArchiveHolding("after")).text, "after") << hostile.hook;
  }
  EXPECT_FALSE(fs::exists(created));
}

// A reader that allocates without end meets its memory cap: too large; one that never answers
// meets the deadline and is killed: the reader failed. The reads queued behind them on the same
// readers are answered by the readers that replace them.
TEST_F(ArchiveReadersTest, CapsAndTheDeadlineEndARunawayReader) {
  SetArchiveReaderDeadline(1000);
  std::vector<std::pair<const char*, ArchiveReason>> runaways = {
      {"spin", ArchiveReason::kReaderFailed}};
#ifndef VARNOCK_SANITIZED
  // (A sanitizer's build has no memory cap: the reader would take the machine's memory.)
  runaways.emplace_back("allocate", ArchiveReason::kTooLarge);
#endif
  for (const auto& [hook, reason] : runaways) {
    std::vector<ArchiveReadTicket> tickets;
    const int runaway = ArchiveHolding(std::string("varnock-reader-test:") + hook);
    tickets.push_back(SubmitArchiveRead(runaway, ::lseek(runaway, 0, SEEK_END), kNames, 0));
    for (int i = 0; i < 3 * ArchiveReaderCount(); ++i) {
      const int fd = ArchiveHolding("behind " + std::to_string(i));
      tickets.push_back(SubmitArchiveRead(fd, ::lseek(fd, 0, SEEK_END), kNames, 0));
    }
    const ArchiveMemberResult failed = AwaitArchiveRead(tickets[0]);
    EXPECT_EQ(failed.outcome, ArchiveMemberOutcome::kNone) << hook;
    EXPECT_EQ(failed.reason, reason) << hook;
    for (std::size_t i = 1; i < tickets.size(); ++i) {
      EXPECT_EQ(AwaitArchiveRead(tickets[i]).text, "behind " + std::to_string(i - 1)) << hook;
    }
  }
}

// The archives of a request are read by one reader, which says nothing of them until it is
// through: when it fails on the third, that one gets the reason and every other archive of the
// request its description, read again by the readers that replace it.
TEST_F(ArchiveReadersTest, AReaderThatFailsWithinARequestNamesTheArchiveItWasOn) {
  SetArchiveReaderDeadline(1000);
  struct Case {
    const char* hook;
    bool killed_from_outside;  // killed while it is on the third (which would spin on)
    ArchiveReason reason;
  };
  std::vector<Case> cases = {
      {"crash", false, ArchiveReason::kReaderFailed},
      {"spin", false, ArchiveReason::kReaderFailed},  // the deadline
      {"spin", true, ArchiveReason::kReaderFailed},
#ifndef VARNOCK_SANITIZED
      {"allocate", false, ArchiveReason::kTooLarge},
#endif
  };
  constexpr int kRequest = 5;
  constexpr int kFailing = 2;
  static_assert(kRequest <= static_cast<int>(kArchiveReadsPerRequest));
  for (const Case& failing : cases) {
    const std::string label =
        std::string(failing.hook) + (failing.killed_from_outside ? ", killed" : "");
    std::vector<ArchiveReadTicket> tickets;
    for (int i = 0; i < kRequest; ++i) {
      const int fd =
          ArchiveHolding(i == kFailing ? std::string("varnock-reader-test:") + failing.hook
                                       : "in the request " + std::to_string(i));
      tickets.push_back(SubmitArchiveRead(fd, ::lseek(fd, 0, SEEK_END), kNames, 0));
    }
    SendArchiveReads();
    if (failing.killed_from_outside) {
      ::usleep(200 * 1000);
      ASSERT_GT(ArchiveReaderPid(0), 0) << label;
      ::kill(ArchiveReaderPid(0), SIGKILL);
    }
    for (int i = 0; i < kRequest; ++i) {
      const ArchiveMemberResult result = AwaitArchiveRead(tickets[i]);
      if (i == kFailing) {
        EXPECT_EQ(result.outcome, ArchiveMemberOutcome::kNone) << label;
        EXPECT_EQ(result.reason, failing.reason) << label;
      } else {
        EXPECT_EQ(result.outcome, ArchiveMemberOutcome::kFound) << label << ", archive " << i;
        EXPECT_EQ(result.text, "in the request " + std::to_string(i)) << label;
      }
    }
    EXPECT_EQ(Read(ArchiveHolding("after")).text, "after") << label;
  }
}

// A reader killed from outside between two reads: the read it held is the reader's failure, the
// rest go on.
TEST_F(ArchiveReadersTest, AReaderKilledFromOutsideIsReplaced) {
  ASSERT_EQ(Read(ArchiveHolding("first")).text, "first");
  for (int index = 0; index < ArchiveReaderCount(); ++index) {
    if (ArchiveReaderPid(index) > 0) ::kill(ArchiveReaderPid(index), SIGKILL);
  }
  std::vector<ArchiveReadTicket> tickets;
  for (int i = 0; i < 2 * ArchiveReaderCount(); ++i) {
    const int fd = ArchiveHolding("again " + std::to_string(i));
    tickets.push_back(SubmitArchiveRead(fd, ::lseek(fd, 0, SEEK_END), kNames, 0));
  }
  int found = 0;
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    const ArchiveMemberResult result = AwaitArchiveRead(tickets[i]);
    if (result.outcome == ArchiveMemberOutcome::kFound) {
      EXPECT_EQ(result.text, "again " + std::to_string(i));
      ++found;
    } else {
      EXPECT_EQ(result.reason, ArchiveReason::kReaderFailed);
    }
  }
  // At most the read sent to each dead reader failed.
  EXPECT_GE(found, ArchiveReaderCount());
  EXPECT_EQ(Read(ArchiveHolding("last")).text, "last");
}

}  // namespace
}  // namespace varnock::platform
