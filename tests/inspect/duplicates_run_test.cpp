// varnock-inspect duplicates run as a process: by name across areas and within one, by content
// under other names, and none at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspect/inspect_fixture.h"

namespace varnock::inspect {
namespace {

namespace fs = std::filesystem;
using testing::AreaRecordBytes;
using testing::Bytes;
using testing::EntryBytes;
using testing::Join;
using testing::PackedDate;
using testing::RunInspectProcess;
using testing::RunResult;
using testing::Text;
using testing::WriteFile;

// Two areas. ABC.ZIP is listed in both (different files); area 1 lists DUP.ZIP twice, once in
// lower case (one file); DATA.BIN in area 1 and COPY.BIN in area 2 hold the same bytes; SAME.TXT
// and OTHER.TXT have the same size but not the same bytes; two empty files; a missing file.
class DuplicatesRunTest : public ::testing::Test {
 protected:
  // A record's number in the reports is its place in the lists joined here, counted from 1:
  // dup.zip is the fourth entry of MAIN.FBS and so record 4. Moving or adding an entry changes the
  // expected texts below. The byte 0x82 in the second area's name is é in code page 437, and the
  // reports must print it in UTF-8.
  void SetUp() override {
    WriteFile(Drive() / "BBS" / "ROBODATA" / "FILEBASE.DAT",
              Join({AreaRecordBytes("Main", "C:\\FILES\\MAIN\\", "MAIN", 0),
                    AreaRecordBytes("Uploads \x82", "C:\\FILES\\UP\\", "UP", 0)}));
    // Seven entries here and four in UP.FBS make the 11 that the summaries count. GONE.ZIP and the
    // empty files are part of that count even where they cannot join a group.
    WriteFile(
        FileBase("MAIN.FBS"),
        Join({EntryBytes("ABC.ZIP", PackedDate(2024, 3, 5), 3, 0, "first"),
              EntryBytes("DUP.ZIP", 0, 4, 0, "twice"), EntryBytes("DATA.BIN", 0, 9, 0, "data"),
              EntryBytes("dup.zip", 0, 4, 0, "again"), EntryBytes("SAME.TXT", 0, 5, 0, ""),
              EntryBytes("EMPTY1", 0, 0, 0, ""), EntryBytes("GONE.ZIP", 0, 9, 0, "")}));
    WriteFile(FileBase("UP.FBS"),
              Join({EntryBytes("COPY.BIN", 0, 9, 0, "copy"),
                    EntryBytes("abc.zip", PackedDate(2024, 3, 6), 4, 0, "second"),
                    EntryBytes("OTHER.TXT", 0, 5, 0, ""), EntryBytes("EMPTY2", 0, 0, 0, "")}));
    WriteFile(Main() / "ABC.ZIP", Text("abc"));
    // One file on disk for the entries DUP.ZIP and dup.zip, because DOS names ignore case.
    WriteFile(Main() / "DUP.ZIP", Text("dupe"));
    WriteFile(Main() / "DATA.BIN", Text("same data"));
    WriteFile(Main() / "SAME.TXT", Text("12345"));
    WriteFile(Main() / "EMPTY1", {});
    WriteFile(Up() / "COPY.BIN", Text("same data"));
    WriteFile(Up() / "ABC.ZIP", Text("abcd"));
    WriteFile(Up() / "OTHER.TXT", Text("54321"));
    WriteFile(Up() / "EMPTY2", {});
  }

  fs::path Drive() const { return root_.path() / "c"; }
  // Lower case on the host, while the area record says C:\FILES\MAIN\. On a host that tells case
  // apart, the program finds the files only if it matches DOS paths without regard to case.
  fs::path Main() const { return Drive() / "files" / "main"; }
  fs::path Up() const { return Drive() / "files" / "up"; }
  fs::path FileBase(const std::string& name) const { return Drive() / "BBS" / "ROBODATA" / name; }

  // The environment gives the process its system folder as a DOS path and the host folder that
  // stands for drive C, so that each DOS path in the fixture leads into the temporary folder.
  RunResult Run(const std::vector<std::string>& arguments) const {
    return RunInspectProcess(arguments, {"ROBOFX=C:\\BBS", "VARNOCK_DRIVE_C=" + Drive().string()});
  }

