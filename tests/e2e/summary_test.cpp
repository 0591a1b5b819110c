// The run's summary: after the final screen when standard output is not a terminal, and as JSON in
// the file of --summary. Its counts are checked against the files the run left: on the demo system,
// on a generated one, and on a list in another package's layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "demo/demo_system.h"
#include "driver/area_record.h"
#include "e2e/archive_maker.h"
#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::ReadHostFile;
using demo::WriteHostFile;
using Json = nlohmann::json;

// The host path of a DOS path below drive C: (mapped to `drive`), each component found without
// regard to case; empty when a component is missing.
fs::path HostOf(const fs::path& drive, const std::string& dos_path) {
  fs::path host = drive;
  std::size_t at = dos_path.find('\\');
  while (at != std::string::npos && at + 1 < dos_path.size()) {
    const std::size_t end = dos_path.find('\\', at + 1);
    const std::string part = dos_path.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    if (part.empty()) break;
    const fs::path found = FindHost(host, part);
    if (found.empty()) return {};
    host = found;
    at = end;
  }
  return host;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// What an area's files were before the run.
struct AreaBefore {
  std::vector<FileEntry> base;
  std::string list;  // FILES.BBS
  bool had_list = false;
};

struct SystemBefore {
  std::vector<AreaRecord> areas;
  std::vector<AreaBefore> files;
  std::set<std::string> extended;  // host names in EXTENDED
};

std::set<std::string> ExtendedNames(const TestSystem& system) {
  std::set<std::string> names;
  const fs::path folder = FindHost(FindHost(system.drive(), "BBS"), "EXTENDED");
  if (folder.empty()) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// ROBODATA, however its host name is spelt.
fs::path Robodata(const TestSystem& system) {
  return FindHost(FindHost(system.drive(), "BBS"), "ROBODATA");
}

std::vector<AreaRecord> ReadAreas(const TestSystem& system) {
  const std::string bytes = ReadHostFile(FindHost(Robodata(system), "FILEBASE.DAT"));
  std::vector<AreaRecord> areas(bytes.size() / kAreaRecordLength);
  for (std::size_t i = 0; i < areas.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kAreaRecordLength),
                kAreaRecordLength, areas[i].bytes.begin());
  }
  return areas;
}

std::vector<FileEntry> BaseOf(const TestSystem& system, const AreaRecord& area) {
  const fs::path path = FindHost(Robodata(system), FileBaseName(area) + ".FBS");
  if (path.empty()) return {};
  const std::string bytes = ReadHostFile(path);
  std::vector<FileEntry> entries(bytes.size() / kFileEntryLength);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kFileEntryLength), kFileEntryLength,
                entries[i].bytes.begin());
  }
  return entries;
}

SystemBefore TakeBefore(const TestSystem& system) {
  SystemBefore before;
  before.areas = ReadAreas(system);
  for (const AreaRecord& area : before.areas) {
    AreaBefore files;
    files.base = BaseOf(system, area);
    const fs::path folder = HostOf(system.drive(), AreaPath(area));
    const fs::path list = folder.empty() ? fs::path() : FindHost(folder, "FILES.BBS");
    files.had_list = !list.empty();
    if (files.had_list) files.list = ReadHostFile(list);
    before.files.push_back(std::move(files));
  }
  before.extended = ExtendedNames(system);
  return before;
}

int64_t Total(const Json& counts) {
  int64_t total = 0;
  for (const auto& [key, count] : counts.items()) total += count.get<int64_t>();
  return total;
}

