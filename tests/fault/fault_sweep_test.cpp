// The fault sweep: a whole multi-area run is made once while every host call is counted, then again
// once for every call k, with call k failing (EIO; for writes also ENOSPC and a short write). After
// each run every file must hold its exact old or its exact new content, no temporary file may be
// left, no description from FILES.BBS may be lost, and the run must have ended in the report of a
// checked routine (or normally, or early before touching anything).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "fault/fault_support.h"
#include "fault/faulty_host.h"

namespace varnock::fault {
namespace {

using e2e::TestSystem;

struct Outcome {
  int status = -1;
  std::string screen;
  int64_t calls = 0;
  std::vector<bool> writes;
  std::string failed_call;
};

FaultyHost* child_host = nullptr;
int child_report_fd = -1;

void WriteChildReport() {
  std::string report = std::to_string(child_host->calls()) + " " + child_host->failed_call() + "\n";
  for (bool write : child_host->writes()) report += write ? 'w' : '-';
  ssize_t ignored = write(child_report_fd, report.data(), report.size());
  (void)ignored;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// Runs varnock with `arguments` in a child process whose platform host fails call `fail_at`.
Outcome RunInChild(const TestSystem& system, int64_t fail_at, Fault fault,
                   const std::vector<std::string>& arguments) {
  int report_pipe[2];
  if (pipe(report_pipe) != 0) std::abort();
  const ChildRun run = RunVarnockInChild(system, arguments, [&] {
    close(report_pipe[0]);
    child_host = new FaultyHost(fail_at, fault);
    child_report_fd = report_pipe[1];
    platform::InstallHost(child_host);
    std::atexit(WriteChildReport);
  });
  close(report_pipe[1]);
  Outcome outcome;
  outcome.status = run.status;
  outcome.screen = run.screen;
  const std::string report = ReadAll(report_pipe[0]);
  close(report_pipe[0]);
  const std::size_t blank = report.find(' ');
  const std::size_t line_end = report.find('\n');
  if (blank != std::string::npos && line_end != std::string::npos) {
    outcome.calls = std::stoll(report.substr(0, blank));
    outcome.failed_call = report.substr(blank + 1, line_end - blank - 1);
    for (char c : report.substr(line_end + 1)) outcome.writes.push_back(c == 'w');
  }
  return outcome;
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kIoError:
      return "EIO";
    case Fault::kDiskFull:
      return "ENOSPC";
    case Fault::kShortWrite:
      return "short write";
    default:
      return "none";
  }
}

using FixtureBuilder = std::vector<ListedFile> (*)(TestSystem&);

// Runs the arguments once clean on the fixture, then once for every host call k failing (for
// writes also with a full disk and a short write), each on a fresh copy. Gives the routines that
// the reports of the failing runs named; `failed_calls` gets the host calls that were failed.
std::set<std::string> SweepEveryHostCall(FixtureBuilder build,
                                         const std::vector<std::string>& arguments,
                                         std::set<std::string>* failed_calls = nullptr) {
  std::set<std::string> reported;
  TestSystem reference;
  build(reference);
  const Snapshot old_files = TakeSnapshot(reference.drive());
  const Outcome clean = RunInChild(reference, -1, Fault::kNone, arguments);
  EXPECT_EQ(clean.status, 0) << clean.screen;
  EXPECT_GT(clean.calls, 0);
  const Snapshot new_files = TakeSnapshot(reference.drive());
  EXPECT_NE(old_files, new_files);
  if (::testing::Test::HasFailure()) return reported;

  int64_t runs = 0;
  for (int64_t k = 0; k < clean.calls; ++k) {
    std::vector<Fault> faults = {Fault::kIoError};
    if (clean.writes[static_cast<std::size_t>(k)]) {
      faults.push_back(Fault::kDiskFull);
      faults.push_back(Fault::kShortWrite);
    }
    for (Fault fault : faults) {
      ++runs;
      TestSystem system;
      const std::vector<ListedFile> listed = build(system);
      const Outcome outcome = RunInChild(system, k, fault, arguments);
      if (failed_calls != nullptr) failed_calls->insert(outcome.failed_call);
      const std::string what = "call " + std::to_string(k) + " (" + outcome.failed_call + ") " +
                               FaultName(fault);
      EXPECT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2)
          << what << "\n"
          << outcome.screen;
      if (outcome.status == 2) {
        reported.insert(ReportedRoutine(outcome.screen));
        EXPECT_EQ(CheckedRoutines().count(ReportedRoutine(outcome.screen)), 1u)
            << what << outcome.screen;
      }
      const Snapshot now = TakeSnapshot(system.drive());
      for (const std::string& problem : FilesNeitherOldNorNew(old_files, new_files, now)) {
        ADD_FAILURE() << what << ": " << problem << "\n" << outcome.screen;
      }
      for (const std::string& problem : LostDescriptions(system, listed)) {
        ADD_FAILURE() << what << ": " << problem << "\n" << outcome.screen;
      }
      if (::testing::Test::HasFailure()) return reported;
    }
  }
  std::cout << "fault sweep: " << clean.calls << " host calls, " << runs << " failing runs\n";
  return reported;
}

TEST(FaultSweepTest, EveryHostCallFailedInTurnLosesNothing) {
  SweepEveryHostCall(BuildFixture, {"ALL", "/W"});
}

// The same with descriptions from the archives and the files that no list names: every open of
// an archive, the folder's listing and every call of the run to its archive readers (their start,
// each request sent, each answer received, their end) fail in turn too. The readers are driven
// from the run's one thread, so the calls come in the same order in every run.
TEST(FaultSweepTest, WithArchiveDescriptionsAndUnlistedFiles) {
  TestSystem reference;
  BuildArchiveFixture(reference);
  const Outcome clean =
      RunInChild(reference, -1, Fault::kNone, {"--add-unlisted", "--diz", "ALL", "/W"});
  ASSERT_EQ(clean.status, 0) << clean.screen;
  // The clean run took the descriptions from the archives and added the unlisted files.
  bool described = false, added = false;
  for (const FileEntry& entry : reference.ReadFileBase("uploads")) {
    described |=
        FileName(entry) == "LISTDIZ.ZIP" && Description(entry) == "Listed, described inside";
    added |= FileName(entry) == "PLAIN.TXT";
  }
  EXPECT_TRUE(described && added);

  std::set<std::string> failed_calls;
  const std::set<std::string> reported = SweepEveryHostCall(
      BuildArchiveFixture, {"--add-unlisted", "--diz", "ALL", "/W"}, &failed_calls);
  // The failing calls reached the archive reads, the readers and the folder's listing.
  EXPECT_EQ(reported.count("KitReadArchiveMember"), 1u);
  EXPECT_EQ(reported.count("KitListFiles"), 1u);
  for (const char* call : {"start helper", "sendmsg", "recvmsg", "end helper"}) {
    EXPECT_EQ(failed_calls.count(call), 1u) << call;
  }
}

// The same with another package's list read by --dialect auto: the list is read whole before
// the first file is added, and each multi-line description must still be in the list or, joined,
// in the file base.
TEST(FaultSweepTest, WithListsOfOtherPackages) {
  const std::vector<std::string> arguments = {"--dialect", "auto", "ALL", "/W"};
  TestSystem reference;
  BuildMultiLineFixture(reference);
  const Outcome clean = RunInChild(reference, -1, Fault::kNone, arguments);
  ASSERT_EQ(clean.status, 0) << clean.screen;
  const std::vector<FileEntry> saved = reference.ReadFileBase("cdrom");
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(Description(saved[1]), "A game of skill and luck for two or more players");

  SweepEveryHostCall(BuildMultiLineFixture, arguments);
}

}  // namespace
}  // namespace varnock::fault
