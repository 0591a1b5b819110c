// The atomic replacement: interrupted half way, pending temporaries, stale ones of killed runs.
#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_test_support.h"
#include "platform/files/pending_files.h"
#include "platform/files/run_backup.h"
#include "platform/forwarding_host.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

using testing::TempDrive;

std::vector<std::string> Temporaries(const TempDrive& drive) {
  std::vector<std::string> found;
  for (const std::string& name : drive.Names()) {
    if (name.starts_with(platform::kTemporaryPrefix)) found.push_back(name);
  }
  return found;
}

TEST(AtomicReplace, InterruptedHalfWayLeavesTheOldContentAndNoTemporary) {
  TempDrive drive;
  drive.WriteFile("FILES.BBS", "old\r\n");
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
  ASSERT_GT(handle, 0);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(KitWriteFileString(handle, std::string(50, 'n')), 0);
  // Half way: the temporary holds part of the new text, the target the old.
  ASSERT_EQ(Temporaries(drive).size(), 1u);
  EXPECT_NE(Temporaries(drive).front().find(std::to_string(getpid())), std::string::npos);
  EXPECT_EQ(drive.ReadFile("FILES.BBS"), "old\r\n");
  // The early end of the process (the error report's exit) removes it.
  platform::RemovePendingTemporaries();
  EXPECT_TRUE(Temporaries(drive).empty());
  EXPECT_EQ(drive.ReadFile("FILES.BBS"), "old\r\n");
  EXPECT_EQ(KitCloseFileM(handle), -1);  // nothing left to complete
  EXPECT_EQ(drive.ReadFile("FILES.BBS"), "old\r\n");
}

TEST(AtomicReplace, ASignalRemovesThePendingTemporary) {
  TempDrive drive;
  drive.WriteFile("MAIN.FBS", "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\MAIN.FBS");
    KitWriteFileString(handle, "new");
    platform::RemovePendingTemporariesFromSignal();
    _exit(handle > 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(drive.Names(), std::vector<std::string>{"MAIN.FBS"});
  EXPECT_EQ(drive.ReadFile("MAIN.FBS"), "old");
}

TEST(AtomicReplace, StaleTemporariesAreThoseNoRunHoldsAndGoOnTheFirstWrite) {
  TempDrive drive;
  const std::string prefix(platform::kTemporaryPrefix);
  // A run in another process, half way through a replacement: its temporary is held.
  int ready[2];
  int go_on[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go_on), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\HELD.TXT");
    const bool written = handle > 0 && KitWriteFileString(handle, "being written") == 0;
    char byte = 'r';
    if (write(ready[1], &byte, 1) != 1 || read(go_on[0], &byte, 1) != 1) _exit(1);
    _exit(written && KitCloseFileM(handle) == 0 ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const std::vector<std::string> held_by_writer = Temporaries(drive);
  ASSERT_EQ(held_by_writer.size(), 1u);
  // After a reboot or a kill no run holds a temporary, whatever process has its id now: init's
  // (always alive), this test's parent's, and that of a process that is gone (a reaped child).
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::vector<std::string> stale = {prefix + "1.0", prefix + std::to_string(getppid()) + ".3",
                                          prefix + std::to_string(dead) + ".0"};
  for (const std::string& name : stale) drive.WriteFile(name, "left by an ended run");
  // One held open with a lock, whatever its name says: kept.
  const std::string held_here = prefix + std::to_string(dead) + ".1";
  drive.WriteFile(held_here, "still being made");
  const int held_fd = open(drive.HostPath(held_here).c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held_fd, F_OFD_SETLK, &lock), 0);
  const std::string lookalike = prefix + "notapid";
  drive.WriteFile(lookalike, "someone else's");
  drive.WriteFile("OTHER.TXT", "x");

  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\NEW.TXT");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitCloseFileM(handle), 0);
  for (const std::string& name : stale) EXPECT_FALSE(drive.Exists(name)) << name;
  EXPECT_TRUE(drive.Exists(held_by_writer.front()));
  EXPECT_TRUE(drive.Exists(held_here));
  EXPECT_TRUE(drive.Exists(lookalike));
  EXPECT_TRUE(drive.Exists("OTHER.TXT"));
  EXPECT_TRUE(drive.Exists("NEW.TXT"));
  close(held_fd);

  // The writer completes its replacement undisturbed.
  ASSERT_EQ(write(go_on[1], &byte, 1), 1);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(drive.ReadFile("HELD.TXT"), "being written\r\n");
  EXPECT_FALSE(drive.Exists(held_by_writer.front()));
  for (int fd : {ready[0], ready[1], go_on[0], go_on[1]}) close(fd);
}

// A host on which another run's look for stale temporaries comes to each new temporary right
// after its creation, before the run marks it: the look holds a lock on all of it.
class LookingRunHost final : public testing::ForwardingHost {
 public:
  ~LookingRunHost() override {
    for (const int fd : held) close(fd);
  }
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    const int fd = ForwardingHost::OpenAt(folder_fd, name, request);
    if (fd >= 0 && request.create && held.empty()) {
      const int look = openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      if (fcntl(look, F_OFD_SETLK, &lock) == 0) looked_at = name;
      held.push_back(look);
    }
    return fd;
  }
  std::vector<int> held;
  std::string looked_at;  // the name of the temporary the look holds
};

