// Lists in other packages' layouts read with --dialect auto, through the whole program: the saved
// file base, the extended description files and the rewritten FILES.BBS. And --dialect robofx,
// which must give exactly what a run without options gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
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

// An entry as a fixture writes it: the name, the column values behind it, the first text, and the
// continuation lines, each written as `prefix` and its text.
struct Listed {
  // Written in this spelling both in the list and on the disk. Expectations use Upper() of it, as
  // the program stores names in upper case.
  std::string name;
  std::vector<std::string> columns;
  // May be empty, as for MIX2.ZIP, where the texts start with the first continuation line.
  std::string first;
  std::string prefix;
  std::vector<std::string> more;
  // When false, the file is not created, and neither the entry nor its continuation lines may turn
  // up in the results.
  bool on_disk = true;
};

// A line written as it stands (a header, a separator, a blank line) or an entry.
using Piece = std::variant<std::string, Listed>;

struct DialectCase {
  const char* what;
  // 0 means no padding, so the name is followed by a single blank.
  std::size_t name_width;  // the name column: the name padded to this width, then a blank
  std::string gap;         // between the columns and before the first text
  std::vector<Piece> pieces;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DialectCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const DialectCase& c, std::ostream* out) {
  *out << c.what;
}

// Puts the fixture into the form of a list file. For GAME.ZIP the name takes 12 places and a
// blank, "237011" and "12-05-93" take 8 and 10 with their gaps, and the text starts behind 31
// characters. That is column 32, just where kBar32 has its bar.
std::string ListBytes(const DialectCase& c) {
  std::string bytes;
  for (const Piece& piece : c.pieces) {
    if (const auto* raw = std::get_if<std::string>(&piece)) {
      bytes += *raw + "\r\n";
      continue;
    }
    const Listed& entry = std::get<Listed>(piece);
    std::string line = entry.name;
    // The test also protects the subtraction, which is unsigned and would wrap for a name longer
    // than the column.
    if (line.size() < c.name_width) line.append(c.name_width - line.size(), ' ');
    line += ' ';
    for (const std::string& value : entry.columns) line += value + c.gap;
    line += entry.first;
    bytes += line + "\r\n";
    for (const std::string& text : entry.more) bytes += entry.prefix + text + "\r\n";
  }
  return bytes;
}

std::string Upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