  // gtest builds a new fixture for each test, so a test may rewrite or remove these files without
  // affecting the others.
  testing::TempFolder root_;
};

TEST_F(DuplicatesRunTest, ByNameAcrossAreasAndWithinOne) {
  RunResult run = Run({"duplicates"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "ABC.ZIP: listed 2 times\n"
            "  area 1 (Main), record 1: ABC.ZIP, 3 bytes, 2024-03-05\n"
            "  area 2 (Uploads é), record 2: abc.zip, 4 bytes, 2024-03-06\n"
            "DUP.ZIP: listed 2 times\n"
            "  area 1 (Main), record 2: DUP.ZIP, 4 bytes\n"
            "  area 1 (Main), record 4: dup.zip, 4 bytes\n"
            "2 names listed more than once, 4 entries (11 entries in 2 areas checked)\n");

  run = Run({"duplicates", "2"});  // one area alone holds no name twice
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "no name listed more than once (4 entries in 1 area checked)\n");

  run = Run({"duplicates", "all", "--format", "json"});
  EXPECT_EQ(run.status, 1) << run.err;
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document.at("by"), "name");
  EXPECT_EQ(document.at("areas"), 2);
  EXPECT_EQ(document.at("entries"), 11);
  ASSERT_EQ(document.at("groups").size(), 2u);
  EXPECT_EQ(document.at("groups").at(0),
            nlohmann::json::parse(R"({"name": "ABC.ZIP", "size": null, "sha256": null, "entries": [
      {"area": 1, "record": 1, "name": "ABC.ZIP", "size": 3, "date": "2024-03-05",
       "path": "C:\\FILES\\MAIN\\ABC.ZIP"},
      {"area": 2, "record": 2, "name": "abc.zip", "size": 4, "date": "2024-03-06",
       "path": "C:\\FILES\\UP\\abc.zip"}]})"));
}

TEST_F(DuplicatesRunTest, ByContentUnderOtherNames) {
  RunResult run = Run({"duplicates", "--content"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  // The SHA-256 of "same data" (sha256sum agrees). DUP.ZIP and dup.zip are one file; empty files
  // take no part.
  const std::string digest = "6d8596e17b628c605d4f4d885f7fced4f69c5caa7c4edd4ec215476c42992698";
  EXPECT_EQ(run.out,
            "9 bytes, SHA-256 " + digest +
                ": 2 entries\n"
                "  area 1 (Main), record 3: C:\\FILES\\MAIN\\DATA.BIN\n"
                "  area 2 (Uploads é), record 1: C:\\FILES\\UP\\COPY.BIN\n"
                "1 set of files of equal content, 2 entries (11 entries in 2 areas checked)\n");

  run = Run({"duplicates", "--content", "--format", "json"});
  EXPECT_EQ(run.status, 1) << run.err;
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document.at("by"), "content");
  // The entries carry the same members as by name.
  EXPECT_EQ(document.at("groups"),
            nlohmann::json::parse(R"([{"name": null, "size": 9, "sha256": ")" + digest +
                                  R"(", "entries": [
      {"area": 1, "record": 3, "name": "DATA.BIN", "size": 9, "date": null,
       "path": "C:\\FILES\\MAIN\\DATA.BIN"},
      {"area": 2, "record": 1, "name": "COPY.BIN", "size": 9, "date": null,
       "path": "C:\\FILES\\UP\\COPY.BIN"}]}])"));

  // A second name for the same bytes within one area joins the set; the one file that two
  // entries name still counts once.
  WriteFile(Main() / "DUP.ZIP", Text("same data"));
  run = Run({"duplicates", "1", "--content"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out,
            "9 bytes, SHA-256 " + digest +
                ": 3 entries\n"
                "  area 1 (Main), record 2: C:\\FILES\\MAIN\\DUP.ZIP\n"
                "  area 1 (Main), record 3: C:\\FILES\\MAIN\\DATA.BIN\n"
                "  area 1 (Main), record 4: C:\\FILES\\MAIN\\dup.zip\n"
                "1 set of files of equal content, 3 entries (7 entries in 1 area checked)\n");
}

