// Runs that meet other programs on the same system, made deterministic. A first run (in a forked
// child, through a host that stops it at a chosen call) holds the system while a second run of the
// built program starts: while the first holds the file-area list, the second must stop at once in
// the report of its open of that list (sharing violation, kit error 288) having written nothing,
// and the first must then finish its work. A third program that holds a FILES.BBS open under the
// same sharing rules makes the run stop where the rules say, before it reads or replaces that list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "e2e/e2e_support.h"
#include "fault/fault_support.h"
#include "platform/host/host.h"
#include "platform/kit/kit_files.h"

namespace varnock::fault {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::TestSystem;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The POSIX host, except that after its `occurrence`-th open of a host path containing `part`
// (compared in lower case), or after closing that file again when `after_close` is set, it stops at
// the next call that is not a lock or stat of that file (the locks of the open's sharing mode and
// its check of what it opened are part of the open): it writes a byte to `ready_fd` and waits for
// one on `release_fd`.
class GateHost final : public platform::Host {
 public:
  GateHost(std::string part, int occurrence, bool after_close, int ready_fd, int release_fd)
      : part_(std::move(part)),
        occurrence_(occurrence),
        after_close_(after_close),
        ready_fd_(ready_fd),
        release_fd_(release_fd) {}

  int Open(const std::string& path, const platform::OpenRequest& request) override {
    Pass();
    return Gate(path, request, real_.Open(path, request));
  }
  // Files are opened relative to their folder's descriptor: the path is the folder's (as its walk
  // opened it) and the name.
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    Pass();
    const auto folder = folder_paths_.find(folder_fd);
    const std::string folder_path = folder != folder_paths_.end() ? folder->second : "?";
    const std::string path = name == "." ? folder_path : folder_path + "/" + name;
    return Gate(path, request, real_.OpenAt(folder_fd, name, request));
  }
  int Gate(const std::string& path, const platform::OpenRequest& request, int fd) {
    if (fd >= 0 && request.directory) folder_paths_[fd] = path;
    if (fd >= 0 && !request.directory && Lower(path).find(part_) != std::string::npos &&
        ++opens_ == occurrence_) {
      armed_ = !after_close_;
      gate_fd_ = fd;
    }
    return fd;
  }
  int Close(int fd) override {
    Pass();
    folder_paths_.erase(fd);
    const int closed = real_.Close(fd);
    if (after_close_ && fd == gate_fd_) armed_ = true;
    return closed;
  }
  int64_t Read(int fd, void* buffer, std::size_t bytes) override {
    return Pass(), real_.Read(fd, buffer, bytes);
  }
  int64_t ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) override {
    return Pass(), real_.ReadAt(fd, buffer, bytes, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    return Pass(), real_.WriteAt(fd, buffer, bytes, offset);
  }
  int Fsync(int fd) override { return Pass(), real_.Fsync(fd); }
  // The open's own look at what it opened is part of the open, as its locks are.
  int Fstat(int fd, platform::HostStat& stat) override {
    if (fd != gate_fd_) Pass();
    return real_.Fstat(fd, stat);
  }
  int Stat(const std::string& path, platform::HostStat& stat) override {
    return Pass(), real_.Stat(path, stat);
  }
  int StatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override {
    return Pass(), real_.StatAt(folder_fd, name, stat);
  }
  int Lstat(const std::string& path, platform::HostStat& stat) override {
    return Pass(), real_.Lstat(path, stat);
  }
  int ReadLink(const std::string& path, std::string& text) override {
    return Pass(), real_.ReadLink(path, text);
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Pass(), real_.Rename(from, to);
  }
  int Unlink(const std::string& path) override { return Pass(), real_.Unlink(path); }
  int Chmod(const std::string& path, uint32_t permissions) override {
    return Pass(), real_.Chmod(path, permissions);
  }
  int Fchmod(int fd, uint32_t permissions) override {
    return Pass(), real_.Fchmod(fd, permissions);
  }
  int Fchown(int fd, uint32_t owner, uint32_t group) override {
    return Pass(), real_.Fchown(fd, owner, group);
  }
  int ListFolder(const std::string& path, std::vector<platform::HostEntry>& entries) override {
    return Pass(), real_.ListFolder(path, entries);
  }
  int LstatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override {
    return Pass(), real_.LstatAt(folder_fd, name, stat);
  }
  int ReadLinkAt(int fd, const std::string& name, std::string& text) override {
    return Pass(), real_.ReadLinkAt(fd, name, text);
  }
  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override {
    return Pass(), real_.RenameAt(from_folder_fd, from, to_folder_fd, to);
  }
  int UnlinkAt(int folder_fd, const std::string& name) override {
    return Pass(), real_.UnlinkAt(folder_fd, name);
  }
  int ListFolderAt(int folder_fd, std::vector<platform::HostEntry>& entries) override {
    return Pass(), real_.ListFolderAt(folder_fd, entries);
  }
  int SetLock(int fd, bool write_lock, int64_t start, int64_t length) override {
    if (fd != gate_fd_) Pass();
    return real_.SetLock(fd, write_lock, start, length);
  }
  int TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) override {
    if (fd != gate_fd_) Pass();
    return real_.TestLock(fd, write_lock, start, length, conflict);
  }
  bool ProcessExists(int pid) override { return real_.ProcessExists(pid); }
  int ProcessId() override { return real_.ProcessId(); }
  uint32_t UserId() override { return real_.UserId(); }
  uint32_t GroupId() override { return real_.GroupId(); }

 private:
  void Pass() {
    if (!armed_) return;
    armed_ = false;
    gate_fd_ = -1;
    char byte = 'g';
    if (write(ready_fd_, &byte, 1) != 1 || read(release_fd_, &byte, 1) != 1) _exit(99);
  }

  platform::Host& real_ = platform::PosixHost();
  std::string part_;
  std::map<int, std::string> folder_paths_;  // the folders open, by their descriptors
  int occurrence_;
  bool after_close_;
  int ready_fd_;
  int release_fd_;
  int opens_ = 0;
  bool armed_ = false;
  int gate_fd_ = -1;
};

