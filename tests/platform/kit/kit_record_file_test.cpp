// Record files: KitOpenRandom, KitSetRecordType%, the record count, KitGet%, the close.
#include <gtest/gtest.h>

#include <array>

#include "platform/file_test_support.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

using testing::TempDrive;

// Fills record r with the letter 'A' + r, so one byte tells which record a read returned:
// Records(3, 304) is 912 bytes, 304 each of A, B and C.
std::string Records(int count, int length) {
  std::string bytes;
  for (int r = 0; r < count; ++r)
    bytes += std::string(static_cast<std::size_t>(length), char('A' + r));
  return bytes;
}

TEST(KitRecordFile, CountsAndReadsWholeRecords) {
  TempDrive drive;
  drive.MakeFolder("BBS/ROBODATA");
  // 3 * 304 + 7 = 919 bytes: the count must round down to 3 and leave the 7 odd bytes out.
  drive.WriteFile("BBS/ROBODATA/FILEBASE.DAT", Records(3, 304) + "partial");
  const int16_t handle =
      KitOpenRandom(kAttributeArchive, kShareDenyWrite, "C:\\BBS\\RoboData\\FileBase.Dat");
  ASSERT_GT(handle, 0);
  EXPECT_EQ(KitErrorNumber(), 0);
  ASSERT_EQ(KitSetRecordType(304, handle), 0);
  EXPECT_EQ(KitRecordCount(handle), 3);
  std::array<uint8_t, 304> record{};
  // Record numbers start at 1, so record 2 covers bytes 304 to 607. Checking its first and last
  // byte catches a wrong offset as well as a wrong length.
  ASSERT_EQ(KitGet(record, 2, handle), 0);
  EXPECT_EQ(record.front(), 'B');
  EXPECT_EQ(record.back(), 'B');
  EXPECT_EQ(KitRecordCount(handle), 3);  // the position does not matter
  // Record 4 is the partial one: beyond the end.
  EXPECT_EQ(KitGet(record, 4, handle), -1);
  EXPECT_EQ(KitErrorNumber(), 11);
  EXPECT_EQ(KitGet(record, 9, handle), -1);
  EXPECT_EQ(KitErrorNumber(), 11);
  EXPECT_EQ(KitCloseFileM(handle), 0);
  EXPECT_EQ(KitCloseFileM(handle), -1);  // gone
  // A closed handle gives -2, which sets it apart from the -1 of a read that fails on an open
  // file.
  EXPECT_EQ(KitGet(record, 1, handle), -2);
}

TEST(KitRecordFile, AnEmptyListHasNoRecords) {
  TempDrive drive;
  drive.WriteFile("FILEBASE.DAT", "");
  const int16_t handle = KitOpenRandom(kAttributeArchive, kShareDenyWrite, "C:\\FILEBASE.DAT");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitSetRecordType(304, handle), 0);
  EXPECT_EQ(KitRecordCount(handle), 0);
  std::array<uint8_t, 304> record{};
  // With no bytes in the file even the first record is beyond the end, and gives the same 11 as a
  // partial record.
  EXPECT_EQ(KitGet(record, 1, handle), -1);
  EXPECT_EQ(KitErrorNumber(), 11);
  EXPECT_EQ(KitCloseFileM(handle), 0);
}

TEST(KitRecordFile, AMissingFileIsCreated) {
  TempDrive drive;
  // The open alone must create the file: nothing is written before the close.
  const int16_t handle = KitOpenRandom(kAttributeArchive, kShareDenyWrite, "C:\\New.Dat");
  ASSERT_GT(handle, 0);
  EXPECT_EQ(KitCloseFileM(handle), 0);
  EXPECT_TRUE(drive.Exists("New.Dat"));
}

TEST(KitRecordFile, OpenFailures) {
  TempDrive drive;
  drive.WriteFile("RO.DAT", Records(1, 10));
  drive.MakeReadOnly("RO.DAT");
  drive.MakeFolder("FOLDER");
  // Removes any mapping inherited from the environment, or the X: case could find a real folder.
  unsetenv("VARNOCK_DRIVE_X");
  struct Case {
    std::string_view name;
    int16_t kit_error;
  };
  const Case cases[] = {
      {"C:\\RO.DAT", 261},          // read-only, even for root
      {"C:\\FOLDER", 261},          // a folder is no file
      {"C:\\NOWHERE\\A.DAT", 259},  // missing folder
      {"X:\\A.DAT", 271},           // unmapped drive
      {"C:\\BAD|NAME.DAT", 261},    // a name DOS could not create
      {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KitOpenRandom(kAttributeArchive, kShareDenyWrite, c.name), -1) << c.name;
    EXPECT_EQ(KitErrorNumber(), c.kit_error) << c.name;
  }
  // The refused open must not leave a file of that name behind.
  EXPECT_FALSE(drive.Exists("BAD|NAME.DAT"));
}

TEST(KitRecordFile, UnknownHandlesAndTheFullTable) {
  TempDrive drive;
  drive.WriteFile("A.DAT", "x");
  EXPECT_EQ(KitSetRecordType(304, 99), -1);
  EXPECT_EQ(KitRecordCount(99), -1);
  std::vector<int16_t> handles;
  // Opens the same file over and over until the table is full, which shows as -1 with error number
  // -1 instead of a DOS code.
  for (;;) {
    const int16_t handle = KitOpenRandom(kAttributeArchive, kShareDenyNone, "C:\\A.DAT");
    if (handle < 0) {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(KitErrorNumber(), -1);
      break;
    }
    EXPECT_GT(handle, 0);
    handles.push_back(handle);
    // Ends the test if the table never fills; otherwise the loop would not stop.
    ASSERT_LT(handles.size(), 1000u);
  }
  EXPECT_GE(handles.size(), 8u);
  // The handles outlive this test's objects, so each is given back for the tests that follow in
  // the same process.
  for (int16_t handle : handles) EXPECT_EQ(KitCloseFileM(handle), 0);
}

TEST(KitRecordFile, AFailedReadIsReported) {
  TempDrive drive;
  drive.WriteFile("A.DAT", Records(2, 304));
  const int16_t handle = KitOpenRandom(kAttributeArchive, kShareDenyWrite, "C:\\A.DAT");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitSetRecordType(304, handle), 0);
  {
    // Put in place after the open and the record type have succeeded, so that the read is the one
    // call to fail; its scope ends before the close.
    testing::FaultHost host;
    host.fail = [](std::string_view call, int) { return call == "ReadAt" ? EIO : 0; };
    std::array<uint8_t, 304> record{};
    EXPECT_EQ(KitGet(record, 1, handle), -1);
    // A host error gives 12, while a read beyond the end gives 11.
    EXPECT_EQ(KitErrorNumber(), 12);
  }
  EXPECT_EQ(KitCloseFileM(handle), 0);
}

}  // namespace
}  // namespace varnock