// Each count of the summary against the files: entries before and after, the list's lines, the
// extended description files made, what became of FILES.BBS.
void ExpectSummaryAgreesWithFiles(const TestSystem& system, const SystemBefore& before,
                                  const Json& summary, bool auto_dialect) {
  ASSERT_EQ(summary["format"]["name"], "varnock-summary");
  ASSERT_EQ(summary["format"]["version"], 1);
  int64_t extended_written = 0;
  int64_t new_entries = 0;
  for (const Json& area : summary["areas"]) {
    const int number = area["area"].get<int>();
    SCOPED_TRACE("area " + std::to_string(number));
    ASSERT_GE(number, 1);
    ASSERT_LE(static_cast<std::size_t>(number), before.areas.size());
    const AreaRecord& record = before.areas[static_cast<std::size_t>(number) - 1];
    const AreaBefore& old = before.files[static_cast<std::size_t>(number) - 1];
    const std::vector<FileEntry> now = BaseOf(system, record);
    // Every old entry is refreshed or missing, and every new one is added behind them.
    EXPECT_EQ(area["entries_refreshed"].get<int64_t>() + area["files_missing"].get<int64_t>(),
              static_cast<int64_t>(old.base.size()));
    const int64_t added =
        area["new_from_list"].get<int64_t>() + area["new_unlisted"].get<int64_t>();
    EXPECT_EQ(static_cast<int64_t>(now.size()), static_cast<int64_t>(old.base.size()) + added);
    new_entries += added;
    int64_t changed = 0;
    for (std::size_t i = 0; i < old.base.size() && i < now.size(); ++i) {
      changed +=
          FileDate(old.base[i]) != FileDate(now[i]) || FileSize(old.base[i]) != FileSize(now[i]);
    }
    EXPECT_EQ(area["entries_changed"].get<int64_t>(), changed);
    // Under the RoboFx rules each line of the list is a new entry or passed over.
    if (!auto_dialect) {
      EXPECT_EQ(area["new_from_list"].get<int64_t>() + Total(area["lines_passed_over"]),
                static_cast<int64_t>(Lines(old.list).size()));
    }
    const fs::path folder = HostOf(system.drive(), AreaPath(record));
    ASSERT_FALSE(folder.empty());
    const fs::path list = FindHost(folder, "FILES.BBS");
    const std::string outcome = area["files_bbs"];
    if (outcome == "rewritten") {
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(Lines(ReadHostFile(list)).size(), now.size());
      // Lost are the lines whose text the new list does not hold again.
      EXPECT_LE(area["lines_lost"].get<int64_t>(), Total(area["lines_passed_over"]));
    } else if (outcome == "deleted") {
      EXPECT_TRUE(list.empty());
      EXPECT_EQ(area["lines_lost"].get<int64_t>(), Total(area["lines_passed_over"]));
    } else {
      EXPECT_TRUE(outcome == "kept" || outcome == "left-base-full") << outcome;
      EXPECT_EQ(old.had_list ? ReadHostFile(list) : "", old.list);
      EXPECT_EQ(area["lines_lost"], 0);
    }
    extended_written += area["extended_descriptions_written"].get<int64_t>();
  }
  EXPECT_EQ(static_cast<int64_t>(ExtendedNames(system).size() - before.extended.size()),
            extended_written);
  EXPECT_EQ(summary["totals"]["new_from_list"].get<int64_t>() +
                summary["totals"]["new_unlisted"].get<int64_t>(),
            new_entries);
  EXPECT_EQ(summary["totals"]["areas"], summary["areas"].size());
}

Json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

TEST(SummaryTest, TheDemoRunsSummaryAgreesWithItsFiles) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"ALL", "/W"}, std::vector<std::string>{"ALL"},
        std::vector<std::string>{"--add-unlisted", "--dialect", "auto", "ALL", "/W"}}) {
    TestSystem system;
    fs::remove_all(system.drive());
    demo::LayOutDemoSystem(system.drive());
    const SystemBefore before = TakeBefore(system);
    const fs::path file = system.drive().parent_path() / "summary.json";
    std::vector<std::string> with_file = {"--summary", file.string()};
    with_file.insert(with_file.end(), arguments.begin(), arguments.end());
    const RunResult run = system.Run(with_file);
    ASSERT_EQ(run.status, 0) << run.output;
    const Json summary = ReadJson(file);
    ExpectSummaryAgreesWithFiles(system, before, summary, arguments[0] == "--add-unlisted");
    EXPECT_EQ(summary["exit_status"], 0);
    EXPECT_EQ(summary["areas"].size(), 3u);
    // Run again on the settled system: what the rewrite wrote again is passed over, not lost.
    if (arguments == std::vector<std::string>{"ALL", "/W"}) {
      const SystemBefore settled = TakeBefore(system);
      ASSERT_EQ(system.Run(with_file).status, 0);
      const Json again = ReadJson(file);
      ExpectSummaryAgreesWithFiles(system, settled, again, false);
      EXPECT_GT(Total(again["totals"]["lines_passed_over"]), 0);
      EXPECT_EQ(again["totals"]["lines_lost"], 0);
      EXPECT_EQ(again["totals"]["new_from_list"], 0);
    }
    // The text after the screen says the same, one line per area.
    EXPECT_NE(run.summary.find("\nSummary of varnock --summary "), std::string::npos)
        << run.summary;
    for (const Json& area : summary["areas"]) {
      const std::string head = "  area " + std::to_string(area["area"].get<int>()) + " (" +
                               area["name"].get<std::string>() +
                               "): " + std::to_string(area["entries_refreshed"].get<int64_t>()) +
                               (area["entries_refreshed"] == 1 ? " entry" : " entries") +
                               " refreshed";
      EXPECT_NE(run.summary.find(head), std::string::npos) << head << "\n" << run.summary;
    }
  }
}