// A forked child and the parent's ends of its pipes: `ready` (the child says it has got where it
// was to go), `release` (the parent lets it go on) and, for a run, its standard output.
struct Child {
  pid_t pid = -1;
  int ready_fd = -1;
  int release_fd = -1;
  int output_fd = -1;

  // Waits up to 10 s for the child's byte; false when it ended or did not answer in time.
  bool AwaitReady(char& byte) const {
    struct pollfd readable {
      ready_fd, POLLIN, 0
    };
    return poll(&readable, 1, 10000) == 1 && read(ready_fd, &byte, 1) == 1;
  }

  // Lets the child go on and waits for its end (killing it after 20 s): its exit status and output.
  RunResult Release() {
    char byte = 'r';
    if (write(release_fd, &byte, 1) != 1) ADD_FAILURE() << "cannot release the child";
    RunResult result;
    if (output_fd >= 0) {
      char buffer[65536];
      ssize_t got;
      struct pollfd readable {
        output_fd, POLLIN, 0
      };
      while (poll(&readable, 1, 20000) == 1 && (got = read(output_fd, buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(got));
      }
      close(output_fd);
      output_fd = -1;
    }
    int status = 0;
    for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
      if (waited_ms > 20000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the child did not end";
        break;
      }
      usleep(10000);
    }
    pid = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::size_t start = 0;
    for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
      result.rows.push_back(result.output.substr(start, end - start));
    }
    return result;
  }

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {ready_fd, release_fd, output_fd}) {
      if (fd >= 0) close(fd);
    }
  }
};

// Forks a child that runs `body(ready_fd, release_fd)` with drive C: mapped to the system and its
// standard output on a pipe; the child ends with the body's value unless the body ends it itself.
template <typename Body>
void Fork(const TestSystem& system, Child& child, Body body) {
  int ready[2];
  int release[2];
  int output[2];
  // Close-on-exec: a run of the built program started meanwhile must not hold these pipes.
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0 ||
      pipe2(output, O_CLOEXEC) != 0) {
    std::abort();
  }
  child.pid = fork();
  if (child.pid < 0) std::abort();
  if (child.pid == 0) {
    close(ready[0]);
    close(release[1]);
    close(output[0]);
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    close(output[1]);
    setenv("ROBOFX", "C:\\BBS", 1);
    setenv("VARNOCK_DRIVE_C", system.drive().c_str(), 1);
    unsetenv("TERM");
    _exit(body(ready[1], release[0]));
  }
  close(ready[1]);
  close(release[0]);
  close(output[1]);
  child.ready_fd = ready[0];
  child.release_fd = release[1];
  child.output_fd = output[0];
}

struct Gate {
  const char* where;
  const char* part;  // of the host path, lower case
  int occurrence;
  bool after_close;
  int second_status;  // 2: stopped at the area list; 0: the list was free, it did the work
};

