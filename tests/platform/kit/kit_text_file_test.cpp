// Text files: the line reader as a table of byte inputs, and the atomic text writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_test_support.h"
#include "platform/files/atomic_file.h"
#include "platform/files/dos_path.h"
#include "platform/forwarding_host.h"
#include "platform/host/background_threads.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/kit/kit_handles.h"

namespace varnock {
namespace {

using testing::TempDrive;

// Every line of the file until the end of the text, which must come as status -1 with kit 10.
std::vector<std::string> ReadAllLines(std::string_view name) {
  const int16_t handle = KitFileOpenRead(kShareDenyWrite, name);
  EXPECT_GT(handle, 0) << KitErrorNumber();
  std::vector<std::string> lines;
  for (int guard = 0; guard < 100000; ++guard) {
    int16_t status = 99;
    std::string line = KitReadFileString(handle, status);
    if (status != 0) {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(KitErrorNumber(), 10);
      EXPECT_EQ(line, "");
      break;
    }
    lines.push_back(std::move(line));
  }
  EXPECT_EQ(KitCloseFileM(handle), 0);
  return lines;
}

TEST(KitReadFileString, LineEndsAsATable) {
  const std::string long_line(5000, 'L');
  const std::string straddle_first(4095, 'a');  // its CR is byte 4096, the LF byte 4097
  struct Case {
    std::string_view what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone CR", "one\rtwo\r", {"one", "two"}},
      {"lone LF", "one\ntwo\n", {"one", "two"}},
      {"mixed", "a\r\nb\rc\nd\n\re", {"a", "b", "c", "d", "", "e"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"Ctrl-Z ends the text",
       "a\r\nb\x1A"
       "c\r\nd\r\n",
       {"a", "b"}},
      {"Ctrl-Z after a line end", "a\r\n\x1A", {"a"}},
      {"Ctrl-Z first",
       "\x1A"
       "a\r\n",
       {}},
      {"no final end", "a\r\nlast", {"a", "last"}},
      {"empty lines", "\r\n\r\n\n\r", {"", "", "", ""}},
      {"empty file", "", {}},
      {"tabs and blanks stay", " \tx \r\n", {" \tx "}},
      {"a 5000-byte line", long_line + "\r\nnext\r\n", {long_line, "next"}},
      {"a 5000-byte last line without end", long_line, {long_line}},
      {"CR LF straddling the 4096 boundary",
       straddle_first + "\r\nsecond\r\n",
       {straddle_first, "second"}},
      {"CR at the end of the buffer, no LF",
       straddle_first + "\rsecond",
       {straddle_first, "second"}},
      {"two buffers of one line", std::string(8192, 'b'), {std::string(8192, 'b')}},
  };
  TempDrive drive;
  int index = 0;
  for (const Case& c : cases) {
    const std::string file = "T" + std::to_string(index++) + ".TXT";
    drive.WriteFile(file, c.bytes);
    EXPECT_EQ(ReadAllLines("C:\\" + file), c.lines) << c.what;
  }
}

TEST(KitReadFileString, TheEndStaysTheEnd) {
  TempDrive drive;
  drive.WriteFile("FILES.BBS", "only\r\n");
  const int16_t handle = KitFileOpenRead(kShareDenyWrite, "C:\\FILES.BBS");
  ASSERT_GT(handle, 0);
  int16_t status = 0;
  EXPECT_EQ(KitReadFileString(handle, status), "only");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(KitReadFileString(handle, status), "");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(KitErrorNumber(), 10);
  }
  EXPECT_EQ(KitCloseFileM(handle), 0);
  KitReadFileString(handle, status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(KitErrorNumber(), 10);
}

// A line of up to 64 KiB is read whole; a longer one is read past to its end, given as status 1
// with its first 64 KiB, and the reading goes on with the line after it.
TEST(KitReadFileString, LinesLongerThan64KiBArePassedOver) {
  const std::size_t longest = kKitLongestLine;
  const std::size_t buffer = platform::LineReader::kBufferBytes;
  const std::string whole(longest, 'w');
  const std::string over(longest + 1, 'o');
  const std::string far_over(5 * longest + 123, 'f');
  struct Line {
    int16_t status;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  struct Case {
    std::string_view what;
    std::string bytes;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"exactly 64 KiB", whole + "\r\nnext\r\n", {{0, whole}, {0, "next"}}},
      {"one byte more", over + "\r\nnext\r\n", {{1, over.substr(0, longest)}, {0, "next"}}},
      {"many buffers long, lone LF",
       far_over + "\nnext",
       {{1, far_over.substr(0, longest)}, {0, "next"}}},
      {"CR LF split by the buffer's end",
       std::string(buffer - 1, 'x') + std::string(longest, 'y') + "\r\nnext",
       {{1, std::string(buffer - 1, 'x') + std::string(longest - buffer + 1, 'y')}, {0, "next"}}},
      {"too long at the end without an end",
       "first\r\n" + over,
       {{0, "first"}, {1, over.substr(0, longest)}}},
      {"Ctrl-Z ends a line too long",
       over + "\x1a"
              "after\r\n",
       {{1, over.substr(0, longest)}}},
      {"NULs are text", std::string(longest + 1, '\0') + "\r\n", {{1, std::string(longest, '\0')}}},
  };
  TempDrive drive;
  int index = 0;
  for (const Case& c : cases) {
    const std::string file = "L" + std::to_string(index++) + ".TXT";
    drive.WriteFile(file, c.bytes);
    const int16_t handle = KitFileOpenRead(kShareDenyWrite, "C:\\" + file);
    ASSERT_GT(handle, 0) << c.what;
    std::vector<Line> lines;
    std::string line;
    for (int16_t status = 0; lines.size() < 10;) {
      KitReadFileStringInto(handle, status, line);
      if (status == -1) {
        EXPECT_EQ(KitErrorNumber(), 10) << c.what;
        break;
      }
      EXPECT_EQ(KitErrorNumber(), 0) << c.what;
      lines.push_back({status, line});
    }
    EXPECT_EQ(KitCloseFileM(handle), 0);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].status, c.lines[i].status) << c.what << " line " << i;
      EXPECT_TRUE(lines[i].text == c.lines[i].text) << c.what << " line " << i;
    }
  }
}

