// The fault sweep: a whole multi-area run is made once while every host call is counted, then again
// once for every call k, with call k failing (EIO; for writes also ENOSPC and a short write). After
// each run every file must hold its exact old or its exact new content, no temporary file may be
// left, no description from FILES.BBS may be lost, and the run must have ended in the report of a
// checked routine (or normally, or early before touching anything).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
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

// Runs `varnock ALL /W` in a child process whose platform host fails call `fail_at`.
Outcome RunInChild(const TestSystem& system, int64_t fail_at, Fault fault) {
  int report_pipe[2];
  if (pipe(report_pipe) != 0) std::abort();
  const ChildRun run = RunVarnockInChild(system, {"ALL", "/W"}, [&] {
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

TEST(FaultSweepTest, EveryHostCallFailedInTurnLosesNothing) {
  TestSystem reference;
  BuildFixture(reference);
  const Snapshot old_files = TakeSnapshot(reference.drive());
  const Outcome clean = RunInChild(reference, -1, Fault::kNone);
  ASSERT_EQ(clean.status, 0) << clean.screen;
  ASSERT_GT(clean.calls, 0);
  const Snapshot new_files = TakeSnapshot(reference.drive());
  ASSERT_NE(old_files, new_files);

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
      const std::vector<ListedFile> listed = BuildFixture(system);
      const Outcome outcome = RunInChild(system, k, fault);
      const std::string what =
          "call " + std::to_string(k) + " (" + outcome.failed_call + ") " + FaultName(fault);
      ASSERT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2)
          << what << "\n"
          << outcome.screen;
      if (outcome.status == 2) {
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
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "fault sweep: " << clean.calls << " host calls, " << runs << " failing runs\n";
}

}  // namespace
}  // namespace varnock::fault