const Gate kGates[] = {
    {"after the area list is opened for the area loop", "/bbs/robodata/filebase.dat", 2, false, 2},
    {"while the first area's file base is being replaced", "/bbs/robodata/.varnock-tmp.", 1, false,
     2},
    {"while the second area's FILES.BBS is read", "/files/kept/files.bbs", 1, false, 2},
    {"while the areas are counted", "/bbs/robodata/filebase.dat", 1, false, 2},
    // The list is closed between the count and the loop: the second run gets it and does the work,
    // and the first, let go, does it again to the same result.
    {"between the count and the area loop", "/bbs/robodata/filebase.dat", 1, true, 0},
};

TEST(ConcurrentRunTest, OnlyTheRunHoldingTheAreaListWrites) {
  TestSystem reference;
  BuildFixture(reference);
  const RunResult clean = reference.Run({"ALL", "/W"});
  ASSERT_EQ(clean.status, 0) << clean.output;
  const Snapshot new_files = TakeSnapshot(reference.drive());

  for (const Gate& gate : kGates) {
    TestSystem system;
    BuildFixture(system);
    Child first;
    Fork(system, first, [&gate](int ready_fd, int release_fd) -> int {
      platform::InstallHost(
          new GateHost(gate.part, gate.occurrence, gate.after_close, ready_fd, release_fd));
      char name[] = "varnock";
      char all[] = "ALL";
      char write_switch[] = "/W";
      char* argv[] = {name, all, write_switch, nullptr};
      RunVarnock(3, argv);
    });
    char byte = 0;
    ASSERT_TRUE(first.AwaitReady(byte)) << gate.where << ": the first run never got there";

    const Snapshot before = TakeSnapshot(system.drive());
    const RunResult second = system.Run({"ALL", "/W"});
    EXPECT_EQ(second.status, gate.second_status) << gate.where << "\n" << second.output;
    if (gate.second_status == 2) {
      EXPECT_EQ(second.Row(2), "Function:         KitOpenRandom") << gate.where << second.output;
      EXPECT_EQ(second.Row(4), "Kit Error #:      288") << gate.where << second.output;
      EXPECT_TRUE(TakeSnapshot(system.drive()) == before) << gate.where << ": the second run wrote";
    } else {
      EXPECT_TRUE(TakeSnapshot(system.drive()) == new_files)
          << gate.where << ": the second run's results are not those of a run alone";
    }

    const RunResult finished = first.Release();
    EXPECT_EQ(finished.status, 0) << gate.where << ": the first run\n" << finished.output;
    EXPECT_TRUE(TakeSnapshot(system.drive()) == new_files)
        << gate.where << ": the first run's results are not those of a run alone";
  }
}

// How the third program holds FILES.BBS, and where that stops the run.
enum class Hold {
  kReadWriteDenyWrite,  // as KitOpenRandom opens: the list is being written
  kReadDenyWrite,       // reading it, and no one may write it meanwhile
  kReadDenyNone,        // reading it, letting others do anything
};

// Opens `name` as the third program would for the hold: the kit handle, or -1.
int16_t OpenHeld(Hold hold, const std::string& name) {
  switch (hold) {
    case Hold::kReadWriteDenyWrite:
      return KitOpenRandom(kAttributeArchive, kShareDenyWrite, name);
    case Hold::kReadDenyWrite:
      return KitFileOpenRead(kShareDenyWrite, name);
    case Hold::kReadDenyNone:
      return KitFileOpenRead(kShareDenyNone, name);
  }
  return -1;
}

// Forks the third program: it opens `name` for the hold, says whether it could ('y' or 'n') and
// keeps the file open until it is released.
void ForkHolder(const TestSystem& system, Child& holder, Hold hold, const std::string& name) {
  Fork(system, holder, [&](int ready_fd, int release_fd) {
    char byte = OpenHeld(hold, name) >= 0 ? 'y' : 'n';
    if (write(ready_fd, &byte, 1) != 1 || read(release_fd, &byte, 1) != 1) return 99;
    return 0;
  });
}

struct HoldCase {
  const char* label;
  Hold hold;
  int area;             // 1 uploads, 3 fresh
  int status;           // of the run
  const char* routine;  // reported, for status 2
};

