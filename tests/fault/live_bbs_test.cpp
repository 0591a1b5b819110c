// Runs beside a live BBS: while the built binary runs `ALL /W` again and again on a system of
// several areas, a stand-in for a BBS node bumps download counters in place, appends new entries
// to the file bases and appends upload lines to FILES.BBS at random moments, each write under the
// DOS sharing rules a node keeps (read and write access, others denied writing). Nothing that it
// wrote may be missing afterwards, and every file must be whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "fault/fault_support.h"
#include "platform/dos/share_mode.h"
#include "platform/files/share_lock.h"
#include "platform/kit/kit_files.h"

namespace varnock::fault {
namespace {

namespace fs = std::filesystem;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;
using e2e::TestSystem;

constexpr int kAreas = 3;
constexpr int kEntries = 40;
constexpr int kRunsPerSeed = 6;

std::string AreaName(int area) {
  return "a" + std::to_string(area);
}

// What the stand-in wrote, to be found afterwards.
struct Written {
  std::map<std::string, int16_t> counters;  // "area/NAME" -> the last counter written
  std::set<std::string> entries;            // "area/NAME" appended to the file base
  std::set<std::string> uploads;            // "area/NAME" listed in FILES.BBS
};

// Opens a file as a node does for a change: read and write access, others denied writing. -1 when
// the sharing rules refuse it just now (the run holds it).
int OpenAsNode(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return -1;
  if (platform::ApplyShareMode(fd, platform::ShareModeOf(true, true, kShareDenyWrite)) !=
      DosError::kNone) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  int64_t offset = 0;
  ssize_t got;
  while ((got = pread(fd, buffer, sizeof buffer, offset)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return bytes;
}

// One change by the node; false when the sharing rules turned it away (it tries again later).
bool NodeWrites(const TestSystem& system, std::mt19937& random, int& serial, Written& written) {
  const int area = static_cast<int>(random() % kAreas) + 1;
  const std::string key = AreaName(area) + "/";
  const fs::path base = system.robodata() / (AreaName(area) + ".fbs");
  const fs::path list = system.AreaFolder(AreaName(area)) / "files.bbs";
  switch (random() % 3) {
    case 0: {  // a download: the counter of a random entry, in place
      const int fd = OpenAsNode(base);
      if (fd < 0) return false;
      const std::string bytes = ReadAll(fd);
      const std::size_t records = bytes.size() / kFileEntryLength;
      if (records == 0) {
        close(fd);
        return true;
      }
      const std::size_t record = random() % records;
      FileEntry entry;
      std::copy_n(bytes.data() + record * kFileEntryLength, kFileEntryLength, entry.bytes.begin());
      const auto counter = static_cast<int16_t>(Counter(entry) + 1);
      const char field[2] = {static_cast<char>(counter & 0xFF), static_cast<char>(counter >> 8)};
      const bool done =
          pwrite(fd, field, 2, static_cast<off_t>(record * kFileEntryLength + 109)) == 2;
      close(fd);
      EXPECT_TRUE(done);
      written.counters[key + FileName(entry)] = counter;
      return true;
    }
    case 1: {  // an upload recorded in the file base
      const int fd = OpenAsNode(base);
      if (fd < 0) return false;
      const std::string name = "N" + std::to_string(++serial) + ".ZIP";
      WriteHostFile(system.AreaFolder(AreaName(area)) / name, "uploaded");
      const FileEntry entry = MakeEntry(name, "uploaded by a node");
      const off_t end = static_cast<off_t>(ReadAll(fd).size());
      const bool done = pwrite(fd, entry.bytes.data(), kFileEntryLength, end) ==
                        static_cast<ssize_t>(kFileEntryLength);
      close(fd);
      EXPECT_TRUE(done);
      written.entries.insert(key + name);
      return true;
    }
    default: {  // an upload listed in FILES.BBS
      const int fd = OpenAsNode(list);
      if (fd < 0) return false;
      const std::string name = "L" + std::to_string(++serial) + ".ZIP";
      WriteHostFile(system.AreaFolder(AreaName(area)) / name, "listed");
      const std::string line = name + " listed by a node\r\n";
      const off_t end = static_cast<off_t>(ReadAll(fd).size());
      const bool done =
          pwrite(fd, line.data(), line.size(), end) == static_cast<ssize_t>(line.size());
      close(fd);
      EXPECT_TRUE(done);
      written.uploads.insert(key + name);
      return true;
    }
  }
}

TEST(LiveBbsTest, NothingANodeWritesDuringRunsIsLost) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    const std::string what = "seed " + std::to_string(seed);
    TestSystem system;
    std::vector<AreaRecord> areas;
    for (int area = 1; area <= kAreas; ++area) {
      areas.push_back(system.Area(AreaName(area), AreaName(area), AreaName(area)));
      std::vector<FileEntry> entries;
      std::string list;
      for (int i = 0; i < kEntries; ++i) {
        const std::string name = "F" + std::to_string(i) + ".ZIP";
        WriteHostFile(system.AreaFolder(AreaName(area)) / name, std::string(10 + i, 'f'));
        if (i % 2 == 0) {
          entries.push_back(MakeEntry(name, "stored", static_cast<int16_t>(i)));
        } else {
          list += name + " listed at the start\r\n";
        }
      }
      system.WriteFileBase(AreaName(area), entries);
      WriteHostFile(system.AreaFolder(AreaName(area)) / "files.bbs", list);
    }
    system.SetAreas(areas);

    Written written;
    std::atomic<bool> stop = false;
    std::thread node([&] {
      std::mt19937 random(seed);
      int serial = 0;
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
        NodeWrites(system, random, serial, written);
      }
    });
    for (int run = 0; run < kRunsPerSeed; ++run) {
      const e2e::RunResult result = system.Run({"ALL", "/W"});
      // A run may meet the node holding a file denying writes, or see it change a file again and
      // again: it stops with the report (kit error 288) and loses nothing.
      const bool sharing_report = result.status == 2 && ReportedKitError(result.output) == "288";
      EXPECT_TRUE(result.status == 0 || sharing_report) << what << ", run " << run << "\n"
                                                        << result.output;
    }
    stop = true;
    node.join();
    const e2e::RunResult last = system.Run({"ALL", "/W"});
    ASSERT_EQ(last.status, 0) << what << "\n" << last.output;

    std::map<std::string, int16_t> counters;
    for (int area = 1; area <= kAreas; ++area) {
      const std::string bytes = ReadHostFile(system.robodata() / (AreaName(area) + ".fbs"));
      EXPECT_EQ(bytes.size() % kFileEntryLength, 0u) << what << ": area " << area;
      for (const FileEntry& entry : system.ReadFileBase(AreaName(area))) {
        EXPECT_FALSE(FileName(entry).empty()) << what << ": a blank record in area " << area;
        counters[AreaName(area) + "/" + FileName(entry)] = Counter(entry);
      }
      const std::string list = ReadHostFile(system.AreaFolder(AreaName(area)) / "files.bbs");
      EXPECT_TRUE(list.empty() || list.ends_with("\r\n")) << what << ": area " << area;
      for (int i = 1; i < kEntries; i += 2) {
        EXPECT_EQ(counters.count(AreaName(area) + "/F" + std::to_string(i) + ".ZIP"), 1u)
            << what << ": a file listed at the start is missing in area " << area;
      }
    }
    for (const auto& [key, counter] : written.counters) {
      const auto found = counters.find(key);
      ASSERT_NE(found, counters.end()) << what << ": " << key << " is gone";
      EXPECT_EQ(found->second, counter) << what << ": the download count of " << key << " was lost";
    }
    for (const std::set<std::string>* names : {&written.entries, &written.uploads}) {
      for (const std::string& key : *names) {
        EXPECT_EQ(counters.count(key), 1u) << what << ": the upload " << key << " was lost";
      }
    }
    EXPECT_TRUE(Temporaries(TakeSnapshot(system.drive())).empty()) << what;
    EXPECT_GT(written.counters.size() + written.entries.size() + written.uploads.size(), 0u)
        << what << ": the node never wrote";
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace varnock::fault
