// The read-ahead of archive members: what a read takes from it is exactly what the read itself
// would have given, a host failure included, and nothing is taken twice or for other members.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/archive_maker.h"
#include "platform/file_test_support.h"
#include "platform/forwarding_host.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

using e2e::ArchiveFormat;
using e2e::MakeArchive;

constexpr std::array<std::string_view, 2> kMembers = {"FILE_ID.DIZ", "DESC.SDI"};

// What one KitReadArchiveMember gave.
struct Read {
  int16_t status = 0;
  std::string text;
  int16_t error = 0;
  bool operator==(const Read&) const = default;
};

Read ReadMember(const std::string& name,
                std::span<const std::string_view> members = std::span(kMembers),
                ArchiveTextDigest digest = nullptr) {
  Read read;
  read.status = KitReadArchiveMember(name, members, read.text, digest);
  read.error = KitErrorNumber();
  return read;
}

// How often the host was asked to open the file of the DOS name (C:\ and a host name in lower
// case).
int Opens(const testing::FaultHost& host, const std::string& name) {
  std::string host_name = name.substr(name.find_last_of('\\') + 1);
  for (char& c : host_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  int opens = 0;
  for (const std::string& entry : host.log) {
    // By its path, or (as the reads open them) by its name in its folder's descriptor.
    opens += entry == "Open " + host_name ||
                     (entry.starts_with("Open ") && entry.ends_with("/" + host_name))
                 ? 1
                 : 0;
  }
  return opens;
}

// A ZIP archive for each host name, whose FILE_ID.DIZ holds that name; their DOS names.
std::vector<std::string> MakeNamedZips(const testing::TempDrive& drive,
                                       std::initializer_list<const char*> host_names) {
  std::vector<std::string> names;
  for (const char* name : host_names) {
    drive.WriteFile(name, MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", name}}));
    names.push_back(std::string("C:\\") + name);
  }
  return names;
}

// A little of everything a folder of uploads holds: every format, both description members, none,
// a text beyond the 8 KiB read, an archive too large to be read whole at once, damaged and
// encrypted archives, a file that is no archive, a folder, a missing file and a missing folder.
std::vector<std::string> MakeUploads(const testing::TempDrive& drive) {
  std::vector<std::string> names;
  auto add = [&](const std::string& host_name, const std::string& bytes) {
    drive.WriteFile(host_name, bytes);
    names.push_back("C:\\" + host_name);
  };
  int number = 0;
  for (const e2e::NamedFormat& format : e2e::kArchiveFormats) {
    const std::string stem = "f" + std::to_string(++number);
    add(stem + "1.arc", MakeArchive(format.format, {{"FILE_ID.DIZ", format.name}}));
    add(stem + "2.arc", MakeArchive(format.format, {{"DESC.SDI", "sdi"}, {"file_id.diz", "d"}}));
    add(stem + "3.arc", MakeArchive(format.format, {{"README", "no description"}}));
  }
  add("long.zip", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", std::string(20000, 'x')}}));
  std::string noise;
  for (uint32_t seed = 1; noise.size() < 300000; seed = seed * 1103515245 + 12345) {
    noise += static_cast<char>(seed >> 16);
  }
  add("large.zip", MakeArchive(ArchiveFormat::kZip, {{"NOISE.BIN", noise}, {"FILE_ID.DIZ", "z"}}));
  std::string damaged = MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "damaged text"}});
  damaged.resize(damaged.size() / 2);
  add("damaged.zip", damaged);
  add("secret.zip", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "hidden"}}, "passphrase"));
  add("plain.txt", "not an archive at all");
  drive.MakeFolder("folder.zip");
  names.push_back("C:\\FOLDER.ZIP");
  names.push_back("C:\\MISSING.ZIP");
  names.push_back("C:\\NOWHERE\\GONE.ZIP");
  return names;
}