// A text read once more from its start gives its lines again, the file as it is then.
TEST(KitRewindText, ReadsFromTheFirstLineAgain) {
  TempDrive drive;
  drive.WriteFile("LIST.TXT", "one\r\ntwo\r");
  const int16_t handle = KitFileOpenRead(kShareDenyWrite, "C:\\LIST.TXT");
  ASSERT_GT(handle, 0);
  int16_t status = 0;
  EXPECT_EQ(KitReadFileString(handle, status), "one");
  EXPECT_EQ(KitReadFileString(handle, status), "two");
  KitReadFileString(handle, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(KitRewindText(handle), 0);
  // The file as it is now: rewritten in place meanwhile.
  drive.WriteFile("LIST.TXT", "one\r\ntwo\r\nthree");
  EXPECT_EQ(KitReadFileString(handle, status), "one");
  EXPECT_EQ(KitReadFileString(handle, status), "two");
  EXPECT_EQ(KitReadFileString(handle, status), "three");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(KitCloseFileM(handle), 0);
  EXPECT_EQ(KitRewindText(handle), -1);
  EXPECT_EQ(KitErrorNumber(), -2);
}

TEST(KitFileOpenRead, MissingFileAndFolder) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  EXPECT_EQ(KitFileOpenRead(kShareDenyWrite, "C:\\AREA\\FILES.BBS"), -1);
  EXPECT_EQ(KitErrorNumber(), 258);
  EXPECT_EQ(KitFileOpenRead(kShareDenyWrite, "C:\\NOAREA\\FILES.BBS"), -1);
  EXPECT_EQ(KitErrorNumber(), 259);
  // A read-only file reads well.
  drive.WriteFile("AREA/files.bbs", "x\r\n");
  drive.MakeReadOnly("AREA/files.bbs");
  EXPECT_EQ(ReadAllLines("C:\\AREA\\FILES.BBS"), std::vector<std::string>{"x"});
}

TEST(KitOpenWrite, WritesLinesWithCrLfAndReplacesOnClose) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  drive.WriteFile("AREA/files.bbs", "old content\r\n");
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\AREA\\FILES.BBS");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitWriteFileString(handle, "ABC.ZIP      [   5] Test file"), 0);
  ASSERT_EQ(KitWriteFileString(handle, ""), 0);
  // Until the close the old content is whole.
  EXPECT_EQ(drive.ReadFile("AREA/files.bbs"), "old content\r\n");
  ASSERT_EQ(KitCloseFileM(handle), 0);
  // The existing host name is replaced; no twin and no temporary appear.
  EXPECT_EQ(drive.ReadFile("AREA/files.bbs"), "ABC.ZIP      [   5] Test file\r\n\r\n");
  EXPECT_EQ(drive.Names("AREA"), std::vector<std::string>{"files.bbs"});
  EXPECT_EQ(drive.Permissions("AREA/files.bbs") & 0200, 0200u);
}

TEST(KitOpenWrite, ANewFileTakesTheNameAsGiven) {
  TempDrive drive;
  drive.MakeFolder("Extended");
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\EXTENDED\\Foo.Exd");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitCloseFileM(handle), 0);
  EXPECT_EQ(drive.Names("Extended"), std::vector<std::string>{"Foo.Exd"});
  EXPECT_EQ(drive.ReadFile("Extended/Foo.Exd"), "");
  const int16_t big = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\EXTENDED\\BIG.EXD");
  ASSERT_GT(big, 0);
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "line " + std::to_string(i) + std::string(40, 'x');
    ASSERT_EQ(KitWriteFileString(big, line), 0);
    expected += line + "\r\n";
  }
  ASSERT_EQ(KitCloseFileM(big), 0);
  EXPECT_EQ(drive.ReadFile("Extended/BIG.EXD"), expected);
}

TEST(KitOpenWrite, Refusals) {
  TempDrive drive;
  drive.MakeFolder("AREA");
  drive.WriteFile("AREA/FILES.BBS", "keep\r\n");
  drive.MakeReadOnly("AREA/FILES.BBS");
  unsetenv("VARNOCK_DRIVE_W");
  struct Case {
    std::string_view name;
    int16_t kit_error;
  };
  const Case cases[] = {
      {"C:\\AREA\\FILES.BBS", 261},                       // read-only, although root could write it
      {"C:\\AREA\\files.bbs", 261},   {"C:\\AREA", 261},  // a folder
      {"C:\\AREA\\A\x01.TXT", 261},                       // names DOS could not create
      {"C:\\AREA\\A<B.TXT", 261},     {"C:\\AREA\\A?.TXT", 261}, {"C:\\AREA\\A\"B", 261},
      {"C:\\NOAREA\\FILES.BBS", 259}, {"W:\\FILES.BBS", 271},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KitOpenWrite(kAttributeArchive, kShareDenyNone, c.name), -1) << c.name;
    EXPECT_EQ(KitErrorNumber(), c.kit_error) << c.name;
  }
  EXPECT_EQ(drive.ReadFile("AREA/FILES.BBS"), "keep\r\n");
  EXPECT_EQ(drive.Names("AREA"), std::vector<std::string>{"FILES.BBS"});
}

TEST(KitOpenWrite, AFullDiskIsAShortTransferAndKeepsTheOldFile) {
  TempDrive drive;
  drive.WriteFile("FILES.BBS", "old\r\n");
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
  ASSERT_GT(handle, 0);
  testing::FaultHost host;
  host.fail = [](std::string_view call, int) { return call == "WriteAt" ? ENOSPC : 0; };
  // No buffer of its own: the line that does not fit fails its own call.
  EXPECT_EQ(KitWriteFileString(handle, "new"), -1);
  EXPECT_EQ(KitErrorNumber(), 11);
  EXPECT_EQ(KitCloseFileM(handle), -1);
  EXPECT_EQ(KitErrorNumber(), 11);
  EXPECT_EQ(drive.ReadFile("FILES.BBS"), "old\r\n");
  EXPECT_EQ(drive.Names(), std::vector<std::string>{"FILES.BBS"});
}

TEST(KitOpenWrite, AShortWriteIsWrittenOnInFull) {
  TempDrive drive;
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
  ASSERT_GT(handle, 0);
  testing::FaultHost host;
  host.short_write_bytes = 3;
  ASSERT_EQ(KitWriteFileString(handle, "a line"), 0);
  ASSERT_EQ(KitCloseFileM(handle), 0);
  EXPECT_EQ(drive.ReadFile("FILES.BBS"), "a line\r\n");
}

TEST(KitOpenWrite, ErrorsOfTheReplacementKeepTheOldFile) {
  for (std::string_view failing : {"Fsync", "Rename", "Close"}) {
    SCOPED_TRACE(std::string(failing));
    TempDrive drive;
    drive.WriteFile("FILES.BBS", "old\r\n");
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
    ASSERT_GT(handle, 0);
    ASSERT_EQ(KitWriteFileString(handle, "new"), 0);
    testing::FaultHost host;
    bool failed = false;
    host.fail = [&](std::string_view call, int) {
      if (call != failing || failed) return 0;
      failed = true;
      return EIO;
    };
    EXPECT_EQ(KitCloseFileM(handle), -1);
    EXPECT_EQ(KitErrorNumber(), 12);
    EXPECT_EQ(drive.ReadFile("FILES.BBS"), "old\r\n");
    EXPECT_EQ(drive.Names(), std::vector<std::string>{"FILES.BBS"});
  }
}

