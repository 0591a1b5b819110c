// Hostile input through the whole program: FILES.BBS, .Fbs and FILEBASE.DAT bytes of any kind, odd
// command lines and ROBOFX values. Every run must end in a defined way (its work done with status
// 0, or the report with status 2, or an early end with status 1), within a time limit, with a
// printed screen that holds no control byte, and with changes only to the files the case expects,
// all of them inside the drive folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;
using namespace std::string_literals;

constexpr unsigned kTimeLimitSeconds = 30;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Every file below `root`: its relative path, in lower case, to its bytes.
using Tree = std::map<std::string, std::string>;

Tree TakeTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      tree[Lower(fs::relative(entry.path(), root).string())] = ReadHostFile(entry.path());
    }
  }
  return tree;
}

// The paths created, changed or removed between two trees.
std::set<std::string> ChangedPaths(const Tree& before, const Tree& after) {
  std::set<std::string> changed;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != bytes) changed.insert(path);
  }
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) changed.insert(path);
  }
  return changed;
}

// The number of UTF-8 characters of a text.
std::size_t Glyphs(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// A run of the built program with a time limit: the child gets SIGALRM (and dies of it) when it
// runs longer. The child works in `folder`, so that a relative name can only reach the test's own
// tree.
RunResult RunBounded(const TestSystem& system, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& overrides, const fs::path& folder) {
  const std::vector<std::pair<std::string, std::string>> env(overrides.begin(), overrides.end());
  return system.Run(arguments, env, RunOptions{folder.string(), kTimeLimitSeconds});
}

// The printed screen: at most 25 rows of at most 80 characters, and no control byte from any input
// reaches the output (positions 0 to 31 are drawn as their glyphs).
void ExpectCleanScreen(const RunResult& run, const std::string& what) {
  EXPECT_LE(run.rows.size(), 25u) << what;
  for (const std::string& row : run.rows) {
    EXPECT_LE(Glyphs(row), 80u) << what << ": " << row;
    for (char c : row) {
      ASSERT_GE(static_cast<uint8_t>(c), 32) << what << ": a control byte in " << row;
    }
  }
}

void ExpectReport(const RunResult& run, const std::string& routine, const std::string& error,
                  const std::string& what) {
  EXPECT_EQ(run.status, 2) << what << "\n" << run.output;
  EXPECT_EQ(run.Row(1), "A Unexpected Error Has Occured.") << what;
  EXPECT_EQ(run.Row(2), "Function:         " + routine) << what;
  if (!error.empty()) {
    EXPECT_EQ(run.Row(4), "Kit Error #:      " + error) << what;
  }
}

// The drive folder relative to the root of the test's tree.
constexpr std::string_view kDrivePrefix = "c/";

// A system with one area "Main" in C:\FILES\MAIN\ (base MAIN) and a work folder for the child, with
// the whole tree snapshotted before the run.
class HostileRun {
 public:
  explicit HostileRun(uint8_t keep_files_bbs = 0) {
    system_.SetAreas({system_.Area("Main", "main", "main", keep_files_bbs)});
    fs::create_directories(Work());
  }
  TestSystem& system() { return system_; }
  fs::path Root() const { return system_.drive().parent_path(); }
  fs::path Work() const { return Root() / "work"; }
  fs::path Folder() const { return system_.AreaFolder("main"); }

  RunResult Run(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& overrides = {}) {
    before_ = TakeTree(Root());
    return RunBounded(system_, arguments, overrides, Work());
  }

  // Only the paths in `allowed` (relative to the root of the tree, lower case; one ending in "/"
  // stands for everything below it) changed.
  void ExpectChangesWithin(const std::set<std::string>& allowed, const std::string& what) const {
    for (const std::string& path : ChangedPaths(before_, TakeTree(Root()))) {
      const bool expected = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) {
        return a.ends_with('/') ? path.starts_with(a) : path == a;
      });
      if (expected) continue;
      if (!path.starts_with(kDrivePrefix)) {
        ADD_FAILURE() << what << ": written outside the drive: " << path;
      } else {
        ADD_FAILURE() << what << ": unexpected change of " << path;
      }
    }
  }

 private:
  TestSystem system_;
  Tree before_;
};

const std::string kMainFbs = "c/bbs/robodata/main.fbs";
const std::string kMainList = "c/files/main/files.bbs";

