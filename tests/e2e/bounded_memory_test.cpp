// A FILES.BBS of any size is read in bounded memory: a million lines, one line of a GiB, a sparse
// file of 4 GiB, an entry of a million continuation lines, under both dialects. Each is a run of
// the built program under an address-space limit of 64 MiB (RLIMIT_AS: what it maps, libraries
// included, so its peak resident set stays below that too), which must end well, with the file base
// holding what the list's lines of at most 64 KiB give. The lists are written a piece at a time,
// the long ones mostly as holes, so that making them is cheap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::WriteHostFile;

constexpr int64_t kMiB = 1024 * 1024;
constexpr uint64_t kAddressSpaceLimit = 64 * 1024 * 1024;

// Writes the list: `write(text)` appends text, `skip(bytes)` leaves a hole of that many NULs.
using ListMaker = std::function<void(const std::function<void(std::string_view)>& write,
                                     const std::function<void(int64_t)>& skip)>;

void MakeList(const fs::path& path, const ListMaker& make) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  int64_t offset = 0;
  std::string pending;
  auto flush = [&]() {
    std::size_t done = 0;
    while (done < pending.size()) {
      const ssize_t wrote = pwrite(fd, pending.data() + done, pending.size() - done,
                                   static_cast<off_t>(offset + static_cast<int64_t>(done)));
      ASSERT_GT(wrote, 0) << path;
      done += static_cast<std::size_t>(wrote);
    }
    offset += static_cast<int64_t>(pending.size());
    pending.clear();
  };
  make(
      [&](std::string_view text) {
        pending.append(text);
        if (pending.size() >= static_cast<std::size_t>(kMiB)) flush();
      },
      [&](int64_t bytes) {
        flush();
        offset += bytes;
      });
  flush();
  // A hole at the end makes the file's length.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(offset)), 0) << path;
  close(fd);
}

void MillionLines(const std::function<void(std::string_view)>& write,
                  const std::function<void(int64_t)>&) {
  char line[64];
  for (int i = 0; i < 1000000; ++i) {
    std::snprintf(line, sizeof line, "N%07d.ZIP the description of file number %d\r\n", i, i);
    write(line);
  }
  write("OK.ZIP the last line\r\n");
}

// "BIG.ZIP ", a MiB of text, a hole, a MiB of text: one line of a GiB between two short ones.
void LineOfAGib(const std::function<void(std::string_view)>& write,
                const std::function<void(int64_t)>& skip) {
  write("OK.ZIP before it\r\nBIG.ZIP ");
  const std::string text(kMiB, 'w');
  write(text);
  skip(1024 * kMiB - 2 * kMiB - 8);
  write(text);
  write("\r\nNEXT.ZIP after it\r\n");
}

void SparseFourGib(const std::function<void(std::string_view)>&,
                   const std::function<void(int64_t)>& skip) {
  skip(4096 * kMiB);
}

void MillionContinuations(const std::function<void(std::string_view)>& write,
                          const std::function<void(int64_t)>&) {
  write("LONG.ZIP an entry of no end\r\n");
  for (int i = 0; i < 1000000; ++i) write("             | and more of it\r\n");
  write("OK.ZIP the last line\r\n");
}

using Added = std::vector<std::pair<std::string, std::string>>;  // name, description

struct BoundCase {
  std::string what;
  ListMaker make;
  std::vector<std::string> disk;  // the area folder's files
  std::vector<std::string> arguments;
  Added added;  // what the file base holds afterwards
  std::string errors = "";  // what the run tells on standard error
};

std::vector<BoundCase> BoundCases() {
  const std::vector<std::string> robofx = {"--dialect", "robofx", "1"};
  const std::vector<std::string> automatic = {"--dialect", "auto", "1"};
  const std::vector<std::string> unlisted = {"--dialect", "robofx", "--add-unlisted", "1"};
  const Added last_line = {{"OK.ZIP", "the last line"}};
  const Added around = {{"OK.ZIP", "before it"}, {"NEXT.ZIP", "after it"}};
  const std::vector<std::string> around_disk = {"ok.zip", "big.zip", "next.zip"};
  return {
      {"a million lines, robofx", MillionLines, {"ok.zip"}, robofx, last_line},
      {"a million lines, auto", MillionLines, {"ok.zip"}, automatic, last_line},
      // --add-unlisted keeps no name of the list that the folder lacks.
      {"a million lines, add unlisted",
       MillionLines,
       {"ok.zip", "x.zip"},
       unlisted,
       {{"OK.ZIP", "the last line"}, {"X.ZIP", ""}}},
      {"a line of a GiB, robofx", LineOfAGib, around_disk, robofx, around},
      {"a line of a GiB, auto", LineOfAGib, around_disk, automatic, around},
      {"a sparse file of 4 GiB, robofx", SparseFourGib, {"ok.zip"}, robofx, {}},
      {"a sparse file of 4 GiB, auto", SparseFourGib, {"ok.zip"}, automatic, {}},
      // Line by line, the entry line is one of its own; in the other dialect the entry is too long
      // and passed over whole.
      {"an entry of a million continuations, robofx",
       MillionContinuations,
       {"ok.zip", "long.zip"},
       robofx,
       {{"LONG.ZIP", "an entry of no end"}, last_line[0]},
       "varnock: warning: FILES.BBS of area 1 (Main) is in another package's layout "
       "(continuations after |): 1000000 continuation lines were passed over and lost with the "
       "list; --dialect auto reads them into the descriptions\n"},
      {"an entry of a million continuations, auto",
       MillionContinuations,
       {"ok.zip", "long.zip"},
       automatic,
       last_line},
  };
}

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.what;
}

class BoundedMemoryTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundedMemoryTest, ReadsTheListInBoundedMemory) {
  const BoundCase& c = GetParam();
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  for (const std::string& name : c.disk) {
    WriteHostFile(system.AreaFolder("main") / name, "data", 2005, 5, 5);
  }
  MakeList(system.AreaFolder("main") / "files.bbs", c.make);
  RunOptions options;
  options.capture_errors = true;
  options.time_limit_seconds = 120;
#ifndef VARNOCK_SANITIZED
  // (A sanitizer reserves far more address space than that; the run is still checked.)
  options.address_space_bytes = kAddressSpaceLimit;
#endif
  const RunResult run = system.Run(c.arguments, {}, options);
  // Out of memory, the run would end with 1 and "varnock: out of memory: the run stopped".
  ASSERT_EQ(run.status, 0) << c.what << "\n" << run.errors << run.output;
  EXPECT_EQ(run.errors, c.errors) << c.what;

  const std::vector<FileEntry> saved = system.ReadFileBase("main");
  ASSERT_EQ(saved.size(), c.added.size()) << c.what;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(FileName(saved[i]), c.added[i].first) << c.what;
    EXPECT_EQ(Description(saved[i]), c.added[i].second) << c.what;
  }
  // Read to its end, the list is deleted as ever without /W.
  EXPECT_TRUE(FindHost(system.AreaFolder("main"), "files.bbs").empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Lists, BoundedMemoryTest, ::testing::ValuesIn(BoundCases()),
                         [](const ::testing::TestParamInfo<BoundCase>& case_info) {
                           std::string name;
                           for (char c : case_info.param.what) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace varnock::e2e
