// The atomic replacement: interrupted half way, pending temporaries, stale ones of killed runs.
#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_test_support.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/files/pending_files.h"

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

TEST(AtomicReplace, StaleTemporariesOfDeadRunsAreRemovedOnTheFirstWrite) {
  TempDrive drive;
  // A process id that is surely gone: a child that has been reaped.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stale = std::string(platform::kTemporaryPrefix) + std::to_string(dead) + ".0";
  const std::string alive =
      std::string(platform::kTemporaryPrefix) + std::to_string(getppid()) + ".3";
  const std::string lookalike = std::string(platform::kTemporaryPrefix) + "notapid";
  drive.WriteFile(stale, "left by a killed run");
  drive.WriteFile(alive, "a run still going");
  drive.WriteFile(lookalike, "someone else's");
  drive.WriteFile("OTHER.TXT", "x");
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\NEW.TXT");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitCloseFileM(handle), 0);
  EXPECT_FALSE(drive.Exists(stale));
  EXPECT_TRUE(drive.Exists(alive));
  EXPECT_TRUE(drive.Exists(lookalike));
  EXPECT_TRUE(drive.Exists("OTHER.TXT"));
  EXPECT_TRUE(drive.Exists("NEW.TXT"));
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

}  // namespace
}  // namespace varnock