// A text of words and delimiters, `length` characters, the same for every run.
std::string Words(std::size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < length) {
    const std::size_t word = 1 + random() % 12;
    for (std::size_t i = 0; i < word; ++i) text += static_cast<char>('a' + random() % 26);
    text += "  ,.;-"[random() % 6];
  }
  text.resize(length);
  return text;
}

std::string Garbage(std::size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Every byte value from 0 to 255 four times, the Ctrl-Z left out (it would end the text).
std::string AllBytesButCtrlZ() {
  std::string bytes;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) {
      if (b != 26) bytes += static_cast<char>(b);
    }
  }
  return bytes;
}

std::string ManyShortLines(int count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 16);
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "N%07d.ZIP d\r\n", i);
    text += line;
  }
  return text;
}

// --- FILES.BBS
// -------------------------------------------------------------------------------------

struct ListCase {
  const char* what;
  std::string files_bbs;
  std::vector<std::string> disk;  // host files of the area folder (a name may hold a folder part)
  // The entries the file base must hold afterwards: name (code page 437) and description.
  std::vector<std::pair<std::string, std::string>> added;
  // An extended description file that must exist (host name in the Extended folder), or "".
  std::string extended = "";
};

std::vector<ListCase> ListCases() {
  // The longest line a list may hold is 64 KiB: "BIG.ZIP " and this description.
  const std::string longest = Words(64 * 1024 - 8, 1);
  const std::string too_long = Words(64 * 1024 - 7, 1);
  const std::string huge_line = Words(1 << 20, 2);
  return {
      {"all byte values",
       "OK.ZIP fine\r\n" + AllBytesButCtrlZ() + "\r\n",
       {"ok.zip"},
       {{"OK.ZIP", "fine"}}},
      {"random bytes", "OK.ZIP fine\r\n" + Garbage(64 * 1024, 7), {"ok.zip"}, {{"OK.ZIP", "fine"}}},
      {"NULs around and inside names",
       "\0\0OK.ZIP\0\0\0\0\0\0 padded\r\nB.ZIP\0 inner\r\n\0\0\0\0\r\n"s,
       {"ok.zip", "b.zip"},
       {{"OK.ZIP", "padded"}}},
      {"a line of 64 KiB, the longest read whole",
       "BIG.ZIP " + longest + "\r\n",
       {"big.zip"},
       {{"BIG.ZIP", longest.substr(0, 50)}},
       "BIG.EXD"},
      {"a line one character longer, passed over",
       "BIG.ZIP " + too_long + "\r\nOK.ZIP after\r\n",
       {"big.zip", "ok.zip"},
       {{"OK.ZIP", "after"}}},
      {"1 MB without a line end, passed over",
       "OK.ZIP before\r\nHUGE.ZIP " + huge_line,
       {"ok.zip", "huge.zip"},
       {{"OK.ZIP", "before"}}},
      {"Ctrl-Z in the middle of a line",
       "A.ZIP a\r\nB.ZIP b\x1a"
       "C.ZIP c\r\n",
       {"a.zip", "b.zip", "c.zip"},
       {{"A.ZIP", "a"}, {"B.ZIP", "b"}}},
      {"a million short lines",
       ManyShortLines(1000000) + "OK.ZIP last line\r\n",
       {"ok.zip"},
       {{"OK.ZIP", "last line"}}},
      {"names that point elsewhere",
       "..\\SECRET.ZIP up\r\n../SECRET.ZIP up\r\n\\FILES\\SECRET.ZIP root\r\n"
       "C:SECRET.ZIP drive\r\nC:\\X.ZIP drive\r\n..\r\n.\r\nSUB\\IN.ZIP sub\r\n",
       {"../secret.zip", "sub/in.zip"},
       {}},
      {"wildcards", "*.* all\r\nOK?.ZIP one\r\n*.ZIP zips\r\n", {"ok.zip", "ok1.zip"}, {}},
      {"control bytes and ESC sequences",
       "\x1b[2JOK.ZIP clear\r\nOK\x07.ZIP bell\r\nOK.ZIP\x1b]0;title\x07 osc\r\n"
       "\x7fOK.ZIP del\r\nOK.ZIP \x1b[31mred\x1b[0m" +
           std::string(40, 'x') + "\r\n",
       {"ok.zip"},
       {{"OK.ZIP", ("\x1b[31mred\x1b[0m" + std::string(40, 'x')).substr(0, 50)}},
       "OK.EXD"},
      {"names DOS could not hold",
       "A<B.ZIP " + std::string(50, 'l') +
           "\r\nA|B.ZIP p\r\n"
           "A>B.ZIP g\r\n\"AB\".ZIP q\r\n",
       {"a<b.zip", "a|b.zip", "a>b.zip", "\"ab\".zip"},
       {}},
      {"very long names",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP long\r\n" + std::string(300, 'N') + " x\r\n",
       {"abcdefghijkl"},
       {{"ABCDEFGHIJKL", "long"}}},
      {"code page 437 high bytes",
       "CAF\x82.ZIP caf\x82 au lait, " + std::string(40, '\xdb') + "\r\n\xff\xfe.ZIP nbsp\r\n",
       {"caf\xc3\xa9.zip", "\xc2\xa0\xe2\x96\xa0.zip"},
       {{"CAF\x82.ZIP", ("caf\x82 au lait, " + std::string(40, '\xdb')).substr(0, 50)},
        {"\xff\xfe.ZIP", "nbsp"}},
       "CAF\xc3\xa9.EXD"},
  };
}

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.what;
}

class FilesBbsHostileTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(FilesBbsHostileTest, EndsWithACheckedFileBase) {
  const ListCase& c = GetParam();
  HostileRun run;
  for (const std::string& name : c.disk) WriteHostFile(run.Folder() / name, "data", 2005, 5, 5);
  WriteHostFile(run.Folder() / "files.bbs", c.files_bbs);
  const RunResult result = run.Run({"1"});
  ASSERT_EQ(result.status, 0) << c.what << "\n" << result.output;
  ExpectCleanScreen(result, c.what);

  const auto saved = run.system().ReadFileBase("main");
  ASSERT_EQ(saved.size(), c.added.size()) << c.what;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(FileName(saved[i]), c.added[i].first) << c.what;
    EXPECT_EQ(Description(saved[i]), c.added[i].second) << c.what;
    EXPECT_EQ(FileSize(saved[i]), 4u) << c.what;
  }
  // Without the switch FILES.BBS is gone; an extended description file is written only for a
  // description over 41 characters.
  std::set<std::string> allowed = {kMainFbs, kMainList};
  if (!c.extended.empty()) {
    const fs::path extended = run.system().extended() / c.extended;
    ASSERT_TRUE(fs::exists(extended)) << c.what << ": " << extended;
    allowed.insert("c/bbs/extended/" + Lower(c.extended));
  }
  EXPECT_FALSE(fs::exists(run.Folder() / "files.bbs")) << c.what;
  run.ExpectChangesWithin(allowed, c.what);
}