TEST(KitWriteFileString, EachLineIsOnTheDiskWhenTheCallReturns) {
  TempDrive drive;
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
  ASSERT_GT(handle, 0);
  std::string expected;
  for (const std::string line : {"first", "", "third line"}) {
    ASSERT_EQ(KitWriteFileString(handle, line), 0);
    expected += line + "\r\n";
    std::vector<std::string> names = drive.Names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(platform::kTemporaryPrefix));
    EXPECT_EQ(drive.ReadFile(names[0]), expected) << "after " << line;
  }
  ASSERT_EQ(KitCloseFileM(handle), 0);
  EXPECT_EQ(drive.ReadFile("FILES.BBS"), expected);
}

// A list long enough to go past the lines written as they come: 2,100 lines, about 100 KiB, which
// end well inside the last room reserved ahead (to 144 KiB).
std::vector<std::string> LongListLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 2100; ++i) {
    lines.push_back("FILE" + std::to_string(i) + ".ZIP  A description of file number " +
                    std::to_string(i));
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Whether the folder's file system can reserve room (tmpfs, ext4, XFS, Btrfs can).
bool CanReserveRoom(const TempDrive& drive) {
  const std::string probe = drive.HostPath("PROBE");
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT, 0600);
  const bool can = fd >= 0 && platform::PosixHost().ReserveRoom(fd, 0, 4096) == 0;
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return can;
}

// Past its first bytes a long list is gathered, many lines to a write, but only within room
// reserved on the disk: each line's room is there when its call returns, and what is left over is
// given back at the close.
TEST(KitWriteFileString, ALongListIsGatheredWithinReservedRoom) {
  TempDrive drive;
  if (!CanReserveRoom(drive)) GTEST_SKIP() << "the file system cannot reserve room";
  const std::vector<std::string> lines = LongListLines();
  testing::FaultHost host;
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
  ASSERT_GT(handle, 0);
  const std::vector<std::string> names = drive.Names();
  ASSERT_EQ(names.size(), 1u);
  const std::string temporary = drive.HostPath(names[0]);
  int64_t given = 0;
  for (const std::string& line : lines) {
    ASSERT_EQ(KitWriteFileString(handle, line), 0);
    given += static_cast<int64_t>(line.size()) + 2;
    struct stat st {};
    ASSERT_EQ(stat(temporary.c_str(), &st), 0);
    ASSERT_GE(static_cast<int64_t>(st.st_blocks) * 512, given) << "after line " << line;
  }
  EXPECT_LT(host.Count("WriteAt"), static_cast<int>(lines.size()) / 20);
  ASSERT_EQ(KitCloseFileM(handle), 0);
  EXPECT_EQ(drive.ReadFile("FILES.BBS"), Joined(lines));
  struct stat st {};
  ASSERT_EQ(stat(drive.HostPath("FILES.BBS").c_str(), &st), 0);
  // One block more may be the file system's own (an index of the file's extents).
  EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, (st.st_size + 4095) / 4096 * 4096 + 4096)
      << "the room reserved beyond the end was given back";
  EXPECT_EQ(drive.Names(), std::vector<std::string>{"FILES.BBS"});
}

// A host whose disk refuses every reservation of room longer than `most` bytes (all of them when
// `most` is negative) with `error`.
class RoomHost final : public testing::ForwardingHost {
 public:
  RoomHost(int error, int64_t most) : error_(error), most_(most) {}
  int ReserveRoom(int fd, int64_t offset, int64_t length) override {
    if (most_ < 0 || length > most_) return -error_;
    return ForwardingHost::ReserveRoom(fd, offset, length);
  }

 private:
  int error_;
  int64_t most_;
};

// The disk's refusals of room: a full disk fails the line whose room cannot be had, as a full disk
// fails a write, and the old file stays; a disk with room for the line but not for the lines ahead
// takes the line; where the file system cannot reserve, every line is written at its own call.
TEST(KitWriteFileString, RefusedRoom) {
  struct Case {
    std::string_view what;
    int error;          // the error of the refused reservation
    int64_t most;       // the longest reservation granted; -1: none is
    int16_t kit_error;  // of the KitWriteFileString that fails; 0: none fails
  };
  const std::vector<Case> cases = {
      {"a full disk", ENOSPC, -1, 11},
      {"a full quota", EDQUOT, -1, 11},
      {"room for the line alone", ENOSPC, 256, 0},
      {"an error of the disk", EIO, -1, 12},
      {"no reservation on this file system", EOPNOTSUPP, -1, 0},
  };
  const std::vector<std::string> lines = LongListLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    TempDrive drive;
    if (c.most >= 0 && !CanReserveRoom(drive)) continue;
    drive.WriteFile("FILES.BBS", "old\r\n");
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
    ASSERT_GT(handle, 0);
    const std::vector<std::string> names = drive.Names();
    ASSERT_EQ(names.size(), 1u);
    const std::string temporary = names[0] == "FILES.BBS" ? "" : names[0];
    RoomHost host(c.error, c.most);
    platform::Host* previous = platform::InstallHost(&host);
    std::string written;
    int16_t kit_error = 0;
    for (const std::string& line : lines) {
      if (KitWriteFileString(handle, line) != 0) {
        kit_error = KitErrorNumber();
        break;
      }
      written += line + "\r\n";
      if (c.error == EOPNOTSUPP && !temporary.empty()) {
        ASSERT_EQ(drive.ReadFile(temporary), written) << "after " << written.size() << " bytes";
      }
    }
    EXPECT_EQ(kit_error, c.kit_error);
    if (c.kit_error != 0) {
      // The line that failed is the first past those written as they come.
      EXPECT_LE(static_cast<int64_t>(written.size()), platform::kDirectBytes);
      EXPECT_GT(static_cast<int64_t>(written.size()) + 64, platform::kDirectBytes);
      EXPECT_EQ(KitCloseFileM(handle), -1);
      EXPECT_EQ(drive.ReadFile("FILES.BBS"), "old\r\n");
    } else {
      EXPECT_EQ(KitCloseFileM(handle), 0) << KitErrorNumber();
      EXPECT_EQ(drive.ReadFile("FILES.BBS"), Joined(lines));
    }
    platform::InstallHost(previous);
    EXPECT_EQ(drive.Names(), std::vector<std::string>{"FILES.BBS"});
  }
}

