// KitArrayRead and KitArrayWrite against real files.
#include <gtest/gtest.h>

#include <vector>

#include "platform/file_test_support.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/record_array.h"

namespace varnock {
namespace {

using testing::TempDrive;

constexpr uint16_t kEntryLength = 146;

// An array of 1025 blank elements of 146 bytes; released with the object.
class FileBaseArray {
 public:
  // Elements are numbered 0 to 1024. Loads and writes here start at 1, so element 0 keeps its zero
  // bytes.
  FileBaseArray() {
    ArrayControl control;
    control.first = 1025;
    control.element_length = kEntryLength;
    control.mode = 1;
    const std::vector<uint8_t> blank(kEntryLength, 0);
    handle_ = KitArrayCreate(blank, control);
  }
  ~FileBaseArray() { KitArrayRelease(handle_); }
  int16_t Handle() const { return handle_; }
  std::vector<uint8_t> Fetch(int32_t element) const {
    // The result of the fetch is not checked. A refused fetch leaves the buffer as it was, so the
    // 0xEE filling makes the caller's comparison fail.
    std::vector<uint8_t> buffer(kEntryLength, 0xEE);
    KitArrayFetch(handle_, element, buffer);
    return buffer;
  }

 private:
  int16_t handle_ = 0;
};

// Record r, counted from 0, is filled with the byte r + 1, which shows where it landed. The byte
// wraps after 255, so record 255 holds 0 and record 256 holds 1 again.
std::string Records(int count) {
  std::string bytes;
  for (int r = 0; r < count; ++r) bytes += std::string(kEntryLength, static_cast<char>(r + 1));
  return bytes;
}

// With element_length 0 the records are still taken in steps of the array's own 146 bytes. Writing
// tests set mode and a smaller last themselves.
ArrayControl LoadControl(int16_t handle) {
  ArrayControl control;
  control.target_array = handle;
  control.element_length = 0;
  control.file_offset = 0;
  control.first = 1;
  control.last = 1025;
  return control;
}

TEST(KitArrayRead, LoadsWholeRecordsIntoElementsFromOne) {
  TempDrive drive;
  drive.MakeFolder("ROBODATA");
  drive.WriteFile("ROBODATA/MAIN.FBS", Records(2) + std::string(8, 'x'));  // 300 bytes
  FileBaseArray array;
  ASSERT_GT(array.Handle(), 0);
  ArrayControl control = LoadControl(array.Handle());
  ASSERT_EQ(KitArrayRead("C:\\ROBODATA\\MAIN.FBS", control), 0);
  EXPECT_EQ(KitErrorNumber(), 0);
  // 300 bytes hold two records of 146 and 8 bytes over. The remainder is dropped, so element 3
  // stays blank.
  EXPECT_EQ(control.last, 2);
  EXPECT_EQ(array.Fetch(0), std::vector<uint8_t>(kEntryLength, 0));
  EXPECT_EQ(array.Fetch(1), std::vector<uint8_t>(kEntryLength, 1));
  EXPECT_EQ(array.Fetch(2), std::vector<uint8_t>(kEntryLength, 2));
  EXPECT_EQ(array.Fetch(3), std::vector<uint8_t>(kEntryLength, 0));
}

TEST(KitArrayRead, AtMost1024Records) {
  TempDrive drive;
  drive.WriteFile("BIG.FBS", Records(1030));
  FileBaseArray array;
  ArrayControl control = LoadControl(array.Handle());
  ASSERT_EQ(KitArrayRead("C:\\BIG.FBS", control), 0);
  // From element 1 on, the array has room for 1024 records, so the last 6 of the 1030 are left
  // out.
  EXPECT_EQ(control.last, 1024);
  EXPECT_EQ(array.Fetch(1024), std::vector<uint8_t>(kEntryLength, static_cast<uint8_t>(1024)));
}

TEST(KitArrayRead, Failures) {
  TempDrive drive;
  drive.MakeFolder("ROBODATA");
  drive.WriteFile("ROBODATA/A.FBS", Records(1));
  FileBaseArray array;
  ArrayControl control = LoadControl(array.Handle());
  EXPECT_EQ(KitArrayRead("C:\\ROBODATA\\NONE.FBS", control), -1);
  EXPECT_EQ(KitErrorNumber(), 258);
  EXPECT_EQ(KitArrayRead("C:\\NODATA\\NONE.FBS", control), -1);
  EXPECT_EQ(KitErrorNumber(), 259);
  control.target_array = 0;
  // The file exists, so the error can only come from the handle 0.
  EXPECT_EQ(KitArrayRead("C:\\ROBODATA\\A.FBS", control), -1);
  EXPECT_EQ(KitErrorNumber(), -2);
  control = LoadControl(array.Handle());
  // Installed only now, so that the cases above meet the real file system. Only ReadAt fails.
  testing::FaultHost host;
  host.fail = [](std::string_view call, int) { return call == "ReadAt" ? EIO : 0; };
  EXPECT_EQ(KitArrayRead("C:\\ROBODATA\\A.FBS", control), -1);
  EXPECT_EQ(KitErrorNumber(), 12);
}

TEST(KitArrayWrite, WritesTheElementsAsANewNormalFile) {
  TempDrive drive;
  drive.MakeFolder("ROBODATA");
  drive.WriteFile("ROBODATA/MAIN.FBS", "old old old");
  drive.MakeReadOnly("ROBODATA/MAIN.FBS");
  FileBaseArray array;
  std::vector<uint8_t> entry(kEntryLength, 7);
  for (int32_t element = 1; element <= 3; ++element) KitArrayStore(array.Handle(), element, entry);
  ArrayControl control = LoadControl(array.Handle());
  control.mode = 1;
  control.last = 3;
  ASSERT_EQ(KitArrayWrite("C:\\ROBODATA\\MAIN.FBS", control), 0);
  EXPECT_EQ(control.last, 3);
  EXPECT_EQ(drive.ReadFile("ROBODATA/MAIN.FBS"), std::string(3 * kEntryLength, '\x07'));
  EXPECT_EQ(drive.Permissions("ROBODATA/MAIN.FBS") & 0200, 0200u);  // read-only replaced
  // The name list also proves that no temporary or backup file stays behind.
  EXPECT_EQ(drive.Names("ROBODATA"), std::vector<std::string>{"MAIN.FBS"});
  // An empty file base gives 0 bytes.
  control.last = 0;
  // The range 1 to 0 is empty, yet it succeeds and creates the file.
  ASSERT_EQ(KitArrayWrite("C:\\ROBODATA\\EMPTY.FBS", control), 0);
  EXPECT_EQ(control.last, 0);
  EXPECT_TRUE(drive.Exists("ROBODATA/EMPTY.FBS"));
  EXPECT_EQ(drive.ReadFile("ROBODATA/EMPTY.FBS"), "");
}

TEST(KitArrayWrite, AFullDiskIs10AndTheOldFileStays) {
  TempDrive drive;
  drive.WriteFile("MAIN.FBS", Records(2));
  FileBaseArray array;
  ArrayControl control = LoadControl(array.Handle());
  control.mode = 1;
  control.last = 5;
  testing::FaultHost host;
  host.fail = [](std::string_view call, int) { return call == "WriteAt" ? ENOSPC : 0; };
  EXPECT_EQ(KitArrayWrite("C:\\MAIN.FBS", control), -1);
  EXPECT_EQ(KitErrorNumber(), 10);
  EXPECT_EQ(drive.ReadFile("MAIN.FBS"), Records(2));
  EXPECT_EQ(drive.Names(), std::vector<std::string>{"MAIN.FBS"});
  // Set again because the failed call may have changed it. The write fault is still active, so 259
  // instead of 10 shows that the missing folder is noticed before any data is written.
  control.last = 5;
  EXPECT_EQ(KitArrayWrite("C:\\NODATA\\MAIN.FBS", control), -1);
  EXPECT_EQ(KitErrorNumber(), 259);
}

}  // namespace
}  // namespace varnock