INSTANTIATE_TEST_SUITE_P(Lists, FilesBbsHostileTest, ::testing::ValuesIn(ListCases()),
                         [](const ::testing::TestParamInfo<ListCase>& case_info) {
                           std::string name;
                           for (const char* p = case_info.param.what; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// The extended description file of a very long description holds all of it: lines of at most 78
// characters which, joined, give the description without the blanks trimmed at the breaks. (The
// longest: its line "BIG.ZIP " and it hold 64 KiB, the most a line may.)
TEST(HostileListTest, LongDescriptionsBreakIntoBoundedLines) {
  for (std::size_t length : {std::size_t{20000}, std::size_t{64 * 1024 - 8}}) {
    HostileRun run;
    const std::string description = Words(length, static_cast<uint32_t>(length));
    WriteHostFile(run.Folder() / "big.zip", "data");
    WriteHostFile(run.Folder() / "files.bbs", "BIG.ZIP " + description);
    const RunResult result = run.Run({"1", "/W"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string text = ReadHostFile(run.system().extended() / "BIG.EXD");
    // Walk the description along the lines: each line is the next piece of it, and only the blanks
    // at a break may be left out.
    std::size_t at = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
      const std::string line = text.substr(start, end - start);
      ASSERT_LE(line.size(), 78u);
      ASSERT_FALSE(line.empty());
      if (start > 0) at = description.find_first_not_of(' ', at);
      ASSERT_EQ(description.compare(at, line.size(), line), 0) << "line at " << start;
      at += line.size();
      start = end + 2;
    }
    EXPECT_EQ(description.find_first_not_of(' ', at), std::string::npos) << "nothing left out";
    // With the switch FILES.BBS is written anew from the file base.
    EXPECT_EQ(ReadHostFile(FindHost(run.Folder(), "files.bbs")),
              "BIG.ZIP      [   0] " + description.substr(0, 50) + "\r\n");
  }
}

// --- .Fbs bytes
// ------------------------------------------------------------------------------------

// Records named G1.ZIP, G2.ZIP, ..., with counters and filler bytes of their own.
std::string Records(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) {
    const std::string name = "G" + std::to_string(i) + ".ZIP";
    const FileEntry entry = MakeEntry(name, "entry " + std::to_string(i), static_cast<int16_t>(i),
                                      0, 0, static_cast<uint8_t>(i));
    bytes.append(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
  }
  return bytes;
}

// A record whose counted fields all say 255, followed by their full width of characters.
std::string RecordOfLength255() {
  FileEntry entry;
  entry.bytes.fill('Z');
  entry.bytes[kFileNameOffset] = 255;
  entry.bytes[kDescriptionOffset] = 255;
  return std::string(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
}

TEST(HostileFileBaseTest, AnyLengthLoadsTheWholeRecordsOnly) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t saved_records;
  };
  const std::string full = Records(1030);
  const std::vector<Case> cases = {
      {"0 bytes", "", 0},
      {"1 byte", full.substr(0, 1), 0},
      {"145 bytes", full.substr(0, 145), 0},
      {"146 bytes", full.substr(0, 146), 1},
      {"147 bytes", full.substr(0, 147), 1},
      {"two and a half records", full.substr(0, 146 * 2 + 73), 2},
      // One element short of full: saved as exactly those records, no blank one after them.
      {"1023 records", full.substr(0, 146 * 1023), 1023},
      {"1024 records and 5 bytes", full.substr(0, 146 * 1024 + 5), 1024},
      {"1030 records", full, 1024},
      {"length bytes 255", RecordOfLength255() + RecordOfLength255(), 2},
  };
  for (const Case& c : cases) {
    HostileRun run;
    WriteHostFile(run.system().robodata() / "main.fbs", c.bytes);
    const RunResult result = run.Run({"1"});
    ASSERT_EQ(result.status, 0) << c.what << "\n" << result.output;
    ExpectCleanScreen(result, c.what);
    // No file of the base is on the disk: every record comes back byte for byte.
    const std::string saved = ReadHostFile(FindHost(run.system().robodata(), "main.fbs"));
    EXPECT_EQ(saved, c.bytes.substr(0, c.saved_records * kFileEntryLength)) << c.what;
    run.ExpectChangesWithin({kMainFbs, kMainList}, c.what);
  }
  const auto read_back = [](const std::string& bytes) {
    FileEntry entry;
    std::copy_n(bytes.begin(), kFileEntryLength, entry.bytes.begin());
    return entry;
  };
  const FileEntry entry = read_back(RecordOfLength255());
  EXPECT_EQ(FileName(entry), std::string(12, 'Z'));
  EXPECT_EQ(Description(entry), std::string(50, 'Z'));
}

// Garbage records: whatever the names say, the run either saves the base (each record as it was,
// only the date and size of a file found changed) or stops in the report with the base untouched.
TEST(HostileFileBaseTest, GarbageRecordsEndDefined) {
  int saved_runs = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    HostileRun run;
    std::string bytes = Garbage(146 * (1 + seed * 7) + seed % 3, seed);
    // Names that say they hold 1 to 12 characters, so that the base does not end at once.
    for (std::size_t at = 0; at + kFileEntryLength <= bytes.size(); at += kFileEntryLength) {
      bytes[at] = static_cast<char>(1 + static_cast<uint8_t>(bytes[at]) % 12);
    }
    WriteHostFile(run.system().robodata() / "main.fbs", bytes);
    WriteHostFile(run.Folder() / "present.zip", "data");
    const std::string what = "seed " + std::to_string(seed);
    const RunResult result = run.Run({"1", "/W"});
    ExpectCleanScreen(result, what);
    if (result.status == 2) {
      EXPECT_EQ(result.Row(1), "A Unexpected Error Has Occured.") << what;
      run.ExpectChangesWithin({kMainList}, what);
      continue;
    }
    ASSERT_EQ(result.status, 0) << what << "\n" << result.output;
    ++saved_runs;
    const std::string saved = ReadHostFile(FindHost(run.system().robodata(), "main.fbs"));
    ASSERT_EQ(saved.size() % kFileEntryLength, 0u) << what;
    ASSERT_LE(saved.size(), bytes.size()) << what;
    for (std::size_t i = 0; i < saved.size(); ++i) {
      const std::size_t field = i % kFileEntryLength;
      if (field >= kFileDateOffset && field < kFileSizeOffset + 4) continue;
      ASSERT_EQ(saved[i], bytes[i]) << what << ": byte " << i;
    }
    run.ExpectChangesWithin({kMainFbs, kMainList}, what);
  }
  EXPECT_GT(saved_runs, 0) << "some garbage must load and save";
}

// A name in a file base that holds a folder part names a file in a folder that is not there: the
// refresh stops in the report, and the file base is left as it was. (Found by fuzz_file_base.)
TEST(HostileFileBaseTest, NamesWithAFolderPartStopTheRefresh) {
  for (const std::string& name : {"A./\0\0"s, "NOPE\\X.ZIP"s, "A.\\B"s}) {
    HostileRun run;
    run.system().WriteFileBase("main", {MakeEntry("OK.ZIP", "fine"), MakeEntry(name, "odd")});
    const std::string before = ReadHostFile(run.system().robodata() / "main.fbs");
    const RunResult result = run.Run({"1", "/W"});
    ExpectReport(result, "KitFileInformation", "259", name);
    ExpectCleanScreen(result, name);
    EXPECT_EQ(ReadHostFile(run.system().robodata() / "main.fbs"), before) << name;
    run.ExpectChangesWithin({}, name);
  }
}

// Names in a file base are shown on row 12 while they are refreshed: an ESC sequence in one must
// not reach the output as control bytes.
TEST(HostileFileBaseTest, EscapeSequencesInNamesAreDrawnAsGlyphs) {
  HostileRun run;
  run.system().WriteFileBase("main",
                             {MakeEntry("\x1b[2J\x1b[H", "clear"), MakeEntry("A\r\nB\x07", "bell"),
                              MakeEntry("\x1b]0;t\x07", "title")});
  const RunResult result = run.Run({"1", "/W"});
  ASSERT_EQ(result.status, 0) << result.output;
  ExpectCleanScreen(result, "ESC in names");
  EXPECT_EQ(run.system().ReadFileBase("main").size(), 3u);
  run.ExpectChangesWithin({kMainFbs, kMainList}, "ESC in names");
}

// --- FILEBASE.DAT bytes
// ----------------------------------------------------------------------------

TEST(HostileAreaListTest, AnyLengthCountsWholeRecords) {
  struct Case {
    const char* what;
    std::size_t length;
    std::vector<std::string> arguments;
    std::string range;  // row 10 of a run that did its work
    int status;
  };
  const std::vector<Case> cases = {
      {"0 bytes, ALL", 0, {"ALL"}, "Processing Area(s) 1 To 0", 0},
      {"0 bytes, a number", 0, {"1"}, "", 2},
      {"1 byte", 1, {"ALL"}, "Processing Area(s) 1 To 0", 0},
      {"303 bytes", 303, {"5"}, "", 2},
      {"304 bytes", 304, {"ALL"}, "Processing Area(s) 1 To 1", 0},
      {"305 bytes", 305, {"9"}, "Processing Area(s) 1 To 1", 0},
      {"two records and a half", 304 * 2 + 152, {"ALL"}, "Processing Area(s) 1 To 2", 0},
  };
  for (const Case& c : cases) {
    HostileRun run;
    TestSystem& system = run.system();
    const AreaRecord area = system.Area("Main", "main", "main");
    std::string bytes(reinterpret_cast<const char*>(area.bytes.data()), area.bytes.size());
    while (bytes.size() < c.length) bytes += bytes;
    bytes.resize(c.length);
    WriteHostFile(system.robodata() / "filebase.dat", bytes);
    const RunResult result = run.Run(c.arguments);
    ExpectCleanScreen(result, c.what);
    if (c.status == 2) {
      ExpectReport(result, "KitGet%", "11", c.what);
      run.ExpectChangesWithin({}, c.what);
    } else {
      EXPECT_EQ(result.status, 0) << c.what << "\n" << result.output;
      EXPECT_EQ(result.Row(10), c.range) << c.what;
      run.ExpectChangesWithin({kMainFbs, kMainList}, c.what);
    }
  }
}

TEST(HostileAreaListTest, CountedFieldsOfLength255TakeTheirWidth) {
  HostileRun run;
  TestSystem& system = run.system();
  const std::string folder(32, 'w');
  fs::create_directories(system.AreaFolder(folder));
  const std::string path = "C:\\FILES\\" + Lower(folder) + "\\";
  ASSERT_EQ(path.size(), 42u);
  AreaRecord record = MakeAreaRecord(std::string(35, 'N'), path, "ABCDEFGH", 0);
  record.bytes[0] = 255;
  record.bytes[36] = 255;
  record.bytes[79] = 255;
  std::fill(record.bytes.begin() + 89, record.bytes.end(), uint8_t{255});
  system.SetAreas({record});
  WriteHostFile(system.AreaFolder(folder) / "new.zip", "data");
  WriteHostFile(system.AreaFolder(folder) / "files.bbs", "NEW.ZIP new\r\n");
  const RunResult result = run.Run({"ALL"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.Row(11), "Working On Area # 1 - " + std::string(35, 'N'));
  const auto saved = system.ReadFileBase("abcdefgh");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(FileName(saved[0]), "NEW.ZIP");
  run.ExpectChangesWithin({"c/bbs/robodata/abcdefgh.fbs", "c/files/" + folder + "/files.bbs"},
                          "255");
}

// Garbage area records: the run ends defined. A garbage area path without a drive is a host path
// relative to the work folder (so it may write there), and a file base name may make a file base
// of that name; nothing else changes. (No path starts with a separator: that would be the host's
// root.)
TEST(HostileAreaListTest, GarbageRecordsEndDefined) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    HostileRun run;
    const std::string what = "seed " + std::to_string(seed);
    std::string bytes = Garbage(kAreaRecordLength * 4 + seed, seed);
    for (std::size_t at = 0; at + kAreaRecordLength <= bytes.size(); at += kAreaRecordLength) {
      if (bytes[at + 37] == '\\' || bytes[at + 37] == '/') bytes[at + 37] = 'x';
    }
    WriteHostFile(run.system().robodata() / "filebase.dat", bytes);
    const RunResult result = run.Run({"ALL", "/W"});
    ExpectCleanScreen(result, what);
    if (result.status == 0) {
      EXPECT_EQ(result.Row(10), "Processing Area(s) 1 To 4") << what;
    } else {
      EXPECT_EQ(result.status, 2) << what << "\n" << result.output;
      EXPECT_EQ(result.Row(1), "A Unexpected Error Has Occured.") << what;
    }
    run.ExpectChangesWithin({"work/", "c/bbs/robodata/"}, what);
    EXPECT_EQ(ReadHostFile(run.system().robodata() / "filebase.dat"), bytes) << "never written";
  }
}

// 100,000 areas, each with a missing folder: the first area's report, in bounded time.
TEST(HostileAreaListTest, AHundredThousandAreas) {
  HostileRun run;
  TestSystem& system = run.system();
  const AreaRecord missing = MakeAreaRecord("Gone", "C:\\NOWHERE\\", "GONE", 0);
  std::string bytes;
  bytes.reserve(100000 * kAreaRecordLength);
  for (int i = 0; i < 100000; ++i) {
    bytes.append(reinterpret_cast<const char*>(missing.bytes.data()), missing.bytes.size());
  }
  WriteHostFile(system.robodata() / "filebase.dat", bytes);
  const RunResult result = run.Run({"ALL", "/W"});
  ExpectReport(result, "KitFileOpenRead", "259", "100,000 areas");
  run.ExpectChangesWithin({}, "100,000 areas");
}

// Area paths that are empty, relative, climb with "..", or name other drives.
TEST(HostileAreaListTest, OddAreaPaths) {
  struct Case {
    const char* what;
    std::string area_path;
    int status;
    std::string routine;  // when the report is due
    std::set<std::string> changes;
  };
  const std::vector<Case> cases = {
      {"unmapped drive", "Q:\\FILES\\", 2, "KitFileOpenRead", {}},
      {"drive letter only", "Q:", 2, "KitFileOpenRead", {}},
      {"climbing inside the drive", "C:\\FILES\\MAIN\\..\\MAIN\\", 0, "", {kMainFbs, kMainList}},
      {"missing folder before ..", "C:\\NOPE\\..\\FILES\\MAIN\\", 2, "KitFileOpenRead", {}},
      // A name without a drive is the host's, relative to the current folder: here the work
      // folder of the child.
      {"empty", "", 0, "", {kMainFbs, "work/files.bbs"}},
      {"relative", "..\\c\\files\\main\\", 0, "", {kMainFbs, kMainList}},
      {"relative, missing", "work\\", 2, "KitFileOpenRead", {}},
  };
  for (const Case& c : cases) {
    HostileRun run;
    TestSystem& system = run.system();
    system.SetAreas({MakeAreaRecord("Odd", c.area_path, "MAIN", 0)});
    const RunResult result = run.Run({"1", "/W"});
    ExpectCleanScreen(result, c.what);
    if (c.status == 2) {
      ExpectReport(result, c.routine, "", c.what);
    } else {
      EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.output;
    }
    run.ExpectChangesWithin(c.changes, c.what);
  }
}

// An area path that climbs above the root of its drive must not reach the host folders around the
// drive's folder: DOS stays on its drive.
TEST(HostileAreaListTest, ClimbingAboveTheDriveRootStaysOnTheDrive) {
  for (const char* area_path : {"C:\\..\\", "C:\\FILES\\..\\..\\", "C:\\..\\WORK\\", "C:..\\"}) {
    HostileRun run;
    TestSystem& system = run.system();
    system.SetAreas({MakeAreaRecord("Up", area_path, "MAIN", 0)});
    const RunResult result = run.Run({"1", "/W"});
    ExpectCleanScreen(result, area_path);
    EXPECT_TRUE(result.status == 0 || result.status == 2) << area_path << "\n" << result.output;
    run.ExpectChangesWithin({kMainFbs, "c/files.bbs"}, area_path);
  }
}

// --- The command line and ROBOFX
// -------------------------------------------------------------------

TEST(HostileCommandLineTest, AnyArgumentsSelectAnArea) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int first, last;
  };
  std::vector<std::string> ten_thousand(10000, "2");
  std::vector<std::string> ten_thousand_words(10000, "\xc3\xa4\x1b[0m");
  ten_thousand_words.back() = "/W";
  const std::vector<Case> cases = {
      {"none", {}, 1, 1},
      {"an empty argument", {""}, 1, 1},
      {"blanks only", {"   ", " "}, 1, 1},
      {"1e300", {"1e300"}, 3, 3},
      {"-1e300", {"-1e300"}, 1, 1},
      {"past the double range", {"1e99999"}, 3, 3},
      {"below the double range", {"-1e99999"}, 1, 1},
      {"tiny", {"1e-300"}, 1, 1},
      {"a thousand nines", {std::string(1000, '9')}, 3, 3},
      {"NaN", {"NaN"}, 1, 1},
      {"nan", {"nan"}, 1, 1},
      {"inf", {"inf"}, 1, 1},
      {"-inf", {"-Infinity"}, 1, 1},
      {"hexadecimal", {"0x3"}, 1, 1},
      {"sign only", {"-"}, 1, 1},
      {"exponent without digits", {"2e"}, 2, 2},
      {"point only", {"."}, 1, 1},
      {"non-ASCII", {"\xc3\x84LL"}, 1, 1},
      {"control bytes", {"\x1b[2J", "\x07"}, 1, 1},
      {"10,000 arguments", ten_thousand, 2, 2},
      {"10,000 odd arguments ending in the switch", ten_thousand_words, 1, 1},
  };
  HostileRun run;
  TestSystem& system = run.system();
  system.SetAreas({system.Area("One", "one", "one"), system.Area("Two", "two", "two"),
                   system.Area("Three", "three", "three")});
  for (const Case& c : cases) {
    const RunResult result = run.Run(c.arguments);
    ASSERT_EQ(result.status, 0) << c.what << "\n" << result.output;
    ExpectCleanScreen(result, c.what);
    EXPECT_EQ(result.Row(10),
              "Processing Area(s) " + std::to_string(c.first) + " To " + std::to_string(c.last))
        << c.what;
    const std::string names[] = {"one", "two", "three"};
    std::set<std::string> allowed;
    for (int area = c.first; area <= c.last; ++area) {
      allowed.insert("c/bbs/robodata/" + names[area - 1] + ".fbs");
      allowed.insert("c/files/" + names[area - 1] + "/files.bbs");
    }
    run.ExpectChangesWithin(allowed, c.what);
  }
}