// Every host call of writing a long list over an old one failed in turn: some call reports the
// failure and the old file stays whole, or none fails and the new one is whole; no temporary stays.
TEST(KitWriteFileString, ALongListLosesNothingWhicheverCallFails) {
  const std::vector<std::string> lines = LongListLines();
  int total = 0;
  {
    TempDrive drive;
    testing::FaultHost host;
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
    ASSERT_GT(handle, 0);
    for (const std::string& line : lines) ASSERT_EQ(KitWriteFileString(handle, line), 0);
    ASSERT_EQ(KitCloseFileM(handle), 0);
    total = host.calls;
  }
  for (int k = 1; k <= total; ++k) {
    for (const int error : {EIO, ENOSPC}) {
      TempDrive drive;
      drive.WriteFile("FILES.BBS", "old\r\n");
      testing::FaultHost host;
      std::string failed;
      host.fail = [&](std::string_view call, int number) {
        if (number != k) return 0;
        failed = std::string(call);
        return error;
      };
      const std::string what = "call " + std::to_string(k) + " " + std::to_string(error);
      bool reported = false;
      const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
      if (handle <= 0) {
        reported = true;
      } else {
        for (const std::string& line : lines) {
          if (KitWriteFileString(handle, line) != 0) {
            reported = true;
            break;
          }
        }
        reported = KitCloseFileM(handle) != 0 || reported;
      }
      const std::string now = drive.ReadFile("FILES.BBS");
      if (reported) {
        EXPECT_EQ(now, "old\r\n") << what << " (" << failed << ")";
      } else {
        EXPECT_EQ(now, Joined(lines)) << what << " (" << failed << ")";
      }
      EXPECT_EQ(drive.Names(), std::vector<std::string>{"FILES.BBS"}) << what;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Lines written over an existing file: the file is replaced only when the text differs, and then
// holds exactly the new text, whichever byte is the first to differ.
TEST(KitOpenWrite, OnlyAChangedTextReplacesTheFile) {
  struct Case {
    std::string_view what;
    std::string old_text;
    std::vector<std::string> lines;
    bool replaced;
  };
  const std::string long_line(70000, 'x');  // beyond one window of the comparison
  const std::vector<Case> cases = {
      {"the same lines", "a\r\nbb\r\n", {"a", "bb"}, false},
      {"the same long lines",
       long_line + "\r\n" + long_line + "\r\n",
       {long_line, long_line},
       false},
      {"nothing over an empty file", "", {}, false},
      {"fewer lines", "a\r\nbb\r\n", {"a"}, true},
      {"one line more", "a\r\n", {"a", "bb"}, true},
      {"a change in the last byte", "a\r\nbb\r\n", {"a", "bc"}, true},
      {"a change deep in a long line",
       long_line + "\r\n",
       {long_line.substr(0, 69999) + "y"},
       true},
      {"LF line ends become CR LF", "a\nbb\n", {"a", "bb"}, true},
      {"nothing over a file", "a\r\n", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    TempDrive drive;
    drive.WriteFile("FILES.BBS", c.old_text);
    struct stat before {};
    ASSERT_EQ(stat(drive.HostPath("FILES.BBS").c_str(), &before), 0);
    testing::FaultHost host;
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\FILES.BBS");
    ASSERT_GT(handle, 0);
    std::string expected;
    for (const std::string& line : c.lines) {
      ASSERT_EQ(KitWriteFileString(handle, line), 0);
      expected += line + "\r\n";
    }
    ASSERT_EQ(KitCloseFileM(handle), 0);
    EXPECT_EQ(drive.ReadFile("FILES.BBS"), c.replaced ? expected : c.old_text);
    EXPECT_EQ(drive.Names(), std::vector<std::string>{"FILES.BBS"});
    struct stat after {};
    ASSERT_EQ(stat(drive.HostPath("FILES.BBS").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    const int writes = host.Count("WriteAt") + host.Count("Rename") + host.Count("Fsync");
    EXPECT_EQ(writes > 0, c.replaced) << writes << " writes, renames and flushes";
  }
}

// A folder the process may not write refuses the open of a file in it, as the create of its
// temporary would, even though the temporary waits for the first difference: a user who may not
// write the folder (here another than root, who may) is told at the open, whatever the content.
TEST(KitOpenWrite, AFolderTheProcessMayNotWriteRefusesTheOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "the test takes another user's id";
  TempDrive drive;
  drive.MakeFolder("AREA");
  drive.WriteFile("AREA/FILES.BBS", "a\r\n");
  chmod(drive.Root().c_str(), 0755);
  chmod(drive.HostPath("AREA").c_str(), 0555);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\AREA\\FILES.BBS");
    _exit(handle == -1 && KitErrorNumber() == 261 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no other user; 1: the open was not refused with 261";
  EXPECT_EQ(drive.ReadFile("AREA/FILES.BBS"), "a\r\n");
}

// Giving a new file its folder's owner: a refusal counts for nothing where the process may not
// give files away (it is not root), and fails the create where it may. The folder's group is
// another than the process's, so that the new file does need the change.
TEST(KitOpenWrite, ARefusedOwnerFailsOnlyForRoot) {
  for (const int64_t user : {1000, 0}) {
    SCOPED_TRACE("user " + std::to_string(user));
    TempDrive drive;
    if (chown(drive.Root().c_str(), geteuid(), getegid() + 4242) != 0) {
      GTEST_SKIP() << "the test needs a process that may give its folder another group";
    }
    testing::FaultHost host;
    host.user_id = user;
    host.fail = [](std::string_view call, int) { return call == "Fchown" ? EPERM : 0; };
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\NEW.EXD");
    if (user != 0) {
      ASSERT_GT(handle, 0);
      ASSERT_EQ(KitWriteFileString(handle, "text"), 0);
      ASSERT_EQ(KitCloseFileM(handle), 0);
      EXPECT_EQ(drive.ReadFile("NEW.EXD"), "text\r\n");
    } else {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(KitErrorNumber(), 261);
      EXPECT_TRUE(drive.Names().empty());
    }
  }
}

// A new file gets its folder's owner and group: asked of the host only where the file does not
// have them from its making (another group than the process's, but in a set-group-id folder).
TEST(KitOpenWrite, ANewFileTakesItsFoldersGroupAskingOnlyWhereThatChangesIt) {
  struct Case {
    const char* name;
    uint32_t group_offset;  // the folder's group: the process's plus this
    bool set_group_id;
    bool changed;  // whether the owner is asked to change
  };
  const Case cases[] = {
      {"the process's own group", 0, false, false},
      {"another group", 4242, false, true},
      {"another group, passed on by the folder", 4242, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    const gid_t group = getegid() + c.group_offset;
    if (chown(drive.Root().c_str(), geteuid(), group) != 0) {
      GTEST_SKIP() << "the test needs a process that may give its folder another group";
    }
    ASSERT_EQ(chmod(drive.Root().c_str(), c.set_group_id ? 02755 : 0755), 0);
    testing::FaultHost host;
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\NEW.EXD");
    ASSERT_GT(handle, 0);
    ASSERT_EQ(KitWriteFileString(handle, "text"), 0);
    ASSERT_EQ(KitCloseFileM(handle), 0);
    struct stat made {};
    ASSERT_EQ(stat(drive.HostPath("NEW.EXD").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, geteuid());
    EXPECT_EQ(made.st_gid, group);
    EXPECT_EQ(host.Count("Fchown") > 0, c.changed);
  }
}

// The open for writing takes the file test's answer about the same name given just before, as if
// both had asked at once; any later change shows again: another program's file, one made by the
// program itself, and the answer's own age. A file another program made (or made read-only) in
// between stays as it is when it is read-only.
TEST(KitOpenWrite, TakesTheFileTestsAnswerOnlyWhileItStands) {
  struct Case {
    const char* name;
    bool there_before;  // the file test found the file (writable then)
    bool read_only;     // the other program's file is read-only
    bool own_change;    // the program makes another file between the test and the open
    bool late;          // the open comes after the answer's time is over
    bool kept;          // the other program's file stays as it was
  };
  const Case cases[] = {
      {"made read-only right after the test", false, true, false, false, true},
      {"made writable right after the test", false, false, false, false, false},
      {"made read-only before an own change", false, true, true, false, true},
      {"made read-only and the answer old", false, true, false, true, true},
      {"found, then made read-only", true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    if (c.there_before) drive.WriteFile("NEW.EXD", "before\r\n");
    EXPECT_EQ(KitFileExists("C:\\NEW.EXD"), c.there_before);
    drive.WriteFile("NEW.EXD", "theirs\r\n");
    if (c.read_only) drive.MakeReadOnly("NEW.EXD");
    if (c.own_change) {
      const int16_t other = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\OTHER.EXD");
      ASSERT_GT(other, 0);
      ASSERT_EQ(KitCloseFileM(other), 0);
    }
    if (c.late) usleep(150 * 1000);
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\NEW.EXD");
    if (c.kept) {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(KitErrorNumber(), 261);  // access denied
    } else {
      ASSERT_GT(handle, 0);
      ASSERT_EQ(KitWriteFileString(handle, "ours"), 0);
      ASSERT_EQ(KitCloseFileM(handle), 0);
    }
    EXPECT_EQ(drive.ReadFile("NEW.EXD"), c.kept ? "theirs\r\n" : "ours\r\n");
  }
}

// A new text file of one line, written and closed.
void WriteNewFile(std::string_view name, std::string_view line) {
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, name);
  ASSERT_GT(handle, 0) << name;
  ASSERT_EQ(KitWriteFileString(handle, line), 0);
  ASSERT_EQ(KitCloseFileM(handle), 0) << name;
}

bool AllTemporaries(const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(), [](const std::string& name) {
    return name.starts_with(platform::kTemporaryPrefix);
  });
}

// Whether new files can be made without a name in the drive's folder (O_TMPFILE: ext4, tmpfs,
// XFS, Btrfs and others).
bool CanMakeUnnamed(const TempDrive& drive) {
  const int fd = platform::PosixHost().CreateUnnamed(drive.Root(), 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The two ways a waiting new file is made on the program's own thread: without a name and linked
// into place where the host can, else as a named temporary renamed into place (a host that refuses
// the unnamed file). The third way, by makers on threads of their own, has tests of its own below.
struct BatchMode {
  std::string_view what;
  bool unnamed;
};
constexpr BatchMode kBatchModes[] = {{"unnamed files", true}, {"named temporaries", false}};

// A host that takes no calls from threads: the batch's files are made on the calling thread.
class OneThreadHost final : public testing::ForwardingHost {};

// Writes the files of `write` in the batch mode: through a host that takes no calls from threads,
// and where unnamed files are refused, through a host that refuses them.
template <typename Write>
void WriteInMode(const BatchMode& mode, Write write) {
  if (mode.unnamed) {
    OneThreadHost host;
    platform::Host* previous = platform::InstallHost(&host);
    write();
    platform::InstallHost(previous);
    return;
  }
  testing::FaultHost host;
  host.fail = [](std::string_view call, int) { return call == "CreateUnnamed" ? EOPNOTSUPP : 0; };
  write();
}

TEST(KitFileBatch, NewFilesClosedInABatchAreMadeAtItsEnd) {
  for (const BatchMode& mode : kBatchModes) {
    SCOPED_TRACE(std::string(mode.what));
    TempDrive drive;
    if (mode.unnamed && !CanMakeUnnamed(drive)) continue;
    drive.WriteFile("OLD.EXD", "old\r\n");
    KitBeginFileBatch();
    WriteInMode(mode, [] {
      WriteNewFile("C:\\A.EXD", "first");
      WriteNewFile("C:\\B.EXD", "second");
      WriteNewFile("C:\\OLD.EXD", "replaced");  // an existing file is replaced at its close
    });
    EXPECT_EQ(drive.ReadFile("OLD.EXD"), "replaced\r\n");
    std::vector<std::string> names = drive.Names();
    std::erase(names, "OLD.EXD");
    // Nothing of a waiting file has its name yet; an unnamed one is not in the folder at all.
    EXPECT_EQ(names.size(), mode.unnamed ? 0u : 2u);
    EXPECT_TRUE(AllTemporaries(names));
    EXPECT_EQ(KitEndFileBatch(), 0);
    EXPECT_EQ(drive.Names(), (std::vector<std::string>{"A.EXD", "B.EXD", "OLD.EXD"}));
    EXPECT_EQ(drive.ReadFile("A.EXD"), "first\r\n");
    EXPECT_EQ(drive.ReadFile("B.EXD"), "second\r\n");
  }
}

// Nothing the program does can tell a waiting file from a made one.
TEST(KitFileBatch, ALookupOrASearchMakesTheWaitingFilesFirst) {
  TempDrive drive;
  KitBeginFileBatch();
  WriteNewFile("C:\\A.EXD", "first");
  EXPECT_TRUE(KitFileExists("C:\\a.exd"));
  EXPECT_EQ(drive.Names(), std::vector<std::string>{"A.EXD"});
  WriteNewFile("C:\\B.EXD", "second");
  std::vector<FileInformationBlock> found;
  ASSERT_EQ(KitListFiles("C:\\*.*", found), 0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(std::string(found[1].name.data(), 5), "B.EXD");
  EXPECT_EQ(found[1].size, 8u);
  // A lookup of another name leaves the batch waiting.
  WriteNewFile("C:\\C.EXD", "third");
  EXPECT_FALSE(KitFileExists("C:\\D.EXD"));
  EXPECT_FALSE(drive.Exists("C.EXD"));
  EXPECT_EQ(KitEndFileBatch(), 0);
  EXPECT_EQ(drive.ReadFile("C.EXD"), "third\r\n");
}

// A file that cannot be made is removed with the files that waited after it: those made are the
// ones closed before it, as if each had been made at its close.
TEST(KitFileBatch, AFailureMakesOnlyTheFilesClosedBeforeIt) {
  for (const BatchMode& mode : kBatchModes) {
    for (std::string_view failing : {std::string_view("Fsync"), std::string_view("Close"),
                                     std::string_view(mode.unnamed ? "LinkUnnamed" : "Rename")}) {
      SCOPED_TRACE(std::string(mode.what) + ", " + std::string(failing));
      TempDrive drive;
      if (mode.unnamed && !CanMakeUnnamed(drive)) continue;
      KitBeginFileBatch();
      WriteInMode(mode, [] {
        WriteNewFile("C:\\A.EXD", "first");
        WriteNewFile("C:\\B.EXD", "second");
        WriteNewFile("C:\\C.EXD", "third");
      });
      testing::FaultHost host;
      int seen = 0;
      host.fail = [&](std::string_view call, int) {
        return call == failing && ++seen == 2 ? EIO : 0;
      };
      EXPECT_EQ(KitEndFileBatch(), -1);
      EXPECT_EQ(KitErrorNumber(), 12);
      EXPECT_EQ(drive.Names(), std::vector<std::string>{"A.EXD"});
    }
  }
}

// A host whose first naming of an unnamed file finds the name taken: another program made the
// file since the lookup.
class NameTakenHost final : public testing::ForwardingHost {
 public:
  explicit NameTakenHost(const TempDrive& drive) : drive_(drive) {}
  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override {
    if (!taken_) {
      taken_ = true;
      drive_.WriteFile("A.EXD", "theirs\r\n");
    }
    return ForwardingHost::LinkUnnamedAt(fd, folder_fd, name);
  }

 private:
  const TempDrive& drive_;
  bool taken_ = false;
};

// The batch's file replaces it, as the rename of a named temporary would, and leaves no temporary.
TEST(KitFileBatch, ANameTakenMeanwhileIsReplacedAsARenameWould) {
  TempDrive drive;
  if (!CanMakeUnnamed(drive)) GTEST_SKIP() << "no unnamed files on this file system";
  KitBeginFileBatch();
  WriteNewFile("C:\\A.EXD", "ours");
  NameTakenHost host(drive);
  platform::Host* previous = platform::InstallHost(&host);
  EXPECT_EQ(KitEndFileBatch(), 0);
  platform::InstallHost(previous);
  EXPECT_EQ(drive.ReadFile("A.EXD"), "ours\r\n");
  EXPECT_EQ(drive.Names(), std::vector<std::string>{"A.EXD"});
}

// A lookup cannot report the failure it meets: the batch's next close and its end do.
TEST(KitFileBatch, AFailureThatALookupMetIsReportedAfter) {
  TempDrive drive;
  KitBeginFileBatch();
  WriteNewFile("C:\\A.EXD", "first");
  {
    testing::FaultHost host;
    host.fail = [](std::string_view call, int) { return call == "Fsync" ? EIO : 0; };
    EXPECT_FALSE(KitFileExists("C:\\A.EXD"));
  }
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\B.EXD");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitWriteFileString(handle, "second"), 0);
  EXPECT_EQ(KitCloseFileM(handle), -1);
  EXPECT_EQ(KitErrorNumber(), 12);
  EXPECT_EQ(KitEndFileBatch(), -1);
  EXPECT_EQ(KitErrorNumber(), 12);
  EXPECT_TRUE(drive.Names().empty());
  // The next batch starts clean.
  KitBeginFileBatch();
  WriteNewFile("C:\\C.EXD", "third");
  EXPECT_EQ(KitEndFileBatch(), 0);
  EXPECT_EQ(drive.Names(), std::vector<std::string>{"C.EXD"});
}

TEST(KitFileBatch, AFullBatchIsMadeAtOnceAndTheEndOfTheProcessMakesTheRest) {
  TempDrive drive;
  KitBeginFileBatch();
  OneThreadHost host;
  platform::Host* previous = platform::InstallHost(&host);
  for (std::size_t i = 0; i < platform::kMaxWaitingFiles; ++i) {
    WriteNewFile("C:\\F" + std::to_string(i) + ".EXD", "text");
  }
  std::vector<std::string> names = drive.Names();
  EXPECT_EQ(names.size(), platform::kMaxWaitingFiles);
  EXPECT_FALSE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name.starts_with(platform::kTemporaryPrefix);
  }));
  WriteNewFile("C:\\LAST.EXD", "last");
  platform::InstallHost(previous);
  EXPECT_FALSE(drive.Exists("LAST.EXD"));
  platform::RunFiles().new_files.CompleteAtEnd();
  EXPECT_EQ(drive.ReadFile("LAST.EXD"), "last\r\n");
  EXPECT_EQ(drive.Names().size(), platform::kMaxWaitingFiles + 1);
  EXPECT_EQ(KitEndFileBatch(), 0);
}

// The makers on threads of their own, where the host takes calls from threads: the first new file
// of a folder is made as above (it shows whether the folder takes unnamed files); the later ones
// are written and flushed by the makers while the program goes on, and linked into place by the
// batch as before.
void WarmUpMakers(TempDrive& drive) {
  KitBeginFileBatch();
  WriteNewFile("C:\\W.EXD", "first of the folder");
  ASSERT_EQ(KitEndFileBatch(), 0);
  ASSERT_TRUE(drive.Exists("W.EXD"));
}

// The names made so far are always those of the first files closed, full batches on the way
// included; the batch's end makes every file, and nothing the program does tells a waiting file
// from a made one.
TEST(KitFileBatch, MakersMakeTheFilesInTheOrderOfTheirCloses) {
  TempDrive drive;
  if (!CanMakeUnnamed(drive)) GTEST_SKIP() << "no unnamed files on this file system";
  WarmUpMakers(drive);
  const std::size_t files = 2 * platform::kMaxWaitingFiles + 50;
  const auto name = [](std::size_t i) {
    std::string number = std::to_string(i);
    return "F" + std::string(4 - number.size(), '0') + number + ".EXD";
  };
  const auto check_prefix = [&] {
    std::vector<std::string> names = drive.Names();
    std::erase(names, "W.EXD");
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], name(i));
  };
  KitBeginFileBatch();
  for (std::size_t i = 0; i < files; ++i) {
    WriteNewFile("C:\\" + name(i), "line " + std::to_string(i));
    if (i % 37 == 0) check_prefix();
  }
  check_prefix();
  EXPECT_TRUE(KitFileExists("C:\\" + name(files - 1)));
  EXPECT_EQ(drive.ReadFile(name(files - 1)), "line " + std::to_string(files - 1) + "\r\n");
  EXPECT_EQ(KitEndFileBatch(), 0);
  EXPECT_EQ(drive.Names().size(), files + 1);
  for (std::size_t i = 0; i < files; ++i) {
    EXPECT_EQ(drive.ReadFile(name(i)), "line " + std::to_string(i) + "\r\n");
  }
}

// A host for the makers' threads that holds the flush of the file of the text "second\r\n" until
// it is let go.
class HeldSecondFileHost final : public testing::ForwardingHost {
 public:
  int Fsync(int fd) override {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size == 8) {
      // (Let go after a while in any case: a test that goes wrong fails rather than hangs.)
      for (int waited = 0; !let_go.load() && waited < 10000; ++waited) usleep(1000);
    }
    return ForwardingHost::Fsync(fd);
  }
  bool TakesCallsFromThreads() const override { return true; }
  std::atomic<bool> let_go{false};
};

// A host for the makers' threads whose flushes take a while: the most files one flush took.
class SlowFlushHost final : public testing::ForwardingHost {
 public:
  void FlushNewFiles(std::span<const int> fds, std::span<int> results) override {
    for (std::size_t seen = most.load();
         fds.size() > seen && !most.compare_exchange_weak(seen, fds.size());) {
    }
    usleep(20 * 1000);
    ForwardingHost::FlushNewFiles(fds, results);
  }
  bool TakesCallsFromThreads() const override { return true; }
  std::atomic<std::size_t> most{0};
};

// A maker mostly waits for the disk: on a machine of two cores the makers flush many files at once
// too (those written while a flush was under way), instead of waiting for the disk once a file.
TEST(KitFileBatch, OnTwoCoresTheMakersFlushManyFilesAtOnce) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "fewer than two cores";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int core = 0; core < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++core) {
    if (CPU_ISSET(core, &before)) CPU_SET(core, &two);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  // The cores are counted once per process (ctest runs each test in a process of its own).
  if (platform::CoresAvailable() != 2) {
    sched_setaffinity(0, sizeof before, &before);
    GTEST_SKIP() << "the cores were counted before this test, in the same process";
  }
  TempDrive drive;
  if (CanMakeUnnamed(drive)) {
    WarmUpMakers(drive);
    SlowFlushHost host;
    platform::Host* previous = platform::InstallHost(&host);
    KitBeginFileBatch();
    for (int i = 0; i < 32; ++i) WriteNewFile("C:\\N" + std::to_string(i) + ".EXD", "new");
    EXPECT_EQ(KitEndFileBatch(), 0);
    platform::InstallHost(previous);
    EXPECT_EQ(drive.Names().size(), 33u);
    EXPECT_GE(host.most.load(), 2u);
  }
  sched_setaffinity(0, sizeof before, &before);
}

// While the makers link files into the folder, the program's lookups there tell those changes of
// its own from another program's: the folder is not listed again for each new file, and a file
// another program makes there is found all the same.
TEST(KitFileBatch, LookupsBesideTheMakersListTheFolderOnlyForOtherPrograms) {
  TempDrive drive;
  if (!CanMakeUnnamed(drive)) GTEST_SKIP() << "no unnamed files on this file system";
  WarmUpMakers(drive);
  testing::FaultHost host;
  KitBeginFileBatch();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "C:\\N" + std::to_string(i) + ".EXD";
    ASSERT_FALSE(KitFileExists(name));  // as the import asks before it writes one
    WriteNewFile(name, "new");
  }
  EXPECT_EQ(KitEndFileBatch(), 0);
  // (Counted once the makers are done: they call the host too.)
  EXPECT_LE(host.Count("ListFolder"), 2);
  drive.WriteFile("THEIRS.EXD", "theirs\r\n");
  EXPECT_TRUE(KitFileExists("C:\\THEIRS.EXD"));
  EXPECT_EQ(drive.Names().size(), 302u);
}

// With kMaxWaitingFiles waiting, the files the makers have finished are made, from the first on:
// a file whose flush is not done holds back every file closed after it, not the ones before.
TEST(KitFileBatch, AFullBatchOfMakersMakesTheFinishedFilesFromTheFirstOn) {
  TempDrive drive;
  if (!CanMakeUnnamed(drive)) GTEST_SKIP() << "no unnamed files on this file system";
  WarmUpMakers(drive);
  HeldSecondFileHost host;
  platform::Host* previous = platform::InstallHost(&host);
  KitBeginFileBatch();
  WriteNewFile("C:\\A.EXD", "first");
  usleep(200 * 1000);  // A is flushed by now
  WriteNewFile("C:\\B.EXD", "second");
  // The close of the last of kMaxWaitingFiles makes A alone.
  for (std::size_t i = 2; i < platform::kMaxWaitingFiles; ++i) {
    WriteNewFile("C:\\C" + std::to_string(i) + ".EXD", "third");
  }
  EXPECT_EQ(drive.Names(), (std::vector<std::string>{"A.EXD", "W.EXD"}));
  host.let_go = true;
  EXPECT_EQ(KitEndFileBatch(), 0);
  platform::InstallHost(previous);
  EXPECT_EQ(drive.Names().size(), platform::kMaxWaitingFiles + 1);
}

// A host for the makers' threads that fails one call (`failing`) on the file of the text
// "second\r\n" (8 bytes), whichever thread makes it.
class FailsTheSecondFileHost final : public testing::ForwardingHost {
 public:
  explicit FailsTheSecondFileHost(std::string_view failing) : failing_(failing) {}
  int Fsync(int fd) override {
    if (failing_ == "Fsync" && IsTheSecond(fd)) return -EIO;
    return ForwardingHost::Fsync(fd);
  }
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    if (failing_ == "WriteAt" && bytes == 8) return -ENOSPC;
    return ForwardingHost::WriteAt(fd, buffer, bytes, offset);
  }
  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override {
    if (failing_ == "LinkUnnamed" && IsTheSecond(fd)) return -EIO;
    return ForwardingHost::LinkUnnamedAt(fd, folder_fd, name);
  }
  bool TakesCallsFromThreads() const override { return true; }

 private:
  static bool IsTheSecond(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_size == 8;
  }
  std::string failing_;
};

// Opens a batch and closes A.EXD, B.EXD (the file that FailsTheSecondFileHost fails) and C.EXD in
// it.
void CloseThreeNewFilesInABatch() {
  KitBeginFileBatch();
  WriteNewFile("C:\\A.EXD", "first");
  WriteNewFile("C:\\B.EXD", "second");
  WriteNewFile("C:\\C.EXD", "third");
}

// A file the makers cannot make is removed with the files closed after it: those made are the ones
// closed before it, and the batch's end reports the failure.
TEST(KitFileBatch, AMakersFailureMakesOnlyTheFilesClosedBeforeIt) {
  struct Case {
    std::string_view failing;
    int16_t error;
  };
  for (const Case c : {Case{"Fsync", 12}, Case{"WriteAt", 11}, Case{"LinkUnnamed", 12}}) {
    SCOPED_TRACE(std::string(c.failing));
    TempDrive drive;
    if (!CanMakeUnnamed(drive)) GTEST_SKIP() << "no unnamed files on this file system";
    WarmUpMakers(drive);
    FailsTheSecondFileHost host(c.failing);
    platform::Host* previous = platform::InstallHost(&host);
    CloseThreeNewFilesInABatch();
    EXPECT_EQ(KitEndFileBatch(), -1);
    EXPECT_EQ(KitErrorNumber(), c.error);
    platform::InstallHost(previous);
    EXPECT_EQ(drive.Names(), (std::vector<std::string>{"A.EXD", "W.EXD"}));
    EXPECT_EQ(drive.ReadFile("A.EXD"), "first\r\n");
  }
}

// A host whose links of unnamed files fail.
class NoLinkHost final : public testing::ForwardingHost {
 public:
  int LinkUnnamedAt(int, int, const std::string&) override { return -EIO; }
  bool TakesCallsFromThreads() const override { return true; }
};

// The first new file of a folder is written by the batch itself; it is made when the next one goes
// to the makers, so that they may link that one and the ones after it. Should it fail, the commit
// that handed the next one over fails with it, and neither is made.
TEST(KitFileBatch, TheFirstFileOfAFolderIsMadeWhenTheNextGoesToTheMakers) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing link" : "");
    TempDrive drive;
    if (!CanMakeUnnamed(drive)) GTEST_SKIP() << "no unnamed files on this file system";
    NoLinkHost no_link;
    platform::Host* previous = failing ? platform::InstallHost(&no_link) : nullptr;
    KitBeginFileBatch();
    WriteNewFile("C:\\A.EXD", "first");
    EXPECT_TRUE(drive.Names().empty());
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\B.EXD");
    ASSERT_GT(handle, 0);
    ASSERT_EQ(KitWriteFileString(handle, "second"), 0);
    EXPECT_EQ(KitCloseFileM(handle), failing ? -1 : 0);
    if (failing) {
      EXPECT_EQ(KitErrorNumber(), 12);
      EXPECT_TRUE(drive.Names().empty());
    } else {
      EXPECT_TRUE(drive.Exists("A.EXD"));
    }
    EXPECT_EQ(KitEndFileBatch(), 0);
    // (The host before may be the POSIX host, which InstallHost gives as nullptr.)
    if (failing) platform::InstallHost(previous);
    EXPECT_EQ(drive.Names(), failing ? std::vector<std::string>{}
                                     : (std::vector<std::string>{"A.EXD", "B.EXD"}));
  }
}

