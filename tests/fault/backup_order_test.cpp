// The order of a run's backup against its renames and deletes: at the moment a file of the system
// is replaced or deleted, the backup's manifest line of that file and the link (or copy) that
// keeps its old content must already be on the disk (the manifest and the run's folder flushed
// after they were written), so that a power failure right after the rename leaves a backup that
// puts the old file back. A killed process keeps what the kernel has cached, so the interrupt tests
// cannot tell an order that only a power failure shows; this host records the calls instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "fault/fault_support.h"
#include "fault/faulty_host.h"

namespace varnock::fault {
namespace {

namespace fs = std::filesystem;
using e2e::TestSystem;

// The host path a descriptor is open on.
std::string PathOf(int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

bool IsUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Passes every call on (failing none) and checks each replace and delete of a file below the
// drive against what the backup had flushed before it.
class OrderHost : public FaultyHost {
 public:
  OrderHost(std::string drive, std::string backups)
      : FaultyHost(-1, Fault::kNone), drive_(std::move(drive)), backups_(std::move(backups)) {}

  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    const int64_t written = FaultyHost::WriteAt(fd, buffer, bytes, offset);
    if (written <= 0 || !IsManifest(PathOf(fd))) return written;
    const std::lock_guard<std::mutex> lock(mutex_);
    manifest_text_.append(static_cast<const char*>(buffer), static_cast<std::size_t>(written));
    for (std::size_t end; (end = manifest_text_.find('\n')) != std::string::npos;) {
      const nlohmann::json line = nlohmann::json::parse(manifest_text_.substr(0, end));
      manifest_text_.erase(0, end + 1);
      if (!line.contains("host_path") || !line.contains("kept")) continue;
      // The newest line of a path is the one its next replace or delete goes by.
      const std::string path = fs::weakly_canonical(line["host_path"].get<std::string>()).string();
      records_[path] = Record{line["kept"].get<std::string>(), false};
      unflushed_lines_.insert(path);
    }
    return written;
  }

  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override {
    const int linked = FaultyHost::LinkUnnamedAt(fd, folder_fd, name);
    if (linked == 0 && IsUnder(PathOf(folder_fd), backups_)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      unflushed_kept_.insert(name);
    }
    return linked;
  }

  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    const int fd = FaultyHost::OpenAt(folder_fd, name, request);
    // A copy kept across file systems is a new name in the run's folder as well.
    if (fd >= 0 && request.create && IsUnder(PathOf(folder_fd), backups_) && !IsManifest(name)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      unflushed_kept_.insert(name);
    }
    return fd;
  }

  int Fsync(int fd) override {
    const std::string path = PathOf(fd);
    std::set<std::string> lines, kept;
    {
      // What was written before the flush started is on the disk once it succeeded.
      const std::lock_guard<std::mutex> lock(mutex_);
      lines = unflushed_lines_;
      kept = unflushed_kept_;
    }
    const int synced = FaultyHost::Fsync(fd);
    if (synced != 0) return synced;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (IsManifest(path)) {
      for (const std::string& line : lines) {
        unflushed_lines_.erase(line);
        records_[line].line_flushed = true;
      }
    } else if (IsUnder(path, backups_)) {
      for (const std::string& name : kept) {
        unflushed_kept_.erase(name);
        flushed_kept_.insert(name);
      }
    }
    return synced;
  }

  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override {
    const std::string target = PathOf(to_folder_fd) + "/" + to;
    if (IsTemporaryName(from) && IsUnder(target, drive_) && fs::is_regular_file(target)) {
      Check("replaced", target);
    }
    return FaultyHost::RenameAt(from_folder_fd, from, to_folder_fd, to);
  }

  int UnlinkAt(int folder_fd, const std::string& name) override {
    const std::string target = PathOf(folder_fd) + "/" + name;
    if (!IsTemporaryName(name) && IsUnder(target, drive_) && fs::is_regular_file(target)) {
      Check("deleted", target);
    }
    return FaultyHost::UnlinkAt(folder_fd, name);
  }