TEST(HostileCommandLineTest, RobofxValues) {
  struct Case {
    const char* what;
    std::string robofx;
    int status;
    std::string row18;  // the start of row 18 for an early end
  };
  const std::string very_long = "C:\\" + std::string(10000, 'B');
  const std::vector<Case> cases = {
      {"very long", very_long, 1, "Cannot Find \"C:\\BBBB"},
      {"a trailing separator", "C:\\BBS\\", 0, ""},
      {"several trailing separators", "C:\\BBS\\\\/\\", 0, ""},
      {"slashes", "C:/BBS", 0, ""},
      {"lower case", "c:\\bbs", 0, ""},
      {"the drive", "C:", 0, ""},
      {"the drive root", "C:\\", 0, ""},
      {"an unmapped drive", "Q:\\X", 1, "Cannot Find \"Q:\\X\" for a system dir"},
      {"a drive that is not a letter", "?:\\BBS", 1, "Cannot Find \"?:\\BBS\""},
      {"relative to the work folder", "../c/bbs", 0, ""},
      {"relative, missing", "bbs", 1, "Cannot Find \"bbs\" for a system dir"},
      {"a control byte", "C:\\BBS\x01", 1, "Cannot Find \"C:\\BBS\xe2\x98\xba\""},
      {"an ESC sequence", "C:\\BBS\x1b[2J", 1, "Cannot Find \"C:\\BBS\xe2\x86\x90[2J\""},
      {"a line feed", "C:\\BBS\n", 1, "Cannot Find \"C:\\BBS\xe2\x97\x99\""},
      // The directory test's search finds BBS; no list can lie behind a wildcard folder.
      {"a wildcard", "C:\\BB?", 1, "Cannot Find C:\\BB?\\RoboData\\FileBase.Dat"},
  };
  for (const Case& c : cases) {
    HostileRun run;
    TestSystem& system = run.system();
    // A second system at the root of the drive, for the values that name the root.
    const AreaRecord area = system.Area("Main", "main", "main");
    WriteHostFile(system.drive() / "robodata" / "filebase.dat", demo::AreaListBytes({area}));
    fs::create_directories(system.drive() / "extended");
    WriteHostFile(system.AreaFolder("main") / "new.zip", "data");
    WriteHostFile(system.AreaFolder("main") / "files.bbs", "NEW.ZIP " + std::string(45, 'n'));
    const RunResult result = run.Run({"1"}, {{"ROBOFX", c.robofx}});
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.output;
    ExpectCleanScreen(result, c.what);
    if (c.status == 1) {
      EXPECT_EQ(result.Row(18).substr(0, c.row18.size()), c.row18) << c.what;
      run.ExpectChangesWithin({}, c.what);
      continue;
    }
    const bool root = c.robofx.size() <= 3;
    const std::string system_folder = root ? "" : "bbs/";
    run.ExpectChangesWithin({"c/" + system_folder + "robodata/main.fbs", kMainList,
                             "c/" + system_folder + "extended/new.exd"},
                            c.what);
    EXPECT_TRUE(fs::exists(system.drive() / (system_folder + "extended") / "NEW.EXD")) << c.what;
  }
}