// A sealed batch takes no more files, and its files are made before the next file that replaces
// another is renamed into place: that file is written meanwhile, and when the batch's files fail,
// it is not put in place and fails with their error, which the batch's end reports as well.
TEST(KitFileBatch, ASealedBatchIsMadeBeforeTheNextReplacementAndItsFailureKeepsTheOldFile) {
  struct Case {
    std::string_view failing;  // in the second file of the batch
    std::vector<std::string> names;
    std::string base;  // BASE.DAT after the replacement
  };
  const Case cases[] = {
      {"", {"A.EXD", "B.EXD", "BASE.DAT", "C.EXD", "N.EXD", "W.EXD"}, "new\r\n"},
      {"Fsync", {"A.EXD", "BASE.DAT", "W.EXD"}, "old\r\n"},
      {"LinkUnnamed", {"A.EXD", "BASE.DAT", "W.EXD"}, "old\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing));
    TempDrive drive;
    if (!CanMakeUnnamed(drive)) GTEST_SKIP() << "no unnamed files on this file system";
    WarmUpMakers(drive);
    drive.WriteFile("BASE.DAT", "old\r\n");
    FailsTheSecondFileHost host(c.failing);
    platform::Host* previous = platform::InstallHost(&host);
    CloseThreeNewFilesInABatch();
    KitSealFileBatch();
    const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, "C:\\BASE.DAT");
    ASSERT_GT(handle, 0);
    ASSERT_EQ(KitWriteFileString(handle, "new"), 0);
    const bool failing = !c.failing.empty();
    EXPECT_EQ(KitCloseFileM(handle), failing ? -1 : 0);
    if (failing) {
      EXPECT_EQ(KitErrorNumber(), 12);
    } else {
      // Made before the replacement's rename, all of them.
      EXPECT_TRUE(drive.Exists("A.EXD") && drive.Exists("B.EXD") && drive.Exists("C.EXD"));
      // Sealed: a new file is made at its close, after the batch's files.
      WriteNewFile("C:\\N.EXD", "after");
      EXPECT_TRUE(drive.Exists("N.EXD"));
    }
    EXPECT_EQ(KitEndFileBatch(), failing ? -1 : 0);
    if (failing) {
      EXPECT_EQ(KitErrorNumber(), 12);
    }
    platform::InstallHost(previous);
    EXPECT_EQ(drive.Names(), c.names);
    EXPECT_EQ(drive.ReadFile("BASE.DAT"), c.base);
    EXPECT_EQ(drive.ReadFile("A.EXD"), "first\r\n");
  }
}

