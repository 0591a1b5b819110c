// Runs short of memory: the built program under an address-space limit (RLIMIT_AS, as `ulimit -v`
// sets it), at limits from the least that lets it start up to one that lets it finish, so that the
// allocation that fails falls at many points of a run. Every run must end in a defined way: done
// (0), or 1 with the message of the record array when that is what failed, or 1 with one line on
// standard error; never a signal. Every file holds its old or its new content, no temporary file is
// left, no description is lost, and the final screen is printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/archive_maker.h"
#include "e2e/e2e_support.h"
#include "fault/fault_support.h"

namespace varnock::fault {
namespace {

using e2e::RunOptions;
using e2e::RunResult;
using e2e::TestSystem;

constexpr uint64_t kKiB = 1024;
constexpr const char* kOutOfMemoryLine = "varnock: out of memory: the run stopped\n";
constexpr const char* kArrayMessage = "Could Not Allocate Enough Memory For Array!";
// What standard error tells of it.
constexpr const char* kArrayLine =
    "varnock: ended early: not enough memory for the file-base array (1025 entries of 146 "
    "bytes); give the run more memory (ulimit -v, MemoryMax= of the service)\n";

// The three areas of BuildFixture, with more to hold in memory at points spread over the run: a
// folder of a few thousand files to list, and a description of 64 KiB (the longest line a list
// may hold) to read, store and break into the lines of its extended description file.
void AddHunger(TestSystem& system, std::vector<ListedFile>& listed) {
  for (int i = 0; i < 400; ++i) {
    demo::WriteHostFile(system.AreaFolder("uploads") / ("u" + std::to_string(i) + ".txt"), "");
  }
  std::string words;
  for (int i = 0; words.size() < 64 * 1024; ++i) words += "word" + std::to_string(i) + " ";
  words.resize(64 * 1024 - std::string_view("BIG.ZIP ").size());
  const ListedFile big{"fresh", "BIG.ZIP", words};
  demo::WriteHostFile(system.AreaFolder("fresh") / "big.zip", "big");
  const std::filesystem::path list = system.AreaFolder("fresh") / "files.bbs";
  demo::WriteHostFile(list, demo::ReadHostFile(list) + big.name + " " + big.description + "\n");
  listed.push_back(big);
}

std::vector<ListedFile> BuildHungryFixture(TestSystem& system) {
  std::vector<ListedFile> listed = BuildFixture(system);
  AddHunger(system, listed);
  return listed;
}

RunOptions Limited(uint64_t bytes) {
  RunOptions options;
  options.address_space_bytes = bytes;
  options.capture_errors = true;
  return options;
}

using FixtureBuilder = std::vector<ListedFile> (*)(TestSystem&);

// The hungry fixture with archives to describe (--diz): a listed one and an unlisted one with
// descriptions of their own, and some hundred unlisted uploads of several formats, enough for the
// read-ahead to keep every reader busy.
std::vector<ListedFile> BuildHungryArchiveFixture(TestSystem& system) {
  std::vector<ListedFile> listed = BuildArchiveFixture(system);
  AddHunger(system, listed);
  const std::filesystem::path uploads = system.AreaFolder("uploads");
  // Made once: an archive's bytes may hold the time it was made, and each fixture must be the same.
  static const std::vector<std::string> archives = [] {
    std::vector<std::string> made;
    for (int i = 0; i < 150; ++i) {
      const e2e::ArchiveFormat format =
          i % 3 == 0 ? e2e::ArchiveFormat::kSevenZip
                     : (i % 3 == 1 ? e2e::ArchiveFormat::kTarGz : e2e::ArchiveFormat::kZip);
      made.push_back(e2e::MakeArchive(
          format, {{"FILE_ID.DIZ", "Archive number " + std::to_string(i) + "\r\nof the sweep\r\n"}}));
    }
    return made;
  }();
  for (std::size_t i = 0; i < archives.size(); ++i) {
    demo::WriteHostFile(uploads / ("a" + std::to_string(i) + ".zip"), archives[i]);
  }
  return listed;
}

// Runs `arguments` under every limit from the least that lets the program start, in steps, until
// one lets it finish (see the head of this file).
void SweepMemoryLimits(FixtureBuilder build, const std::vector<std::string>& arguments) {
#ifdef VARNOCK_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves far more address space than any small limit allows";
#endif
  TestSystem reference;
  build(reference);
  const Snapshot old_files = TakeSnapshot(reference.drive());
  ASSERT_EQ(reference.Run(arguments).status, 0);
  const Snapshot new_files = TakeSnapshot(reference.drive());

  // The least limit under which the program starts at all (below it the dynamic loader fails).
  uint64_t floor = 1024 * kKiB;
  while (floor < 256 * 1024 * kKiB &&
         reference.Run({"--version"}, {}, Limited(floor)).status != 0) {
    floor += 256 * kKiB;
  }
  ASSERT_LT(floor, 256 * 1024 * kKiB) << "the program does not start under any limit tried";

  int out_of_memory = 0;
  int array_refused = 0;
  bool completed = false;
  for (uint64_t limit = floor; !completed && limit < floor + 256 * 1024 * kKiB;
       limit += 128 * kKiB) {
    TestSystem system;
    const std::vector<ListedFile> listed = build(system);
    const RunResult run = system.Run(arguments, {}, Limited(limit));
    const std::string what = "limit " + std::to_string(limit / kKiB) + " KiB";
    ASSERT_TRUE(run.status == 0 || run.status == 1)
        << what << ": exit status " << run.status << "\n"
        << run.errors << run.output;
    const Snapshot now = TakeSnapshot(system.drive());
    if (run.status == 0) {
      EXPECT_EQ(run.errors, "") << what;
      EXPECT_TRUE(now == new_files) << what << ": ended with 0 but without the work done";
      completed = true;
    } else if (run.Row(1) == kArrayMessage) {
      ++array_refused;
      EXPECT_EQ(run.errors, kArrayLine) << what;
      EXPECT_TRUE(now == old_files) << what << ": the array was refused before anything is written";
    } else {
      ++out_of_memory;
      EXPECT_EQ(run.errors, kOutOfMemoryLine) << what;
      // The screen is completed when the run got as far as starting it.
      if (!run.output.empty()) {
        EXPECT_NE(run.Row(1).find("Varnock"), std::string::npos) << what;
      }
    }
    EXPECT_EQ(Temporaries(now), std::vector<std::string>{}) << what;
    for (const std::string& problem : FilesNeitherOldNorNew(old_files, new_files, now)) {
      ADD_FAILURE() << what << ": " << problem << " (exit status " << run.status << ")\n"
                    << run.errors;
    }
    for (const std::string& problem : LostDescriptions(system, listed)) {
      ADD_FAILURE() << what << ": " << problem;
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(completed) << "no limit tried let the run finish";
  EXPECT_GT(out_of_memory, 0) << "no run ran short of memory: the test proved nothing";
  std::cout << "from " << floor / kKiB << " KiB: " << out_of_memory << " runs out of memory, "
            << array_refused << " refused the array, then one completed\n";
}

TEST(MemoryLimitTest, EveryRunShortOfMemoryEndsDefinedAndLosesNothing) {
  SweepMemoryLimits(BuildHungryFixture, {"ALL", "/W"});
}

// The same with the descriptions of archives read by the readers: a reader has a memory cap of its
// own where the run may give it one above its own limit, and otherwise runs under the run's, a
// shortage there being the run's; either way the run short of memory ends in the same defined way,
// its readers with it, and a run that completes has every description.
TEST(MemoryLimitTest, WithArchiveDescriptionsEveryRunEndsDefinedAndLosesNothing) {
  SweepMemoryLimits(BuildHungryArchiveFixture, {"--add-unlisted", "--diz", "ALL", "/W"});
}

}  // namespace
}  // namespace varnock::fault
