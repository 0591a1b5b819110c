// A folder of new files for the user: every file is created new relative to the folder checked,
// so that a file or a link that appears in it meanwhile is never written through.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "platform/host/output_files.h"

namespace varnock::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadDisk(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnock-output-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(OutputFolderTest, WritesNewFilesAndNeverThroughOnesThatAppearMeanwhile) {
  const fs::path folder = root_ / "pages";
  OutputFolder output;
  std::string message;
  ASSERT_TRUE(output.Open(folder.string(), message)) << message;
  const std::string page = "<p>one</p>";
  const std::span bytes(reinterpret_cast<const uint8_t*>(page.data()), page.size());
  ASSERT_TRUE(output.WriteNewFile("index.html", bytes, 0640, message)) << message;
  EXPECT_EQ(ReadDisk(folder / "index.html"), page);
  EXPECT_EQ(fs::status(folder / "index.html").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Someone else's link and file, planted after the folder was taken.
  const fs::path target = root_ / "elsewhere.txt";
  std::ofstream(target) << "theirs";
  fs::create_symlink(target, folder / "area-1.html");
  std::ofstream(folder / "area-2.html") << "planted";
  for (const char* name : {"area-1.html", "area-2.html", "index.html"}) {
    EXPECT_FALSE(output.WriteNewFile(name, bytes, 0644, message)) << name;
    EXPECT_EQ(message, "cannot create " + (folder / name).string() + ": File exists");
  }
  EXPECT_EQ(ReadDisk(target), "theirs");
  EXPECT_EQ(ReadDisk(folder / "area-2.html"), "planted");
  EXPECT_EQ(ReadDisk(folder / "index.html"), page);

  output.RemoveNewFile("index.html");
  EXPECT_FALSE(fs::exists(folder / "index.html"));
}

}  // namespace
}  // namespace varnock::platform