// A new file of the batch whose name the run read (and found missing) is checked before it is
// made, whichever way it is made: a file that another program made there meanwhile stays, and the
// batch reports the change.
TEST(KitFileBatch, AFileMadeMeanwhileUnderANameReadAsMissingStays) {
  const auto write_and_meddle = [](const TempDrive& drive) {
    EXPECT_EQ(KitFileOpenRead(kShareDenyNone, "C:\\NEW.EXD"), -1);
    WriteNewFile("C:\\NEW.EXD", "ours");
    drive.WriteFile("NEW.EXD", "theirs\r\n");
  };
  for (const BatchMode& mode : kBatchModes) {
    SCOPED_TRACE(std::string(mode.what));
    TempDrive drive;
    if (mode.unnamed && !CanMakeUnnamed(drive)) continue;
    KitBeginFileBatch();
    WriteInMode(mode, [&] { write_and_meddle(drive); });
    EXPECT_EQ(KitEndFileBatch(), -1);
    EXPECT_EQ(KitErrorNumber(), 288);
    EXPECT_EQ(drive.ReadFile("NEW.EXD"), "theirs\r\n");
  }
  SCOPED_TRACE("makers");
  TempDrive drive;
  if (!CanMakeUnnamed(drive)) return;
  WarmUpMakers(drive);
  KitBeginFileBatch();
  write_and_meddle(drive);
  EXPECT_EQ(KitEndFileBatch(), -1);
  EXPECT_EQ(KitErrorNumber(), 288);
  EXPECT_EQ(drive.ReadFile("NEW.EXD"), "theirs\r\n");
}

// In a batch the open does not look at the name again after the file test: a read-only file that
// another program made in between is found when the file is to be linked into place, and stays.
TEST(KitFileBatch, AReadOnlyFileMadeAfterTheTestStays) {
  TempDrive drive;
  if (!CanMakeUnnamed(drive)) GTEST_SKIP() << "no unnamed files on this file system";
  WarmUpMakers(drive);
  KitBeginFileBatch();
  EXPECT_FALSE(KitFileExists("C:\\NEW.EXD"));
  drive.WriteFile("NEW.EXD", "theirs\r\n");
  drive.MakeReadOnly("NEW.EXD");
  WriteNewFile("C:\\NEW.EXD", "ours");
  EXPECT_EQ(KitEndFileBatch(), -1);
  EXPECT_EQ(KitErrorNumber(), 261);  // access denied
  EXPECT_EQ(drive.ReadFile("NEW.EXD"), "theirs\r\n");
}

}  // namespace
}  // namespace varnock