  // A line for each kind of change checked ("checked replaced N"), then one for each problem.
  std::string Report() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string report;
    for (const auto& [what, count] : checked_) {
      report += "checked " + what + " " + std::to_string(count) + "\n";
    }
    for (const std::string& problem : problems_) report += problem + "\n";
    return report;
  }

 private:
  struct Record {
    std::string kept;
    bool line_flushed = false;
  };

  static bool IsManifest(const std::string& path) {
    return fs::path(path).filename() == "manifest.jsonl";
  }

  void Check(const std::string& what, const std::string& target) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++checked_[what];
    const auto record = records_.find(target);
    if (record == records_.end()) {
      problems_.push_back(target + " " + what + " with no line in the manifest");
    } else if (!record->second.line_flushed) {
      problems_.push_back(target + " " + what + " before its manifest line was flushed");
    } else if (!flushed_kept_.contains(record->second.kept)) {
      problems_.push_back(target + " " + what + " before the run's folder was flushed with " +
                          record->second.kept);
    }
  }

  const std::string drive_;
  const std::string backups_;
  std::mutex mutex_;
  std::string manifest_text_;
  std::map<std::string, Record> records_;  // host path -> its newest manifest line
  std::set<std::string> unflushed_lines_;  // host paths whose newest line waits for a flush
  std::set<std::string> unflushed_kept_;   // names in the run's folder not flushed yet
  std::set<std::string> flushed_kept_;
  std::map<std::string, int> checked_;
  std::vector<std::string> problems_;
};

OrderHost* order_host = nullptr;
int order_report_fd = -1;

void WriteOrderReport() {
  const std::string report = order_host->Report();
  const ssize_t ignored = write(order_report_fd, report.data(), report.size());
  (void)ignored;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Runs varnock with --backup and `arguments` on the fixture under the recording host: its report.
std::string RunRecorded(const std::vector<std::string>& arguments, int& status) {
  TestSystem system;
  BuildFixture(system);
  const fs::path backups = system.drive().parent_path() / "backups";
  std::vector<std::string> with_backup = {"--backup", backups.string()};
  with_backup.insert(with_backup.end(), arguments.begin(), arguments.end());
  int report_pipe[2];
  if (pipe(report_pipe) != 0) std::abort();
  const ChildRun run = RunVarnockInChild(system, with_backup, [&] {
    close(report_pipe[0]);
    order_host = new OrderHost(fs::weakly_canonical(system.drive()).string(),
                               fs::weakly_canonical(backups).string());
    order_report_fd = report_pipe[1];
    platform::InstallHost(order_host);
    std::atexit(WriteOrderReport);
  });
  close(report_pipe[1]);
  const std::string report = ReadAll(report_pipe[0]);
  close(report_pipe[0]);
  status = run.status;
  EXPECT_EQ(run.status, 0) << run.screen;
  return report;
}

// With /W every area's file base and FILES.BBS are replaced (the new FILES.BBS kept in the backup
// before the file base is saved, one flush of the backup for both); without it FILES.BBS is
// deleted after the file base's save.
TEST(BackupOrderTest, EveryReplacedOrDeletedFileIsKeptOnTheDiskBeforeItGoes) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> checked;  // the kinds of change the run makes
  };
  const std::vector<Case> cases = {
      {{"ALL", "/W"}, {"replaced"}},
      {{"ALL"}, {"replaced", "deleted"}},
  };
  for (const Case& test : cases) {
    int status = -1;
    std::istringstream report(RunRecorded(test.arguments, status));
    std::map<std::string, int> checked;
    std::vector<std::string> problems;
    for (std::string line; std::getline(report, line);) {
      std::istringstream words(line);
      std::string first, what;
      int count = 0;
      if (words >> first >> what >> count && first == "checked") {
        checked[what] = count;
      } else {
        problems.push_back(line);
      }
    }
    const std::string run = test.arguments.size() == 2 ? "ALL /W: " : "ALL: ";
    for (const std::string& problem : problems) ADD_FAILURE() << run << problem;
    for (const std::string& what : test.checked) {
      EXPECT_GT(checked[what], 0) << run << "no file " << what;
    }
  }
}

}  // namespace
}  // namespace varnock::fault
