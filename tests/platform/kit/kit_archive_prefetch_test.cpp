// The read-ahead of archive members: what a read takes from it is exactly what the read itself
// would have given, a host failure included, and nothing is taken twice or for other members.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/archive_maker.h"
#include "platform/file_test_support.h"
#include "platform/forwarding_host.h"
#include "platform/kit/kit_archive_opener.h"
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
  // What the read-ahead alone reads: every file, nothing taken (with no opener: the opener opens
  // only what it reaches before the read-ahead goes).
  SetArchiveOpenerWanted(false);
  KitPrefetchArchiveMembers(names, kMembers);
  KitPrefetchArchiveMembers({}, kMembers);
  SetArchiveOpenerWanted(true);
  std::vector<int> opened;
  for (const std::string& name : names) opened.push_back(Opens(host, name));
  EXPECT_EQ(opened[0], 1);

  // The reads run while the program goes on; a read waits for its own file: each file is opened
  // once more, by the read-ahead, and not again by the read that takes its outcome.
  KitPrefetchArchiveMembers(names, kMembers);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ReadMember(names[i]), alone[i]) << names[i];
  }
  KitPrefetchArchiveMembers({}, kMembers);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int opens = Opens(host, names[i]) - opened[i];
    EXPECT_EQ(opens, opened[i]) << names[i];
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

// A digest that changes nothing: a read ahead serves only reads with the same digest.
void CountRead(std::string&) {}

// What the read-ahead holds serves only the same members; it stays while the next call reads
// ahead (the loop reads the next batch while it takes this one), goes with the one after, and
// with an empty call.
TEST(KitArchivePrefetchTest, KeptWhileTheNextReadsAheadAndToItsMembers) {
  testing::TempDrive drive;
  const std::vector<std::string> names = {"C:\\A.ZIP", "C:\\B.ZIP"};
  const std::vector<std::string> next = {"C:\\C.ZIP", "C:\\D.ZIP"};
  const std::vector<std::string> after = {"C:\\E.ZIP", "C:\\F.ZIP"};
  // Each file replaced by a new one under its name: a read ahead holds the file it opened, the
  // one that was there when the call read it ahead.
  auto write = [&](const char* text) {
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip", "f.zip"}) {
      drive.WriteFile(
          "new.tmp", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", text}, {"DESC.SDI", "sdi"}}));
      std::filesystem::rename(drive.HostPath("new.tmp"), drive.HostPath(name));
    }
  };
  const auto read = [](const std::string& name) { return ReadMember(name, kMembers, CountRead); };
  // Each file opened at the call that reads it ahead (the opener, where there is one, opens it
  // shortly after: which of the files it then finds is up to the race).
  SetArchiveOpenerWanted(false);
  write("old");
  KitPrefetchArchiveMembers(names, kMembers, CountRead);
  EXPECT_EQ(read(names[0]), (Read{0, "old", 0}));
  KitPrefetchArchiveMembers(next, kMembers, CountRead);
  EXPECT_EQ(read(next[0]), (Read{0, "old", 0}));
  write("new");
  const std::array<std::string_view, 1> sdi_only = {"DESC.SDI"};
  EXPECT_EQ(ReadMember(names[1], sdi_only, CountRead), (Read{0, "sdi", 0}));
  EXPECT_EQ(read(names[1]), (Read{0, "old", 0}));  // kept while the next read ahead
  KitPrefetchArchiveMembers(after, kMembers, CountRead);
  EXPECT_EQ(read(after[0]), (Read{0, "new", 0}));
  EXPECT_EQ(read(next[1]), (Read{0, "old", 0}));  // still kept
  write("newer");
  KitPrefetchArchiveMembers(names, kMembers, CountRead);  // the oldest batch goes
  EXPECT_EQ(read(names[0]), (Read{0, "newer", 0}));
  KitPrefetchArchiveMembers({}, kMembers, CountRead);  // and all the rest
  EXPECT_EQ(read(after[1]), (Read{0, "newer", 0}));
  EXPECT_EQ(read(names[1]), (Read{0, "newer", 0}));
  SetArchiveOpenerWanted(true);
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