// Files longer than one piece of the reading (64 KiB): the whole of each is compared, so two that
// differ only in their last byte are no duplicates, and two equal ones are.
TEST_F(DuplicatesRunTest, ByContentToTheLastByteOfALongFile) {
  constexpr uint32_t kSize = 3 * 64 * 1024 + 5;
  WriteFile(FileBase("MAIN.FBS"), EntryBytes("BIG.BIN", 0, kSize, 0, ""));
  WriteFile(FileBase("UP.FBS"), EntryBytes("BIG2.BIN", 0, kSize, 0, ""));
  Bytes bytes(kSize, 'b');
  WriteFile(Main() / "BIG.BIN", bytes);
  bytes.back() = 'c';
  WriteFile(Up() / "BIG2.BIN", bytes);
  RunResult run = Run({"duplicates", "--content"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "no files of equal content (2 entries in 2 areas checked)\n");
  bytes.back() = 'b';
  WriteFile(Up() / "BIG2.BIN", bytes);
  run = Run({"duplicates", "--content"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("1 set of files of equal content, 2 entries (2 entries in 2 areas checked)"),
            std::string::npos)
      << run.out;
}

TEST_F(DuplicatesRunTest, NoneAtAll) {
  fs::remove(Up() / "COPY.BIN");
  WriteFile(FileBase("MAIN.FBS"),
            Join({EntryBytes("ABC.ZIP", 0, 3, 0, ""), EntryBytes("DATA.BIN", 0, 9, 0, ""),
                  EntryBytes("SAME.TXT", 0, 5, 0, "")}));
  RunResult run = Run({"duplicates"});
  EXPECT_EQ(run.status, 1) << run.out;  // ABC.ZIP is still in both areas
  WriteFile(FileBase("UP.FBS"), Join({EntryBytes("COPY.BIN", 0, 9, 0, "gone from the disk"),
                                      EntryBytes("OTHER.TXT", 0, 5, 0, "")}));
  run = Run({"duplicates"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "no name listed more than once (5 entries in 2 areas checked)\n");
  run = Run({"duplicates", "--content"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "no files of equal content (5 entries in 2 areas checked)\n");
  run = Run({"duplicates", "--content", "--format", "json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "{\n  \"format\": {\"name\": \"varnock-inspect-duplicates\", \"version\": 1},\n"
            "  \"by\": \"content\",\n  \"areas\": 2,\n  \"entries\": 5,\n  \"groups\": []\n}\n");
}

TEST_F(DuplicatesRunTest, BadUsageAndUnreadableFilesExitWith2) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"duplicates", "3"}, "varnock-inspect: there is no area 3: the system has 2 areas\n"},
      {{"duplicates", "--format", "csv"},
       "varnock-inspect: unknown format \"csv\" (text or json)\n"},
      {{"duplicates", "--new", "2"}, "varnock-inspect: --new is an option of files only\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = Run(c.arguments);
    EXPECT_EQ(run.status, 2) << c.err;
    // Bad usage adds the hint about --help and prints no report. The read failure further down has
    // no such hint, since the command line was right.
    EXPECT_EQ(run.err, c.err + "Try 'varnock-inspect --help'.\n");
    EXPECT_EQ(run.out, "");
  }
  // A file base that cannot be read: the others are still searched, and the status says that the
  // answer is not complete.
  fs::remove(FileBase("UP.FBS"));
  // A folder in the file's place cannot be read as a file whoever runs the test, which removed
  // permissions would not ensure for root. The file had to be removed first, as a folder cannot be
  // created over it.
  fs::create_directories(FileBase("UP.FBS"));
  const RunResult run = Run({"duplicates"});
  // Status 2 wins over 1: DUP.ZIP is found and printed, but a caller must learn that an area was
  // left out.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(
      run.err,
      "varnock-inspect: cannot read C:\\BBS\\ROBODATA\\UP.FBS: access denied (DOS error 5)\n");
  EXPECT_NE(run.out.find("DUP.ZIP: listed 2 times"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace varnock::inspect
