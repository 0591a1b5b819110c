// Descriptions from the archives (--diz, --diz=prefer) through the whole program: real archives
// made here in several formats, their FILE_ID.DIZ or DESC.SDI cleaned into the entry's description
// and the extended description file, and every kind of file that gives no description.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/archive_maker.h"
#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::ReadHostFile;
using demo::WriteHostFile;

class ArchiveDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { system_.SetAreas({system_.Area("Main", "main", "main")}); }
  fs::path Folder() const { return system_.AreaFolder("main"); }
  // The saved description of each entry, by name.
  std::string SavedDescription(const std::string& name) const {
    for (const FileEntry& entry : system_.ReadFileBase("main")) {
      if (FileName(entry) == name) return Description(entry);
    }
    return "<no entry>";
  }
  std::string Extended(const std::string& exd_name) const {
    const fs::path path = FindHost(system_.extended(), exd_name);
    return path.empty() ? "<none>" : ReadHostFile(path);
  }
  RunResult Run(const std::vector<std::string>& arguments) const {
    const RunResult run = system_.Run(arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    return run;
  }

  TestSystem system_;
};

std::string Zip(const std::vector<ArchiveMember>& members) {
  return MakeArchive(ArchiveFormat::kZip, members);
}

// Which member gives the description, in every format: FILE_ID.DIZ before DESC.SDI, names without
// regard to case, only at the top level, only regular files.
TEST_F(ArchiveDescriptionTest, TheDescriptionMemberInEveryFormat) {
  struct Case {
    const char* file;  // 8 characters at most, the format's extension added
    std::vector<ArchiveMember> members;
    std::string description;  // "" : the list's own (the name alone)
  };
  const std::vector<Case> cases = {
      {"DIZ",
       {{"README.TXT", "read me"}, {"FILE_ID.DIZ", "Great tool v2\r\nby nobody\r\n"}},
       "Great tool v2 by nobody"},
      {"SDI", {{"DESC.SDI", "Single line from the SDI"}}, "Single line from the SDI"},
      {"BOTH", {{"DESC.SDI", "from the SDI"}, {"FILE_ID.DIZ", "from the DIZ"}}, "from the DIZ"},
      {"NEITHER", {{"README.TXT", "no description here"}}, ""},
      {"LOWER", {{"file_id.diz", "lower-case member name"}}, "lower-case member name"},
      {"DEEP", {{"SUB", "", true}, {"SUB/FILE_ID.DIZ", "not at the top"}}, ""},
      {"UP", {{"../FILE_ID.DIZ", "climbs out"}}, ""},
      {"FOLDER",
       {{"FILE_ID.DIZ", "", true}, {"DESC.SDI", "the folder is passed over"}},
       "the folder is passed over"},
  };
  for (const NamedFormat& format : kArchiveFormats) {
    TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main")});
    const std::string extension = format.format == ArchiveFormat::kZip        ? ".ZIP"
                                  : format.format == ArchiveFormat::kSevenZip ? ".7Z"
                                  : format.format == ArchiveFormat::kCpio     ? ".CPI"
                                  : format.format == ArchiveFormat::kTarGz    ? ".TGZ"
                                                                              : ".TAR";
    std::string list;
    for (const Case& c : cases) {
      WriteHostFile(system.AreaFolder("main") / (std::string(c.file) + extension),
                    MakeArchive(format.format, c.members));
      list += std::string(c.file) + extension + "\r\n";
    }
    WriteHostFile(system.AreaFolder("main") / "files.bbs", list);
    const RunResult run = system.Run({"--diz", "ALL", "/W"});
    ASSERT_EQ(run.status, 0) << format.name << run.output;
    const std::vector<FileEntry> saved = system.ReadFileBase("main");
    ASSERT_EQ(saved.size(), cases.size()) << format.name;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string name = std::string(cases[i].file) + extension;
      EXPECT_EQ(FileName(saved[i]), name);
      EXPECT_EQ(Description(saved[i]), cases[i].description.empty() ? name : cases[i].description)
          << format.name << " " << name;
    }
    // Nothing of an archive reached the disk: the area folder and the system hold only their own.
    for (const auto& entry : fs::recursive_directory_iterator(system.drive())) {
      std::string host = entry.path().filename().string();
      for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(host != "file_id.diz" && host != "desc.sdi") << entry.path();
    }
  }
}