// A system folder whose host name holds a character above 127 is named by its code page 437 byte.
TEST(HostileCommandLineTest, RobofxWithACodePageByte) {
  HostileRun run;
  TestSystem& system = run.system();
  fs::rename(system.system(), system.drive() / "bbs\xc3\xa9");
  const RunResult result = run.Run({"1"}, {{"ROBOFX", "C:\\BBS\x82"}});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(fs::exists(system.drive() / "bbs\xc3\xa9" / "robodata" / "MAIN.FBS"));
  // The same folder named in UTF-8 is two other code page 437 characters: not found.
  const RunResult utf8 = run.Run({"1"}, {{"ROBOFX", "C:\\BBS\xc3\xa9"}});
  EXPECT_EQ(utf8.status, 1) << utf8.output;
  ExpectCleanScreen(utf8, "UTF-8 ROBOFX");
}

// A system directory given as a host path is that host path byte for byte, UTF-8 and all; what the
// program appends below it follows the DOS rules (upper-cased, found without regard to case).
TEST(HostileCommandLineTest, RobofxHostPathWithAnAccent) {
  HostileRun run;
  TestSystem& system = run.system();
  const fs::path accented = system.drive() / "bbs-\xc3\xa9";
  fs::rename(system.system(), accented);
  WriteHostFile(system.AreaFolder("main") / "new.zip", "data");
  WriteHostFile(system.AreaFolder("main") / "files.bbs", "NEW.ZIP " + std::string(45, 'n'));
  const RunResult result = run.Run({"1"}, {{"ROBOFX", accented.string()}});
  ASSERT_EQ(result.status, 0) << result.output;
  ExpectCleanScreen(result, "host path with an accent");
  EXPECT_EQ(fs::file_size(accented / "robodata" / "MAIN.FBS"), 146u);
  EXPECT_EQ(ReadHostFile(accented / "extended" / "NEW.EXD"), std::string(45, 'n') + "\r\n");
  // With a trailing separator too: the upper-cased path of the file base finds the one saved
  // (an empty base would be saved if it did not).
  const RunResult again = run.Run({"1"}, {{"ROBOFX", accented.string() + "/"}});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(fs::file_size(accented / "robodata" / "MAIN.FBS"), 146u);
}

}  // namespace
}  // namespace varnock::e2e