const HoldCase kHoldCases[] = {
    {"written elsewhere, area 1", Hold::kReadWriteDenyWrite, 1, 2, "KitFileOpenRead"},
    {"written elsewhere, area 3", Hold::kReadWriteDenyWrite, 3, 2, "KitFileOpenRead"},
    {"read, denying writes, area 1", Hold::kReadDenyWrite, 1, 2, "KitOpenWrite"},
    {"read, denying writes, area 3", Hold::kReadDenyWrite, 3, 2, "KitOpenWrite"},
    {"read, denying nothing, area 1", Hold::kReadDenyNone, 1, 0, ""},
    {"read, denying nothing, area 3", Hold::kReadDenyNone, 3, 0, ""},
};

const char* const kAreaFolders[] = {"", "uploads", "kept", "fresh"};

// What the drive holds after the run of a case: the areas before the held one done, the held one
// done up to its FILES.BBS (for a hold that lets it be read), or everything (for a hold that
// denies nothing). Made by runs of single areas on a fresh system.
Snapshot ExpectedAfter(const HoldCase& hold_case) {
  TestSystem system;
  BuildFixture(system);
  const Snapshot old_files = TakeSnapshot(system.drive());
  int last_done = hold_case.area - 1;
  if (hold_case.hold == Hold::kReadDenyWrite) last_done = hold_case.area;
  if (hold_case.hold == Hold::kReadDenyNone) last_done = 3;
  for (int area = 1; area <= last_done; ++area) {
    const RunResult run = system.Run({std::to_string(area), "/W"});
    EXPECT_EQ(run.status, 0) << run.output;
  }
  Snapshot expected = TakeSnapshot(system.drive());
  if (hold_case.hold == Hold::kReadDenyWrite) {
    const std::string list = "files/" + std::string(kAreaFolders[hold_case.area]) + "/files.bbs";
    std::erase_if(expected, [&](const auto& file) { return Lower(file.first) == list; });
    expected[list] = old_files.at(list);
  }
  return expected;
}

TEST(SharedFilesBbsTest, ListHeldByAnotherProgramStopsTheRunWhereTheSharingRulesSay) {
  for (const HoldCase& hold_case : kHoldCases) {
    const Snapshot expected = ExpectedAfter(hold_case);
    TestSystem system;
    BuildFixture(system);
    const std::string list_name =
        "C:\\FILES\\" + Lower(kAreaFolders[hold_case.area]) + "\\FILES.BBS";
    const std::string list_path =
        "files/" + std::string(kAreaFolders[hold_case.area]) + "/files.bbs";
    const std::string old_list = TakeSnapshot(system.drive()).at(list_path);

    Child holder;
    ForkHolder(system, holder, hold_case.hold, list_name);
    char byte = 0;
    ASSERT_TRUE(holder.AwaitReady(byte) && byte == 'y')
        << hold_case.label << ": the third program could not open the list";

    const RunResult run = system.Run({"ALL", "/W"});
    EXPECT_EQ(run.status, hold_case.status) << hold_case.label << "\n" << run.output;
    if (hold_case.status == 2) {
      EXPECT_EQ(run.Row(2), "Function:         " + std::string(hold_case.routine))
          << hold_case.label << "\n"
          << run.output;
      EXPECT_EQ(run.Row(4), "Kit Error #:      288") << hold_case.label << "\n" << run.output;
    }
    const Snapshot now = TakeSnapshot(system.drive());
    if (hold_case.hold != Hold::kReadDenyNone) {
      EXPECT_EQ(now.at(list_path), old_list) << hold_case.label << ": the held list changed";
    }
    EXPECT_TRUE(now == expected) << hold_case.label << ": the drive is not as expected";
    EXPECT_TRUE(Temporaries(now).empty()) << hold_case.label << ": a temporary file is left";
    EXPECT_EQ(holder.Release().status, 0) << hold_case.label;
  }
}

// A file that another program holds open denying writes is not written by this one in any way:
// replacing it (a rename over it) or deleting it is writing it, as replacing it through
// KitOpenWrite already is. Otherwise the holder goes on writing a file that is no longer there, and
// what it writes is lost: a download counter of the file base, a line appended to FILES.BBS.
struct ReplaceCase {
  const char* label;
  Hold hold;
  bool refused;  // the hold denies writing: the run must stop and leave the file alone
};

const ReplaceCase kReplaceCases[] = {
    {"held for writing", Hold::kReadWriteDenyWrite, true},
    {"read, denying writes", Hold::kReadDenyWrite, true},
    {"read, denying nothing", Hold::kReadDenyNone, false},
};