// The text of the member as the entry and the extended description file get it.
TEST_F(ArchiveDescriptionTest, TheTextIsCleanedAndKeepsItsLayout) {
  struct Case {
    const char* name;
    std::string diz;
    std::string description;  // the entry's field (at most 50 characters)
    std::string extended;     // the extended description file, or "<none>"
  };
  const std::string long_line =
      "This line is far longer than seventy-eight characters, so the extended file breaks it at "
      "its last delimiter";
  const std::vector<Case> cases = {
      {"ANSI.ZIP",
       "\x1b[1;33mYellow\x1b[0m \x1b[5mtool\x1b[m\x1b"
       "7\r\n\x1b[2J",
       "Yellow tool", "<none>"},
      {"SAUCE.ZIP", "Drawn in an editor\r\nSAUCE00Title of the art     " + std::string(100, 'x'),
       "Drawn in an editor", "<none>"},
      {"COMNT.ZIP",
       "Art with a comment\r\nCOMNT" + std::string(64, 'c') + "SAUCE00" + std::string(121, ' '),
       "Art with a comment", "<none>"},
      // A comment block at the text's first byte: nothing is left of the text.
      {"ALLCOMNT.ZIP", "COMNT" + std::string(64, 'c') + "SAUCE00" + std::string(121, ' '), "",
       "<none>"},
      {"CTRLZ.ZIP", "Before the end\x1a after the end", "Before the end", "<none>"},
      {"CONTROL.ZIP", std::string("Bell\x07 and\x00 tab\tkept\x7f", 20), "Bell and tab\tkept",
       "<none>"},
      {"HIGH.ZIP", "Caf\x82 \xb0\xb1\xb2 \xc9\xcd\xbb", "Caf\x82 \xb0\xb1\xb2 \xc9\xcd\xbb",
       "<none>"},
      {"LAYOUT.ZIP",
       "\r\n  +---------------+  \r\n  |  Box of art   |\r\n\r\n  +---------------+\r\n\r\n",
       "+---------------+ |  Box of art   | +-------------",
       "  +---------------+\r\n  |  Box of art   |\r\n\r\n  +---------------+\r\n"},
      {"LONG.ZIP", long_line + "\nsecond\rthird", long_line.substr(0, 50),
       "This line is far longer than seventy-eight characters, so the extended file \r\n"
       "breaks it at its last delimiter\r\nsecond\r\nthird\r\n"},
      {"BIG.ZIP", std::string(8000, 'a') + "\r\n" + std::string(300, 'b') + "\r\nbeyond",
       std::string(50, 'a'), "<break>"},
      {"BLANK.ZIP", " \r\n\t\r\n\x1b[0m", "", "<none>"},
  };
  std::string list;
  for (const Case& c : cases) {
    WriteHostFile(Folder() / c.name, Zip({{"FILE_ID.DIZ", c.diz}}));
    list += std::string(c.name) + "\r\n";
  }
  WriteHostFile(Folder() / "files.bbs", list);
  Run({"--diz", "1", "/W"});
  for (const Case& c : cases) {
    const std::string name = c.name;
    const std::string exd = name.substr(0, name.find('.')) + ".EXD";
    // A text with nothing visible gives no description: the list's own stays (the name alone).
    EXPECT_EQ(SavedDescription(name), c.description.empty() ? name : c.description) << name;
    if (c.extended == "<break>") {
      // The first 8 KiB only: 8000 letters a, the line end and 190 letters b, each line broken
      // after its 78th character.
      std::string expected;
      for (int i = 0; i < 102; ++i) expected += std::string(78, 'a') + "\r\n";
      expected += std::string(44, 'a') + "\r\n";
      expected += std::string(78, 'b') + "\r\n" + std::string(78, 'b') + "\r\n";
      expected += std::string(34, 'b') + "\r\n";
      EXPECT_EQ(Extended(exd), expected) << name;
    } else {
      EXPECT_EQ(Extended(exd), c.extended) << name;
    }
  }
}

