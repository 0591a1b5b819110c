// varnock-inspect plan against the real run: the plan is taken (as JSON, with --output-dir), then
// varnock runs for real on the same system, and every file the plan said would change must be byte
// for byte the plan's file and digest, every other file untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "demo/demo_system.h"
#include "demo/system_builder.h"
#include "e2e/archive_maker.h"
#include "e2e/e2e_support.h"
#include "inspect/json_schema_check.h"
#include "inspect/sha256.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::DosDate;
using demo::MakeEntry;
using demo::WriteHostFile;
using nlohmann::json;

// One regular file as compared before and after a run. The defaulted equality takes in all three
// fields, so a file rewritten with its old bytes still counts as touched when its write time has
// moved.
struct FileState {
  std::string bytes;
  uint32_t mode = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};
using States = std::map<std::string, FileState>;  // by path relative to the drive

// Walks the whole tree under root but records regular files only, so a folder that is made or
// removed does not show in a comparison of two snapshots.
States TakeStates(const fs::path& root) {
  States states;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    stat(entry.path().c_str(), &st);
    // The mask keeps the permission and set-id bits and drops the file type. The seconds are
    // widened to 64 bits before they are multiplied, since nanoseconds since 1970 do not fit in
    // 32.
    states[fs::relative(entry.path(), root).string()] = {
        demo::ReadHostFile(entry.path()), static_cast<uint32_t>(st.st_mode & 07777),
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return states;
}

// Drive C: is mapped to the test's own folder and the zone is set to UTC, so neither the paths nor
// the dates a plan prints depend on the host. C:\BBS is the system folder that the plan's title
// row names.
std::vector<std::string> Environment(const TestSystem& system) {
  return {"PATH=/usr/bin:/bin", "TZ=UTC0", "ROBOFX=C:\\BBS",
          "VARNOCK_DRIVE_C=" + system.drive().string()};
}

// Runs the plan subcommand with the arguments as given, in any mix of the inspector's options and
// varnock's. The error text is captured too, because the tests on bad usage compare it and others
// print it on failure.
RunResult RunPlan(const TestSystem& system, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {VARNOCK_INSPECT_BINARY, "plan"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOptions options;
  options.capture_errors = true;
  return RunProgram(argv, Environment(system), options);
}

// The value after a label of the report on the printed screen ("" when it is not there).
std::string ReportValue(const RunResult& run, const std::string& label) {
  // The first matching row wins. The callers pass the label with its padding blanks, so what is
  // left of the row is the bare value and can be compared without trimming.
  for (const std::string& row : run.rows) {
    if (row.starts_with(label)) return row.substr(label.size());
  }
  return "";
}

// Takes the plan of `varnock ARGUMENTS`, runs varnock, and checks that the plan was exact. Returns
// the plan's document.
json ExpectPlanIsExact(const TestSystem& system, const std::vector<std::string>& arguments,
                       const std::string& what) {
  const fs::path output = system.drive().parent_path() / "plan-output";
  fs::remove_all(output);
  const States before = TakeStates(system.drive());
  std::vector<std::string> plan_arguments = arguments;
  plan_arguments.insert(plan_arguments.end(),
                        {"--format", "json", "--output-dir", output.string()});
  const RunResult plan = RunPlan(system, plan_arguments);
  EXPECT_EQ(TakeStates(system.drive()), before) << what << ": the plan changed the system";
  const std::string problems = inspect::testing::JsonSchemaProblems("plan", plan.output);
  EXPECT_EQ(problems, "") << what << ": the plan breaks its schema";
  json document;
  try {
    document = json::parse(plan.output);
  } catch (const json::exception& error) {
    ADD_FAILURE() << what << ": the plan is no JSON document (" << error.what() << ")\n"
                  << plan.output;
    return document;
  }

  const RunResult run = system.Run(arguments);
  const States after = TakeStates(system.drive());

  // The plan's stop is the report that the run stops with.
  if (document["stop"].is_null()) {
    EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
  } else {
    EXPECT_EQ(run.status, 2) << what;
    EXPECT_EQ(ReportValue(run, "Function:         "), document["stop"]["function"]) << what;
    EXPECT_EQ(ReportValue(run, "Kit Error #:      "),
              std::to_string(document["stop"]["kit_error"].get<int>()))
        << what;
  }

  const std::string drive = system.drive().string() + "/";
  std::set<std::string> planned;
  bool changes = false;
  auto check_file = [&](const json& file) {
    const std::string host_path = file["path"];
    ASSERT_TRUE(host_path.starts_with(drive)) << what << ": " << host_path;
    const std::string path = host_path.substr(drive.size());
    planned.insert(path);
    const std::string change = file["change"];
    const auto now = after.find(path);
    if (change == "deleted") {
      changes = true;
      EXPECT_EQ(now, after.end()) << what << ": " << path << " was to be deleted";
      return;
    }
    ASSERT_NE(now, after.end()) << what << ": " << path << " was to be " << change;
    const std::vector<uint8_t> bytes(now->second.bytes.begin(), now->second.bytes.end());
    EXPECT_EQ(inspect::Sha256Hex(bytes), file["sha256"]) << what << ": " << path;
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), file["size"].get<int64_t>()) << what << path;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", now->second.mode);
    EXPECT_EQ(now->second.mode, file["mode"].get<uint32_t>()) << what << ": " << path;
    EXPECT_EQ(std::string(mode), file["mode_octal"]) << what << ": " << path;
    if (change == "same") {
      EXPECT_EQ(before.at(path).bytes, now->second.bytes) << what << ": " << path;
      EXPECT_TRUE(file["output"].is_null()) << what << ": " << path;
      return;
    }
    changes = true;
    EXPECT_EQ(before.count(path), change == "new" ? 0u : 1u) << what << ": " << path;
    const fs::path written = output / file["output"].get<std::string>();
    EXPECT_EQ(demo::ReadHostFile(written), now->second.bytes) << what << ": " << written;
  };
  for (const json& file : document["files"]) check_file(file);

  for (const auto& [path, state] : before) {
    if (planned.count(path) != 0) continue;
    const auto now = after.find(path);
    EXPECT_TRUE(now != after.end() && now->second == state)
        << what << ": " << path << " changed, but the plan did not say so";
  }
  for (const auto& [path, state] : after) {
    EXPECT_TRUE(planned.count(path) != 0 || before.count(path) != 0)
        << what << ": " << path << " was made, but the plan did not say so";
  }
  EXPECT_EQ(document["changes"], changes) << what;
  // The plan's status: 3 when the run stops, else whether anything changes.
  const int status = run.status == 0 ? (changes ? 1 : 0) : 3;
  EXPECT_EQ(plan.status, status) << what;
  EXPECT_EQ(document["status"], status) << what;
  // A passed-over line is lost exactly when its text is not in FILES.BBS after the run.
  for (const json& area : document["areas"]) {
    const std::string outcome = area["files_bbs"];
    std::set<std::string> kept_lines;
    // The area's folder below drive C:, each component found without regard to case.
    fs::path folder = system.drive();
    const std::string dos_path = area["path"];
    for (std::size_t at = 3; at < dos_path.size() && !folder.empty();) {
      const std::size_t end = dos_path.find('\\', at);
      folder = FindHost(folder, dos_path.substr(at, end - at));
      at = end == std::string::npos ? dos_path.size() : end + 1;
    }
    const fs::path list = folder.empty() ? fs::path() : FindHost(folder, "FILES.BBS");
    if (!list.empty()) {
      std::string text = demo::ReadHostFile(list);
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        kept_lines.insert(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
      }
    }
    for (const json& line : area["passed_over"]) {
      const bool gone =
          outcome == "deleted" || (outcome == "rewritten" && kept_lines.count(line["text"]) == 0);
      EXPECT_EQ(line["lost"], gone) << what << ": line " << line["line"] << " " << line["text"];
    }
  }
  // Nothing is left to do: a second plan finds nothing that would change.
  if (run.status == 0) {
    fs::remove_all(output);
    EXPECT_EQ(RunPlan(system, arguments).status, 0) << what << ": a second plan found changes";
  }
  return document;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// byte above 127 gives where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A random system: up to four areas with file bases of a few entries (now and then a full one),
// files present and gone, and FILES.BBS lists of every kind of line.
void BuildRandomSystem(TestSystem& system, std::mt19937& random) {
  // Gives 0 to n - 1; n must be above zero, as it is the divisor. The generator's sequence is
  // fixed by the standard, unlike the results of the distribution classes, so a seed named in a
  // failure can be run again.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The list mixes plain words with brackets and bytes outside ASCII, which must come through plan
  // and run alike. Its length of 14 is repeated in the pick below and has to change with it.
  const char* words[] = {"archiver", "game", "demo", "utility", "text",      "[ 12]", "BBS",
                         "door",     "v1.0", "(c)",  "DOS",     "shareware", "é",     "\xb3"};
  // Gives from none to max_words words, each followed by a blank, so a text can be empty and any
  // other ends in a blank.
  auto description = [&](int max_words) {
    std::string text;
    for (int i = pick(max_words + 1); i > 0; --i) text += std::string(words[pick(14)]) + " ";
    return text;
  };
  const int area_count = 1 + pick(4);
  std::vector<AreaRecord> records;
  for (int area = 1; area <= area_count; ++area) {
    const std::string folder = "a" + std::to_string(area);
    const std::string base = "b" + std::to_string(area);
    records.push_back(system.Area("Area " + std::to_string(area), folder, base, pick(5) == 0));
    const bool full = pick(6) == 0;
    // A full base gets 1020 to 1024 entries. The limit is 1024, so new files may all fit, fit in
    // part or be refused, depending on the draw. Other bases get 0 to 7.
    const int entries = full ? 1020 + pick(5) : pick(8);
    std::vector<FileEntry> file_base;
    std::vector<std::string> names;
    for (int i = 0; i < entries; ++i) {
      const std::string name = "E" + std::to_string(area) + std::to_string(i) + ".ZIP";
      names.push_back(name);
      // Days stop at 28 so that each drawn date exists in every month.
      const uint16_t date = DosDate(1990 + pick(20), 1 + pick(12), 1 + pick(28));
      const uint32_t size = static_cast<uint32_t>(pick(300));
      file_base.push_back(
          MakeEntry(name, description(6), static_cast<int16_t>(pick(100)), date, size));
      // About seven in ten entries have their file on the disk, and none past the first 40, which
      // keeps a full base from making a thousand files. The file has the size of its entry, but
      // its date is drawn separately and can differ.
      if (pick(10) < 7 && i < 40) {
        WriteHostFile(system.AreaFolder(folder) / Lower(name), std::string(size, 'x'),
                      1990 + pick(30), 1 + pick(12), 1 + pick(28));
      }
    }
    system.WriteFileBase(base, file_base);
    if (pick(7) == 0) continue;  // no FILES.BBS: the run creates an empty one

    const std::string end = pick(2) == 0 ? "\r\n" : "\n";
    std::string list;
    const int lines = pick(14);
    for (int i = 0; i < lines; ++i) {
      // The area is a single digit, so area and line number together give names that no other line
      // of the system uses. The letter in front keeps new files (N), missing ones (M) and entries
      // of the base (E) apart.
      const std::string number = std::to_string(area) + std::to_string(i);
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: {  // a new file, on the disk
          const std::string name = "N" + number + ".ZIP";
          WriteHostFile(system.AreaFolder(folder) / Lower(name), std::string(pick(500), 'n'),
                        1995 + pick(10), 1 + pick(12), 1 + pick(28));
          const std::string text = description(pick(3) == 0 ? 20 : 5);
          // An extended description that is there before the run, for a text over 41 characters.
          // The plan has to foresee what the run does with an existing file as well as with a
          // missing one.
          if (text.size() > 41 && pick(4) == 0) {
            WriteHostFile(system.extended() / ("N" + number + ".EXD"), "kept\r\n");
          }
          list += (pick(2) == 0 ? name : Lower(name)) + " " + text + end;
          break;
        }
        case 3:  // listed, not on the disk
          list += "M" + number + ".ZIP " + description(4) + end;
          break;
        case 4:  // a continuation line or a header of another list
          list += (pick(2) == 0 ? "   | " : " ") + description(5) + end;
          break;
        // A path that climbs out of the folder, a wildcard, an empty line, a path with a drive,
        // and a quoted name.
        case 5: {  // no usable name
          const char* unsafe[] = {"..\\UP.ZIP x", "A*.ZIP x", "", "C:\\X.ZIP y", "\"Q\".ZIP"};
          list += std::string(unsafe[pick(5)]) + end;
          break;
        }
        // The test for an empty list is needed because a pick from zero names would divide by
        // zero.
        case 6:  // already listed
          if (!names.empty())
            list += Lower(names[pick(static_cast<int>(names.size()))]) + " dup" + end;
          break;
        default:  // a header line of words
          list += "Uploads of the week" + end;
      }
    }
    // The list's name comes in either case, so both programs have to find it on a host file system
    // that may tell the cases apart.
    WriteHostFile(system.AreaFolder(folder) / (pick(2) == 0 ? "files.bbs" : "FILES.BBS"), list,
                  2000, 1, 1);
  }
  system.SetAreas(records);
}