TEST(HeldFileTest, FileBaseHeldDenyingWritesIsNotReplaced) {
  TestSystem reference;
  const std::vector<ListedFile> listed = BuildFixture(reference);
  const Snapshot old_files = TakeSnapshot(reference.drive());
  ASSERT_EQ(reference.Run({"ALL", "/W"}).status, 0);
  const Snapshot new_files = TakeSnapshot(reference.drive());
  const std::string base_path = "bbs/robodata/uploads.fbs";
  const std::string list_path = "files/uploads/files.bbs";

  for (const ReplaceCase& replace_case : kReplaceCases) {
    TestSystem system;
    BuildFixture(system);
    Child holder;
    ForkHolder(system, holder, replace_case.hold, "C:\\BBS\\ROBODATA\\UPLOADS.FBS");
    char byte = 0;
    ASSERT_TRUE(holder.AwaitReady(byte) && byte == 'y')
        << replace_case.label << ": the third program could not open the file base";

    const RunResult run = system.Run({"ALL", "/W"});
    const Snapshot now = TakeSnapshot(system.drive());
    if (replace_case.refused) {
      EXPECT_EQ(run.status, 2) << replace_case.label << "\n" << run.output;
      EXPECT_EQ(run.Row(2), "Function:         KitArrayWrite") << replace_case.label << "\n"
                                                               << run.output;
      EXPECT_EQ(run.Row(4), "Kit Error #:      288") << replace_case.label << "\n" << run.output;
      EXPECT_TRUE(now.count(base_path) == 1 && now.at(base_path) == old_files.at(base_path))
          << replace_case.label << ": the held file base was replaced";
      EXPECT_TRUE(now.count(list_path) == 1 && now.at(list_path) == old_files.at(list_path))
          << replace_case.label << ": FILES.BBS changed although its file base was not saved";
    } else {
      EXPECT_EQ(run.status, 0) << replace_case.label << "\n" << run.output;
      EXPECT_TRUE(now == new_files) << replace_case.label << ": the work is not done";
    }
    for (const std::string& problem : FilesNeitherOldNorNew(old_files, new_files, now)) {
      ADD_FAILURE() << replace_case.label << ": " << problem;
    }
    for (const std::string& problem : LostDescriptions(system, listed)) {
      ADD_FAILURE() << replace_case.label << ": " << problem;
    }
    EXPECT_EQ(holder.Release().status, 0) << replace_case.label;
  }
}

// Without /W FILES.BBS is deleted once its new files are in the saved file base. A program that
// opened it in the meantime (after the import closed it), denying writes, keeps it.
TEST(HeldFileTest, ListHeldDenyingWritesAfterTheImportIsNotDeleted) {
  const std::string list_path = "files/uploads/files.bbs";
  for (const ReplaceCase& replace_case : kReplaceCases) {
    TestSystem system;
    BuildFixture(system);
    const Snapshot old_files = TakeSnapshot(system.drive());
    Child run;
    Fork(system, run, [](int ready_fd, int release_fd) -> int {
      platform::InstallHost(
          new GateHost("/files/uploads/files.bbs", 1, true, ready_fd, release_fd));
      char name[] = "varnock";
      char all[] = "ALL";
      char* argv[] = {name, all, nullptr};
      RunVarnock(2, argv);
    });
    char byte = 0;
    ASSERT_TRUE(run.AwaitReady(byte)) << replace_case.label << ": the run never closed the list";
    Child holder;
    ForkHolder(system, holder, replace_case.hold, "C:\\FILES\\UPLOADS\\FILES.BBS");
    ASSERT_TRUE(holder.AwaitReady(byte) && byte == 'y')
        << replace_case.label << ": the third program could not open the list";

    const RunResult finished = run.Release();
    const Snapshot now = TakeSnapshot(system.drive());
    if (replace_case.refused) {
      EXPECT_EQ(finished.status, 2) << replace_case.label << "\n" << finished.output;
      EXPECT_EQ(finished.Row(2), "Function:         KitKillFiles") << replace_case.label << "\n"
                                                                   << finished.output;
      EXPECT_TRUE(now.count(list_path) == 1 && now.at(list_path) == old_files.at(list_path))
          << replace_case.label << ": the held FILES.BBS was deleted";
    } else {
      EXPECT_EQ(finished.status, 0) << replace_case.label << "\n" << finished.output;
      EXPECT_EQ(now.count(list_path), 0u) << replace_case.label << ": FILES.BBS was not deleted";
    }
    EXPECT_TRUE(Temporaries(now).empty()) << replace_case.label << ": a temporary file is left";
    EXPECT_EQ(holder.Release().status, 0) << replace_case.label;
  }
}

}  // namespace
}  // namespace varnock::fault
