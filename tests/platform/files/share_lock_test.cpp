// Sharing modes between processes: a child process opens, the parent tries a conflicting open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_test_support.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

using testing::TempDrive;

// Runs `open_in_child` in a child process, which keeps what it opened until the parent has run
// `test_in_parent`; the child's exit status is 0 when its own open succeeded.
void WithChildHolding(const std::function<bool()>& open_in_child,
                      const std::function<void()>& test_in_parent) {
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char ok = open_in_child() ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char ignored;
    (void)!read(done[0], &ignored, 1);
    _exit(ok == 'y' ? 0 : 1);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  test_in_parent();
  (void)!write(done[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST(ShareModes, FileBaseDatOpenTwiceWithDenyWrite) {
  TempDrive drive;
  drive.MakeFolder("BBS/ROBODATA");
  drive.WriteFile("BBS/ROBODATA/FILEBASE.DAT", std::string(304 * 3, 'a'));
  const std::string list = "C:\\BBS\\ROBODATA\\FILEBASE.DAT";
  WithChildHolding([&] { return KitOpenRandom(kAttributeArchive, kShareDenyWrite, list) > 0; },
                   [&] {
                     EXPECT_EQ(KitOpenRandom(kAttributeArchive, kShareDenyWrite, list), -1);
                     EXPECT_EQ(KitErrorNumber(), 288);
                     // A reader that denies nothing may look.
                     const int16_t reader = KitFileOpenRead(kShareDenyNone, list);
                     EXPECT_GT(reader, 0);
                     EXPECT_EQ(KitCloseFileM(reader), 0);
                     // A writer that denies nothing may not: the holder denies writing.
                     EXPECT_EQ(KitOpenWrite(kAttributeArchive, kShareDenyNone, list), -1);
                     EXPECT_EQ(KitErrorNumber(), 288);
                   });
  // Once the child has gone, the file opens again.
  const int16_t handle = KitOpenRandom(kAttributeArchive, kShareDenyWrite, list);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(KitCloseFileM(handle), 0);
}

TEST(ShareModes, FilesBbsBeingWrittenCannotBeReadWithDenyWrite) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  drive.WriteFile("AREA/FILES.BBS", "old\r\n");
  const std::string list = "C:\\AREA\\FILES.BBS";
  WithChildHolding([&] { return KitOpenWrite(kAttributeArchive, kShareDenyNone, list) > 0; },
                   [&] {
                     EXPECT_EQ(KitFileOpenRead(kShareDenyWrite, list), -1);
                     EXPECT_EQ(KitErrorNumber(), 288);
                     const int16_t reader = KitFileOpenRead(kShareDenyNone, list);
                     EXPECT_GT(reader, 0);
                     EXPECT_EQ(KitCloseFileM(reader), 0);
                   });
  // The child ended without closing: its replacement never happened.
  EXPECT_EQ(drive.ReadFile("AREA/FILES.BBS"), "old\r\n");
}

TEST(ShareModes, AReaderThatDeniesWritingKeepsWritersOut) {
  TempDrive drive;
  drive.WriteFile("FILES.BBS", "x\r\n");
  WithChildHolding(
      [&] { return KitFileOpenRead(kShareDenyWrite, "C:\\FILES.BBS") > 0; },
      [&] {
        EXPECT_EQ(KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS"), -1);
        EXPECT_EQ(KitErrorNumber(), 288);
        const int16_t second_reader = KitFileOpenRead(kShareDenyWrite, "C:\\FILES.BBS");
        EXPECT_GT(second_reader, 0);
        EXPECT_EQ(KitCloseFileM(second_reader), 0);
      });
}

TEST(ShareModes, WithinOneProcessToo) {
  TempDrive drive;
  drive.WriteFile("FILEBASE.DAT", "");
  const int16_t first = KitOpenRandom(kAttributeArchive, kShareDenyWrite, "C:\\FILEBASE.DAT");
  ASSERT_GT(first, 0);
  EXPECT_EQ(KitOpenRandom(kAttributeArchive, kShareDenyWrite, "C:\\FILEBASE.DAT"), -1);
  EXPECT_EQ(KitErrorNumber(), 288);
  EXPECT_EQ(KitCloseFileM(first), 0);
  const int16_t again = KitOpenRandom(kAttributeArchive, kShareDenyWrite, "C:\\FILEBASE.DAT");
  EXPECT_GT(again, 0);
  EXPECT_EQ(KitCloseFileM(again), 0);
}

}  // namespace
}  // namespace varnock