TEST(KitArchivePrefetchTest, ReadsTakeWhatTheReadItselfGives) {
  testing::TempDrive drive;
  const std::vector<std::string> names = MakeUploads(drive);
  std::vector<Read> alone;
  for (const std::string& name : names) alone.push_back(ReadMember(name));
  ASSERT_EQ(alone[0], (Read{0, "zip", 0}));
  ASSERT_EQ(alone[names.size() - 2].status, -1);  // the missing file: 258

  testing::FaultHost host;
  // What the read-ahead alone reads: every file, nothing taken.
  KitPrefetchArchiveMembers(names, kMembers);
  KitPrefetchArchiveMembers({}, kMembers);
  std::vector<int> opened;
  for (const std::string& name : names) opened.push_back(Opens(host, name));
  EXPECT_EQ(opened[0], 1);

  // The reads run while the program goes on; a read waits for its own file: each file is opened
  // once more by the read-ahead, and once more again only where the read did not wait for a thread
  // that was slow with it and read it itself.
  KitPrefetchArchiveMembers(names, kMembers);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ReadMember(names[i]), alone[i]) << names[i];
  }
  KitPrefetchArchiveMembers({}, kMembers);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int opens = Opens(host, names[i]) - opened[i];
    EXPECT_GE(opens, opened[i]) << names[i];
    EXPECT_LE(opens, 2 * opened[i]) << names[i];
  }

  // Each outcome is taken once: the next read reads anew.
  KitPrefetchArchiveMembers(names, kMembers);
  EXPECT_EQ(ReadMember(names[0]), alone[0]);
  drive.WriteFile("f11.arc", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "new"}}));
  EXPECT_EQ(ReadMember(names[0]), (Read{0, "new", 0}));
  KitPrefetchArchiveMembers({}, kMembers);
}

// A host failure on one file read ahead is that file's: the reads before it and after it take
// their own outcomes, and only the read of that file fails, as it fails when read alone.
TEST(KitArchivePrefetchTest, AHostFailureBelongsToItsFile) {
  testing::TempDrive drive;
  const std::vector<std::string> names =
      MakeNamedZips(drive, {"one.zip", "bad.zip", "three.zip", "four.zip"});
  for (const char* failing : {"Open"}) {
    testing::FaultHost host;
    host.fail = [&](std::string_view call, int) {
      return call == failing && host.log.back().find("bad.zip") != std::string::npos ? EIO : 0;
    };
    std::vector<Read> alone;
    for (const std::string& name : names) alone.push_back(ReadMember(name));
    ASSERT_EQ(alone[1], (Read{-1, "", 12})) << failing;
    KitPrefetchArchiveMembers(names, kMembers);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(ReadMember(names[i]), alone[i]) << failing << " " << names[i];
    }
    // Read again, the file reads anew: the host fails no more.
    host.fail = nullptr;
    EXPECT_EQ(ReadMember(names[1]), (Read{0, "bad.zip", 0})) << failing;
  }
}