// Each seed gets a system of its own, as the real run changes the drive. The seed goes into each
// failure message, so a failing system can be built again.
TEST(PlanTest, ExactOnRandomSystems) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    TestSystem system;
    BuildRandomSystem(system, random);
    // The commands vary in case, and the last has no arguments at all. Area 2 does not exist in a
    // system that drew one area; the helper accepts a stop as well as a finished run, provided the
    // plan foretold it.
    const std::vector<std::vector<std::string>> command_lines = {
        {"ALL", "/W"}, {"all"}, {"2", "/w"}, {}};
    const std::vector<std::string> arguments = command_lines[random() % command_lines.size()];
    ExpectPlanIsExact(system, arguments, "seed " + std::to_string(seed));
  }
}

TEST(PlanTest, ExactOnTheDemoSystem) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"ALL", "/W"}, std::vector<std::string>{"ALL"}}) {
    TestSystem system;
    // Laid out afresh for each command line, because the run of the pass before has already
    // changed its own system.
    demo::LayOutDemoSystem(system.drive());
    const json plan = ExpectPlanIsExact(system, arguments, "demo " + arguments.back());
    ASSERT_EQ(plan["areas"].size(), 3u);
    // Two arguments mean that /W was given: the list is then rewritten from the file base, while
    // without it the list is deleted once imported. The third area's list is kept either way.
    EXPECT_EQ(plan["areas"][0]["files_bbs"], arguments.size() == 2 ? "rewritten" : "deleted");
    EXPECT_EQ(plan["areas"][2]["files_bbs"], "kept");
  }
}