// Files that give no description, and no error: the import goes on as without --diz.
TEST_F(ArchiveDescriptionTest, NoDescriptionFromWhatIsNoSoundArchive) {
  const std::string good = Zip({{"README.TXT", std::string(3000, 'r')}, {"FILE_ID.DIZ", "sound"}});
  std::string damaged = good;
  for (std::size_t i = 30; i < damaged.size() - 30; ++i) damaged[i] = static_cast<char>(i * 7);
  // A member that claims more than a description may be: 2 MiB, packed into a few kilobytes.
  std::string huge;
  while (huge.size() < 2 * 1024 * 1024) huge += "Line of an oversized description\r\n";
  const std::string bomb = MakeArchive(ArchiveFormat::kTarGz, {{"FILE_ID.DIZ", huge}});
  const std::vector<std::pair<std::string, std::string>> files = {
      {"TRUNC.ZIP", good.substr(0, good.size() / 3)},
      {"DAMAGED.ZIP", damaged},
      {"CRYPT.ZIP", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "secret"}}, "password")},
      {"LOOKS.ZIP", "PK\x03\x04" + std::string(200, '\x11')},
      {"TEXT.ZIP", "FILE_ID.DIZ\r\nJust a text that names the member\r\n"},
      {"EMPTY.ZIP", ""},
      {"BOMB.TGZ", bomb},
  };
  std::string list;
  for (const auto& [name, bytes] : files) {
    WriteHostFile(Folder() / name, bytes);
    list += name + "\r\n";
  }
  WriteHostFile(Folder() / "sound.zip", good);
  list += "SOUND.ZIP\r\n";
  WriteHostFile(Folder() / "files.bbs", list);
  const RunResult run = Run({"--diz", "1", "/W"});
  for (const auto& [name, bytes] : files) EXPECT_EQ(SavedDescription(name), name) << name;
  // The sound archive behind them all still gives its description.
  EXPECT_EQ(SavedDescription("SOUND.ZIP"), "sound");
  EXPECT_EQ(run.Row(14), "Writing New Files.Bbs");
}

// Which description a listed file gets: the list's own, or the archive's.
TEST_F(ArchiveDescriptionTest, ListDescriptionsAndTheArchiveModes) {
  const std::string archive = Zip({{"FILE_ID.DIZ", "From the archive"}});
  struct Case {
    std::string line;
    std::string none, diz, prefer;  // the description without an option, --diz, --diz=prefer
  };
  const std::vector<Case> cases = {
      {"OWN.ZIP The list's own", "The list's own", "The list's own", "From the archive"},
      {"NAME.ZIP", "NAME.ZIP", "From the archive", "From the archive"},
      {"BLANKS.ZIP     ", "    ", "From the archive", "From the archive"},
      {"COUNTER.ZIP  [   4] ", "", "From the archive", "From the archive"},
      {"TAB.ZIP\tafter", "TAB.ZIP\tafter", "TAB.ZIP\tafter", "From the archive"},
      {"TABONLY.ZIP\t", "TABONLY.ZIP\t", "From the archive", "From the archive"},
      {"NODIZ.ZIP", "NODIZ.ZIP", "NODIZ.ZIP", "NODIZ.ZIP"},
      {"PLAIN.TXT kept as listed", "kept as listed", "kept as listed", "kept as listed"},
  };
  for (const char* mode : {"none", "--diz", "--diz=prefer"}) {
    TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main")});
    std::string list;
    for (const Case& c : cases) {
      const std::string name = c.line.substr(0, c.line.find_first_of(" \t"));
      std::string bytes = archive;
      if (name == "NODIZ.ZIP") bytes = Zip({{"OTHER.TXT", "x"}});
      if (name == "PLAIN.TXT") bytes = "plain text";
      WriteHostFile(system.AreaFolder("main") / name, bytes);
      list += c.line + "\r\n";
    }
    WriteHostFile(system.AreaFolder("main") / "files.bbs", list);
    std::vector<std::string> arguments = {"1"};
    if (std::string(mode) != "none") arguments.insert(arguments.begin(), mode);
    const RunResult run = system.Run(arguments);
    ASSERT_EQ(run.status, 0) << mode << run.output;
    const std::vector<FileEntry> saved = system.ReadFileBase("main");
    ASSERT_EQ(saved.size(), cases.size()) << mode;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const std::string& expected = std::string(mode) == "none"    ? c.none
                                    : std::string(mode) == "--diz" ? c.diz
                                                                   : c.prefer;
      EXPECT_EQ(Description(saved[i]), expected) << mode << " " << c.line;
    }
  }
}

