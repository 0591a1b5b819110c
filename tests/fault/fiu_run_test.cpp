// Faults at the process level: the built program runs under libfiu's POSIX preload (fiu-run -x),
// so that its real system calls fail at random, below every seam of our own. After each run every
// file must hold its exact old or its exact new content, no temporary file may be left, no
// description from FILES.BBS may be lost, and the run must have ended normally (0), early (1) or in
// the report of a checked routine (2).
//
// Reproducible: libfiu draws its failures from a generator seeded by FIU_PRNG_SEED (fixed per run
// here, and named in every failure message), and every failing call gets the errno of its plan
// (failinfo): the preload would otherwise pick one with random(), which it seeds from the clock.
// Two things can still make a repeat take another path: the amount that a "reduce" point takes off
// a transfer comes from that clock-seeded random(), and a folder listing counts as current only
// some 50 ms after the folder's last change, so a slower run may list a folder once more and move
// every later draw by one.
//
// The screen's own write(2) is left out: a failed write to standard output loses the printed
// screen, and with it the report these checks read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "fault/fault_support.h"

namespace varnock::fault {
namespace {

using e2e::RunResult;
using e2e::TestSystem;

// Every failure point of the calls the file layer makes (open, close, read, pread, pwrite, fsync,
// fdatasync, opendir, readdir, closedir, rename, unlink), without their short-transfer variants.
const std::vector<std::string> kFileCallPoints = {"posix/io/oc/*",     "posix/io/rw/read",
                                                  "posix/io/rw/pread", "posix/io/rw/pwrite",
                                                  "posix/io/sync/*",   "posix/io/dir/*"};

// Reads and writes that take fewer bytes than asked, the screen's write(2) included.
const std::vector<std::string> kShortTransferPoints = {
    "posix/io/rw/read/reduce", "posix/io/rw/pread/reduce", "posix/io/rw/pwrite/reduce",
    "posix/io/rw/write/reduce"};

struct FiuPlan {
  const char* label;
  bool short_transfers;  // the reduce points as well
  int error;             // errno of every failing call
};

const FiuPlan kPlans[] = {
    {"EIO", false, EIO},       {"ENOSPC", false, ENOSPC},
    {"EACCES", false, EACCES}, {"EINTR", false, EINTR},  // the host retries, drawing again
    {"EROFS", false, EROFS},   {"EIO and short transfers", true, EIO},
};

#ifdef VARNOCK_SANITIZED
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

std::string FindFiuRun() {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(folder) + "/fiu-run";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

struct FiuRun {
  const FiuPlan* plan;
  double probability;
  unsigned seed;

  std::string Describe() const {
    std::ostringstream text;
    text << "seed " << seed << ", " << plan->label << ", probability " << probability;
    return text.str();
  }
};

// `varnock ALL /W` on the system under fiu-run, with the plan's failure points at random.
RunResult RunUnderFiu(const std::string& fiu_run, const TestSystem& system, const FiuRun& run) {
  std::vector<std::string> argv = {fiu_run, "-x", "-f", ""};  // no remote control thread
  std::vector<std::string> points = kFileCallPoints;
  if (run.plan->short_transfers) {
    points.insert(points.end(), kShortTransferPoints.begin(), kShortTransferPoints.end());
  }
  for (const std::string& point : points) {
    std::ostringstream command;
    command << "enable_random name=" << point << ",probability=" << run.probability
            << ",failinfo=" << run.plan->error;
    argv.push_back("-c");
    argv.push_back(command.str());
  }
  argv.insert(argv.end(), {VARNOCK_BINARY, "ALL", "/W"});
  return e2e::RunProgram(argv, {"PATH=/usr/bin:/bin", "TZ=UTC0", "ROBOFX=C:\\BBS",
                                "VARNOCK_DRIVE_C=" + system.drive().string(),
                                "FIU_PRNG_SEED=" + std::to_string(run.seed)});
}

using FixtureBuilder = std::function<std::vector<ListedFile>(TestSystem&)>;

// `runs` runs on fresh systems from `build`: run i takes plan i modulo the plans, the probability
// (i / plans) modulo the probabilities, and seed `first_seed` + i.
void SweepUnderFiu(const FixtureBuilder& build, const std::vector<double>& probabilities, int runs,
                   unsigned first_seed) {
  const std::string fiu_run = FindFiuRun();
  if (fiu_run.empty()) GTEST_SKIP() << "fiu-run is not installed (Debian: fiu-utils, libfiu-dev)";
  // libfiu's preloaded library and AddressSanitizer's interceptors cannot share a process (even
  // --version crashes); the plain build runs these sweeps.
  if (kSanitizedBuild) GTEST_SKIP() << "libfiu's preload does not run under AddressSanitizer";

  TestSystem reference;
  build(reference);
  const Snapshot old_files = TakeSnapshot(reference.drive());
  const RunResult clean = reference.Run({"ALL", "/W"});
  ASSERT_EQ(clean.status, 0) << clean.output;
  const Snapshot new_files = TakeSnapshot(reference.drive());
  ASSERT_NE(old_files, new_files);

  int status_counts[3] = {0, 0, 0};
  const std::size_t plan_count = std::size(kPlans);
  for (int i = 0; i < runs; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const FiuRun run{&kPlans[index % plan_count],
                     probabilities[(index / plan_count) % probabilities.size()],
                     first_seed + static_cast<unsigned>(i)};
    TestSystem system;
    const std::vector<ListedFile> listed = build(system);
    const RunResult result = RunUnderFiu(fiu_run, system, run);
    const std::string what = run.Describe();
    ASSERT_TRUE(result.status == 0 || result.status == 1 || result.status == 2)
        << what << ": exit status " << result.status << "\n"
        << result.output;
    ++status_counts[result.status];
    if (result.status == 2) {
      EXPECT_TRUE(result.Row(2).starts_with("Function:         ") &&
                  CheckedRoutines().count(ReportedRoutine(result.Row(2))) == 1)
          << what << ": row 2 is \"" << result.Row(2) << "\"\n"
          << result.output;
    }
    const Snapshot now = TakeSnapshot(system.drive());
    if (result.status == 0) {
      EXPECT_TRUE(now == new_files) << what << ": ended with 0 but without the work done\n"
                                    << result.output;
    }
    for (const std::string& problem : FilesNeitherOldNorNew(old_files, new_files, now)) {
      ADD_FAILURE() << what << ": " << problem << "\n" << result.output;
    }
    for (const std::string& problem : LostDescriptions(system, listed)) {
      ADD_FAILURE() << what << ": " << problem << "\n" << result.output;
    }
    if (::testing::Test::HasFailure()) return;
  }
  // Without a single stopped run the preload failed nothing: the test would prove nothing.
  EXPECT_GT(status_counts[2], 0) << "no run met a failure";
  std::cout << "fiu-run: " << runs << " runs (seeds " << first_seed << " to "
            << first_seed + static_cast<unsigned>(runs) - 1 << "): " << status_counts[0]
            << " completed, " << status_counts[1] << " could not start, " << status_counts[2]
            << " reported\n";
}

// The three-area system makes about 130 such calls in a run: these chances reach from its start
// to its end.
TEST(FiuRunTest, RandomSystemCallFailuresLoseNothing) {
  SweepUnderFiu(BuildFixture, {0.005, 0.01, 0.02, 0.05, 0.1}, 120, 1000);
}

// Eight areas of 60 entries and 6 new files make well over a thousand calls: small chances fail
// one of them deep inside the run, after several areas are done.
TEST(FiuRunTest, RareFailuresDeepInALongerRunLoseNothing) {
  SweepUnderFiu([](TestSystem& system) { return BuildLargeFixture(system, 8, 60, 6); },
                {0.0003, 0.001, 0.002}, 36, 5000);
}

}  // namespace
}  // namespace varnock::fault