TEST(PlanTest, ExactWhenTheRunStopsWithAReport) {
  TestSystem system;
  system.SetAreas({system.Area("One", "one", "one"), system.Area("Two", "two", "two")});
  WriteHostFile(system.AreaFolder("one") / "a.zip", "a", 2001, 2, 3);
  WriteHostFile(system.AreaFolder("one") / "files.bbs", "A.ZIP short\r\n");
  WriteHostFile(system.AreaFolder("two") / "b.zip", "b", 2001, 2, 3);
  // The extended description of B.ZIP cannot be written: its folder is missing.
  WriteHostFile(system.AreaFolder("two") / "files.bbs",
                "B.ZIP A description long enough for an extended description file\r\n");
  // Done after the areas are laid out and before the plan is taken, so plan and run meet the same
  // missing folder.
  fs::remove_all(system.extended());
  const json plan = ExpectPlanIsExact(system, {"ALL", "/W"}, "stop");
  ASSERT_FALSE(plan["stop"].is_null()) << plan.dump(2);
  // Area 1 is done before the stop; area 2's list is never settled.
  ASSERT_EQ(plan["areas"].size(), 2u);
  EXPECT_EQ(plan["areas"][0]["files_bbs"], "rewritten");
  EXPECT_EQ(plan["areas"][1]["files_bbs"], "not-reached");
  // The first area's changes were made before the stop, so the plan reports changes although the
  // run fails.
  EXPECT_EQ(plan["changes"], true);
}

// Each reason a line is passed over, the lines lost when the list is rewritten, and a full base.
TEST(PlanTest, EveryPassedOverLineWithItsReason) {
  TestSystem system;
  system.SetAreas({system.Area("Mixed", "mixed", "mixed"), system.Area("Full", "full", "full")});
  // One existing entry takes record 1, which is why the import below is expected as record 2.
  system.WriteFileBase("mixed", {MakeEntry("OLD.ZIP", "Old")});
  WriteHostFile(system.AreaFolder("mixed") / "old.zip", "o", 2000, 1, 1);
  WriteHostFile(system.AreaFolder("mixed") / "new.zip", "n", 2000, 1, 1);
  WriteHostFile(system.AreaFolder("mixed") / "files.bbs",
                " a line that begins with a blank\r\n"
                "..\\ESCAPE.ZIP unsafe\r\n"
                "old.zip listed already\r\n"
                "GONE.ZIP not on the disk\r\n"
                "NEW.ZIP imported\r\n"
                "\r\n");
  // 1024 entries fill the base to its limit, so not one more can be stored.
  std::vector<FileEntry> full;
  for (int i = 0; i < 1024; ++i) full.push_back(MakeEntry("F" + std::to_string(i) + ".ZIP", "f"));
  system.WriteFileBase("full", full);
  WriteHostFile(system.AreaFolder("full") / "extra.zip", "e", 2000, 1, 1);
  WriteHostFile(system.AreaFolder("full") / "files.bbs", " header\r\nEXTRA.ZIP no room\r\n");

  const json plan = ExpectPlanIsExact(system, {"ALL", "/W"}, "reasons");
  ASSERT_EQ(plan["areas"].size(), 2u);
  const json& mixed = plan["areas"][0];
  struct Expected {
    int line;
    const char* reason;
  };
  const std::vector<Expected> expected = {{1, "blank-leading"},
                                          {2, "unsafe-name"},
                                          {3, "already-listed"},
                                          {4, "not-on-disk"},
                                          {6, "unsafe-name"}};
  ASSERT_EQ(mixed["passed_over"].size(), expected.size()) << mixed.dump(2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(mixed["passed_over"][i]["line"], expected[i].line) << i;
    EXPECT_EQ(mixed["passed_over"][i]["reason"], expected[i].reason) << i;
    EXPECT_EQ(mixed["passed_over"][i]["lost"], true) << i;
  }
  // The text is the line as it stood in the list, without its line end.
  EXPECT_EQ(mixed["passed_over"][3]["text"], "GONE.ZIP not on the disk");
  ASSERT_EQ(mixed["new_entries"].size(), 1u);
  EXPECT_EQ(mixed["new_entries"][0]["line"], 5);
  EXPECT_EQ(mixed["new_entries"][0]["record"], 2);
  EXPECT_EQ(mixed["new_entries"][0]["stored"], true);

  // The full base refuses EXTRA.ZIP, so the list is left and its lines are not lost.
  const json& full_area = plan["areas"][1];
  EXPECT_EQ(full_area["files_bbs"], "left-base-full");
  ASSERT_EQ(full_area["new_entries"].size(), 1u);
  // The refused file still appears as a new entry, marked as not stored, and not among the lines
  // passed over. That leaves the header as the one line there.
  EXPECT_EQ(full_area["new_entries"][0]["stored"], false);
  ASSERT_EQ(full_area["passed_over"].size(), 1u);
  EXPECT_EQ(full_area["passed_over"][0]["lost"], false);
}

