// The files that no list names (--add-unlisted, --exclude) through the whole program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/archive_maker.h"
#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::DosDate;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;

// Each test gets a fresh system with a single area, whose folder and file base are both reached as
// "main".
class AddUnlistedTest : public ::testing::Test {
 protected:
  void SetUp() override { system_.SetAreas({system_.Area("Main", "main", "main")}); }
  fs::path Folder() const { return system_.AreaFolder("main"); }
  // Reads the saved file base anew on each call, so the names are those of the latest run, in
  // stored order.
  std::vector<std::string> SavedNames() const {
    std::vector<std::string> names;
    for (const FileEntry& entry : system_.ReadFileBase("main")) names.push_back(FileName(entry));
    return names;
  }
  std::string FilesBbs() const {
    const fs::path path = FindHost(Folder(), "files.bbs");
    // The marker tells a deleted list from one that exists but is empty.
    return path.empty() ? "<none>" : ReadHostFile(path);
  }

  TestSystem system_;
};

// Which files are added, in which order, and how their entries are built.
TEST_F(AddUnlistedTest, AddsValidDosNamesInOrderOfTheirNames) {
  // This entry's counter and description must survive, and its file on the disk must not be added
  // a second time.
  system_.WriteFileBase("main",
                        {MakeEntry("INBASE.ZIP", "in the base", 7, DosDate(1990, 1, 1), 1)});
  WriteHostFile(Folder() / "inbase.zip", "b", 2001, 1, 1);
  WriteHostFile(Folder() / "listed.zip", "l", 2001, 1, 1);
  WriteHostFile(Folder() / "zeta.txt", "zzz", 2002, 2, 2);
  WriteHostFile(Folder() / "Alpha.Zip", std::string(1234, 'a'), 2003, 3, 3);
  WriteHostFile(Folder() / "noext", "n", 2004, 4, 4);
  WriteHostFile(Folder() / "caf\xc3\xa9.zip", "c", 2005, 5, 5);  // code page 437 byte 0x82
  // Case twins: DOS sees one file, the name that sorts first by bytes.
  WriteHostFile(Folder() / "TWIN.ZIP", "upper", 2006, 6, 6);
  // The twins differ in size (5 and 10 bytes) and date, so the saved entry shows which of them was
  // taken.
  WriteHostFile(Folder() / "twin.zip", "lower twin", 2007, 7, 7);
  // Names that are no valid 8.3 names, a folder, temporaries of ours.
  WriteHostFile(Folder() / "long file name.zip", "x");
  // Here the name is too long, below it are one with two dots, one with a seven-letter extension
  // and one with nothing before the dot.
  WriteHostFile(Folder() / "toolongname.zip", "x");
  WriteHostFile(Folder() / "a.b.c", "x");
  WriteHostFile(Folder() / "ext.toolong", "x");
  WriteHostFile(Folder() / ".hidden", "x");
  WriteHostFile(Folder() / ".varnock-tmp.123.FILES.BBS", "x");
  fs::create_directories(Folder() / "subdir");
  // The name dir.zip would be valid; it is left out only because it is a folder.
  fs::create_directories(Folder() / "dir.zip");
  WriteHostFile(Folder() / "files.bbs",
                "LISTED.ZIP The listed one\r\nGONE.ZIP listed, not there\r\n");

  const RunResult run = system_.Run({"--add-unlisted", "1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<FileEntry> saved = system_.ReadFileBase("main");
  // Entries of the base come first, then those the list gives, then the unlisted files sorted by
  // DOS name. GONE.ZIP gets no entry because its file is not on the disk.
  const std::vector<std::string> expected = {"INBASE.ZIP", "LISTED.ZIP", "ALPHA.ZIP", "CAF\x82.ZIP",
                                             "NOEXT",      "TWIN.ZIP",   "ZETA.TXT"};
  EXPECT_EQ(SavedNames(), expected);
  // Must stop the test on a mismatch, since the lines below index into the saved entries.
  ASSERT_EQ(saved.size(), expected.size());
  EXPECT_EQ(Description(saved[0]), "in the base");
  EXPECT_EQ(Counter(saved[0]), 7);
  EXPECT_EQ(Description(saved[1]), "The listed one");
  EXPECT_EQ(FileDate(saved[2]), DosDate(2003, 3, 3));
  EXPECT_EQ(FileSize(saved[2]), 1234u);
  // An unlisted file starts with an empty description, whereas a list line holding only a name
  // uses that name as the description.
  EXPECT_EQ(Description(saved[2]), "");
  EXPECT_EQ(FileSize(saved[5]), 5u) << "the twin that sorts first by bytes";
  EXPECT_EQ(FileDate(saved[5]), DosDate(2006, 6, 6));
  EXPECT_EQ(FileSize(saved[6]), 3u);
  // The list is written from the file base, so GONE.ZIP disappears from it and the added files
  // appear. Names are padded so that the counter's bracket stands in the same column, and the
  // blank after the bracket remains even without a description.
  EXPECT_EQ(FilesBbs(),
            "INBASE.ZIP   [   7] in the base\r\n"
            "LISTED.ZIP   [   0] The listed one\r\n"
            "ALPHA.ZIP    [   0] \r\n"
            "CAF\x82.ZIP     [   0] \r\n"
            "NOEXT        [   0] \r\n"
            "TWIN.ZIP     [   0] \r\n"
            "ZETA.TXT     [   0] \r\n");
  // A second run finds every file in the base: nothing changes.
  const std::string base = ReadHostFile(FindHost(system_.robodata(), "main.fbs"));
  ASSERT_EQ(system_.Run({"--add-unlisted", "1", "/W"}).status, 0);
  // Comparing all bytes also catches a changed counter, date or order, not just a duplicate entry.
  EXPECT_EQ(ReadHostFile(FindHost(system_.robodata(), "main.fbs")), base);
}

TEST_F(AddUnlistedTest, ExcludedPatternsAreLeftOut) {
  for (const char* name :
       {"keep.zip", "temp.tmp", "part.bak", "readme.1st", "readme.txt", "a1.log", "a22.log"}) {
    WriteHostFile(Folder() / name, "x");
  }
  // Patterns match without regard to case. The question mark in A?.LOG stands for one character,
  // so a1.log is left out while a22.log is added; readme.* covers both readme files.
  const RunResult run = system_.Run({"--add-unlisted", "--exclude", "*.TMP", "--exclude=*.bak",
                                     "--exclude", "readme.*", "--exclude", "A?.LOG", "1"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(SavedNames(), (std::vector<std::string>{"A22.LOG", "KEEP.ZIP"}));
  EXPECT_EQ(FilesBbs(), "<none>") << "without /W the list is deleted once imported";
}

TEST_F(AddUnlistedTest, WithDescriptionsFromTheArchives) {
  const std::string long_text =
      "An unlisted upload\r\nwith a FILE_ID.DIZ of several lines, long enough for its own file";
  WriteHostFile(Folder() / "upload.zip",
                MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", long_text}}), 2008, 8, 8);
  // An archive without a description member: its file is still added, but with an empty
  // description and no extended file.
  WriteHostFile(Folder() / "plain.zip", MakeArchive(ArchiveFormat::kZip, {{"README", "none"}}));
  const RunResult run = system_.Run({"--add-unlisted", "--diz", "1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<FileEntry> saved = system_.ReadFileBase("main");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(FileName(saved[0]), "PLAIN.ZIP");
  EXPECT_EQ(Description(saved[0]), "");
  EXPECT_EQ(FileName(saved[1]), "UPLOAD.ZIP");
  // The whole record: name, the directory search's date and size, the description's first 50
  // characters, every other byte zero.
  const std::string description = "An unlisted upload with a FILE_ID.DIZ of several l";
  // The line break of the archive's text becomes a single blank in the entry, and the text is cut
  // in the middle of "lines".
  EXPECT_EQ(saved[1].bytes, MakeEntry("UPLOAD.ZIP", description, 0, DosDate(2008, 8, 8),
                                      static_cast<uint32_t>(fs::file_size(Folder() / "upload.zip")))
                                .bytes);
  // The extended file keeps the line break of the original text and gains one at its end.
  EXPECT_EQ(ReadHostFile(FindHost(system_.extended(), "UPLOAD.EXD")), long_text + "\r\n");
  EXPECT_TRUE(FindHost(system_.extended(), "PLAIN.EXD").empty());
}

// The full-base rule: what cannot be stored is not lost; FILES.BBS stays as it is.
TEST_F(AddUnlistedTest, AFullBaseKeepsFilesBbs) {
  // Fills 1023 of the 1024 elements, which leaves room for one of the two new files.
  std::vector<FileEntry> entries;
  for (int i = 0; i < 1023; ++i)
    entries.push_back(MakeEntry("F" + std::to_string(i) + ".ZIP", "d"));
  system_.WriteFileBase("main", entries);
  WriteHostFile(Folder() / "aaa.zip", "first by name: the last free element");
  WriteHostFile(Folder() / "bbb.zip", "no room left");
  // F1.ZIP is in the base already, so the list itself brings nothing new; it is kept solely
  // because bbb.zip found no room.
  const std::string list = "F1.ZIP [   0] d\r\n";
  WriteHostFile(Folder() / "files.bbs", list);
  const RunResult run = system_.Run({"--add-unlisted", "1"});
  // A full base is reported on the screen but does not make the run fail.
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> names = SavedNames();
  ASSERT_EQ(names.size(), 1024u);
  EXPECT_EQ(names.back(), "AAA.ZIP");
  EXPECT_EQ(FilesBbs(), list) << "kept, not deleted";
  EXPECT_EQ(run.Row(15), "File Base Full - Files.Bbs Left Unchanged");

  // Once every file has its entry, a full base is no reason to keep the list any more.
  TestSystem full;
  // A second system of its own, so that bbb.zip from the first cannot ask for an element here.
  full.SetAreas({full.Area("Main", "main", "main")});
  // Brings the base to 1024 entries, AAA.ZIP among them. The only file in the folder besides the
  // list is then known, nothing is refused, and the list is deleted as in a normal import.
  entries.push_back(MakeEntry("AAA.ZIP", ""));
  full.WriteFileBase("main", entries);
  WriteHostFile(full.AreaFolder("main") / "aaa.zip", "a");
  WriteHostFile(full.AreaFolder("main") / "files.bbs", list);
  const RunResult again = full.Run({"--add-unlisted", "1"});
  ASSERT_EQ(again.status, 0) << again.output;
  // The row that showed the full-base message above has to stay empty.
  EXPECT_EQ(again.Row(15), "");
  EXPECT_TRUE(FindHost(full.AreaFolder("main"), "files.bbs").empty());
}

}  // namespace
}  // namespace varnock::e2e
