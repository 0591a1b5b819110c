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

// The backup folder of a sweep's run: beside the system's drive, outside what the snapshots see.
std::filesystem::path BackupsOf(const TestSystem& system) {
  return system.drive().parent_path() / "backups";
}

// With a backup: the arguments with --backup first.
std::vector<std::string> WithBackup(const TestSystem& system, std::vector<std::string> arguments,
                                    bool backup) {
  if (backup) arguments.insert(arguments.begin(), {"--backup", BackupsOf(system).string()});
  return arguments;
}

// After a failing run with --backup: its backup (if it made one) is undone by a run without
// faults, and then every file is as it was before the run. A problem's text, or "".
std::string UndoneToOld(const TestSystem& system, const Snapshot& old_files) {
  std::vector<std::filesystem::path> runs;
  if (std::filesystem::exists(BackupsOf(system))) {
    for (const auto& entry : std::filesystem::directory_iterator(BackupsOf(system))) {
      runs.push_back(entry.path());
    }
  }
  if (runs.size() > 1) return "more than one backup";
  if (!runs.empty()) {
    e2e::RunOptions options;
    options.capture_errors = true;
    const e2e::RunResult undo = system.Run({"--undo", runs[0].string()}, {}, options);
    if (undo.status != 0)
      return "the undo ended with " + std::to_string(undo.status) + ": " + undo.errors;
  }
  if (WithoutTemporaries(TakeSnapshot(system.drive())) != old_files) {
    return runs.empty() ? "a file changed without a backup" : "the undo left a file changed";
  }
  return {};
}

// Runs the arguments once clean on the fixture, then once for every host call k failing (for
// writes also with a full disk and a short write), each on a fresh copy. Gives the routines that
// the reports of the failing runs named; `failed_calls` gets the host calls that were failed.
// With `backup`, each run keeps a backup (--backup), whose host calls fail in turn as well, and
// the undo of every failing run gives the old files back.
std::set<std::string> SweepEveryHostCall(FixtureBuilder build,
                                         const std::vector<std::string>& arguments,
                                         std::set<std::string>* failed_calls = nullptr,
                                         bool backup = false) {
  std::set<std::string> reported;
  TestSystem reference;
  build(reference);
  const Snapshot old_files = TakeSnapshot(reference.drive());
  const Outcome clean =
      RunInChild(reference, -1, Fault::kNone, WithBackup(reference, arguments, backup));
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
      const Outcome outcome = RunInChild(system, k, fault, WithBackup(system, arguments, backup));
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
      if (backup) {
        const std::string problem = UndoneToOld(system, old_files);
        if (!problem.empty()) ADD_FAILURE() << what << ": " << problem << "\n" << outcome.screen;
      }
      if (::testing::Test::HasFailure()) return reported;
    }
  }
  std::cout << "fault sweep" << (backup ? " with --backup: " : ": ") << clean.calls
            << " host calls, " << runs << " failing runs\n";
  return reported;
}

TEST(FaultSweepTest, EveryHostCallFailedInTurnLosesNothing) {
  SweepEveryHostCall(BuildFixture, {"ALL", "/W"});
}

// The same with a backup, with and without /W (a rewritten and a deleted FILES.BBS): the backup's
// own calls (its folder, the links or copies of the old files, the manifest's lines and flushes)
// fail in turn too. A failing backup stops the run before the file it keeps is replaced, so the
// undo of whatever the run did gives back the old files.
TEST(FaultSweepTest, WithABackupEveryRunIsUndone) {
  std::set<std::string> failed_calls;
  SweepEveryHostCall(BuildFixture, {"ALL", "/W"}, &failed_calls, true);
  SweepEveryHostCall(BuildFixture, {"ALL"}, &failed_calls, true);
  // The backup's own calls were among them.
  for (const char* call : {"mkdirat", "linkat"}) {
    EXPECT_EQ(failed_calls.count(call), 1u) << call;
  }
}

// The same with descriptions from the archives and the files that no list names: every open of
// an archive, the folder's listing and every call of the run to its archive readers (their start,
// each request sent, each answer received, their end) fail in turn too. The readers are driven
// from the run's own thread; the uploads may be opened ahead on the opener thread, so that the
// call numbered N is not always the same call, and each run is judged by whatever call failed in it.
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