// A one-area system, area "CD" holding DOOM.ZIP and KEEN.ZIP, with this FILES.BBS.
void WriteGamesArea(TestSystem& system, const std::string& files_bbs) {
  system.SetAreas({system.Area("CD", "cd", "cd")});
  WriteHostFile(system.AreaFolder("cd") / "doom.zip", "d", 1995, 2, 1);
  WriteHostFile(system.AreaFolder("cd") / "keen.zip", "k", 1991, 1, 1);
  WriteHostFile(system.AreaFolder("cd") / "files.bbs", files_bbs);
}

// The list of another BBS package: a header, entries with their descriptions on continuation
// lines. Under /W every line but the entries' first is lost, and the text says so.
TEST(PlanTest, AnotherDialectShowsItsLinesLostUnderW) {
  TestSystem system;
  WriteGamesArea(system,
                 "==== Games of the month ====\r\n"
                 "DOOM.ZIP     2393177 02-01-95 Doom shareware\r\n"
                 "                              | episode 1 of 3\r\n"
                 "                              | needs a 386\r\n"
                 "KEEN.ZIP      508344 01-01-91 Commander Keen\r\n"
                 "                              | Marooned on Mars\r\n");
  // The text plan comes before the exactness check, whose real run imports the files and rewrites
  // the list this text describes.
  const RunResult text = RunPlan(system, {"ALL", "/W"});
  EXPECT_EQ(text.status, 1);
  const std::vector<std::string> lost = {
      "  line 1 passed over (its file is not in the area folder), lost: ==== Games of the month "
      "====",
      "  line 3 passed over (begins with a blank), lost:                               | episode 1 "
      "of 3",
      "  line 4 passed over (begins with a blank), lost:                               | needs a "
      "386",
      "  line 6 passed over (begins with a blank), lost:                               | Marooned "
      "on Mars"};
  for (const std::string& line : lost) {
    EXPECT_NE(std::find(text.rows.begin(), text.rows.end(), line), text.rows.end()) << line << "\n"
                                                                                    << text.output;
  }
  EXPECT_NE(text.output.find("FILES.BBS: rewritten from the file base"), std::string::npos);
  const json plan = ExpectPlanIsExact(system, {"ALL", "/W"}, "dialect");
  EXPECT_EQ(plan["areas"][0]["passed_over"].size(), 4u);
  EXPECT_EQ(plan["areas"][0]["new_entries"].size(), 2u);
}

