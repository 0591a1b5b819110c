// varnock-inspect run as a process against systems built in temporary folders, as a sysop runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
using testing::Snapshot;
using testing::Text;
using testing::WriteFile;

// A system on drive C: three areas; area 1 with two entries whose files exist (one with a code page
// 437 name and a description holding a control byte), area 2 with one, area 3 without a file base.
// Host names differ in case from the DOS names, as they do on a copied BBS.
class InspectRunTest : public ::testing::Test {
 protected:
  // An area's number is its position in the list, so the order of these three records fixes the
  // numbers the tests use. Tests that need a fault start from this state and overwrite or remove
  // single files.
  void SetUp() override {
    WriteFile(AreaList(),
              Join({AreaRecordBytes("Main Files", "C:\\FILES\\MAIN\\", "main", 0),
                    AreaRecordBytes("Uploads \x82t\x82", "C:\\files\\up\\", "UPLOADS", 1),
                    AreaRecordBytes("New", "C:\\FILES\\NEW\\", "NEW", 0)}));
    WriteFile(FileBase("MAIN.FBS"), MainEntries());
    WriteFile(FileBase("uploads.fbs"), EntryBytes("A.ZIP", PackedDate(1999, 12, 31), 1, -3, "one"));
    // The file holds one byte although its entry says 10240. The check still expects no problems
    // for area 1, so the recorded size is not compared with the file.
    WriteFile(Drive() / "files" / "main" / "abc.zip", Text("x"));
    // The host name spells é in Unicode while the entry in MainEntries holds the code page 437
    // byte 0x82. The check finds the file only if the program converts between the two.
    WriteFile(Drive() / "files" / "main" / "CAF\u00e9.TXT", Text("x"));
    WriteFile(Drive() / "files" / "up" / "A.ZIP", Text("x"));
    // The folder exists but NEW.FBS does not: area 3 is an area without a file base, which by
    // itself is no problem for the check.
    fs::create_directories(Drive() / "files" / "new");
  }

  // This folder plays drive C. Environment maps the drive to it, so C:\BBS in the tests is the
  // folder BBS below it.
  fs::path Drive() const { return root_.path() / "c"; }
  fs::path AreaList() const { return Drive() / "BBS" / "RoboData" / "FileBase.Dat"; }
  fs::path FileBase(const std::string& name) const { return Drive() / "BBS" / "RoboData" / name; }

  // Two records, 292 bytes. The first date packs to (44 << 9) | (3 << 5) | 5 = 22629; the second
  // is 0, which stands for no date. The second description has a comma and quotes to force CSV
  // quoting, and the byte 0x01, which each output format must render in its own way.
  static Bytes MainEntries() {
    return Join({EntryBytes("ABC.ZIP", PackedDate(2024, 3, 5), 10240, 5, "Test file"),
                 EntryBytes("CAF\x82.TXT", 0, 17, 12345, std::string("Menu, \"cheap\"\x01"))});
  }

  // Both variables are needed, since ROBOFX holds a DOS path that can be found only through the
  // mapping of drive C. The child sees nothing else.
  std::vector<std::string> Environment() const {
    return {"ROBOFX=C:\\BBS", "VARNOCK_DRIVE_C=" + Drive().string()};
  }

  RunResult Run(const std::vector<std::string>& arguments) const {
    return RunInspectProcess(arguments, Environment());
  }

  // GoogleTest makes a new fixture object for each test, so every test gets its own folder and may
  // damage the system without affecting the others.
  testing::TempFolder root_;
};

