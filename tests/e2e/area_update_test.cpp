// One area's update through the whole program: refresh, import, FILES.BBS and the saved file base.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::DosDate;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;

// A one-area system, area "Main" in C:\FILES\MAIN\ with the base MAIN.
class AreaUpdateTest : public ::testing::Test {
 protected:
  // `keep_` is still 0 here, so in these tests a run is free to rewrite or delete the area's
  // FILES.BBS. The areas must be set before a test writes files, since Folder() and Saved() refer
  // to them.
  void SetUp() override { system_.SetAreas({system_.Area("Main", "main", "main", keep_)}); }
  fs::path Folder() const { return system_.AreaFolder("main"); }
  std::vector<FileEntry> Saved() const { return system_.ReadFileBase("main"); }
  std::string FilesBbs() const {
    const fs::path path = FindHost(Folder(), "files.bbs");
    return path.empty() ? "<none>" : ReadHostFile(path);
  }

  TestSystem system_;
  uint8_t keep_ = 0;
};

TEST_F(AreaUpdateTest, RefreshTakesDateAndSizeFromTheDisk) {
  // Each file has its own date and size, so a wrong match shows in the numbers. WILD?.TXT fits
  // both wild files: wild1.txt has 7 bytes and the later date, wild2.txt has 8 bytes and the
  // earlier one. Getting 7 therefore means that the name order decided, not the oldest date.
  WriteHostFile(Folder() / "present.zip", std::string(1234, 'p'), 2001, 2, 3);
  fs::create_directories(Folder() / "subdir");
  WriteHostFile(Folder() / "wild1.txt", std::string(7, 'w'), 1999, 9, 9);
  WriteHostFile(Folder() / "wild2.txt", std::string(8, 'w'), 1998, 8, 8);
  // The stored dates and sizes all differ from the disk, so a value that was not refreshed cannot
  // pass for a refreshed one. SUBDIR starts with the date 0 and the size 77 for the same reason.
  system_.WriteFileBase("main", {
                                    MakeEntry("PRESENT.ZIP", "here", 1, DosDate(1990, 1, 1), 1),
                                    MakeEntry("MISSING.ZIP", "gone", 2, DosDate(1991, 2, 2), 99),
                                    MakeEntry("SUBDIR", "a folder", 3, 0, 77),
                                    MakeEntry("WILD?.TXT", "first match", 4, 0, 0),
                                });
  const RunResult run = system_.Run({"1"});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(FileDate(saved[0]), DosDate(2001, 2, 3));
  EXPECT_EQ(FileSize(saved[0]), 1234u);
  // A file that is not found keeps what the entry had.
  EXPECT_EQ(FileDate(saved[1]), DosDate(1991, 2, 2));
  EXPECT_EQ(FileSize(saved[1]), 99u);
  EXPECT_EQ(FileSize(saved[2]), 0u) << "a folder has the size 0";
  // The folder was made during the test and has the current time, so its date cannot be given
  // exactly. It started as 0, and any other value shows that it was taken from the disk.
  EXPECT_NE(FileDate(saved[2]), 0u);
  EXPECT_EQ(FileDate(saved[3]), DosDate(1999, 9, 9)) << "the first match by host name";
  EXPECT_EQ(FileSize(saved[3]), 7u);
  // The row still shows the last entry worked on, with the wildcard as it is stored and not the
  // name of the file it matched.
  EXPECT_EQ(run.Row(12), "Updating C:\\FILES\\MAIN\\WILD?.TXT");
}

TEST_F(AreaUpdateTest, UninterpretedBytesAndCountersTravelUnchanged) {
  WriteHostFile(Folder() / "keep.zip", "k", 2000, 1, 1);
  // A negative counter and the odd byte 0xA5 are values that a careless conversion on loading or
  // saving would change.
  FileEntry entry = MakeEntry("KEEP.ZIP", "kept", -1234, 0, 0, 0xA5);
  system_.WriteFileBase("main", {entry});
  ASSERT_EQ(system_.Run({"1"}).status, 0);
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  // The expected record is the one written, with just the two fields changed that a refresh may
  // touch: the file's date and its size of 1 byte. Comparing all the bytes then covers every other
  // field at once, the unused parts of the strings included.
  SetFileDate(entry, DosDate(2000, 1, 1));
  SetFileSize(entry, 1);
  EXPECT_EQ(saved[0].bytes, entry.bytes);
}