// A list of another package's layout read with --dialect auto: the title, the separator and the
// blank lines belong to no entry and are lost under /W, and so is every line of an entry whose file
// is not there; the continuations of the imported entries make their descriptions.
TEST(PlanTest, ExactWithTheDialectOfTheListRecognised) {
  // The option is given once with its value as the next argument and once with an equals sign, and
  // /W only the first time, so both fates of the list are covered.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--dialect", "auto", "ALL", "/W"},
        std::vector<std::string>{"--dialect=auto", "ALL"}}) {
    const std::string what = arguments[0] + " " + arguments.back();
    TestSystem system;
    WriteGamesArea(system,
                   "Games-of-the-month (CD edition)\r\n"
                   "\r\n"
                   "                              | a stray line of no entry\r\n"
                   "DOOM.ZIP     2393177 02-01-95 Doom shareware\r\n"
                   "                              | episode 1 of 3, the whole of it, with\r\n"
                   "                              | its music and a setup program\r\n"
                   "GONE.ZIP       12000 03-04-94 Not on the disk\r\n"
                   "                              | and its second line\r\n"
                   "KEEN.ZIP      508344 01-01-91 Commander Keen\r\n"
                   "                              | Marooned on Mars\r\n"
                   "-----------------------------------------------\r\n");
    const json plan = ExpectPlanIsExact(system, arguments, what);
    ASSERT_EQ(plan["areas"].size(), 1u) << what;
    EXPECT_EQ(plan["options"]["dialect"], "auto") << what;
    const json& area = plan["areas"][0];
    // Rewritten or deleted, the list takes every line passed over with it.
    EXPECT_EQ(area["files_bbs"], arguments.back() == "/W" ? "rewritten" : "deleted") << what;
    struct Expected {
      int line;
      const char* reason;
    };
    const std::vector<Expected> expected = {{1, "no-entry"},    {2, "no-entry"},
                                            {3, "no-entry"},    {7, "not-on-disk"},
                                            {8, "not-on-disk"}, {11, "no-entry"}};
    ASSERT_EQ(area["passed_over"].size(), expected.size()) << what << area.dump(2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(area["passed_over"][i]["line"], expected[i].line) << what << i;
      EXPECT_EQ(area["passed_over"][i]["reason"], expected[i].reason) << what << i;
      EXPECT_EQ(area["passed_over"][i]["lost"], true) << what << i;
    }
    ASSERT_EQ(area["new_entries"].size(), 2u) << what;
    EXPECT_EQ(area["new_entries"][0]["line"], 4) << what;
    // The size and date columns and the bar before each continuation are dropped, and the parts
    // are joined by single blanks.
    EXPECT_EQ(area["new_entries"][0]["description"],
              "Doom shareware episode 1 of 3, the whole of it, with its music and a setup program")
        << what;
    EXPECT_EQ(area["new_entries"][1]["description"], "Commander Keen Marooned on Mars") << what;
    // Of the two descriptions, DOOM.ZIP's has 82 characters and gets an extended file; KEEN.ZIP's
    // has 31 and does not.
    ASSERT_EQ(area["extended_descriptions"].size(), 1u) << what;
  }
  // The text says it, and names the run's options.
  TestSystem system;
  system.SetAreas({system.Area("CD", "cd", "cd")});
  WriteHostFile(system.AreaFolder("cd") / "keen.zip", "k", 1991, 1, 1);
  WriteHostFile(system.AreaFolder("cd") / "files.bbs",
                "Games\r\n=====\r\nKEEN.ZIP  508344 01-01-91 Keen\r\n   | on Mars\r\n");
  // The value is given in capitals and the option after the area. The title row is expected to
  // show it in lower case and ahead of ALL /W.
  const RunResult text = RunPlan(system, {"ALL", "/W", "--dialect", "AUTO"});
  EXPECT_EQ(text.status, 1) << text.errors;
  ASSERT_FALSE(text.rows.empty());
  EXPECT_TRUE(text.rows[0].starts_with("Plan of varnock --dialect auto ALL /W on C:\\BBS"))
      << text.rows[0];
  EXPECT_NE(std::find(text.rows.begin(), text.rows.end(),
                      "  line 2 passed over (belongs to no entry of the list), lost: ====="),
            text.rows.end())
      << text.output;
}

// A line longer than 64 KiB is passed over whole and shown by its start, under both dialects; one
// of exactly 64 KiB is read whole. With --dialect auto an entry whose lines hold more than 64 KiB
// is passed over whole, and a line too long ends the entry before it.
TEST(PlanTest, LinesTooLongPassedOverWithTheirReason) {
  const std::string too_long = "BIG.ZIP " + std::string(64 * 1024 - 7, 'b');
  const std::string longest = "MAX.ZIP " + std::string(64 * 1024 - 8, 'm');
  const std::string half(33000, 'h');
  const std::string files_bbs = "NEW.ZIP before it\r\n" + too_long + "\r\n" +
                                "   | after the line too long\r\n" + longest + "\r\n" +
                                "LONG.ZIP an entry of\r\n   | " + half + "\r\n   | " + half +
                                "\r\n   | and more\r\n";
  struct Expected {
    int line;
    const char* reason;
  };
  struct Case {
    const char* dialect;
    std::vector<Expected> passed_over;
    std::vector<int> imported;  // the lines of the new entries
  };
  const Case cases[] = {
      {"robofx",
       {{2, "line-too-long"},
        {3, "blank-leading"},
        {6, "blank-leading"},
        {7, "blank-leading"},
        {8, "blank-leading"}},
       {1, 4, 5}},
      {"auto",
       {{2, "line-too-long"},
        {3, "no-entry"},
        {5, "entry-too-long"},
        {6, "entry-too-long"},
        {7, "entry-too-long"},
        {8, "entry-too-long"}},
       {1, 4}},
  };
  for (const Case& c : cases) {
    TestSystem system;
    system.SetAreas({system.Area("Long", "long", "long")});
    for (const char* name : {"new.zip", "big.zip", "max.zip", "long.zip"}) {
      WriteHostFile(system.AreaFolder("long") / name, "z", 2000, 1, 1);
    }
    WriteHostFile(system.AreaFolder("long") / "files.bbs", files_bbs);
    const std::vector<std::string> arguments = {"--dialect", c.dialect, "ALL"};
    const RunResult text = RunPlan(system, arguments);
    const std::string shown =
        "  line 2 passed over (longer than 64 KiB), lost: " + too_long.substr(0, 80);
    EXPECT_NE(std::find(text.rows.begin(), text.rows.end(), shown), text.rows.end())
        << c.dialect << "\n"
        << text.output.substr(0, 4000);

    const json plan = ExpectPlanIsExact(system, arguments, c.dialect);
    ASSERT_EQ(plan["areas"].size(), 1u) << c.dialect;
    const json& area = plan["areas"][0];
    ASSERT_EQ(area["passed_over"].size(), c.passed_over.size()) << c.dialect;
    for (std::size_t i = 0; i < c.passed_over.size(); ++i) {
      EXPECT_EQ(area["passed_over"][i]["line"], c.passed_over[i].line) << c.dialect << i;
      EXPECT_EQ(area["passed_over"][i]["reason"], c.passed_over[i].reason) << c.dialect << i;
      EXPECT_EQ(area["passed_over"][i]["lost"], true) << c.dialect << i;
    }
    EXPECT_EQ(area["passed_over"][0]["text"], too_long.substr(0, 80)) << c.dialect;
    ASSERT_EQ(area["new_entries"].size(), c.imported.size()) << c.dialect;
    for (std::size_t i = 0; i < c.imported.size(); ++i) {
      EXPECT_EQ(area["new_entries"][i]["line"], c.imported[i]) << c.dialect << i;
    }
    // The longest line's description is all of it, in its extended description file.
    EXPECT_EQ(area["new_entries"][1]["description"], std::string(64 * 1024 - 8, 'm')) << c.dialect;
  }
}