TEST(SummaryTest, AGeneratedSystemsSummaryAgreesWithItsFiles) {
  TestSystem system;
  const fs::path root = system.drive().parent_path() / "generated";
  const RunResult made = RunProgram({VARNOCK_BENCH_GENERATE, "--root", root.string(), "--areas",
                                     "6", "--entries", "120", "--extra-files", "15", "--seed", "7"},
                                    {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(made.status, 0) << made.output;
  fs::remove_all(system.drive());
  fs::rename(root / "c", system.drive());
  const SystemBefore before = TakeBefore(system);
  const fs::path file = root / "summary.json";
  const RunResult run = system.Run({"--summary", file.string(), "--add-unlisted", "ALL", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  const Json summary = ReadJson(file);
  EXPECT_EQ(summary["areas"].size(), 6u);
  ExpectSummaryAgreesWithFiles(system, before, summary, false);
  EXPECT_GT(summary["totals"]["new_unlisted"].get<int64_t>(), 0);
  EXPECT_GT(summary["totals"]["files_missing"].get<int64_t>(), 0);
}

// In a terminal the screen is all (the tmux test draws it); a pipe gets the summary after it,
// and a stop's summary names the stop.
TEST(SummaryTest, AStoppedRunsSummaryTellsTheStop) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  fs::remove_all(system.AreaFolder("main"));
  const fs::path file = system.drive().parent_path() / "summary.json";
  const RunResult run = system.Run({"--summary", file.string(), "ALL"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.Row(1), "A Unexpected Error Has Occured.");
  const Json summary = ReadJson(file);
  EXPECT_EQ(summary["exit_status"], 2);
  EXPECT_EQ(summary["areas"][0]["files_bbs"], "not-reached");
  const std::string message = summary["message"];
  EXPECT_TRUE(message.starts_with("varnock: stopped in area 1 (Main): KitFileOpenRead")) << message;
  EXPECT_NE(run.summary.find("exit status 2 (stopped with the unexpected-error report)"),
            std::string::npos)
      << run.summary;
  EXPECT_NE(run.summary.find("\n  " + message + "\n"), std::string::npos) << run.summary;
}

// A list in another package's layout under the default dialect: the warning on standard error
// and in the summary, with the lines lost under /W; the run's files are as without the summary.
TEST(SummaryTest, AListOfAnotherLayoutIsWarnedOf) {
  TestSystem system;
  system.SetAreas({system.Area("CD", "cd", "cd")});
  WriteHostFile(system.AreaFolder("cd") / "game.zip", "g");
  WriteHostFile(system.AreaFolder("cd") / "tool.zip", "t");
  WriteHostFile(system.AreaFolder("cd") / "files.bbs",
                "GAME.ZIP  237011 12-05-93 A game of\r\n"
                "                          | skill\r\n"
                "                          | and luck\r\n"
                "TOOL.ZIP   51234 03-02-93 A disk tool\r\n"
                "                          | for floppies\r\n");
  RunOptions options;
  options.capture_errors = true;
  const RunResult run = system.Run({"ALL", "/W"}, {}, options);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string warning =
      "varnock: warning: FILES.BBS of area 1 (CD) is in another package's layout (a size column, "
      "a date column, continuations after |): 3 continuation lines were passed over and lost "
      "with the rewrite (/W); --dialect auto reads them into the descriptions\n";
  EXPECT_EQ(run.errors, warning);
  EXPECT_NE(run.summary.find("    warning: " + warning.substr(18)), std::string::npos)
      << run.summary;
  // Without /W the list is deleted: lost as well. With --dialect auto nothing is warned of.
  TestSystem again;
  again.SetAreas({again.Area("CD", "cd", "cd")});
  WriteHostFile(again.AreaFolder("cd") / "game.zip", "g");
  WriteHostFile(again.AreaFolder("cd") / "files.bbs",
                "GAME.ZIP  237011 12-05-93 A game of\r\n                          | skill\r\n");
  const RunResult automatic = again.Run({"--dialect", "auto", "ALL", "/W"}, {}, options);
  EXPECT_EQ(automatic.errors, "");
}

// --add-unlisted tells what it passes over (a name that is no 8.3 name, an excluded file) and the
// archives it could not describe, by reason.
TEST(SummaryTest, AddUnlistedTellsWhatItPassesOver) {
  TestSystem system;
  system.SetAreas({system.Area("Up", "up", "up")});
  const fs::path folder = system.AreaFolder("up");
  const std::string described =
      MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "A described upload\r\n"}});
  const std::string bare = MakeArchive(ArchiveFormat::kZip, {{"README.TXT", "no description"}});
  const std::string blank = MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "  \r\n"}});
  WriteHostFile(folder / "good.zip", described);
  WriteHostFile(folder / "bare.zip", bare);
  WriteHostFile(folder / "blank.zip", blank);
  WriteHostFile(folder / "notzip.zip", "plain text, no archive");
  // An ARJ main header whose CRC does not match: the ARJ reader calls it damaged.
  WriteHostFile(folder / "broken.arj", std::string("\x60\xEA\x1E\x00", 4) + std::string(40, 'x'));
  WriteHostFile(folder / "Long File Name.zip", described);
  WriteHostFile(folder / "junk.tmp", "x");
  const fs::path file = system.drive().parent_path() / "summary.json";
  RunOptions options;
  options.capture_errors = true;
  const RunResult run =
      system.Run({"--summary", file.string(), "--add-unlisted", "--diz", "--exclude", "*.TMP",
                  "--no-description", "No description", "ALL", "/W"},
                 {}, options);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors,
            "varnock: warning: area 1 (Up): --add-unlisted passes over Long File "
            "Name.zip: its name is no DOS 8.3 name; rename it to one (such as "
            "NAME.ZIP) to add it\n");
  const Json summary = ReadJson(file);
  const Json& area = summary["areas"][0];
  EXPECT_EQ(area["new_unlisted"], 5);
  EXPECT_EQ(area["new_with_archive_description"], 1);
  EXPECT_EQ(area["unlisted_passed_over"], Json({{"excluded", 1}, {"no-8.3-name", 1}}));
  EXPECT_EQ(area["archives_without_description"],
            Json({{"damaged", 1},
                  {"empty-description", 1},
                  {"no-description-file", 1},
                  {"not-an-archive", 1}}));
  std::map<std::string, std::string> descriptions;
  for (const FileEntry& entry : system.ReadFileBase("up")) {
    descriptions[FileName(entry)] = Description(entry);
  }
  EXPECT_EQ(descriptions["GOOD.ZIP"], "A described upload");
  EXPECT_EQ(descriptions["BARE.ZIP"], "No description");
  EXPECT_EQ(descriptions["NOTZIP.ZIP"], "No description");
  EXPECT_EQ(descriptions.count("JUNK.TMP"), 0u);
  EXPECT_NE(run.summary.find("unlisted files passed over: 2 (excluded: 1, no-8.3-name: 1)"),
            std::string::npos)
      << run.summary;
}

// --no-description gives a new file without a description the sysop's text; others keep theirs.
TEST(SummaryTest, NoDescriptionFillsOnlyTheEmptyOnes) {
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  WriteHostFile(system.AreaFolder("main") / "bare.zip", "b");
  WriteHostFile(system.AreaFolder("main") / "told.zip", "t");
  WriteHostFile(system.AreaFolder("main") / "loose.zip", "l");
  WriteHostFile(system.AreaFolder("main") / "files.bbs", "BARE.ZIP \r\nTOLD.ZIP a told file\r\n");
  const RunResult run =
      system.Run({"--add-unlisted", "--no-description", "No description", "ALL", "/W"});
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> descriptions;
  for (const FileEntry& entry : system.ReadFileBase("main")) {
    descriptions[FileName(entry)] = Description(entry);
  }
  EXPECT_EQ(descriptions["BARE.ZIP"], "No description");
  EXPECT_EQ(descriptions["TOLD.ZIP"], "a told file");
  EXPECT_EQ(descriptions["LOOSE.ZIP"], "No description");
}

}  // namespace
}  // namespace varnock::e2e
