// The fault sweep: a whole multi-area run is made once while every host call is counted, then again
// once for every call k, with call k failing (EIO; for writes also ENOSPC and a short write). After
// each run every file must hold its exact old or its exact new content, no temporary file may be
// left, no description from FILES.BBS may be lost, and the run must have ended in the report of a
// checked routine (or normally, or early before touching anything).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/run.h"
#include "e2e/e2e_support.h"
#include "fault/faulty_host.h"

namespace varnock::fault {
namespace {

namespace fs = std::filesystem;
using demo::DosDate;
using demo::MakeEntry;
using demo::WriteHostFile;
using e2e::TestSystem;

// Every file below the drive: relative path -> bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const fs::path& root) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      snapshot[fs::relative(entry.path(), root).string()] = demo::ReadHostFile(entry.path());
    }
  }
  return snapshot;
}

struct ListedFile {
  std::string area_folder;
  std::string name;
  std::string description;
};

// Three areas: an existing base with new files and long descriptions, an area that keeps its
// FILES.BBS, and an area with no base yet and an LF-only list.
std::vector<ListedFile> BuildFixture(TestSystem& system) {
  system.SetAreas({system.Area("Uploads", "uploads", "uploads"),
                   system.Area("Kept", "kept", "kept", 1),
                   system.Area("Fresh", "fresh", "fresh")});
  const std::vector<ListedFile> listed = {
      {"uploads", "NEW1.ZIP", "A short one"},
      {"uploads", "NEW2.ZIP",
       "A description long enough to need an extended description file, and long enough to "
       "break into two lines"},
      {"kept", "KEEP1.ZIP", "Kept area: this long description goes to its own extended file"},
      {"fresh", "FRESH1.ZIP", "First file of a fresh area"},
      {"fresh", "FRESH2.ZIP", "Second file of a fresh area, with a description over 41"},
  };
  system.WriteFileBase("uploads", {MakeEntry("OLD.ZIP", "Old file", 3, DosDate(1994, 1, 1), 5),
                                   MakeEntry("GONE.ZIP", "Deleted from disk", 1)});
  WriteHostFile(system.AreaFolder("uploads") / "old.zip", "old", 1995, 5, 5);
  std::map<std::string, std::string> lists;
  lists["uploads"] = "OLD.ZIP      [   3] Old file\r\n";
  for (const ListedFile& file : listed) {
    std::string host_name = file.name;
    for (char& c : host_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    WriteHostFile(system.AreaFolder(file.area_folder) / host_name, file.name, 2003, 3, 3);
    lists[file.area_folder] +=
        file.name + " " + file.description + (file.area_folder == "fresh" ? "\n" : "\r\n");
  }
  for (const auto& [folder, text] : lists) {
    WriteHostFile(system.AreaFolder(folder) / "files.bbs", text, 2004, 4, 4);
  }
  return listed;
}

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
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// Runs `varnock ALL /W` in a child process whose platform host fails call `fail_at`.
Outcome RunInChild(const TestSystem& system, int64_t fail_at, Fault fault) {
  int screen_pipe[2];
  int report_pipe[2];
  if (pipe(screen_pipe) != 0 || pipe(report_pipe) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(screen_pipe[1], STDOUT_FILENO);
    close(screen_pipe[0]);
    close(report_pipe[0]);
    setenv("ROBOFX", "C:\\BBS", 1);
    setenv("VARNOCK_DRIVE_C", system.drive().c_str(), 1);
    unsetenv("TERM");
    child_host = new FaultyHost(fail_at, fault);
    child_report_fd = report_pipe[1];
    platform::InstallHost(child_host);
    std::atexit(WriteChildReport);
    char name[] = "varnock";
    char all[] = "ALL";
    char write_switch[] = "/W";
    char* argv[] = {name, all, write_switch, nullptr};
    RunVarnock(3, argv);
  }
  close(screen_pipe[1]);
  close(report_pipe[1]);
  Outcome outcome;
  outcome.screen = ReadAll(screen_pipe[0]);
  const std::string report = ReadAll(report_pipe[0]);
  close(screen_pipe[0]);
  close(report_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const std::size_t blank = report.find(' ');
  const std::size_t line_end = report.find('\n');
  if (blank != std::string::npos && line_end != std::string::npos) {
    outcome.calls = std::stoll(report.substr(0, blank));
    outcome.failed_call = report.substr(blank + 1, line_end - blank - 1);
    for (char c : report.substr(line_end + 1)) outcome.writes.push_back(c == 'w');
  }
  return outcome;
}

const std::set<std::string> kCheckedRoutines = {
    "KitOpenRandom",      "KitSetRecordType%", "KitCloseFileM",     "KitGet%",
    "KitArrayFetch",      "KitArrayErase",     "KitArrayRead",      "KitFileInformation",
    "KitArrayStore%",     "KitFileOpenRead",   "KitReadFileString", "KitArraySearch",
    "KitOpenWrite",       "KitWriteFileString", "KitKillFiles",     "KitArrayWrite",
    "KitArrayRelease"};

std::string Routine(const std::string& screen) {
  const std::string label = "Function:         ";
  const std::size_t at = screen.find(label);
  if (at == std::string::npos) return "";
  const std::size_t end = screen.find('\n', at);
  return screen.substr(at + label.size(), end - at - label.size());
}

// True when some entry of the base holds the name and the (first 50 characters of the) description.
bool BaseHolds(const std::vector<FileEntry>& base, const ListedFile& file) {
  for (const FileEntry& entry : base) {
    if (FileName(entry) == file.name && Description(entry) == file.description.substr(0, 50)) {
      return true;
    }
  }
  return false;
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kIoError: return "EIO";
    case Fault::kDiskFull: return "ENOSPC";
    case Fault::kShortWrite: return "short write";
    default: return "none";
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
      const std::string what = "call " + std::to_string(k) + " (" + outcome.failed_call + ") " +
                               FaultName(fault);
      ASSERT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2)
          << what << "\n" << outcome.screen;
      if (outcome.status == 2) {
        EXPECT_EQ(kCheckedRoutines.count(Routine(outcome.screen)), 1u) << what << outcome.screen;
      }
      const Snapshot now = TakeSnapshot(system.drive());
      std::set<std::string> paths;
      for (const auto* snapshot : {&old_files, &new_files, &now}) {
        for (const auto& [path, bytes] : *snapshot) paths.insert(path);
      }
      for (const std::string& path : paths) {
        auto content = [&](const Snapshot& s) -> std::optional<std::string> {
          const auto found = s.find(path);
          return found == s.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        const auto current = content(now);
        EXPECT_TRUE(current == content(old_files) || current == content(new_files))
            << what << ": " << path << (current ? " holds neither its old nor its new content"
                                                : " is missing")
            << "\n" << outcome.screen;
      }
      for (const ListedFile& file : listed) {
        const fs::path list = e2e::FindHost(system.AreaFolder(file.area_folder), "files.bbs");
        const bool in_list = !list.empty() &&
                             demo::ReadHostFile(list).find(file.description) != std::string::npos;
        EXPECT_TRUE(in_list || BaseHolds(system.ReadFileBase(file.area_folder), file))
            << what << ": the description of " << file.name << " is lost\n" << outcome.screen;
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "fault sweep: " << clean.calls << " host calls, " << runs << " failing runs\n";
}

}  // namespace
}  // namespace varnock::fault