// Files that no list names, added with --add-unlisted: their descriptions from the FILE_ID.DIZ of
// a real ZIP with --diz, the files --exclude names left out; a listed file without a description
// of its own takes its archive's too.
TEST(PlanTest, ExactWithUnlistedFilesAndArchiveDescriptions) {
  TestSystem system;
  system.SetAreas({system.Area("Up", "up", "up"), system.Area("Two", "two", "two")});
  system.WriteFileBase("up", {MakeEntry("OLD.ZIP", "Old")});
  WriteHostFile(system.AreaFolder("up") / "old.zip", "o", 2000, 1, 1);
  // The archive is a real ZIP, so the description has to be read out of it. It runs over two
  // lines, which are expected joined by a blank.
  const std::string with_diz =
      MakeArchive(ArchiveFormat::kZip, {{"README.TXT", "read me"},
                                        {"FILE_ID.DIZ",
                                         "Fresh tool v2 - does everything you ever\r\n"
                                         "wanted and a few things more besides\r\n"}});
  WriteHostFile(system.AreaFolder("up") / "fresh.zip", with_diz, 2003, 4, 5);
  // The member's name is in lower case here, so it must be found in either case. The list below
  // names this file without a description, which leaves the archive's to be used.
  WriteHostFile(system.AreaFolder("up") / "listed.zip",
                MakeArchive(ArchiveFormat::kZip, {{"file_id.diz", "From the archive\r\n"}}), 2003,
                4, 6);
  WriteHostFile(system.AreaFolder("up") / "plain.txt", "no archive", 2003, 4, 7);
  WriteHostFile(system.AreaFolder("up") / "junk.tmp", "left out", 2003, 4, 8);
  WriteHostFile(system.AreaFolder("up") / "files.bbs", "LISTED.ZIP\r\n");
  // This area has no list at all, so its one file can enter the base only as an unlisted one.
  WriteHostFile(system.AreaFolder("two") / "other.zip", "x", 2004, 1, 1);

  const std::vector<std::string> arguments = {"--add-unlisted", "--diz", "--exclude",
                                              "*.tmp",          "ALL",   "/W"};
  const json plan = ExpectPlanIsExact(system, arguments, "unlisted");
  EXPECT_EQ(plan["options"]["add_unlisted"], true);
  // The option without a value stands for "fill". The exclude pattern is reported in capitals
  // although it was given in small letters.
  EXPECT_EQ(plan["options"]["diz"], "fill");
  EXPECT_EQ(plan["options"]["exclude"], json::array({"*.TMP"}));
  ASSERT_EQ(plan["areas"].size(), 2u);
  const json& up = plan["areas"][0];
  // The line is a JSON value and not an int, because an entry that came from no list has null
  // there.
  struct Expected {
    json line;
    const char* name;
    const char* description;
  };
  const std::vector<Expected> expected = {
      {1, "LISTED.ZIP", "From the archive"},
      {nullptr, "FRESH.ZIP",
       "Fresh tool v2 - does everything you ever wanted and a few things more besides"},
      {nullptr, "PLAIN.TXT", ""}};
  ASSERT_EQ(up["new_entries"].size(), expected.size()) << up.dump(2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(up["new_entries"][i]["line"], expected[i].line) << i;
    EXPECT_EQ(up["new_entries"][i]["name"], expected[i].name) << i;
    EXPECT_EQ(up["new_entries"][i]["description"], expected[i].description) << i;
    // OLD.ZIP holds record 1, so the new entries follow from 2: LISTED.ZIP gets 2, FRESH.ZIP 3 and
    // PLAIN.TXT 4. The excluded junk.tmp takes no number.
    EXPECT_EQ(up["new_entries"][i]["record"], static_cast<int>(i) + 2) << i;
  }
  ASSERT_EQ(up["extended_descriptions"].size(), 1u);
  EXPECT_EQ(plan["areas"][1]["new_entries"][0]["name"], "OTHER.ZIP");
  EXPECT_TRUE(plan["areas"][1]["new_entries"][0]["line"].is_null());
}

TEST(PlanTest, UnlistedFilesInTheText) {
  TestSystem system;
  system.SetAreas({system.Area("Up", "up", "up")});
  WriteHostFile(system.AreaFolder("up") / "fresh.zip",
                MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "Fresh tool\r\n"}}), 2003, 4, 5);
  const RunResult text = RunPlan(system, {"--diz", "--add-unlisted", "1"});
  EXPECT_EQ(text.status, 1) << text.errors;
  ASSERT_FALSE(text.rows.empty());
  EXPECT_TRUE(text.rows[0].starts_with("Plan of varnock --diz --add-unlisted 1 on"))
      << text.rows[0];
  bool shown = false;
  for (const std::string& row : text.rows) {
    // The row is matched at both ends because the size between them is that of the generated ZIP,
    // which the test does not fix.
    shown = shown || (row.starts_with("  new entry 1 FRESH.ZIP (in no list), 2003-04-05, ") &&
                      row.ends_with(" bytes: Fresh tool"));
  }
  EXPECT_TRUE(shown) << text.output;
}