TEST_F(AreaUpdateTest, FileBaseLoadingLimits) {
  // An empty name ends the base; records behind it are gone after the save, and trailing bytes too.
  std::vector<FileEntry> entries;
  for (int i = 1; i <= 10; ++i) entries.push_back(MakeEntry("F" + std::to_string(i) + ".ZIP", "d"));
  // A zeroed record has an empty name. As the fifth of ten it leaves F1 to F4 in front of it, and
  // F6 to F10 behind it must be dropped.
  entries[4] = FileEntry{};
  system_.WriteFileBase("main", entries);
  const fs::path fbs = system_.robodata() / "main.fbs";
  WriteHostFile(fbs, ReadHostFile(fbs) + "tail");
  ASSERT_EQ(system_.Run({"1"}).status, 0);
  // Four records of 146 bytes make 584. The length also shows that the blank record and the four
  // bytes of "tail" were not written back.
  EXPECT_EQ(fs::file_size(FindHost(system_.robodata(), "main.fbs")), 4u * 146u);
}

// Host names of raw code page 437 bytes, as unpacking an old DOS archive on Linux leaves them: the
// area folder, the file base, listed and stored names, a wildcard and an existing extended
// description file are all found by them. Beside a twin that spells the same DOS name in UTF-8,
// the UTF-8 twin is the file, for a plain name and a wildcard alike, though the raw one sorts
// first by bytes and is spelt exactly.
TEST(RawHostNamesTest, ListedStoredAndMatchedBesideUtf8Twins) {
  // This test makes its own system and not the fixture's, because the area folder and the file
  // base need raw names too. The byte 0x82 is an e with an acute accent in code page 437.
  TestSystem system;
  system.SetAreas({system.Area("Main", "r\x82w", "b\x82se")});
  const fs::path folder = system.AreaFolder("r\x82w");
  WriteHostFile(folder / "caf\x82.zip", "raw", 2001, 1, 1);
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the "a" would become part of the escape. The same split appears wherever a hex digit comes
  // after \x82 or \x1a.
  WriteHostFile(folder /
                    "t\x82"
                    "a.zip",
                "raw t", 2002, 2, 2);
  // The twins differ in date and size: the raw file has 1 byte from 2003, the UTF-8 file 10 bytes
  // from 2004. The size saved for TW?N.ZIP and for the listed name tells which one was used.
  WriteHostFile(folder / "TW\x82N.ZIP", "r", 2003, 3, 3);
  WriteHostFile(folder / "tw\xc3\xa9n.zip", "utf-8 twin", 2004, 4, 4);
  WriteHostFile(system.extended() / "CAF\x82.EXD", "old\r\n");
  // 47 characters: more than the 41 up to which no extended description file is made, so the
  // program has to look for CAF\x82.EXD, and less than 50, so the entry holds the text whole.
  const std::string long_text = "Coffee " + std::string(40, 'c');
  WriteHostFile(folder / "files.bbs", "CAF\x82.ZIP " + long_text + "\r\nTW\x82N.ZIP twin\r\n");
  WriteHostFile(
      system.robodata() / "b\x82se.fbs",
      demo::FileBaseBytes({MakeEntry("T\x82"
                                     "A.ZIP",
                                     "stored", 1, DosDate(1990, 1, 1), 99),
                           MakeEntry("T?A.ZIP", "wildcard", 2, DosDate(1990, 1, 1), 99),
                           MakeEntry("TW?N.ZIP", "wild twin", 3, DosDate(1990, 1, 1), 99)}));
  const RunResult run = system.Run({"1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;

  const auto saved = system.ReadFileBase("b\x82se");
  struct Expected {
    std::string name;
    uint16_t date;
    uint32_t size;
  };
  // The three stored entries come first in their old order, then the two imported ones in the
  // order of the list. In TW?N.ZIP the single ? has to match the accented letter although it takes
  // two bytes in the UTF-8 host name.
  const std::vector<Expected> expected = {
      {"T\x82"
       "A.ZIP",
       DosDate(2002, 2, 2), 5},
      {"T?A.ZIP", DosDate(2002, 2, 2), 5},
      {"TW?N.ZIP", DosDate(2004, 4, 4), 10},
      {"CAF\x82.ZIP", DosDate(2001, 1, 1), 3},
      {"TW\x82N.ZIP", DosDate(2004, 4, 4), 10},
  };
  ASSERT_EQ(saved.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(FileName(saved[i]), expected[i].name) << i;
    EXPECT_EQ(FileDate(saved[i]), expected[i].date) << expected[i].name;
    EXPECT_EQ(FileSize(saved[i]), expected[i].size) << expected[i].name;
  }
  // The raw-named file base was read and replaced under its own name, and the existing raw-named
  // extended description file was found: no UTF-8 twin of either was made.
  std::set<std::string> robodata;
  // Directory order is unspecified, so the names are compared as a set. The set must be equal, not
  // just contain the names, or a second file beside the raw-named one would go unnoticed.
  for (const auto& entry : fs::directory_iterator(system.robodata())) {
    robodata.insert(entry.path().filename().string());
  }
  EXPECT_EQ(robodata, (std::set<std::string>{"b\x82se.fbs", "filebase.dat"}));
  std::set<std::string> extended;
  for (const auto& entry : fs::directory_iterator(system.extended())) {
    extended.insert(entry.path().filename().string());
  }
  EXPECT_EQ(extended, std::set<std::string>{"CAF\x82.EXD"});
  EXPECT_EQ(ReadHostFile(system.extended() / "CAF\x82.EXD"), "old\r\n");
  EXPECT_EQ(ReadHostFile(folder / "files.bbs"),
            "T\x82"
            "A.ZIP      [   1] stored\r\n"
            "T?A.ZIP      [   2] wildcard\r\n"
            "TW?N.ZIP     [   3] wild twin\r\n"
            "CAF\x82.ZIP     [   0] " +
                long_text.substr(0, 50) +
                "\r\n"
                "TW\x82N.ZIP     [   0] twin\r\n");
  // Without the switch the list in the raw-named folder is deleted.
  ASSERT_EQ(system.Run({"1"}).status, 0);
  // The second run read the list that the first had written. All its names were in the file base
  // by then, and the list is deleted all the same.
  EXPECT_FALSE(fs::exists(folder / "files.bbs"));
}

// One list and the files beside it. `added` holds what must follow OLD.ZIP in the saved base, in
// order, and is empty where no line of the list may give an entry.
struct ImportCase {
  const char* what;
  std::string files_bbs;
  std::vector<std::string> disk;  // host names of the files present; a trailing / makes a folder
  std::vector<std::pair<std::string, std::string>> added;  // name, description
};

class ImportTest : public AreaUpdateTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportTest, AddsListedFiles) {
  const ImportCase& c = GetParam();
  for (const std::string& name : c.disk) {
    if (name.ends_with('/')) {
      fs::create_directories(Folder() / name);
    } else {
      // Each listed file gets the same single byte and date, so the checks below can expect the
      // size 1 and 2005-05-05 in any case without a column for them.
      WriteHostFile(Folder() / name, "x", 2005, 5, 5);
    }
  }
  // OLD.ZIP is in the base and on the disk before the import. The "duplicates" case lists it
  // again, and its description must stay "already here".
  system_.WriteFileBase("main", {MakeEntry("OLD.ZIP", "already here", 7)});
  WriteHostFile(Folder() / "old.zip", "old");
  WriteHostFile(Folder() / "files.bbs", c.files_bbs);
  const RunResult run = system_.Run({"1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto saved = Saved();
  // This has to be an ASSERT: the loop below indexes `saved` by the expected count and would read
  // past its end if entries were missing.
  ASSERT_EQ(saved.size(), 1 + c.added.size()) << c.what;
  EXPECT_EQ(Description(saved[0]), "already here");
  for (std::size_t i = 0; i < c.added.size(); ++i) {
    EXPECT_EQ(FileName(saved[i + 1]), c.added[i].first) << c.what;
    EXPECT_EQ(Description(saved[i + 1]), c.added[i].second) << c.what;
    EXPECT_EQ(FileDate(saved[i + 1]), DosDate(2005, 5, 5)) << c.what;
    EXPECT_EQ(FileSize(saved[i + 1]), 1u) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ImportTest,
    ::testing::Values(
        ImportCase{"padding blanks", "foo.zip      A text\r\n", {"foo.zip"},
                   {{"FOO.ZIP", "     A text"}}},
        ImportCase{"no blank", "README.TXT\r\n", {"readme.txt"}, {{"README.TXT", "README.TXT"}}},
        ImportCase{"counter form", "ABC.ZIP      [   5] Test file\r\n", {"abc.zip"},
                   {{"ABC.ZIP", "Test file"}}},
        ImportCase{"[ without ]", "ABC.ZIP [no close\r\n", {"abc.zip"}, {{"ABC.ZIP", "no close"}}},
        ImportCase{"duplicates",
                   "A.ZIP first\r\nold.zip again\r\na.zip second\r\nARC.001 one\r\nARC.002 two\r\n",
                   {"a.zip", "arc.001", "arc.002"},
                   {{"A.ZIP", "first"}, {"ARC.001", "one"}, {"ARC.002", "two"}}},
        ImportCase{"missing listed file", "GONE.ZIP not here\r\nHERE.ZIP here\r\n", {"here.zip"},
                   {{"HERE.ZIP", "here"}}},
        ImportCase{"leading blank and tab", " HIDDEN.ZIP x\r\n\tTAB.ZIP y\r\n",
                   {"hidden.zip", "tab.zip"}, {{"TAB.ZIP", "y"}}},
        ImportCase{"empty lines", "\r\n\r\nA.ZIP a\r\n", {"a.zip"}, {{"A.ZIP", "a"}}},
        ImportCase{"Ctrl-Z ends the list", "A.ZIP a\r\n\x1a" "B.ZIP b\r\n", {"a.zip", "b.zip"},
                   {{"A.ZIP", "a"}}},
        ImportCase{"LF-only list", "A.ZIP a\nB.ZIP b\n", {"a.zip", "b.zip"},
                   {{"A.ZIP", "a"}, {"B.ZIP", "b"}}},
        ImportCase{"lone-CR list", "A.ZIP a\rB.ZIP b\r", {"a.zip", "b.zip"},
                   {{"A.ZIP", "a"}, {"B.ZIP", "b"}}},
        ImportCase{"no final line end", "A.ZIP a", {"a.zip"}, {{"A.ZIP", "a"}}},
        ImportCase{"unpadded name column", "NEW.ZIP Fresh upload\r\n", {"new.zip"},
                   {{"NEW.ZIP", "Fresh upload"}}},
        ImportCase{"unsafe names", "..\\..\\X.ZIP x\r\n*.* all\r\n..\r\nC:X.ZIP x\r\n",
                   {"x.zip"}, {}},
        ImportCase{"a folder is not a file", "SUB sub\r\n", {"sub/"}, {}},
        ImportCase{"long description cut to 50",
                   "L.ZIP " + std::string(60, 'd') + "\r\n", {"l.zip"},
                   {{"L.ZIP", std::string(50, 'd')}}}),
    [](const ::testing::TestParamInfo<ImportCase>& case_info) {
      std::string name;
      // GoogleTest takes letters, digits and underscores in a parameter's name, so "[ without ]"
      // becomes "__without__". Two cases must not end up with the same name. The cast is needed
      // because std::isalnum is undefined for negative values.
      for (const char* p = case_info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(AreaUpdateTest, ExtendedDescriptionFiles) {
  // The limit lies between these two: 41 characters fit into the entry and give no extended file,
  // 42 give one. The final "c" of `d42` is the character past the limit, so losing it would show.
  const std::string d41(41, 'a');
  const std::string d42 = std::string(41, 'b') + "c";
  std::string d100(100, 'x');
  // With blanks at 39 and 74, the last one that still fits a line of 78 is at 74. The break comes
  // behind it: the first line has 75 characters, its closing blank included, and the second has
  // the other 25.
  d100[39] = ' ';
  d100[74] = ' ';
  // Exactly 78 characters, with blanks to break at: the line-breaking boundary, written whole.
  std::string d78(78, 'e');
  d78[29] = ' ';
  d78[59] = ' ';
  for (const char* name :
       {"short.zip", "long.zip", "readme", "wrap.zip", "exists.zip", "edge.zip"}) {
    WriteHostFile(Folder() / name, "x");
  }
  // The text listed for EXISTS.ZIP is long enough for an extended file, so only the presence of
  // this one keeps the program from writing it.
  WriteHostFile(system_.extended() / "exists.exd", "old text\r\n");
  WriteHostFile(Folder() / "files.bbs", "SHORT.ZIP " + d41 + "\r\nLONG.ZIP " + d42 +
                                            "\r\nREADME " + d42 + "\r\nWRAP.ZIP " + d100 +
                                            "\r\nEXISTS.ZIP " + d42 + "\r\nEDGE.ZIP " + d78 +
                                            "\r\n");
  const RunResult run = system_.Run({"1"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(FindHost(system_.extended(), "short.exd").empty());
  EXPECT_EQ(ReadHostFile(FindHost(system_.extended(), "long.exd")), d42 + "\r\n");
  EXPECT_EQ(ReadHostFile(FindHost(system_.extended(), "readme.exd")), d42 + "\r\n");
  EXPECT_EQ(ReadHostFile(FindHost(system_.extended(), "wrap.exd")),
            d100.substr(0, 75) + "\r\n" + d100.substr(75) + "\r\n");
  EXPECT_EQ(ReadHostFile(FindHost(system_.extended(), "edge.exd")), d78 + "\r\n");
  EXPECT_EQ(ReadHostFile(system_.extended() / "exists.exd"), "old text\r\n");
  EXPECT_EQ(Saved().size(), 6u) << "an existing extended file still lets the entry in";
}

TEST_F(AreaUpdateTest, FilesBbsLineLayout) {
  // The counter has four places. 5 is padded to "   5", and -1000 stands whole although it has
  // five characters. 10000 and -10000 do not fit and show as % with their last four digits.
  // TWELVECHARS1 fills the name column, and EMPTY.ZIP shows that the blank behind the bracket is
  // written even without a description.
  system_.WriteFileBase("main", {MakeEntry("ABC.ZIP", "Test file", 5),
                                 MakeEntry("TWELVECHARS1", "x", 10000),
                                 MakeEntry("NEG.ZIP", "minus", -5),
                                 MakeEntry("NEG4.ZIP", "minus four", -1000),
                                 MakeEntry("NEG5.ZIP", "minus five", -10000),
                                 MakeEntry("EMPTY.ZIP", "", 0)});
  ASSERT_EQ(system_.Run({"1", "/W"}).status, 0);
  EXPECT_EQ(FilesBbs(),
            "ABC.ZIP      [   5] Test file\r\n"
            "TWELVECHARS1 [%0000] x\r\n"
            "NEG.ZIP      [  -5] minus\r\n"
            "NEG4.ZIP     [-1000] minus four\r\n"
            "NEG5.ZIP     [%0000] minus five\r\n"
            "EMPTY.ZIP    [   0] \r\n");
}

TEST_F(AreaUpdateTest, EmptyBaseWithSwitchGivesEmptyFiles) {
  const RunResult run = system_.Run({"1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(FilesBbs(), "");
  EXPECT_EQ(fs::file_size(FindHost(system_.robodata(), "main.fbs")), 0u);
  EXPECT_EQ(run.Row(14), "Writing New Files.Bbs");
}

TEST_F(AreaUpdateTest, FullFileBaseLeavesFilesBbsAlone) {
  std::vector<FileEntry> entries;
  // 1024 entries fill the base, so NEW.ZIP, though listed and on the disk, finds no place.
  for (int i = 0; i < 1024; ++i) entries.push_back(MakeEntry("F" + std::to_string(i) + ".ZIP", "d"));
  system_.WriteFileBase("main", entries);
  WriteHostFile(Folder() / "new.zip", "n");
  const std::string list = "NEW.ZIP a description that has nowhere to go\r\n";
  WriteHostFile(Folder() / "files.bbs", list);
  const RunResult run = system_.Run({"1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  // Neither the /W rewrite nor the usual deletion may happen here, since the list is the one place
  // where the description of NEW.ZIP still exists.
  EXPECT_EQ(FilesBbs(), list);
  EXPECT_EQ(run.Row(15), "File Base Full - Files.Bbs Left Unchanged");
  EXPECT_EQ(Saved().size(), 1024u);
}

TEST(FilesBbsFateTest, KeepSwitchAndNeither) {
  struct Case {
    uint8_t keep;
    bool write;
    std::string after;  // "<none>" when deleted
  };
  // With keep 0 the switch decides between a rewritten and a deleted list. With any other value
  // the list keeps its bytes, even its bare LF, whether /W is given or not.
  const std::vector<Case> cases = {
      {0, false, "<none>"},
      {0, true, "A.ZIP        [   0] new\r\n"},
      {1, false, "A.ZIP new\n"},
      {1, true, "A.ZIP new\n"},
      // Any value but 0 keeps the list, not only 1.
      {2, false, "A.ZIP new\n"},
      {255, true, "A.ZIP new\n"},
  };
  for (const Case& c : cases) {
    // A new system for each case, since a run changes both the list and the file base, and the
    // next case must not start from that.
    TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main", c.keep)});
    WriteHostFile(system.AreaFolder("main") / "a.zip", "a");
    WriteHostFile(system.AreaFolder("main") / "files.bbs", "A.ZIP new\n");
    // Both branches name the vector type because a braced list cannot be an operand of the
    // conditional operator.
    const RunResult run = system.Run(c.write ? std::vector<std::string>{"1", "/W"}
                                             : std::vector<std::string>{"1"});
    ASSERT_EQ(run.status, 0) << run.output;
    const fs::path list = FindHost(system.AreaFolder("main"), "files.bbs");
    EXPECT_EQ(list.empty() ? "<none>" : ReadHostFile(list), c.after)
        << "keep " << int(c.keep) << " write " << c.write;
    // Whatever becomes of the list, its entry has been imported.
    EXPECT_EQ(system.ReadFileBase("main").size(), 1u);
  }
  // A kept area without a list keeps the empty one the import made.
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main", 1)});
  ASSERT_EQ(system.Run({"1"}).status, 0);
  const fs::path list = FindHost(system.AreaFolder("main"), "files.bbs");
  // Stops here when there is no list, because fs::file_size throws for a path that does not exist.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(fs::file_size(list), 0u);
}

TEST_F(AreaUpdateTest, ReadOnlyFilesBbsIsDeletedWithoutTheSwitch) {
  WriteHostFile(Folder() / "files.bbs", "");
  // On Linux, deleting a file needs write permission on its folder and not on the file itself, so
  // the mode 0444 alone must not keep the list in place.
  chmod((Folder() / "files.bbs").c_str(), 0444);
  ASSERT_EQ(system_.Run({"1"}).status, 0);
  EXPECT_EQ(FilesBbs(), "<none>");
}

}  // namespace
}  // namespace varnock::e2e