std::vector<std::string> Texts(const Listed& entry) {
  std::vector<std::string> texts;
  // An empty first text is left out, so that it gives neither a blank at the start of the joined
  // description nor an empty line in the extended file.
  if (!entry.first.empty()) texts.push_back(entry.first);
  texts.insert(texts.end(), entry.more.begin(), entry.more.end());
  return texts;
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  // The blank goes between texts only: "Archiver" and "fast" give "Archiver fast". This is the
  // form in which the tests expect the entry's description.
  for (const std::string& text : texts) joined += (joined.empty() ? "" : " ") + text;
  return joined;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string ExtendedName(const std::string& name) {
  // Without a dot, find() gives npos and substr() takes the whole name. "chess.zip" gives
  // "CHESS.EXD".
  return Upper(name.substr(0, name.find('.'))) + ".EXD";
}

// The line that the program writes for a new entry (Counter 0).
std::string WrittenLine(const std::string& name, const std::string& description) {
  std::string line = Upper(name);
  // The name may have at most 12 characters, because the difference is unsigned. "OLD.ZIP" gets
  // five blanks here and one more before the bracket.
  line.append(12 - line.size(), ' ');
  return line + " [   0] " + description.substr(0, 50) + "\r\n";
}

// 31 blanks put the bar in column 32. The blank behind it belongs to the marker and not to the
// text.
const std::string kBar32 = std::string(31, ' ') + "| ";
const std::string kIndent30 = std::string(30, ' ');

class DialectTest : public ::testing::TestWithParam<DialectCase> {
 protected:
  void SetUp() override { system_.SetAreas({system_.Area("Main", "main", "main")}); }
  fs::path Folder() const { return system_.AreaFolder("main"); }

  TestSystem system_;
};

// Writes the list of the case, lets the program import and rewrite it, and compares the file base,
// FILES.BBS and the extended files with what the same fixture predicts. The later loops search the
// results for text that should not be there: column values and lines outside the entries.
TEST_P(DialectTest, EveryTextOfEveryEntryIsKept) {
  const DialectCase& c = GetParam();
  const std::string list = ListBytes(c);
  // Shows the whole list with each failure below, since the columns matter and cannot be seen from
  // the case's name.
  SCOPED_TRACE(c.what + std::string(", FILES.BBS:\n") + list);
  // This entry is not in the list. It must come out first and unchanged, with its counter 7, ahead
  // of the imported ones.
  system_.WriteFileBase("main", {MakeEntry("OLD.ZIP", "already here", 7)});
  WriteHostFile(Folder() / "old.zip", "old");
  std::vector<Listed> added;
  for (const Piece& piece : c.pieces) {
    const auto* entry = std::get_if<Listed>(&piece);
    if (entry == nullptr || !entry->on_disk) continue;
    // The files get 100, 101, 102 bytes and so on, which gives each entry a size of its own and
    // reveals a mix-up. The count comes from `added`, so a file that is not on the disk uses up no
    // number, and the index in `added` gives the size again below.
    WriteHostFile(Folder() / entry->name, std::string(100 + added.size(), 'x'), 2005, 5, 5);
    added.push_back(*entry);
  }
  WriteHostFile(Folder() / "files.bbs", list);

  const RunResult run = system_.Run({"--dialect", "auto", "1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;

  // The file base: the old entry, then each listed file with its joined texts.
  std::vector<FileEntry> expected = {
      MakeEntry("OLD.ZIP", "already here", 7, DosDate(2005, 5, 5), 0)};
  std::string files_bbs = WrittenLine("OLD.ZIP", "already here");
  // WrittenLine() writes the counter 0. The name column and its blank take 13 characters and "["
  // is at 13, so the four places of the counter start at 14.
  files_bbs.replace(14, 4, "   7");
  for (std::size_t i = 0; i < added.size(); ++i) {
    const std::string description = Joined(Texts(added[i]));
    // The counter is 0 even when the list has one: the "[   5]" of OWN.ZIP is treated as a column
    // and dropped, not taken over.
    expected.push_back(MakeEntry(Upper(added[i].name), description.substr(0, 50), 0,
                                 DosDate(2005, 5, 5), static_cast<uint32_t>(100 + i)));
    files_bbs += WrittenLine(added[i].name, description);
  }
  const std::vector<FileEntry> saved = system_.ReadFileBase("main");
  ASSERT_EQ(saved.size(), expected.size());
  // old.zip holds "old", 3 bytes. It was written without a date of its own, so the date is copied
  // from the result and is not tested. This must stay behind the size check, which makes sure that
  // saved[0] exists.
  SetFileSize(expected[0], 3);
  SetFileDate(expected[0], FileDate(saved[0]));
  for (std::size_t i = 0; i < saved.size(); ++i) {
    // Compares whole records, so a wrong counter, date or leftover byte behind a string fails as
    // well as a wrong description.
    EXPECT_EQ(saved[i].bytes, expected[i].bytes)
        << FileName(saved[i]) << ": \"" << Description(saved[i]) << '"';
  }

  // The rewritten FILES.BBS is in the program's own single-line form.
  EXPECT_EQ(ReadHostFile(FindHost(Folder(), "files.bbs")), files_bbs);

  // The extended description files: each text on its own line, and only for the long ones.
  for (const Listed& entry : added) {
    const std::vector<std::string> texts = Texts(entry);
    const fs::path extended = FindHost(system_.extended(), ExtendedName(entry.name));
    // The limit applies to the joined text and not to the single lines. "Archiver" with "fast" has
    // 13 characters and gives no file; a short first text with a long continuation may well give
    // one.
    if (Joined(texts).size() <= 41) {
      EXPECT_TRUE(extended.empty()) << entry.name;
      continue;
    }
    ASSERT_FALSE(extended.empty()) << entry.name;
    const std::string held = ReadHostFile(extended);
    std::string lines;
    for (const std::string& text : texts) lines += text + "\r\n";
    // Lines of more than 78 characters are wrapped by the program. The last text of MIX3.ZIP has
    // 60 + 1 + 30 = 91, so its file is not compared line by line and is covered by the word check
    // below.
    if (std::all_of(texts.begin(), texts.end(),
                    [](const std::string& text) { return text.size() <= 78; })) {
      EXPECT_EQ(held, lines) << entry.name;
    }
    // Every word of every continuation line is there, and no column value is.
    const std::vector<std::string> held_words = Words(held);
    // Comparing words makes the check independent of where a long line was broken.
    for (const std::string& text : entry.more) {
      for (const std::string& word : Words(text)) {
        EXPECT_NE(std::find(held_words.begin(), held_words.end(), word), held_words.end())
            << entry.name << ": " << word;
      }
    }
    for (const std::string& value : entry.columns) {
      EXPECT_EQ(held.find(value), std::string::npos) << entry.name << ": " << value;
    }
  }
  for (const FileEntry& entry : saved) {
    for (const Piece& piece : c.pieces) {
      const auto* listed = std::get_if<Listed>(&piece);
      // Matches an entry to its piece by the upper-case name. A file that was not on the disk has
      // no saved entry, so its columns are not looked for.
      if (listed == nullptr || Upper(listed->name) != FileName(entry)) continue;
      for (const std::string& value : listed->columns) {
        EXPECT_EQ(Description(entry).find(value), std::string::npos)
            << listed->name << ": " << value;
      }
    }
  }
  // A line outside every entry (a header, or a continuation behind a blank or a header line) is
  // in no description.
  std::string everything_kept;
  // The line end keeps a text from being found across the border of two descriptions.
  for (const FileEntry& entry : saved) everything_kept += Description(entry) + "\n";
  for (const auto& file : fs::directory_iterator(system_.extended())) {
    everything_kept += ReadHostFile(file.path());
  }
  for (const Piece& piece : c.pieces) {
    const auto* raw = std::get_if<std::string>(&piece);
    // A blank line is skipped because its empty text would be found in any string.
    if (raw == nullptr || Words(*raw).empty()) continue;
    // The indent and the bar are cut off, because an entry that wrongly took the line would hold
    // its text without the marker. A raw piece therefore needs some character other than blanks
    // and bars, or substr() would throw.
    const std::string text = raw->substr(raw->find_first_not_of(" |"));
    EXPECT_EQ(everything_kept.find(text), std::string::npos) << text;
  }
  // Nothing else went to the Extended folder.
  std::size_t long_ones = 0;
  for (const Listed& entry : added) long_ones += Joined(Texts(entry)).size() > 41 ? 1 : 0;
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(system_.extended()),
                                                   fs::directory_iterator())),
            long_ones);
}

