// The facts of a folder's files taken ahead while a caller asks for facts only: every answer is the
// one the caller's own stat would give, whichever thread took it, and nothing taken ahead answers
// once the asking has ended or the layer has changed the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_test_support.h"
#include "platform/files/dos_path.h"
#include "platform/forwarding_host.h"
#include "platform/host/background_threads.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

constexpr int kFiles = 400;

std::string HostName(int number) {
  return "f" + std::to_string(1000 + number) + ".zip";
}

std::string DosName(int number) {
  return "C:\\AREA\\F" + std::to_string(1000 + number) + ".ZIP";
}

// The POSIX host, taking calls from threads as it does, that notes which names were statted on
// a thread other than the test's. The test's first stat waits until the other thread has statted
// some, so that the stat-ahead is seen at work however the threads are scheduled.
class WatchingHost final : public testing::ForwardingHost {
 public:
  WatchingHost() : previous_(platform::InstallHost(this)), asker_(std::this_thread::get_id()) {}
  // The asking ends before the host goes: the stat-ahead calls the host it was handed with.
  ~WatchingHost() override {
    KitEndFactsOnly();
    platform::InstallHost(previous_);
  }
  WatchingHost(const WatchingHost&) = delete;
  WatchingHost& operator=(const WatchingHost&) = delete;

  bool TakesCallsFromThreads() const override { return true; }

  int StatAt(int folder_fd, const std::string& name, platform::HostStat& stat) override {
    if (std::this_thread::get_id() != asker_) {
      const int result = Real().StatAt(folder_fd, name, stat);
      const std::lock_guard<std::mutex> lock(mutex_);
      ahead_.insert(name);
      return result;
    }
    if (hold_first_ask_) {
      hold_first_ask_ = false;
      AwaitAhead([&] { return ahead_.size() >= 8; });
    }
    return Real().StatAt(folder_fd, name, stat);
  }

  // Waits (at most a few seconds) until `ready` holds of what was statted ahead.
  template <typename Ready>
  bool AwaitAhead(Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ready()) return true;
      }
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  bool StattedAhead(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ahead_.contains(name);
  }
  bool AwaitStattedAhead(const std::string& name) {
    return AwaitAhead([&] { return ahead_.contains(name); });
  }
  std::size_t StattedAheadCount() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ahead_.size();
  }
  std::size_t StattedAheadCountLocked() const { return ahead_.size(); }  // within AwaitAhead

  void HoldFirstAsk() { hold_first_ask_ = true; }

 private:
  platform::Host* previous_;
  std::thread::id asker_;
  bool hold_first_ask_ = false;
  std::mutex mutex_;
  std::set<std::string> ahead_;  // guarded by mutex_
};

class FactsAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::CoresAvailable() < 2) GTEST_SKIP() << "the stat-ahead needs a second core";
    drive_.MakeFolder("AREA");
    for (int number = 0; number < kFiles; ++number) {
      drive_.WriteFile("AREA/" + HostName(number), std::string(number, 'x'));
    }
    drive_.MakeFolder("AREA/f9999.zip");  // a folder among the files
    // Past the margin in which a folder's time cannot prove a listing current.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  static int64_t SizeOf(const std::string& dos_name) {
    FileInformationBlock block;
    block.attribute = 63;
    if (KitFileInformation(block, dos_name) != 0) return -static_cast<int64_t>(KitErrorNumber());
    return block.size;
  }

  testing::TempDrive drive_;
};

TEST_F(FactsAhead, EveryAnswerIsTheFilesOwnInAnyOrderOfAsking) {
  WatchingHost host;
  host.HoldFirstAsk();
  std::vector<int> order;
  for (int number = 0; number < kFiles; ++number) order.push_back(number);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  KitBeginFactsOnly();
  for (int number : order) {
    EXPECT_EQ(SizeOf(DosName(number)), number) << DosName(number);
    if (number % 50 == 0) {
      // Asked again after another program changed it: the second answer is a stat of now.
      drive_.WriteFile("AREA/" + HostName(number), std::string(number + 1, 'y'));
      EXPECT_EQ(SizeOf(DosName(number)), number + 1) << DosName(number);
    }
  }
  EXPECT_EQ(SizeOf("C:\\AREA\\F9999.ZIP"), 0);  // the folder, as a folder's block says
  EXPECT_EQ(SizeOf("C:\\AREA\\MISSING.ZIP"), -274);
  KitEndFactsOnly();
  EXPECT_GE(host.StattedAheadCount(), 8u);
  EXPECT_FALSE(host.StattedAhead("f9999.zip"));  // folders are not statted ahead
}

TEST_F(FactsAhead, AFileChangedAfterTheAskingEndedIsSeenChanged) {
  WatchingHost host;
  KitBeginFactsOnly();
  ASSERT_EQ(SizeOf(DosName(0)), 0);
  // The last file is statted ahead but not asked for before the asking ends.
  const std::string last = HostName(kFiles - 1);
  ASSERT_TRUE(host.AwaitStattedAhead(last));
  KitEndFactsOnly();
  drive_.WriteFile("AREA/" + last, "grown");
  EXPECT_EQ(SizeOf(DosName(kFiles - 1)), 5);
}

TEST_F(FactsAhead, AChangeOfTheLayerDropsWhatWasStattedAhead) {
  WatchingHost host;
  KitBeginFactsOnly();
  ASSERT_EQ(SizeOf(DosName(0)), 0);
  ASSERT_TRUE(host.AwaitStattedAhead(HostName(kFiles - 1)));
  // Against the promise of asking only, the layer replaces a file that was statted ahead: its
  // name stays, its size does not.
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, DosName(kFiles - 1));
  ASSERT_GT(handle, 0);
  ASSERT_EQ(KitWriteFileString(handle, "new"), 0);
  ASSERT_EQ(KitCloseFileM(handle), 0);
  EXPECT_EQ(SizeOf(DosName(kFiles - 1)), 5);  // "new" and CR LF
  EXPECT_EQ(SizeOf(DosName(kFiles - 2)), kFiles - 2);
}

TEST_F(FactsAhead, FilesDeletedByTheLayerLeaveEveryOtherAnswerRight) {
  WatchingHost host;
  KitBeginFactsOnly();
  ASSERT_EQ(SizeOf(DosName(0)), 0);
  // Every file but the one asked for is statted ahead.
  ASSERT_TRUE(host.AwaitAhead([&] { return host.StattedAheadCountLocked() >= kFiles - 1; }));
  // Deleted unasked, statted ahead, as a delete of the layer that looks nothing up tells the
  // listing: its entries are numbered anew after a delete.
  for (int number : {kFiles / 2, kFiles / 3}) {
    std::filesystem::remove(drive_.HostPath("AREA/" + HostName(number)));
    platform::NoteEntryRemoved(drive_.HostPath("AREA"), HostName(number));
  }
  // The files that stay are asked for first: a miss lists the folder again, and numbers anew.
  for (int number = 1; number < kFiles; ++number) {
    if (number == kFiles / 2 || number == kFiles / 3) continue;
    EXPECT_EQ(SizeOf(DosName(number)), number) << DosName(number);
  }
  EXPECT_EQ(SizeOf("C:\\AREA\\F9999.ZIP"), 0);
  EXPECT_EQ(SizeOf(DosName(kFiles / 2)), -274);
}

}  // namespace
}  // namespace varnock