// A run that finds its new temporary taken by a look (which removes it) makes another: the look
// never removes the one the run writes.
TEST(AtomicReplace, ATemporaryThatALookIsRemovingIsLeftForAnother) {
  TempDrive drive;
  drive.WriteFile("FILES.BBS", "old\r\n");
  LookingRunHost host;
  platform::Host* previous = platform::InstallHost(&host);
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitWriteFileString(handle, "new"), 0);
  const std::vector<std::string> temporaries = Temporaries(drive);
  ASSERT_FALSE(host.looked_at.empty());
  ASSERT_EQ(temporaries.size(), 2u);
  // The look removes its file as it would; the run's own one is not touched.
  ASSERT_EQ(unlink(drive.HostPath(host.looked_at).c_str()), 0);
  EXPECT_EQ(KitCloseFileM(handle), 0);
  platform::InstallHost(previous);
  EXPECT_EQ(drive.ReadFile("FILES.BBS"), "new\r\n");
  EXPECT_TRUE(Temporaries(drive).empty());
}

TEST(AtomicReplace, EachStepOfAFailedCommitRemovesTheTemporary) {
  // Fail each host call of the commit in turn: the target is old or new, never anything else, and
  // no temporary stays.
  for (int fail_at = 1; fail_at <= 12; ++fail_at) {
    SCOPED_TRACE(fail_at);
    TempDrive drive;
    drive.WriteFile("FILES.BBS", "old\r\n");
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
    ASSERT_GT(handle, 0);
    ASSERT_EQ(KitWriteFileString(handle, "new"), 0);
    testing::FaultHost host;
    host.fail = [&](std::string_view, int number) { return number == fail_at ? EIO : 0; };
    const int16_t closed = KitCloseFileM(handle);
    const std::string content = drive.ReadFile("FILES.BBS");
    if (closed == 0) {
      EXPECT_EQ(content, "new\r\n");
    } else {
      EXPECT_TRUE(content == "old\r\n" || content == "new\r\n") << content;
    }
    EXPECT_TRUE(Temporaries(drive).empty());
  }
}

// Fails the flushes of the temporaries in one folder, and counts them.
class FolderFlushHost final : public testing::ForwardingHost {
 public:
  explicit FolderFlushHost(std::string folder) : folder_(std::move(folder)) {}
  bool fail = false;
  int flushes = 0;
  int Fsync(int fd) override {
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (!error && path.parent_path() == folder_ &&
        path.filename().string().starts_with(platform::kTemporaryPrefix)) {
      ++flushes;
      if (fail) return -EIO;
    }
    return Real().Fsync(fd);
  }

 private:
  const std::filesystem::path folder_;
};

// With a backup, a file kept in it ahead of its commit (the new FILES.BBS before the file base is
// saved) is flushed with the next commit's files, once; when that flush fails, its own commit
// fails and leaves the old file, while the other file is put in place.
TEST(AtomicReplace, AFileKeptAheadIsFlushedWithTheNextCommit) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "its flush fails" : "its flush succeeds");
    TempDrive drive;
    std::filesystem::create_directories(drive.HostPath("AREA"));
    drive.WriteFile("AREA/FILES.BBS", "old list\r\n");
    drive.WriteFile("MAIN.FBS", "old base\r\n");
    const std::string backups = drive.Root() + ".backups";
    std::string message;
    ASSERT_TRUE(platform::StartRunBackup({backups, {}, {}, "ALL"}, message)) << message;
    const int16_t list = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\AREA\\FILES.BBS");
    ASSERT_GT(list, 0);
    ASSERT_EQ(KitWriteFileString(list, "new list"), 0);
    KitBackUpWrittenFile(list);
    const int16_t base = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\MAIN.FBS");
    ASSERT_GT(base, 0);
    ASSERT_EQ(KitWriteFileString(base, "new base"), 0);
    FolderFlushHost host(drive.HostPath("AREA"));
    host.fail = fail;
    platform::Host* previous = platform::InstallHost(&host);
    EXPECT_EQ(KitCloseFileM(base), 0);
    EXPECT_EQ(host.flushes, 1);
    EXPECT_EQ(KitCloseFileM(list), fail ? -1 : 0);
    EXPECT_EQ(host.flushes, 1) << "flushed again at its own commit";
    platform::InstallHost(previous);
    EXPECT_EQ(drive.ReadFile("MAIN.FBS"), "new base\r\n");
    EXPECT_EQ(drive.ReadFile("AREA/FILES.BBS"), fail ? "old list\r\n" : "new list\r\n");
    EXPECT_TRUE(Temporaries(drive).empty());
    platform::EndRunBackup(30, message);
    std::error_code ignored;
    std::filesystem::remove_all(backups, ignored);
  }
}

}  // namespace
}  // namespace varnock