// Archives that defeat their readers: one whose reader crashes, one whose reader allocates without
// end, one whose reader tries to open a file, a damaged one. Each gets no description, the run goes
// on and ends as usual, the archives after them are described, and the plan names each reason.
TEST(PlanTest, ArchivesThatDefeatTheirReadersAreNamedWithTheReason) {
#ifdef VARNOCK_SANITIZED
  GTEST_SKIP() << "a sanitizer's build has no memory cap: the allocating reader would take the "
                  "machine's memory";
#endif
  TestSystem system;
  system.SetAreas({system.Area("Up", "up", "up")});
  const fs::path folder = system.AreaFolder("up");
  const auto zip = [](const std::string& text) {
    return MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", text}});
  };
  std::string cut = MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", std::string(6000, 'c')}});
  cut.resize(cut.size() / 2);
  WriteHostFile(folder / "a_crash.zip", zip("varnock-reader-test:crash"));
  WriteHostFile(folder / "b_hog.zip", zip("varnock-reader-test:allocate"));
  WriteHostFile(folder / "c_open.zip", zip("varnock-reader-test:open"));
  WriteHostFile(folder / "d_cut.zip", cut);
  WriteHostFile(folder / "e_good.zip", zip("Good tool\r\n"));
  const std::vector<std::string> arguments = {"--diz", "--add-unlisted", "ALL", "/W"};

  std::vector<std::string> argv = {VARNOCK_INSPECT_BINARY, "plan", "--format", "json"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = Environment(system);
  environment.push_back("VARNOCK_ARCHIVE_READER_TEST_HOOKS=1");
  RunOptions options;
  options.capture_errors = true;
  const RunResult plan = RunProgram(argv, environment, options);
  ASSERT_EQ(plan.status, 1) << plan.errors << plan.output;
  const json document = json::parse(plan.output);
  const json& undescribed = document["areas"][0]["archives_undescribed"];
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A_CRASH.ZIP", "the reader failed"},
      {"B_HOG.ZIP", "too large"},
      {"C_OPEN.ZIP", "the reader failed"},
      {"D_CUT.ZIP", "damaged"}};
  ASSERT_EQ(undescribed.size(), expected.size()) << undescribed.dump(2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(undescribed[i]["path"].get<std::string>().ends_with(expected[i].first))
        << undescribed[i];
    EXPECT_EQ(undescribed[i]["reason"], expected[i].second) << undescribed[i];
  }

  const RunResult run = system.Run(arguments, {{"VARNOCK_ARCHIVE_READER_TEST_HOOKS", "1"}});
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::pair<std::string, std::string>> saved;
  for (const FileEntry& entry : system.ReadFileBase("up")) {
    saved.emplace_back(FileName(entry), Description(entry));
  }
  const std::vector<std::pair<std::string, std::string>> descriptions = {
      {"A_CRASH.ZIP", ""}, {"B_HOG.ZIP", ""}, {"C_OPEN.ZIP", ""}, {"D_CUT.ZIP", ""},
      {"E_GOOD.ZIP", "Good tool"}};
  EXPECT_EQ(saved, descriptions);
}

// The archive made by `command` (arj or arc, run in a folder of its own on FILE_ID.DIZ and a
// program); empty when the tool is not installed.
std::string ToolArchive(const std::string& tool, const std::string& command,
                        const std::string& description) {
  if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) return "";
  std::string pattern = (fs::temp_directory_path() / "varnock-tool-XXXXXX").string();
  const fs::path folder = mkdtemp(pattern.data());
  WriteHostFile(folder / "FILE_ID.DIZ", description);
  WriteHostFile(folder / "GAME.EXE", std::string(3000, 'x') + "MZ program");
  const std::string line =
      "cd '" + folder.string() + "' && " + command + " X FILE_ID.DIZ GAME.EXE >/dev/null 2>&1";
  const bool made = std::system(line.c_str()) == 0;
  std::string archive;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().stem() == "X") archive = demo::ReadHostFile(entry.path());
  }
  fs::remove_all(folder);
  EXPECT_TRUE(made && !archive.empty()) << line;
  return archive;
}

// The plan names the reader of each new entry's archive text: the run reads ARJ and ARC uploads
// itself, the rest through libarchive; the real run takes the same descriptions.
TEST(PlanTest, TheReaderOfEachArchiveDescription) {
  TestSystem system;
  system.SetAreas({system.Area("Up", "up", "up")});
  struct Upload {
    const char* file;
    std::string archive;
    const char* reader;  // nullptr: no description
    const char* description;
  };
  std::vector<Upload> uploads = {
      {"game.zip", MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "A zipped game\r\n"}}),
       "libarchive", "A zipped game"},
      {"plain.txt", "no archive", nullptr, ""},
  };
  const std::string arj = ToolArchive("arj", "arj a -y -m1", "An ARJ game\r\n");
  if (!arj.empty()) uploads.push_back({"game.arj", arj, "ARJ", "An ARJ game"});
  const std::string arc = ToolArchive("arc", "arc a", "An ARC game\r\n");
  if (!arc.empty()) uploads.push_back({"game.arc", arc, "ARC", "An ARC game"});
  if (arj.empty() || arc.empty())
    std::cout << "arj or arc is not installed: its upload is left out\n";
  for (const Upload& upload : uploads)
    WriteHostFile(system.AreaFolder("up") / upload.file, upload.archive);

  const RunResult text = RunPlan(system, {"--diz", "--add-unlisted", "1"});
  const json plan = ExpectPlanIsExact(system, {"--diz", "--add-unlisted", "1"}, "readers");
  ASSERT_EQ(plan["areas"].size(), 1u);
  const json& entries = plan["areas"][0]["new_entries"];
  ASSERT_EQ(entries.size(), uploads.size()) << entries.dump(2);
  std::map<std::string, json> entry_of;
  for (const json& entry : entries) entry_of[entry["name"]] = entry;
  for (const Upload& upload : uploads) {
    std::string name = upload.file;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const json& entry = entry_of[name];
    EXPECT_EQ(entry["archive_reader"], upload.reader ? json(upload.reader) : json(nullptr)) << name;
    EXPECT_EQ(entry["description"], upload.description) << name;
    if (upload.reader == nullptr) continue;
    const std::string row =
        std::string("    description from its archive, read by ") + upload.reader;
    EXPECT_NE(std::find(text.rows.begin(), text.rows.end(), row), text.rows.end()) << text.output;
  }
}

