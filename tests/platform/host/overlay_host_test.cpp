// The overlay host in a fresh folder: every change is seen by later calls and stays in memory, and
// Changes() tells each path's new state from the disk's.
#include "platform/host/overlay_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace varnock::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a new temporary folder with two small files and an empty subfolder, and a new
// overlay above the POSIX host. WriteDisk and ReadDisk use plain streams and go round the overlay,
// while ReadThrough, WriteThrough and Names go through it. Tests make their changes through the
// overlay and compare the two views, so a change that leaked to the disk would show.
class OverlayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnock-overlay-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    WriteDisk("a.txt", "old a");
    WriteDisk("b.txt", "old b");
    fs::create_directories(root_ / "sub");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  void WriteDisk(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, the same as an empty one; where absence itself
  // matters, the tests ask fs::exists.
  std::string ReadDisk(const std::string& name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Gives the content, or "error N" with the positive errno when the open fails, so one string
  // comparison covers both outcomes. At most 64 bytes are read: longer content would come back
  // cut. A failed read gives an empty string.
  std::string ReadThrough(const std::string& name) {
    const int fd = overlay_.Open(Path(name), OpenRequest{});
    if (fd < 0) return "error " + std::to_string(-fd);
    std::string text(64, '\0');
    const int64_t got = overlay_.ReadAt(fd, text.data(), text.size(), 0);
    overlay_.Close(fd);
    text.resize(static_cast<std::size_t>(std::max<int64_t>(got, 0)));
    return text;
  }

  // Writes from offset 0 and cuts nothing off by itself: unless the request truncates or creates,
  // a longer old file keeps its tail. A failed ASSERT leaves only this helper, and the calling
  // test runs on.
  void WriteThrough(const std::string& name, const std::string& text, OpenRequest request) {
    const int fd = overlay_.Open(Path(name), request);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(overlay_.WriteAt(fd, text.data(), text.size(), 0), static_cast<int64_t>(text.size()));
    ASSERT_EQ(overlay_.Fsync(fd), 0);
    ASSERT_EQ(overlay_.Close(fd), 0);
  }

  // Takes a full path, unlike the helpers above, which take a name below root_. Sorting keeps the
  // expectations free of the order in which the folder is listed.
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<HostEntry> entries;
    EXPECT_EQ(overlay_.ListFolder(folder, entries), 0);
    std::vector<std::string> names;
    for (const HostEntry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  // Constructed before SetUp writes the files, so it cannot have copied them at the start: what
  // tests see of them is fetched from the disk later.
  OverlayHost overlay_{PosixHost()};
};

// Exclusive, so using it on a path that exists fails with EEXIST. The permissions are wide so that
// the umask has bits to take away.
OpenRequest Creating() {
  OpenRequest request;
  request.mode = OpenMode::kWrite;
  request.create = true;
  request.exclusive = true;
  request.permissions = 0666;
  return request;
}

TEST_F(OverlayHostTest, AnAtomicReplacementIsSeenThroughTheOverlayAndNotOnTheDisk) {
  // What the file layer does to replace a file, and to delete another.
  WriteThrough(".tmp.1", "new a, longer", Creating());
  // The target exists, and the rename replaces it. The temporary name must then be gone from
  // listings and from Changes().
  ASSERT_EQ(overlay_.Rename(Path(".tmp.1"), Path("a.txt")), 0);
  // On POSIX a file's own read-only mode does not prevent its unlinking, so the delete below must
  // succeed and be the only thing reported for b.txt.
  ASSERT_EQ(overlay_.Chmod(Path("b.txt"), 0444), 0);
  ASSERT_EQ(overlay_.Unlink(Path("b.txt")), 0);
  WriteThrough("sub/c.txt", "c", Creating());

  EXPECT_EQ(ReadThrough("a.txt"), "new a, longer");
  EXPECT_EQ(ReadThrough("b.txt"), "error " + std::to_string(ENOENT));
  EXPECT_EQ(ReadThrough("sub//c.txt"), "c");  // one path, however spelt
  EXPECT_EQ(Names(root_.string()), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(Names(Path("sub")), std::vector<std::string>{"c.txt"});
  HostStat stat;
  ASSERT_EQ(overlay_.Stat(Path("a.txt"), stat), 0);
  // "new a, longer" has 13 bytes; the disk's "old a" has 5.
  EXPECT_EQ(stat.size_bytes, 13);
  EXPECT_EQ(stat.kind, EntryKind::kFile);

  // The disk is as it was.
  EXPECT_EQ(ReadDisk("a.txt"), "old a");
  EXPECT_EQ(ReadDisk("b.txt"), "old b");
  EXPECT_FALSE(fs::exists(root_ / ".tmp.1"));
  EXPECT_FALSE(fs::exists(root_ / "sub" / "c.txt"));

  const std::vector<OverlayChange> changes = overlay_.Changes();
  // Three paths remain from the calls above, because .tmp.1 came and went. The size is asserted
  // first since the checks below index the list, and they rely on its order: a.txt, b.txt,
  // sub/c.txt.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].path, Path("a.txt"));
  EXPECT_EQ(changes[0].kind, OverlayChange::Kind::kChanged);
  EXPECT_EQ(std::string(changes[0].bytes->begin(), changes[0].bytes->end()), "new a, longer");
  // The umask can only be read by setting it, so it is put back at once. With a umask of 022 the
  // expected permissions are 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(changes[0].permissions, 0666u & ~mask);
  EXPECT_EQ(changes[1].path, Path("b.txt"));
  EXPECT_EQ(changes[1].kind, OverlayChange::Kind::kDeleted);
  EXPECT_EQ(changes[2].path, Path("sub/c.txt"));
  EXPECT_EQ(changes[2].kind, OverlayChange::Kind::kCreated);
}

TEST_F(OverlayHostTest, FailsAsTheDiskWould) {
  struct Case {
    const char* what;
    int result;
    int error;
  };
  OpenRequest read;
  OpenRequest truncating;
  truncating.mode = OpenMode::kWrite;
  truncating.truncate = true;
  // The calls run while this list is being built, in the order written; the loop afterwards only
  // compares the stored results.
  const std::vector<Case> cases = {
      {"exclusive creation of a file that is there", overlay_.Open(Path("a.txt"), Creating()),
       -EEXIST},
      {"creation in a missing folder", overlay_.Open(Path("none/x.txt"), Creating()), -ENOENT},
      {"opening a missing file", overlay_.Open(Path("x.txt"), read), -ENOENT},
      {"deleting a missing file", overlay_.Unlink(Path("x.txt")), -ENOENT},
      {"deleting a folder", overlay_.Unlink(Path("sub")), -EISDIR},
      {"renaming a missing file", overlay_.Rename(Path("x.txt"), Path("y.txt")), -ENOENT},
      {"writing a folder", overlay_.Open(Path("sub"), truncating), -EISDIR},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.error) << c.what;
  const int fd = overlay_.Open(Path("a.txt"), read);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(overlay_.WriteAt(fd, "x", 1, 0), -EBADF) << "a descriptor opened for reading";
  overlay_.Close(fd);
  // None of the refused calls, nor the plain read-only open, may leave an entry behind.
  EXPECT_TRUE(overlay_.Changes().empty());
}

TEST_F(OverlayHostTest, ADescriptorFollowsItsFileIntoTheOverlay) {
  OpenRequest read_write;
  read_write.mode = OpenMode::kReadWrite;
  // Both descriptors are opened before the first write, while the content is still the disk's. The
  // write through one must then be visible through the other.
  const int reader = overlay_.Open(Path("a.txt"), OpenRequest{});
  const int writer = overlay_.Open(Path("a.txt"), read_write);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(overlay_.WriteAt(writer, "N", 1, 0), 1);
  char text[8] = {};
  EXPECT_EQ(overlay_.Read(reader, text, 3), 3);
  EXPECT_EQ(std::string(text), "Nld");
  // The file is now "Nld a", 5 bytes; 3 were read, so asking for 8 gives the remaining 2.
  EXPECT_EQ(overlay_.Read(reader, text, 8), 2);  // from where the last read stopped
  overlay_.Close(reader);
  overlay_.Close(writer);
  EXPECT_EQ(ReadDisk("a.txt"), "old a");

  // Written back to what the disk holds: the same bytes, no change.
  OpenRequest truncating = read_write;
  truncating.truncate = true;
  WriteThrough("a.txt", "old a", truncating);
  const std::vector<OverlayChange> changes = overlay_.Changes();
  // A rewritten path stays in the list even when its bytes match the disk's again; the kind tells
  // that nothing differs.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, OverlayChange::Kind::kSame);
}

// Relative to a folder opened through the overlay, a file is opened and stat'ed as by its path: the
// overlay's files, and the disk's below them.
TEST_F(OverlayHostTest, CallsRelativeToAFolderSeeTheOverlay) {
  WriteThrough("new.txt", "overlay", Creating());
  OpenRequest folder_request;
  folder_request.directory = true;
  const int folder = overlay_.Open(root_.string(), folder_request);
  ASSERT_GE(folder, 0);
  // One name exists only in the overlay and the other only on the disk, so both sources are
  // reached through the same folder descriptor.
  for (const auto& [name, text] : {std::pair{"new.txt", "overlay"}, std::pair{"a.txt", "old a"}}) {
    const int fd = overlay_.OpenAt(folder, name, OpenRequest{});
    ASSERT_GE(fd, 0) << name;
    // Zero-filled and larger than either text, so the bytes read end in a terminator and can be
    // compared as a string.
    char bytes[16] = {};
    EXPECT_EQ(overlay_.ReadAt(fd, bytes, sizeof bytes, 0), static_cast<int64_t>(strlen(text)));
    EXPECT_EQ(std::string(bytes), text);
    overlay_.Close(fd);
    HostStat stat;
    ASSERT_EQ(overlay_.StatAt(folder, name, stat), 0) << name;
    EXPECT_EQ(stat.size_bytes, static_cast<int64_t>(strlen(text))) << name;
  }
  EXPECT_EQ(overlay_.OpenAt(folder, "x.txt", OpenRequest{}), -ENOENT);
  overlay_.Close(folder);
  // Nothing has been opened since the close, so the number cannot have passed to another file.
  EXPECT_EQ(overlay_.OpenAt(folder, "a.txt", OpenRequest{}), -EBADF) << "a closed descriptor";
  EXPECT_EQ(ReadDisk("new.txt"), "");
}

}  // namespace
}  // namespace varnock::platform