// The cases vary the marker, the order and kind of the columns, and the lines between entries.
// Some texts are there to mislead: "+ a phone book" stands in a list without markers, so its plus
// is text and must be kept, while in the case of plus markers the plus is part of the prefix. Bar
// lines under a blank line or a separator have lost their entry and must vanish, and those under
// GONE.ZIP must not pass to the entry before or after it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DialectTest,
    ::testing::Values(
        DialectCase{"bar markers at 32 behind size and date columns",
                    12,
                    "  ",
                    {Listed{"GAME.ZIP",
                            {"237011", "12-05-93"},
                            "A game of skill",
                            kBar32,
                            {"and luck for two players", "with a level editor"}},
                     Listed{"TOOL.ZIP", {"   4711", "03-02-93"}, "A disk tool", kBar32, {}},
                     Listed{"BIG.ZIP",
                            {"1100000", "01-01-94"},
                            "Fonts",
                            kBar32,
                            {"a collection of outline fonts for every printer"}}}},
        DialectCase{"plus markers behind sizes in K",
                    12,
                    " ",
                    {Listed{"EDIT.ZIP",
                            {" 51K"},
                            "A text editor",
                            "                   + ",
                            {"with macros", "and a spelling checker for letters"}},
                     Listed{"ARC.ZIP", {"120K"}, "Archiver", "                   + ", {"fast"}}}},
        DialectCase{"continuations indented to the description column, no marker",
                    12,
                    "  ",
                    {Listed{"COMM.ZIP",
                            {"51200", "12/05/93"},
                            "A terminal program",
                            kIndent30,
                            {"with scripts, file transfers", "+ a phone book"}},
                     Listed{"PAINT.ZIP",
                            {"20480", "11/30/93"},
                            "A paint program",
                            kIndent30,
                            {"for the VGA screen with many colours"}}}},
        DialectCase{"TAB continuations",
                    0,
                    " ",
                    {Listed{"chess.zip",
                            {},
                            "Chess against the machine",
                            "\t",
                            {"openings library", "and an endgame trainer"}},
                     Listed{"go.zip", {}, "The game of go", "\t\t", {"on a small board"}}}},
        DialectCase{"counters in brackets",
                    12,
                    " ",
                    {Listed{"A.ZIP",
                            {"[0]"},
                            "Alpha utilities for the",
                            "             ",
                            {"keyboard and the mouse"}},
                     Listed{"B.ZIP", {"[00]"}, "Beta", "", {}},
                     Listed{"C.ZIP",
                            {"[  0]"},
                            "Gamma ray simulation for schools",
                            "  ",
                            {"physics lessons"}}}},
        DialectCase{
            "headers, separators and blank lines belong to no entry",
            12,
            "  ",
            {std::string("Shareware Collection, Volume One"), std::string("path: C:\\FILES\\GAMES"),
             std::string("=============================================="), std::string(""),
             Listed{"DOOM.ZIP",
                    {"2390110", "12-10-93"},
                    "Demons on the moon",
                    kBar32,
                    {"shareware episode"}},
             std::string(""), std::string(kBar32 + "under a blank line: no entry's"),
             std::string("----------------------------------------------"),
             std::string(kBar32 + "under a separator: no entry's"),
             Listed{"KEEN.ZIP",
                    {"310000", "12-14-90"},
                    "Commander in space",
                    kBar32,
                    {"first episode of the series"}}}},
        DialectCase{"a missing file takes its continuations with it",
                    12,
                    " ",
                    {Listed{"GONE.ZIP",
                            {"1234"},
                            "Not on the disk",
                            kBar32,
                            {"continued text of the gone file"},
                            false},
                     Listed{"HERE.ZIP", {"5678"}, "On the disk", kBar32, {"and continued here"}}}},
        DialectCase{"a mixture: counters, sizes, dates, bars, TABs and a long text",
                    12,
                    " ",
                    {std::string("Files of the month"),
                     Listed{"MIX1.ZIP",
                            {"[  0]", "51K", "03/02/93"},
                            "First of the mixture",
                            kBar32,
                            {"with a bar", "and another bar"}},
                     Listed{"MIX2.ZIP",
                            {"237011", "[0]", "12-05-93"},
                            "",
                            kBar32,
                            {"only continuations here, of some length"}},
                     Listed{"MIX3.ZIP",
                            {"12-05-93", "4711", "[00]"},
                            "Third",
                            "\t",
                            {"tabbed on", std::string(60, 'w') + " " + std::string(30, 'v')}},
                     std::string("====="),
                     Listed{"MIX4.ZIP", {"[  0]", "9K", "01/01/94"}, "Short", kBar32, {}}}},
        DialectCase{
            "the program's own form",
            12,
            " ",
            {Listed{"OWN.ZIP", {"[   5]"}, "Written by the program itself", "", {}},
             Listed{"OWN2.ZIP", {"[  12]"}, "Also written by the program, with more", "", {}}}}),
    [](const ::testing::TestParamInfo<DialectCase>& case_info) {
      std::string name;
      for (const char* p = case_info.param.what; *p; ++p) {
        // The replacement can make two descriptions equal, and GoogleTest refuses duplicate names,
        // so a new case needs a `what` that differs in its letters or digits.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

TEST(DialectRunTest, WithoutSlashWTheListGoesAndTheTextsStayInTheExtendedFile) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  const fs::path folder = system.AreaFolder("main");
  WriteHostFile(folder / "game.zip", "g");
  // The joined text has 15 + 1 + 32 = 48 characters. That is over 41, so an extended file is made,
  // and under 50, so the entry holds it whole too.
  WriteHostFile(folder / "files.bbs", "GAME.ZIP      237011  12-05-93  A game of skill\r\n" +
                                          kBar32 + "and luck for two or more players\r\n");
  // The option is given in its one-word form with "=" here; the other tests pass the name and the
  // value as two arguments.
  ASSERT_EQ(system.Run({"--dialect=auto", "1"}).status, 0);
  EXPECT_TRUE(FindHost(folder, "files.bbs").empty());
  // The list is gone after this run, so the extended file is the one place where the line division
  // of the texts survives.
  EXPECT_EQ(ReadHostFile(FindHost(system.extended(), "game.exd")),
            "A game of skill\r\nand luck for two or more players\r\n");
  const std::vector<FileEntry> saved = system.ReadFileBase("main");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(Description(saved[0]), "A game of skill and luck for two or more players");
}

TEST(DialectRunTest, AFullFileBaseLeavesTheListAlone) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  std::vector<FileEntry> entries;
  for (int i = 0; i < 1024; ++i)
    entries.push_back(MakeEntry("F" + std::to_string(i) + ".ZIP", "d"));
  system.WriteFileBase("main", entries);
  const fs::path folder = system.AreaFolder("main");
  WriteHostFile(folder / "new.zip", "n");
  // An entry of two lines: the continuation must be left in place as well, not only the line with
  // the name.
  const std::string list =
      "NEW.ZIP   51K  A description\r\n" + kBar32 + "that has nowhere to go\r\n";
  WriteHostFile(folder / "files.bbs", list);
  const RunResult run = system.Run({"--dialect", "auto", "1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  // The bytes must be the same as before, although /W was given and the list was read in another
  // layout than the program's own.
  EXPECT_EQ(ReadHostFile(FindHost(folder, "files.bbs")), list);
  EXPECT_EQ(run.Row(15), "File Base Full - Files.Bbs Left Unchanged");
  EXPECT_EQ(system.ReadFileBase("main").size(), 1024u);
}

TEST(DialectRunTest, ArchiveDescriptionsFillEntriesWithoutTexts) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  const fs::path folder = system.AreaFolder("main");
  // Makes a ZIP whose single member is a FILE_ID.DIZ with this text. Each archive gets a different
  // text, so a description shows which archive it came from.
  const auto zip_with = [](const std::string& text) {
    return MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", text + "\r\n"}});
  };
  WriteHostFile(folder / "own.zip", zip_with("From the archive"));
  WriteHostFile(folder / "bare.zip", zip_with("Bare in the list"));
  WriteHostFile(folder / "later.zip", zip_with("Later in the list"));
  WriteHostFile(folder / "unlisted.zip", zip_with("Named by no list"));
  // OWN.ZIP has a text in the list, which wins over the archive's. BARE.ZIP has none and takes the
  // archive's. LATER.ZIP has nothing on its own line but a continuation below, so the program must
  // not turn to the archive before it has read the lines that follow. unlisted.zip is not named at
  // all.
  WriteHostFile(folder / "files.bbs", "OWN.ZIP    51K  Its own text\r\n" + kBar32 +
                                          "continued\r\nBARE.ZIP   12K\r\n" + "LATER.ZIP  20K\r\n" +
                                          kBar32 + "only here\r\n");
  const RunResult run = system.Run({"--dialect", "auto", "--diz", "--add-unlisted", "1", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<FileEntry> saved = system.ReadFileBase("main");
  ASSERT_EQ(saved.size(), 4u);
  // The listed files come in the order of the list, and the one found by --add-unlisted follows
  // them.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"OWN.ZIP", "Its own text continued"},
      {"BARE.ZIP", "Bare in the list"},
      {"LATER.ZIP", "only here"},
      {"UNLISTED.ZIP", "Named by no list"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(FileName(saved[i]), expected[i].first);
    EXPECT_EQ(Description(saved[i]), expected[i].second) << expected[i].first;
  }
}

// Everything a run leaves: the file base, FILES.BBS, the extended description files, the screen.
std::map<std::string, std::string> Outcome(const std::vector<std::string>& arguments,
                                           const std::string& list) {
  // Each call has a system of its own, so two outcomes start from the same state and can differ
  // only through the arguments and the list.
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  const fs::path folder = system.AreaFolder("main");
  system.WriteFileBase("main", {MakeEntry("OLD.ZIP", "already here", 7)});
  for (const char* name : {"old.zip", "game.zip", "tool.zip", "foo.zip", "readme.txt", "abc.zip",
                           "tab.zip", "long.zip"}) {
    // The fixed date makes the stored dates the same in both runs that are compared. The name
    // serves as the content.
    WriteHostFile(folder / name, name, 2005, 5, 5);
  }
  WriteHostFile(folder / "files.bbs", list);
  const RunResult run = system.Run(arguments);
  std::map<std::string, std::string> outcome = {{"status", std::to_string(run.status)},
                                                {"screen", run.output}};
  // The files of the three folders share one map under their bare names, so a name must not occur
  // in two of them. A deleted list has no key at all, which makes its absence part of the
  // comparison.
  for (const fs::path& folder_seen : {folder, system.robodata(), system.extended()}) {
    for (const auto& file : fs::directory_iterator(folder_seen)) {
      if (file.path().filename() == "filebase.dat") continue;
      outcome[file.path().filename().string()] = ReadHostFile(file.path());
    }
  }
  return outcome;
}

TEST(DialectRunTest, ExplicitRoboFxGivesExactlyWhatNoOptionGives) {
  // The second list has columns and a bar line, which the auto dialect reads in its own way and
  // robofx must not. The others bring the special cases of the plain reader: counters, an unclosed
  // bracket, a text of 100 characters, Ctrl-Z, and bare LF and CR line ends.
  const std::vector<std::string> lists = {
      "foo.zip      A text\r\nREADME.TXT\r\nABC.ZIP      [   5] Test file\r\n",
      "GAME.ZIP      237011  12-05-93  A game of skill\r\n" + kBar32 + "and luck\r\n" +
          "TOOL.ZIP 4711 A tool\r\n\tTAB.ZIP y\r\n HIDDEN.ZIP x\r\n",
      "LONG.ZIP " + std::string(100, 'd') +
          "\r\n\r\nold.zip again\r\nA.ZIP a\x1a"
          "B.ZIP b\r\n",
      "a.zip lf only\nfoo.zip   [no close\rtool.zip [12] x\r\n",
  };
  for (const std::string& list : lists) {
    // Both forms are needed, since the list is rewritten with /W and deleted without it.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"1", "/W"}, {"1"}}) {
      std::vector<std::string> with_option = {"--dialect", "robofx"};
      with_option.insert(with_option.end(), command.begin(), command.end());
      // Compares the status, the screen and the collected files in one step, so even a changed
      // message on the screen would fail.
      EXPECT_EQ(Outcome(with_option, list), Outcome(command, list)) << list;
    }
  }
}

}  // namespace
}  // namespace varnock::e2e