// The whole output is compared, so column widths count. "Uploads été" is 11 characters but 13
// bytes in UTF-8; the paths line up only if the padding counts characters.
TEST_F(InspectRunTest, AreasInEachFormat) {
  RunResult run = Run({"areas"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Area  Name         Path            Base     Keep FILES.BBS\n"
            "   1  Main Files   C:\\FILES\\MAIN\\  main     no\n"
            "   2  Uploads été  C:\\files\\up\\    UPLOADS  yes\n"
            "   3  New          C:\\FILES\\NEW\\   NEW      no\n");
  EXPECT_EQ(run.err, "");

  run = Run({"areas", "--format", "csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Area,Name,Path,Base,Keep FILES.BBS\n"
            "1,Main Files,C:\\FILES\\MAIN\\,main,no\n"
            "2,Uploads été,C:\\files\\up\\,UPLOADS,yes\n"
            "3,New,C:\\FILES\\NEW\\,NEW,no\n");

  // Here the option stands before the command and is joined to its value by an equals sign; the
  // CSV run uses the other position and spelling.
  run = Run({"--format=json", "areas"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\n"
            "  \"format\": {\"name\": \"varnock-inspect-areas\", \"version\": 1},\n"
            "  \"system\": \"C:\\\\BBS\",\n"
            "  \"areas\": [\n"
            "    {\"area\": 1, \"name\": \"Main Files\", \"path\": \"C:\\\\FILES\\\\MAIN\\\\\", "
            "\"base_name\": \"main\", \"keep_files_bbs\": false},\n"
            "    {\"area\": 2, \"name\": \"Uploads été\", \"path\": \"C:\\\\files\\\\up\\\\\", "
            "\"base_name\": \"UPLOADS\", \"keep_files_bbs\": true},\n"
            "    {\"area\": 3, \"name\": \"New\", \"path\": \"C:\\\\FILES\\\\NEW\\\\\", "
            "\"base_name\": \"NEW\", \"keep_files_bbs\": false}\n"
            "  ]\n"
            "}\n");
}

TEST_F(InspectRunTest, ListInEachFormat) {
  RunResult run = Run({"list", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Record  Name      Date         Size  Counter  Description\n"
            "     1  ABC.ZIP   2024-03-05  10240        5  Test file\n"
            "     2  CAFé.TXT                 17    12345  Menu, \"cheap\"☺\n");
  EXPECT_EQ(run.err, "");

  run = Run({"list", "1", "--format", "csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Record,Name,Date,Size,Counter,Description\n"
            "1,ABC.ZIP,2024-03-05,10240,5,Test file\n"
            "2,CAFé.TXT,,17,12345,\"Menu, \"\"cheap\"\"☺\"\n");

  run = Run({"list", "1", "--format", "json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\n"
            "  \"format\": {\"name\": \"varnock-inspect-list\", \"version\": 1},\n"
            "  \"area\": 1,\n"
            "  \"name\": \"Main Files\",\n"
            "  \"file_base\": \"C:\\\\BBS\\\\ROBODATA\\\\MAIN.FBS\",\n"
            "  \"has_file_base\": true,\n"
            "  \"records\": 2,\n"
            "  \"entries\": [\n"
            "    {\"record\": 1, \"name\": \"ABC.ZIP\", \"date\": \"2024-03-05\", \"size\": 10240, "
            "\"counter\": 5, \"description\": \"Test file\"},\n"
            "    {\"record\": 2, \"name\": \"CAFé.TXT\", \"date\": null, \"size\": 17, "
            "\"counter\": 12345, "
            "\"description\": \"Menu, \\\"cheap\\\"\\u0001\"}\n"
            "  ]\n"
            "}\n");

  // The file base of area 2 is on the disk in lower case; a negative counter shows its sign.
  run = Run({"list", "2", "--format", "csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Record,Name,Date,Size,Counter,Description\n1,A.ZIP,1999-12-31,1,-3,one\n");
}

TEST_F(InspectRunTest, ListShowsTheEntriesVarnockLoadsAndNotesTheRest) {
  // Four records in all. The third is all zeros, so its name is empty and ends the file base; that
  // record and LOST.ZIP behind it are the 2 that the message counts.
  WriteFile(FileBase("MAIN.FBS"),
            Join({MainEntries(), Bytes(146, 0), EntryBytes("LOST.ZIP", 0, 1, 0, "after the end")}));
  RunResult run = Run({"list", "1", "--format", "csv"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("LOST.ZIP"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("CAFé.TXT"), std::string::npos) << run.out;
  // The note goes to standard error and the status stays 0, so the CSV on standard output holds
  // nothing but rows.
  EXPECT_EQ(run.err,
            "varnock-inspect: 2 records of the file after the entries not shown; "
            "see varnock-inspect check 1\n");

  // With no file base the table is just its heading, each column as narrow as its title, and the
  // reason goes to standard error.
  run = Run({"list", "3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Record  Name  Date  Size  Counter  Description\n");
  EXPECT_EQ(run.err,
            "varnock-inspect: area 3 (New) has no file base yet (C:\\BBS\\ROBODATA\\NEW.FBS)\n");
}

TEST_F(InspectRunTest, CheckFindsEachFaultAndPassesACleanBase) {
  Bytes long_name = EntryBytes("ABC.ZIP", 0, 0, 0, "x");
  // Offset 0 is the length byte of the name, whose field holds 12 characters. An overlong length
  // makes the reader take the whole field: the 7 characters of ABC.ZIP and 5 blanks.
  long_name[0] = 200;
  Bytes long_description = EntryBytes("ABC.ZIP", 0, 0, 0, "x");
  // Offset 58 is the length byte of the description; 51 is the smallest value over its limit of
  // 50.
  long_description[58] = 51;
  std::vector<Bytes> many;
  // One record more than the 1,024 a file base holds, so exactly one is surplus. All have the same
  // name, and the expected output shows that repeated names are not a finding of the check.
  for (int i = 0; i < 1025; ++i) many.push_back(EntryBytes("ABC.ZIP", 0, 0, 0, ""));

  struct Case {
    const char* what;
    Bytes file_base;
    // Sets the expected exit status (0 for none, 1 otherwise) as well as the wording of the count.
    // It must agree with the findings below, which can take more than one line of source for one
    // line of output.
    int problems;
    std::string findings;  // the lines under the area's line
  };
  // The trailing-bytes case is 2 * 146 + 5 = 297 bytes. In the empty-name case the blank record
  // comes first, so records 2 and 3 are the 2 used ones that follow it.
  const std::vector<Case> cases = {
      {"clean", MainEntries(), 0, ""},
      {"trailing bytes", Join({MainEntries(), Bytes(5, 'z')}), 1,
       "  5 bytes after the last whole record (the size, 297 bytes, is not a multiple of 146); "
       "varnock ignores them and drops them when it saves\n"},
      {"empty name before the end", Join({Bytes(146, 0), MainEntries()}), 1,
       "  record 1 has an empty name, but 2 used records follow it; varnock ends the file base "
       "there "
       "and drops the rest when it saves\n"},
      {"records past 1,024", Join(many), 1,
       "  1 records past the 1,024 that a file base holds, from record 1025 on; varnock drops them "
       "when "
       "it saves\n"},
      // The name varnock reads holds the blanks after ABC.ZIP, so no file of that name is found.
      {"name length byte", long_name, 2,
       "  record 1: the name's length byte is 200, more than its field holds (12); the name reads "
       "as "
       "\"ABC.ZIP     \"\n"
       "  record 1: C:\\FILES\\MAIN\\ABC.ZIP      is not in the area folder\n"},
      {"description length byte", long_description, 1,
       "  record 1 (ABC.ZIP): the description's length byte is 51, more than its field holds "
       "(50)\n"},
      {"file missing", Join({MainEntries(), EntryBytes("GONE.ZIP", 0, 0, 0, "")}), 1,
       "  record 3: C:\\FILES\\MAIN\\GONE.ZIP is not in the area folder\n"},
  };
  for (const Case& c : cases) {
    // The file is truncated on each write, so nothing of a longer earlier case, such as the 1,025
    // records, stays behind.
    WriteFile(FileBase("MAIN.FBS"), c.file_base);
    const RunResult run = Run({"check", "1"});
    EXPECT_EQ(run.status, c.problems == 0 ? 0 : 1) << c.what << "\n" << run.out << run.err;
    // Whole records only: 297 / 146 gives 2, and the 5 bytes left over are reported as a finding
    // instead.
    const std::string records = std::to_string(c.file_base.size() / 146);
    // The same phrase serves the area's line and the closing line, because a single area is
    // checked and its problems are the total.
    const std::string problems = c.problems == 0   ? std::string("no problems")
                                 : c.problems == 1 ? std::string("1 problem")
                                                   : std::to_string(c.problems) + " problems";
    const std::string head = "area 1 (Main Files), C:\\BBS\\ROBODATA\\MAIN.FBS: " + records +
                             (records == "1" ? " record, " : " records, ") + problems + "\n";
    const std::string tail = "1 area checked, " + problems + " found\n";
    // Comparing the complete output also catches a finding that the case does not expect.
    EXPECT_EQ(run.out, head + c.findings + tail) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
  }
}

TEST_F(InspectRunTest, CheckAllReportsEveryAreaAndTheAreaList) {
  RunResult run = Run({"check"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "area 1 (Main Files), C:\\BBS\\ROBODATA\\MAIN.FBS: 2 records, no problems\n"
            "area 2 (Uploads été), C:\\BBS\\ROBODATA\\UPLOADS.FBS: 1 record, no problems\n"
            "area 3 (New), C:\\BBS\\ROBODATA\\NEW.FBS: no file base yet, no problems\n"
            "3 areas checked, no problems found\n");
  // No argument and "all" must give the same report; the run further down uses "ALL", so the word
  // is accepted in either case.
  EXPECT_EQ(Run({"check", "all"}).out, run.out);

  // A missing area folder, a file gone from area 2 and a torn area list.
  fs::remove_all(Drive() / "files" / "new");
  fs::remove(Drive() / "files" / "up" / "A.ZIP");
  Bytes list = testing::ReadFile(AreaList());
  // Three records of 304 bytes make 912; with 10 more the list is 922 bytes. The division still
  // gives three areas, and the remainder of 10 is what gets reported.
  list.resize(list.size() + 10, 0);
  WriteFile(AreaList(), list);
  run = Run({"check", "ALL"});
  EXPECT_EQ(run.status, 1);
  // The total of 3 includes the area list's own problem: 1 for the list, 0 for area 1, and 1 each
  // for areas 2 and 3.
  EXPECT_EQ(
      run.out,
      "FILEBASE.DAT: 10 bytes after the last whole record (304 bytes each); varnock ignores them\n"
      "area 1 (Main Files), C:\\BBS\\ROBODATA\\MAIN.FBS: 2 records, no problems\n"
      "area 2 (Uploads été), C:\\BBS\\ROBODATA\\UPLOADS.FBS: 1 record, 1 problem\n"
      "  record 1: C:\\FILES\\UP\\A.ZIP is not in the area folder\n"
      "area 3 (New), C:\\BBS\\ROBODATA\\NEW.FBS: no file base yet, 1 problem\n"
      "  the area folder \"C:\\FILES\\NEW\\\" does not exist\n"
      "3 areas checked, 3 problems found\n");

  // The same findings as one document, each with the line of the report.
  run = Run({"check", "--format", "json"});
  EXPECT_EQ(run.status, 1);
  // Parsing makes the comparisons below independent of key order and spacing. Invalid JSON throws
  // here and fails the test.
  const nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document.at("area_list_trailing_bytes"), 10);
  EXPECT_EQ(document.at("areas_checked"), 3);
  EXPECT_EQ(document.at("problems"), 3);
  // An ASSERT, because the lines below index into the array and would throw if an area were
  // absent.
  ASSERT_EQ(document.at("areas").size(), 3u);
  EXPECT_EQ(document.at("areas").at(0), nlohmann::json::parse(R"({"area": 1, "name": "Main Files",
      "file_base": "C:\\BBS\\ROBODATA\\MAIN.FBS", "has_file_base": true, "records": 2,
      "problems": []})"));
  // The message is the report's line without its indent, and the other members carry its parts
  // separately. A finding that has no count gives null for it.
  EXPECT_EQ(document.at("areas").at(1).at("problems"), nlohmann::json::parse(R"([{
      "kind": "file_missing", "record": 1, "count": null, "text": "C:\\FILES\\UP\\A.ZIP",
      "message": "record 1: C:\\FILES\\UP\\A.ZIP is not in the area folder"}])"));
  EXPECT_EQ(document.at("areas").at(2).at("has_file_base"), false);
  EXPECT_EQ(document.at("areas").at(2).at("problems").at(0).at("kind"), "area_folder_missing");
  // One area: the area list's bytes are not checked.
  run = Run({"check", "1", "--format=json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(run.out).at("area_list_trailing_bytes").is_null());
}

TEST_F(InspectRunTest, CheckReportsAFileBaseItCannotRead) {
  fs::remove(FileBase("MAIN.FBS"));
  // A folder in the file's place makes the read fail even for root, whom file permissions would
  // not stop. The file has to be removed first, since a folder cannot be created over it.
  fs::create_directories(FileBase("MAIN.FBS"));
  const RunResult run = Run({"check", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "area 1 (Main Files), C:\\BBS\\ROBODATA\\MAIN.FBS: 0 records, 1 problem\n"
            "  the file base cannot be read: access denied (DOS error 5)\n"
            "1 area checked, 1 problem found\n");
  // The check reports an unreadable file base as a finding and ends with 1; list has nothing to
  // show and ends with 2.
  EXPECT_EQ(Run({"list", "1"}).status, 2);
}

// Names, descriptions, lines of FILES.BBS and of extended description files that hold escape
// sequences (ESC, BEL, backspace, CR, DEL, the one-byte CSI 0x9B): no text output for a person
// passes a control byte to the terminal, on standard output or in a message.
TEST_F(InspectRunTest, NoTextOutputPassesAControlByteToTheTerminal) {
  // The literal is split after \x9b because a hex escape takes every hex digit that follows;
  // unsplit, the 3 and 1 would become part of it.
  const std::string escape = "\x1b[2J\x1b]0;owned\x07\b\r\x7f\x9b" "31m";
  // Replaces the list with two areas, both with hostile names. Area 3 is gone in this test.
  WriteFile(AreaList(), Join({AreaRecordBytes("Main" + escape, "C:\\FILES\\MAIN\\", "main", 0),
                              AreaRecordBytes("Up" + escape, "C:\\files\\up\\", "UPLOADS", 1)}));
  WriteFile(FileBase("MAIN.FBS"),
            Join({EntryBytes("ABC.ZIP", PackedDate(2024, 3, 5), 10240, 5, "=1+1" + escape),
                  EntryBytes("A.ZIP", 0, 17, -1, escape),
                  EntryBytes("GONE.ZIP", 0, 1, 0, escape)}));
  WriteFile(Drive() / "BBS" / "EXTENDED" / "ABC.EXD", Text("line one" + escape + "\r\nline two\r\n"));
  // Lines of FILES.BBS for the plan: a new file with a hostile description, lines passed over.
  WriteFile(Drive() / "files" / "up" / "NEW.ZIP", Text("y"));
  WriteFile(Drive() / "files" / "up" / "FILES.BBS",
            Text("NEW.ZIP  fresh" + escape + "\r\n" + escape + "\r\n   " + escape + "\r\n"));
  // The file's own name on the host holds the sequences, and FILES.BBS does not mention it. This
  // covers names that come from reading the folder instead of from a record.
  WriteFile(Drive() / "files" / "up" / ("odd" + escape), Text("z"));

  const std::vector<std::vector<std::string>> commands = {
      {"areas"},
      {"areas", "--format", "csv"},
      {"list", "1"},
      {"list", "1", "--format", "csv"},
      {"check"},
      {"plan"},
      {"plan", "ALL", "/W"},
      {"plan", "--add-unlisted", "2", "/W", "--area-summary"},
      {"files"},
      {"files", "--new", "99999"},
      {"duplicates"},
      {"duplicates", "--content"},
      {"list", "2"},  // a message about the area, with its name
  };
  for (const auto& arguments : commands) {
    const RunResult run = Run(arguments);
    std::string words;
    for (const std::string& word : arguments) words += word + " ";
    // The status varies with what each command finds, so the test requires only that the process
    // exited by itself and was not ended by a signal.
    EXPECT_NE(run.status, -1) << words;
    for (const std::string* text : {&run.out, &run.err}) {
      for (std::size_t at = 0; at < text->size(); ++at) {
        const auto byte = static_cast<unsigned char>((*text)[at]);
        // Newline is the one control byte allowed. Tab and carriage return count as failures too.
        const bool control = (byte < 0x20 && byte != '\n') || byte == 0x7F;
        // A C1 control character in UTF-8 (U+0080 to U+009F), which some terminals obey.
        const bool c1 = byte == 0xC2 && at + 1 < text->size() &&
                        static_cast<unsigned char>((*text)[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>((*text)[at + 1]) <= 0x9F;
        // An ASSERT ends the whole test at the first bad byte, so one leak does not produce a
        // failure for every byte after it.
        ASSERT_FALSE(control || c1) << words << "byte " << int(byte) << " at " << at << " of\n"
                                    << *text;
      }
    }
  }
}

TEST_F(InspectRunTest, BadUsageAndUnreadableSystemsExitWith2) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // empty: the test's own
    std::string err;
  };
  const std::string drive = "VARNOCK_DRIVE_C=" + Drive().string();
  // Ends the message only where the command line is at fault, including an area number that does
  // not exist. Errors in finding or reading the system come without it.
  const std::string try_help = "Try 'varnock-inspect --help'.\n";
  // In the last case C:\FILES does exist, so the system directory is found. What is absent is the
  // ROBODATA folder below it, hence DOS error 3 for the path and not an error about the file.
  const std::vector<Case> cases = {
      {"no command",
       {},
       {},
       "varnock-inspect: no command given (areas, list, check, plan, files, duplicates or backups)\n" +
           try_help},
      {"unknown command",
       {"lsit", "1"},
       {},
       "varnock-inspect: unknown command \"lsit\" (areas, list, check, plan, files, "
       "duplicates or backups)\n" +
           try_help},
      {"unknown option", {"areas", "-x"}, {}, "varnock-inspect: unknown option -x\n" + try_help},
      {"no such area",
       {"list", "4"},
       {},
       "varnock-inspect: there is no area 4: the system has 3 areas\n" + try_help},
      {"not a number",
       {"check", "two"},
       {},
       "varnock-inspect: \"two\" is not an area number\n" + try_help},
      {"ROBOFX unset",
       {"areas"},
       {drive},
       "varnock-inspect: ROBOFX is not set: set it to the system directory (C:\\BBS with\n"
       "VARNOCK_DRIVE_C set, or a host path), or give --system DIR\n"},
      {"drive not mapped",
       {"areas"},
       {"ROBOFX=C:\\BBS"},
       "varnock-inspect: cannot find the system directory \"C:\\BBS\" (drive C: is not mapped: set "
       "VARNOCK_DRIVE_C to its host folder)\n"},
      {"no such directory",
       {"check"},
       {"ROBOFX=C:\\NOWHERE", drive},
       "varnock-inspect: cannot find the system directory \"C:\\NOWHERE\"\n"},
      {"no area list",
       {"areas", "--system", "C:\\FILES"},
       {},
       "varnock-inspect: cannot read the file-area list C:\\FILES\\ROBODATA\\FILEBASE.DAT: a "
       "folder of "
       "the path does not exist (DOS error 3)\n"},
  };
  for (const Case& c : cases) {
    const RunResult run =
        RunInspectProcess(c.arguments, c.environment.empty() ? Environment() : c.environment);
    EXPECT_EQ(run.status, 2) << c.what;
    // Nothing may reach standard output on such an error, so a caller that redirects it gets an
    // empty file and not a partial listing.
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

TEST_F(InspectRunTest, HelpOfEachCommand) {
  struct Case {
    std::vector<std::string> arguments;
    // Only the start of the output is compared, so the rest of a help text can change without
    // touching this test.
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: varnock-inspect [--system DIR] COMMAND [ARGUMENTS]\n"},
      {{"areas", "--help"},
       "Usage: varnock-inspect [--system DIR] areas [--format table|csv|json]\n"},
      {{"list", "-h"},
       "Usage: varnock-inspect [--system DIR] list AREA [--format table|csv|json]\n"},
      {{"help", "check"},
       "Usage: varnock-inspect [--system DIR] check [AREA | ALL] [--format text|json]\n"},
  };
  for (const Case& c : cases) {
    // Help needs no system: none is given.
    const RunResult run = RunInspectProcess(c.arguments, {});
    EXPECT_EQ(run.status, 0);
    // If the output is shorter than the expected line, substr returns all of it and the comparison
    // fails without reading past the end.
    EXPECT_EQ(run.out.substr(0, c.first_line.size()), c.first_line);
  }
  const RunResult version = RunInspectProcess({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  // VARNOCK_VERSION has to be a string literal, since it is joined to its neighbours by the
  // compiler.
  EXPECT_EQ(version.out, "varnock-inspect " VARNOCK_VERSION "\n");
}

TEST_F(InspectRunTest, TheSystemIsAHostPathADosPathOrTheSystemOption) {
  // The reference run finds the system by its DOS path. CSV is used because the JSON document
  // repeats the system's path, which differs between the runs.
  const std::string expected = Run({"areas", "--format", "csv"}).out;
  // Without this, three runs that all printed nothing would compare as equal.
  ASSERT_NE(expected, "");
  // A host path spelt in another case than on the disk, as DOS names are looked up.
  RunResult run =
      RunInspectProcess({"areas", "--format", "csv"}, {"ROBOFX=" + (Drive() / "bbs").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  // --system wins over a ROBOFX that leads nowhere.
  run = RunInspectProcess({"--system", "D:/bbs", "areas", "--format", "csv"},
                          {"ROBOFX=C:\\NOWHERE", "VARNOCK_DRIVE_D=" + Drive().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

TEST_F(InspectRunTest, NothingInTheSystemChanges) {
  // A read-only file base is read like any other: the program only reads, so root's privileges
  // play no part, and the file must keep its mode.
  ASSERT_EQ(chmod(FileBase("uploads.fbs").c_str(), 0444), 0);
  fs::remove(Drive() / "files" / "up" / "A.ZIP");  // a finding too
  // Taken after the chmod and the removal, so both belong to the state that must be preserved.
  const testing::FolderSnapshot before = Snapshot(root_.path());
  // Failing commands are part of the list, such as an area that does not exist and an unknown
  // command: they must leave the system alone as well.
  const std::vector<std::vector<std::string>> runs = {
      {"areas"},
      {"areas", "--format", "json"},
      {"list", "1"},
      {"list", "2", "--format", "csv"},
      {"list", "3"},
      {"check"},
      {"check", "2"},
      {"check", "3"},
      {"list", "9"},
      {"bogus"},
      // plan makes the run itself, on a copy in memory of what it writes.
      {"plan", "ALL", "/W"},
      {"plan"},
      {"plan", "ALL", "--format", "json"},
      {"plan", "3", "--area-summary"},
      {"files"},
      {"files", "--format", "html"},
      {"files", "2", "--cp437", "--since", "1999-12-31"},
      {"files", "--format", "json", "--new", "3"},
      {"duplicates"},
      {"duplicates", "--content"},
      {"duplicates", "--content", "--format", "json"},
  };
  // The statuses are not looked at here, but the JSON runs still pass through the schema check in
  // RunInspectProcess.
  for (const auto& arguments : runs) Run(arguments);
  // These runs show that the commands really did their work on the read-only file base: list
  // succeeds, and check reports the removed A.ZIP with status 1.
  EXPECT_EQ(Run({"list", "2"}).status, 0);
  EXPECT_EQ(Run({"check", "2"}).status, 1);
  // ABC.ZIP and CAFé.TXT hold the same byte: the content was read, and still nothing changed.
  EXPECT_EQ(Run({"duplicates", "1", "--content"}).status, 1);
  const testing::FolderSnapshot after = Snapshot(root_.path());
  // Equal sizes, together with every earlier name being found below, mean that the two sets of
  // names are the same.
  EXPECT_EQ(after.size(), before.size()) << "a file was created or removed";
  for (const auto& [name, state] : before) {
    const auto found = after.find(name);
    // Must stop the test, because the next line dereferences the iterator.
    ASSERT_NE(found, after.end()) << name << " is gone";
    // The comparison covers mode and modification time as well as content, so a file rewritten
    // with identical bytes would normally show up too.
    EXPECT_TRUE(found->second == state) << name << " changed";
  }
  // Area 3 starts without these two files, so a plan that wrote to the disk could leave them
  // behind.
  EXPECT_FALSE(fs::exists(Drive() / "files" / "new" / "FILES.BBS"));
  EXPECT_FALSE(fs::exists(FileBase("NEW.FBS")));
}

}  // namespace
}  // namespace varnock::inspect