// The texts that the read-ahead has read (a digest that changes nothing), so that a test can wait
// for its reads to be done before it changes the files.
std::atomic<int> texts_read{0};
void CountRead(std::string&) {
  texts_read.fetch_add(1);
}
void AwaitTextsRead(int count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (texts_read.load() < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(texts_read.load(), count);
}

// What the read-ahead holds serves only the same members; it stays while the next call reads
// ahead (the loop reads the next batch while it takes this one), goes with the one after, and
// with an empty call.
TEST(KitArchivePrefetchTest, KeptWhileTheNextReadsAheadAndToItsMembers) {
  testing::TempDrive drive;
  const std::vector<std::string> names = {"C:\\A.ZIP", "C:\\B.ZIP"};
  const std::vector<std::string> next = {"C:\\C.ZIP", "C:\\D.ZIP"};
  const std::vector<std::string> after = {"C:\\E.ZIP", "C:\\F.ZIP"};
  auto write = [&](const char* text) {
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip", "f.zip"}) {
      drive.WriteFile(
          name, MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", text}, {"DESC.SDI", "sdi"}}));
    }
  };
  const auto read = [](const std::string& name) { return ReadMember(name, kMembers, CountRead); };
  texts_read = 0;
  write("old");
  KitPrefetchArchiveMembers(names, kMembers, CountRead);
  AwaitTextsRead(2);
  EXPECT_EQ(read(names[0]), (Read{0, "old", 0}));
  KitPrefetchArchiveMembers(next, kMembers, CountRead);
  AwaitTextsRead(4);
  EXPECT_EQ(read(next[0]), (Read{0, "old", 0}));
  write("new");
  const std::array<std::string_view, 1> sdi_only = {"DESC.SDI"};
  EXPECT_EQ(ReadMember(names[1], sdi_only, CountRead), (Read{0, "sdi", 0}));
  EXPECT_EQ(read(names[1]), (Read{0, "old", 0}));  // kept while the next read ahead
  KitPrefetchArchiveMembers(after, kMembers, CountRead);
  AwaitTextsRead(7);
  EXPECT_EQ(read(after[0]), (Read{0, "new", 0}));
  EXPECT_EQ(read(next[1]), (Read{0, "old", 0}));  // still kept
  write("newer");
  KitPrefetchArchiveMembers(names, kMembers, CountRead);  // the oldest batch goes
  AwaitTextsRead(9);
  EXPECT_EQ(read(names[0]), (Read{0, "newer", 0}));
  KitPrefetchArchiveMembers({}, kMembers, CountRead);  // and all the rest
  EXPECT_EQ(read(after[1]), (Read{0, "newer", 0}));
  EXPECT_EQ(read(names[1]), (Read{0, "newer", 0}));
}

// The POSIX host, except that a thread other than the test's own takes half a second to open the
// slow file; the opens of each file are counted.
class SlowThreadHost final : public testing::ForwardingHost {
 public:
  SlowThreadHost() : previous_(platform::InstallHost(this)) {}
  ~SlowThreadHost() override { platform::InstallHost(previous_); }
  int Open(const std::string& path, const platform::OpenRequest& request) override {
    Note(path);
    return Real().Open(path, request);
  }
  int OpenAt(int folder_fd, const std::string& name,
             const platform::OpenRequest& request) override {
    Note("/" + name);
    return Real().OpenAt(folder_fd, name, request);
  }
  bool TakesCallsFromThreads() const override { return true; }
  int SlowOpens() const { return slow_opens_.load(); }

 private:
  void Note(const std::string& path) {
    if (!path.ends_with("/slow.zip")) return;
    slow_opens_.fetch_add(1);
    if (std::this_thread::get_id() != test_thread_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  platform::Host* previous_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::atomic<int> slow_opens_{0};
};

// A read whose thread is slow with it is not waited for: the caller reads the file itself, with
// the same outcome, and takes the files around it as they were read ahead.
TEST(KitArchivePrefetchTest, AReadSlowOnItsThreadIsDoneByTheCaller) {
  testing::TempDrive drive;
  const std::vector<std::string> names =
      MakeNamedZips(drive, {"fast1.zip", "slow.zip", "fast2.zip", "fast3.zip"});
  SlowThreadHost host;
  KitPrefetchArchiveMembers(names, kMembers);
  // Until a thread has taken the slow file, the caller would simply read it first itself.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.SlowOpens() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(host.SlowOpens(), 1);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadMember(names[1]), (Read{0, "slow.zip", 0}));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));
  EXPECT_EQ(host.SlowOpens(), 2);
  EXPECT_EQ(ReadMember(names[0]), (Read{0, "fast1.zip", 0}));
  EXPECT_EQ(ReadMember(names[2]), (Read{0, "fast2.zip", 0}));
  EXPECT_EQ(ReadMember(names[3]), (Read{0, "fast3.zip", 0}));
  KitPrefetchArchiveMembers({}, kMembers);
  EXPECT_EQ(host.SlowOpens(), 2);
}

// Digests that tell apart the texts they worked on.
void Bracketed(std::string& text) {
  text = "[" + text + "]";
}
void Counted(std::string& text) {
  text = std::to_string(text.size());
}

// A digest is done on what was found, read ahead or not, and nothing else: the outcome read ahead
// with one digest serves only a read with that digest.
TEST(KitArchivePrefetchTest, TheDigestIsDoneOnWhatIsFoundAndServesItsOwnReads) {
  testing::TempDrive drive;
  std::vector<std::string> names = MakeUploads(drive);
  std::vector<Read> plain;
  std::vector<Read> bracketed;
  for (const std::string& name : names) {
    plain.push_back(ReadMember(name));
    bracketed.push_back(ReadMember(name, kMembers, Bracketed));
  }
  ASSERT_EQ(bracketed[0], (Read{0, "[zip]", 0}));
  ASSERT_EQ(plain[1], (Read{0, "d", 0}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    Read expected = plain[i];
    if (expected.status == 0) expected.text = "[" + expected.text + "]";
    EXPECT_EQ(bracketed[i], expected) << names[i];
  }

  KitPrefetchArchiveMembers(names, kMembers, Bracketed);
  EXPECT_EQ(ReadMember(names[0], kMembers, Bracketed), bracketed[0]);
  // Another digest, or none, is not served what was read ahead with this one.
  EXPECT_EQ(ReadMember(names[1], kMembers, Counted), (Read{0, "1", 0}));
  EXPECT_EQ(ReadMember(names[3]), plain[3]);
  for (std::size_t i = 1; i < names.size(); ++i) {
    EXPECT_EQ(ReadMember(names[i], kMembers, Bracketed), bracketed[i]) << names[i];
  }
  KitPrefetchArchiveMembers({}, kMembers);
}

}  // namespace
}  // namespace varnock