TEST(PlanTest, ExitStatusAndBadUsage) {
  TestSystem system;
  demo::LayOutDemoSystem(system.drive());
  const fs::path used = system.drive().parent_path() / "used";
  WriteHostFile(used / "x", "x");
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const std::vector<Case> cases = {
      {{"ALL", "/W"}, 1},
      {{"ALL", "--area-summary"}, 1},
      {{"ALL", "--format", "csv"}, 2},
      {{"ALL", "--output-dir", used.string()}, 2},  // not an empty folder
      {{"--system", "C:\\NOWHERE", "ALL"}, 2},
      // varnock's options, judged by varnock: a wrong one is bad usage, and no run is made.
      {{"--dialect", "fancy", "ALL", "/W"}, 2},
      {{"ALL", "/W", "--exclude", "*.TMP"}, 2},
      {{"--diz=sometimes", "ALL", "/W"}, 2},
      {{"--dialect", "auto", "ALL", "/W"}, 1},
  };
  for (const Case& c : cases) {
    const States before = TakeStates(system.drive());
    const RunResult plan = RunPlan(system, c.arguments);
    EXPECT_EQ(plan.status, c.status) << c.arguments.front();
    EXPECT_EQ(TakeStates(system.drive()), before) << c.arguments.front();
    if (c.status == 2) {
      EXPECT_EQ(plan.output, "") << c.arguments.front();
    }
  }
  const RunResult wrong = RunPlan(system, {"--dialect", "fancy", "ALL", "/W"});
  EXPECT_EQ(wrong.errors,
            "varnock-inspect: option '--dialect' takes robofx or auto, not 'fancy'\n"
            "Try 'varnock-inspect --help'.\n");
  // Once the run is made, the plan of the same run finds nothing to do.
  ASSERT_EQ(system.Run({"ALL", "/W"}).status, 0);
  const RunResult again = RunPlan(system, {"ALL", "/W", "--area-summary"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.rows.back(), "Nothing would change (exit status 0).");
}

// Run as another user (the BBS's) over a system that root owns: the plan meets the refusal that
// the run meets, at the same call, and ends with status 3 and the run's own words for it.
TEST(PlanTest, PredictsRefusalsOfPermissionAsTheRunMeetsThem) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root";
  TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  system.WriteFileBase("main", {MakeEntry("OLD.ZIP", "Old")});
  WriteHostFile(system.AreaFolder("main") / "old.zip", "o", 2000, 1, 1);
  WriteHostFile(system.AreaFolder("main") / "new.zip", "n", 2000, 1, 1);
  WriteHostFile(system.AreaFolder("main") / "files.bbs", "NEW.ZIP brand new\r\n");
  // Everyone may read and enter; only root may write.
  for (fs::path at = system.drive(); at != at.root_path(); at = at.parent_path()) {
    if (at == fs::temp_directory_path()) break;
    fs::permissions(at, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  for (const auto& entry : fs::recursive_directory_iterator(system.drive())) {
    fs::permissions(
        entry.path(),
        fs::perms::others_read | (entry.is_directory() ? fs::perms::others_exec : fs::perms::none),
        fs::perm_options::add);
  }
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  std::vector<std::string> plan_argv = as_nobody;
  plan_argv.insert(plan_argv.end(),
                   {VARNOCK_INSPECT_BINARY, "plan", "ALL", "/W", "--format", "json"});
  RunOptions options;
  options.capture_errors = true;
  const States before = TakeStates(system.drive());
  const RunResult plan = RunProgram(plan_argv, Environment(system), options);
  EXPECT_EQ(TakeStates(system.drive()), before);
  ASSERT_EQ(plan.status, 3) << plan.errors << plan.output;
  const json document = json::parse(plan.output);
  ASSERT_FALSE(document["stop"].is_null());

  std::vector<std::string> run_argv = as_nobody;
  run_argv.insert(run_argv.end(), {VARNOCK_BINARY, "ALL", "/W"});
  const RunResult run = RunProgram(run_argv, Environment(system), options);
  ASSERT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(ReportValue(run, "Function:         "), document["stop"]["function"]);
  EXPECT_EQ(ReportValue(run, "Kit Error #:      "),
            std::to_string(document["stop"]["kit_error"].get<int>()));
  // The plan tells the line that the run writes on standard error.
  ASSERT_EQ(document["messages"].size(), 1u);
  EXPECT_EQ(document["messages"][0].get<std::string>() + "\n", run.errors);
  EXPECT_EQ(TakeStates(system.drive()), before);
}

// A settled system's plan: the lines the rewrite writes again are not lost; --area-summary gives
// counts, not files; the last line tells the status.
TEST(PlanTest, ASettledSystemLosesNothingAndTheSummaryCounts) {
  TestSystem system;
  fs::remove_all(system.drive());
  demo::LayOutDemoSystem(system.drive());
  const RunResult first = RunPlan(system, {"ALL", "/W", "--area-summary"});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.output.find("sha256"), std::string::npos) << first.output;
  EXPECT_TRUE(first.rows.back().ends_with("(exit status 1).")) << first.rows.back();
  ASSERT_EQ(system.Run({"ALL", "/W"}).status, 0);
  // varnock's --summary goes to the run in the plan, which writes no file.
  const fs::path summary = system.drive().parent_path() / "summary.json";
  const RunResult settled = RunPlan(system, {"--summary", summary.string(), "ALL", "/W"});
  EXPECT_FALSE(fs::exists(summary));
  EXPECT_EQ(settled.status, 0) << settled.output;
  EXPECT_EQ(settled.output.find(", lost"), std::string::npos) << settled.output;
  EXPECT_NE(settled.output.find("passed over (already in the file base), written again"),
            std::string::npos)
      << settled.output;
}

// The manual page's comparison of the would-be files with the real ones shows only what changes.
TEST(PlanTest, TheManualPagesComparisonShowsTheChangesOnly) {
  TestSystem system;
  fs::remove_all(system.drive());
  demo::LayOutDemoSystem(system.drive());
  const fs::path output = system.drive().parent_path() / "plan";
  ASSERT_EQ(RunPlan(system, {"ALL", "/W", "--output-dir", output.string()}).status, 1);
  // The command as the manual page gives it, with its folders.
  const std::string command = "cd '" + (output / "C").string() +
                              "' && find . -type f -exec diff -uN '" + system.drive().string() +
                              "/{}' {} \\;";
  const RunResult compared = RunProgram({"/bin/sh", "-c", command}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(compared.output.find("Only in"), std::string::npos) << compared.output;
  EXPECT_NE(compared.output.find("+++ ./files/utils/"), std::string::npos) << compared.output;
  EXPECT_NE(compared.output.find("+LHA213.EXE"), std::string::npos) << compared.output;
}

}  // namespace
}  // namespace varnock::e2e