// The same under --dialect auto, where an entry's description is its texts, continuations too.
TEST_F(ArchiveDescriptionTest, TheArchiveModesInAnotherPackagesLayout) {
  const std::string archive = Zip({{"FILE_ID.DIZ", "From the archive"}});
  const std::string list =
      "GAME.ZIP      237011  12-05-93  A game of skill\r\n"
      "                              | and luck\r\n"
      "NAME.ZIP         100  12-05-93\r\n"
      "PLAIN.TXT         10  12-05-93  kept as listed\r\n";
  struct Case {
    const char* mode;
    std::vector<std::string> descriptions;  // of GAME.ZIP, NAME.ZIP, PLAIN.TXT
  };
  for (const Case& c :
       {Case{"--diz", {"A game of skill and luck", "From the archive", "kept as listed"}},
        Case{"--diz=prefer", {"From the archive", "From the archive", "kept as listed"}}}) {
    TestSystem system;
    system.SetAreas({system.Area("Main", "main", "main")});
    WriteHostFile(system.AreaFolder("main") / "GAME.ZIP", archive);
    WriteHostFile(system.AreaFolder("main") / "NAME.ZIP", archive);
    WriteHostFile(system.AreaFolder("main") / "PLAIN.TXT", "plain text");
    WriteHostFile(system.AreaFolder("main") / "files.bbs", list);
    const RunResult run = system.Run({"--dialect", "auto", c.mode, "1"});
    ASSERT_EQ(run.status, 0) << c.mode << run.output;
    std::vector<std::string> saved;
    for (const FileEntry& entry : system.ReadFileBase("main")) saved.push_back(Description(entry));
    EXPECT_EQ(saved, c.descriptions) << c.mode;
  }
}

// An entry present already keeps its description, and an extended description file that exists is
// left as it is, whatever the archive says.
TEST_F(ArchiveDescriptionTest, PresentEntriesAndExtendedFilesStay) {
  const std::string long_diz =
      "A description from the archive that is long enough for an extended description file";
  WriteHostFile(Folder() / "old.zip", Zip({{"FILE_ID.DIZ", "new text"}}));
  WriteHostFile(Folder() / "new.zip", Zip({{"FILE_ID.DIZ", long_diz}}));
  WriteHostFile(system_.extended() / "NEW.EXD", "kept\r\n");
  system_.WriteFileBase("main", {demo::MakeEntry("OLD.ZIP", "old text")});
  WriteHostFile(Folder() / "files.bbs", "OLD.ZIP\r\nNEW.ZIP\r\n");
  Run({"--diz=prefer", "1"});
  EXPECT_EQ(SavedDescription("OLD.ZIP"), "old text");
  EXPECT_EQ(SavedDescription("NEW.ZIP"), long_diz.substr(0, 50));
  EXPECT_EQ(Extended("NEW.EXD"), "kept\r\n");
  EXPECT_TRUE(FindHost(Folder(), "files.bbs").empty()) << "without /W the list is deleted";
}

}  // namespace
}  // namespace varnock::e2e
