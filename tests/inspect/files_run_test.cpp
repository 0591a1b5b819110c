// varnock-inspect files run as a process, as a sysop runs it from cron for the BBS and the web.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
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

// Runs a shell command; its standard output, and its exit status in `status`.
std::string RunShell(const std::string& command, int& status) {
  // Stays empty when the shell cannot be started, and the status is then -1.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // This is a wait status as waitpid gives it, not the bare exit code: an exit with 1 reads as 256
  // on Linux. Zero still means a normal exit with 0, and that is the only value callers compare
  // with.
  status = pclose(pipe);
  return out;
}

// Three areas on drive C: area 1 with an HTML-hostile, code page 437 name and four entries (dated
// the day before the boundary, on it, after it and not at all; one with characters HTML must
// escape, one with high and control bytes, one whose file is missing, one with an extended
// description file); area 2 with an empty file base; area 3 with one entry on the boundary.
class FilesRunTest : public ::testing::Test {
 protected:
  // Runs before each test on a fresh folder, so a test may overwrite or remove these files without
  // touching the others. The tests below depend on the exact names, dates and sizes given here.
  void SetUp() override {
    WriteFile(Drive() / "BBS" / "ROBODATA" / "FILEBASE.DAT",
              Join({AreaRecordBytes("Main <&> \x82t\x82", "C:\\FILES\\MAIN\\", "MAIN", 0),
                    AreaRecordBytes("Empty", "C:\\FILES\\EMPTY\\", "EMPTY", 0),
                    AreaRecordBytes("Uploads", "C:\\FILES\\UP\\", "UP", 1)}));
    // The literal after \x9c is split because a hex escape takes every hex digit that follows, so
    // the "5" would become part of it.
    WriteFile(FileBase("MAIN.FBS"),
              Join({EntryBytes("ABC.ZIP", PackedDate(2024, 3, 4), 100, 5,
                               "Plain <b>bold</b> & \"quoted\" 'single'"),
                    EntryBytes("CAF\x82.TXT", PackedDate(2024, 3, 5), 17, 0,
                               "Caf\x82 menu \x9c"
                               "5 \x01 smile"),
                    EntryBytes("GONE.ZIP", PackedDate(2024, 3, 6), 1, 3, "Gone from the disk"),
                    EntryBytes("LONG.ZIP", 0, 300, -2, "A long description that the file")}));
    // A file base of zero bytes is a valid one without entries, unlike one that cannot be read.
    WriteFile(FileBase("EMPTY.FBS"), {});
    WriteFile(FileBase("UP.FBS"), EntryBytes("NEW.ZIP", PackedDate(2024, 3, 5), 2048, 0, "Fresh"));
    // The short description of LONG.ZIP is only the beginning of this text, so a listing shows
    // whether the extended file was found and used.
    WriteFile(Drive() / "BBS" / "Extended" / "long.exd",  // named in lower case on the host
              Text("A long description that the file holds in\r\nfull, with <tags> & \x82 "
                   "accents\r\n"));
    // Presence on disk is all these files stand for: each is one byte long, while the listings
    // show the sizes from the entries, such as 100 for ABC.ZIP. GONE.ZIP is not written, which
    // makes it the missing file. The host names differ in case from the DOS names and must still
    // be matched.
    WriteFile(Drive() / "files" / "main" / "abc.zip", Text("a"));
    // The host name is UTF-8 while the entry holds byte 0x82, so finding this file takes a
    // conversion from code page 437 as well.
    WriteFile(Drive() / "files" / "main" / "CAF\u00e9.TXT", Text("b"));
    WriteFile(Drive() / "files" / "main" / "LONG.ZIP", Text("c"));
    WriteFile(Drive() / "files" / "up" / "NEW.ZIP", Text("d"));
    fs::create_directories(Drive() / "files" / "empty");
  }

  // The host folder that stands for drive C: in every run.
  fs::path Drive() const { return root_.path() / "c"; }
  fs::path FileBase(const std::string& name) const { return Drive() / "BBS" / "ROBODATA" / name; }

  RunResult Run(const std::vector<std::string>& arguments) const {
    // The process gets these variables and no others. TZ=UTC fixes what the command takes for
    // today, and the --new test computes its dates in UTC to agree with it.
    return RunInspectProcess(arguments,
                             {"ROBOFX=C:\\BBS", "VARNOCK_DRIVE_C=" + Drive().string(), "TZ=UTC"});
  }

  // (area, name) of every entry of a JSON list.
  static std::vector<std::pair<int, std::string>> Listed(const std::string& json) {
    std::vector<std::pair<int, std::string>> listed;
    // Malformed JSON or an absent key throws, which fails the calling test.
    const nlohmann::json document = nlohmann::json::parse(json);
    for (const auto& area : document.at("areas")) {
      for (const auto& entry : area.at("entries")) {
        // Pairs keep the order of the document, so comparing two lists also checks the order of
        // areas and entries.
        listed.emplace_back(area.at("area").get<int>(), entry.at("name").get<std::string>());
      }
    }
    return listed;
  }

  // Created with the fixture object, thus before SetUp, and deleted with it after the test.
  testing::TempFolder root_;
};

TEST_F(FilesRunTest, TextForATerminalOf80Columns) {
  // Without options the command lists all areas as UTF-8 text on standard output.
  const RunResult run = Run({"files"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string rule = std::string(79, '=') + "\n";
  const std::string dashes = std::string(79, '-') + "\n";
  const std::string heading = "Name               Size Date        Count Description\n";
  // The sums can be checked against SetUp: 100 + 17 + 1 + 300 = 418 for area 1, and 418 + 0 + 2048
  // = 2466 in all. "A long description that the file" has 32 characters and " holds" would make
  // 38, over the 37 available; the line after "holds in" begins where the extended file itself
  // breaks. An area without entries gets its heading and counts but no table.
  EXPECT_EQ(
      run.out,
      "All files\n\n" + rule + "Area 1: Main <&> été\n4 files, 418 bytes\n" + dashes + heading +
          dashes +
          "ABC.ZIP             100 2024-03-04      5 Plain <b>bold</b> & \"quoted\" 'single'\n"
          "CAFé.TXT             17 2024-03-05      0 Café menu £5 ☺ smile\n"
          "GONE.ZIP              1 2024-03-06      3 Gone from the disk\n"
          "                                          (file missing)\n"
          "LONG.ZIP            300                -2 A long description that the file\n"
          "                                          holds in\n"
          "                                          full, with <tags> & é accents\n"
          "\n" +
          rule + "Area 2: Empty\n0 files, 0 bytes\n\n" + rule +
          "Area 3: Uploads\n1 file, 2048 bytes\n" + dashes + heading + dashes +
          "NEW.ZIP            2048 2024-03-05      0 Fresh\n"
          "\n" +
          rule + "Totals: 3 areas, 5 files, 2466 bytes, 1 file missing\n");
}

TEST_F(FilesRunTest, Cp437DownloadByteForByte) {
  const RunResult run = Run({"files", "1", "--cp437", "--since", "2024-03-05"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string rule = std::string(79, '=') + "\r\n";
  const std::string dashes = std::string(79, '-') + "\r\n";
  EXPECT_EQ(run.out, "New files since 2024-03-05\r\n\r\n" + rule +
                         "Area 1: Main <&> \x82t\x82\r\n2 files, 18 bytes\r\n" + dashes +
                         "Name               Size Date        Count Description\r\n" + dashes +
                         "CAF\x82.TXT             17 2024-03-05      0 Caf\x82 menu \x9c"
                         "5 ? smile\r\n"
                         "GONE.ZIP              1 2024-03-06      3 Gone from the disk\r\n"
                         "                                          (file missing)\r\n"
                         "\r\n" +
                         rule + "Totals: 1 area, 2 files, 18 bytes, 1 file missing\r\n");
}

// The entries are compared through JSON, which is free of layout. The limit is inclusive: an entry
// dated on the given day is listed.
TEST_F(FilesRunTest, SinceTakesTheBoundaryDayAndLeavesEmptyAreasOut) {
  using Entries = std::vector<std::pair<int, std::string>>;
  RunResult run = Run({"files", "--format", "json"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Without a limit the undated LONG.ZIP is listed too; with any --since below it drops out, as it
  // cannot be shown to be new.
  EXPECT_EQ(
      Listed(run.out),
      (Entries{
          {1, "ABC.ZIP"}, {1, "CAF\u00e9.TXT"}, {1, "GONE.ZIP"}, {1, "LONG.ZIP"}, {3, "NEW.ZIP"}}));
  run = Run({"files", "--format", "json", "--since", "2024-03-05"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Listed(run.out), (Entries{{1, "CAF\u00e9.TXT"}, {1, "GONE.ZIP"}, {3, "NEW.ZIP"}}));
  nlohmann::json document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document.at("since"), "2024-03-05");
  EXPECT_EQ(document.at("areas").size(), 2u);  // the empty area is left out
  // Totals cover what is listed and not the whole file base: 17 + 1 + 2048 = 2066 bytes, with
  // GONE.ZIP as the missing one.
  EXPECT_EQ(document.at("totals"),
            nlohmann::json::parse(R"({"areas": 2, "files": 3, "bytes": 2066, "missing": 1})"));

  run = Run({"files", "--format", "json", "--since", "2024-03-06"});
  EXPECT_EQ(Listed(run.out), (Entries{{1, "GONE.ZIP"}}));
  run = Run({"files", "--since", "2024-03-07"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Finding nothing new is a success: status 0, the heading and zero totals, so a scheduled run
  // does not report an error on a quiet day.
  EXPECT_EQ(run.out, "New files since 2024-03-07\n\n" + std::string(79, '=') +
                         "\nTotals: 0 areas, 0 files, 0 bytes\n");
}

// The dates must be computed at run time, since --new counts from the current day.
TEST_F(FilesRunTest, NewCountsBackFromToday) {
  const std::time_t now = std::time(nullptr);
  auto packed_days_ago = [now](int days) {
    // UTC has no clock changes, so taking off 86400 seconds per day lands on the same time of an
    // earlier date.
    const std::time_t then = now - static_cast<std::time_t>(days) * 86400;
    std::tm utc{};
    // UTC here matches the TZ=UTC that Run passes; local time could name another day than the
    // command does.
    gmtime_r(&then, &utc);
    return PackedDate(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  };
  // Replaces the file base that SetUp wrote for area 3. None of these files is on the disk, which
  // affects only their missing mark and not whether they are listed.
  WriteFile(FileBase("UP.FBS"), Join({EntryBytes("TODAY.ZIP", packed_days_ago(0), 1, 0, ""),
                                      EntryBytes("TWO.ZIP", packed_days_ago(2), 1, 0, ""),
                                      EntryBytes("THREE.ZIP", packed_days_ago(3), 1, 0, "")}));
  using Entries = std::vector<std::pair<int, std::string>>;
  // A count of 2 reaches back to the day two days ago and includes it, so TWO.ZIP is in and
  // THREE.ZIP is out.
  EXPECT_EQ(Listed(Run({"files", "3", "--new", "2", "--format", "json"}).out),
            (Entries{{3, "TODAY.ZIP"}, {3, "TWO.ZIP"}}));
  // Zero means today alone. No area is named here, so the entries of area 1, dated 2024 or not at
  // all, are filtered as well.
  EXPECT_EQ(Listed(Run({"files", "--new", "0", "--format", "json"}).out),
            (Entries{{3, "TODAY.ZIP"}}));
}

TEST_F(FilesRunTest, JsonHoldsEveryField) {
  const RunResult run = Run({"files", "1", "--format", "json"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Copied out of the parsed document, which is a temporary and gone after this statement; a
  // reference would dangle.
  const nlohmann::json area = nlohmann::json::parse(run.out).at("areas").at(0);
  EXPECT_EQ(area.at("name"), "Main <&> \u00e9t\u00e9");
  EXPECT_EQ(area.at("path"), "C:\\FILES\\MAIN\\");
  EXPECT_EQ(area.at("files"), 4);
  EXPECT_EQ(area.at("bytes"), 418);
  const nlohmann::json& entries = area.at("entries");
  // Comparing the whole object also catches a key that is added or dropped. Record numbers start
  // at 1, so index 1 is record 2. Unlike the text and HTML lists, JSON keeps control byte 0x01 as
  // that character and does not draw it as a smile.
  EXPECT_EQ(entries.at(1), nlohmann::json::parse(R"({"record": 2, "name": "CAFé.TXT",
      "date": "2024-03-05", "size": 17, "counter": 0, "description": "Café menu £5 \u0001 smile",
      "long_description": null, "missing": false})"));
  EXPECT_EQ(entries.at(2).at("missing"), true);
  // A packed date of 0 means no date and becomes null, not an impossible date string.
  EXPECT_EQ(entries.at(3).at("date"), nullptr);
  EXPECT_EQ(entries.at(3).at("counter"), -2);
  // One array element per line of the extended file, without its CR LF and without wrapping.
  EXPECT_EQ(entries.at(3).at("long_description"),
            nlohmann::json::parse(R"(["A long description that the file holds in",
                                      "full, with <tags> & é accents"])"));
  // One entry per line, as the other commands write their JSON.
  EXPECT_NE(run.out.find("\n      {\"record\": 1, \"name\": \"ABC.ZIP\", \"date\": \"2024-03-04\""),
            std::string::npos)
      << run.out;
}

// The page is read by html5lib in strict mode, which refuses any parse error, and its parts are
// handed back as JSON: the title, the index, every section with its rows, and the totals.
constexpr const char* kHtmlReader = R"PY(
import json, sys
import html5lib

def text(element):
    parts = [element.text or ""]
    for child in element:
        parts.append("\n" if child.tag == "br" else text(child))
        parts.append(child.tail or "")
    return "".join(parts)

with open(sys.argv[1], "rb") as page:
    document = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(
        page.read(), transport_encoding="utf-8")
result = {
    "title": text(document.find("head/title")),
    "outside": [e.tag for e in document.iter() if e.tag in ("link", "iframe", "img", "object")
                or "src" in e.attrib],
    "scripts": len(document.findall("body/script")),
    "styles": len(document.findall("head/style")),
    "index": [[a.get("href"), text(a)] for a in document.findall("body/nav/ul/li/a")],
    "sections": [],
    "totals": text(document.find("body/footer/p")),
}
for section in document.findall("body/section"):
    rows = []
    for row in section.findall("table/tbody/tr"):
        cells = row.findall("td")
        rows.append([row.get("class") or ""] + [text(cell) for cell in cells] +
                    [cells[1].get("title")])
    result["sections"].append({"id": section.get("id"), "title": text(section.find("h2")),
                               "summary": text(section.find("p")), "rows": rows})
print(json.dumps(result))
)PY";

// An extended description file is read up to 64 KiB, its lines counting one byte for their end:
// the lines from the one that would pass that on are left out, and so is a line longer than that
// and everything behind it.
TEST_F(FilesRunTest, ExtendedDescriptionsAreReadUpTo64KiB) {
  const std::string row(78, 'x');
  std::string many;
  for (int i = 0; i < 1000; ++i) many += row + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t lines;
  };
  const Case cases[] = {
      {"a thousand lines of 78", many, 65536 / 79},
      {"a line longer than 64 KiB", "first\r\n" + std::string(65537, 'y') + "\r\nafter\r\n", 1},
      {"a line of 64 KiB less its end", "first\r\n" + std::string(65536 - 7, 'y') + "\r\n", 2},
  };
  for (const Case& c : cases) {
    WriteFile(Drive() / "BBS" / "Extended" / "long.exd", Text(c.bytes));
    const RunResult run = Run({"files", "1", "--format", "json"});
    EXPECT_EQ(run.status, 0) << c.what << run.err;
    const nlohmann::json lines =
        nlohmann::json::parse(run.out).at("areas").at(0).at("entries").at(3).at("long_description");
    ASSERT_TRUE(lines.is_array()) << c.what;
    EXPECT_EQ(lines.size(), c.lines) << c.what;
    EXPECT_EQ(lines.at(0).get<std::string>().substr(0, 5), c.bytes.substr(0, 5)) << c.what;
  }
}

// The first Python 3 that has html5lib: the one on the PATH, or the system's (where Debian's
// python3-html5lib installs it); empty when there is none.
std::string PythonWithHtml5lib() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    int status = 0;
    RunShell(std::string(candidate) + " -c 'import html5lib' 2>/dev/null", status);
    if (status == 0) return candidate;
  }
  return {};
}

// A page without its line of the date it was made, which two runs a minute apart differ in.
std::string WithoutMadeLine(std::string page) {
  const std::size_t made = page.find("<p class=\"made\">");
  if (made != std::string::npos) page.erase(made, page.find('\n', made) + 1 - made);
  return page;
}

TEST_F(FilesRunTest, HtmlIsOneWellFormedPageWithTheRightRows) {
  const std::string python = PythonWithHtml5lib();
  if (python.empty()) {
    GTEST_SKIP() << "no python3 with html5lib (Debian package python3-html5lib) to check the page";
  }
  int status = 0;
  const fs::path page = root_.path() / "out" / "files.html";
  fs::create_directories(page.parent_path());
  const RunResult run = Run({"files", "--format", "html", "--output", page.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const fs::path reader = root_.path() / "read_page.py";
  WriteFile(reader, Text(kHtmlReader));
  const std::string parsed =
      RunShell(python + " '" + reader.string() + "' '" + page.string() + "' 2>&1", status);
  ASSERT_EQ(status, 0) << parsed;

  const nlohmann::json expected = nlohmann::json::parse(R"JSON({
    "title": "All files",
    "outside": [],
    "scripts": 1,
    "styles": 1,
    "index": [["#area-1", "Area 1: Main <&> été"], ["#area-2", "Area 2: Empty"],
              ["#area-3", "Area 3: Uploads"]],
    "sections": [
      {"id": "area-1", "title": "Area 1: Main <&> été", "summary": "4 files, 418 bytes", "rows": [
        ["", "ABC.ZIP", "100 B", "2024-03-04", "5", "Plain <b>bold</b> & \"quoted\" 'single'",
         "100 bytes"],
        ["", "CAFé.TXT", "17 B", "2024-03-05", "0", "Café menu £5 ☺ smile", "17 bytes"],
        ["missing", "GONE.ZIP", "1 B", "2024-03-06", "3", "Gone from the disk\n(file missing)",
         "1 byte"],
        ["", "LONG.ZIP", "300 B", "", "-2",
         "A long description that the file holds in\nfull, with <tags> & é accents", "300 bytes"]]},
      {"id": "area-2", "title": "Area 2: Empty", "summary": "0 files, 0 bytes", "rows": []},
      {"id": "area-3", "title": "Area 3: Uploads", "summary": "1 file, 2048 bytes", "rows": [
        ["", "NEW.ZIP", "2.0 KiB", "2024-03-05", "0", "Fresh", "2048 bytes"]]}],
    "totals": "Totals: 3 areas, 5 files, 2466 bytes, 1 file missing"
  })JSON");
  EXPECT_EQ(nlohmann::json::parse(parsed), expected) << parsed;

  // The index counts the files of each area (on stdout, the same page).
  const RunResult again = Run({"files", "--format", "html"});
  const Bytes file = testing::ReadFile(page);
  EXPECT_EQ(WithoutMadeLine(again.out), WithoutMadeLine(std::string(file.begin(), file.end())));
  EXPECT_NE(again.out.find("Area 1: Main &lt;&amp;&gt; été</a> (4 files)</li>"), std::string::npos);
  // With --since, the empty area is neither in the index nor in the page.
  const RunResult since = Run({"files", "--format", "html", "--since", "2024-03-05"});
  EXPECT_EQ(since.out.find("area-2"), std::string::npos);
  EXPECT_NE(since.out.find("<h1>New files since 2024-03-05</h1>"), std::string::npos);
}

TEST_F(FilesRunTest, PagesAreOnePerAreaAndAnIndexEachWellFormed) {
  const std::string python = PythonWithHtml5lib();
  if (python.empty()) {
    GTEST_SKIP() << "no python3 with html5lib (Debian package python3-html5lib) to check the pages";
  }
  const fs::path reader = root_.path() / "read_page.py";
  WriteFile(reader, Text(kHtmlReader));
  auto read = [&](const fs::path& page) {
    int status = 0;
    const std::string parsed =
        RunShell(python + " '" + reader.string() + "' '" + page.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << parsed;
    return status == 0 ? nlohmann::json::parse(parsed) : nlohmann::json();
  };
  const fs::path single = root_.path() / "files.html";
  ASSERT_EQ(Run({"files", "--format", "html", "--output", single.string()}).status, 0);
  const nlohmann::json whole = read(single);

  const fs::path folder = root_.path() / "pages";  // made by the run
  const RunResult run =
      Run({"files", "--pages", folder.string(), "--link-base", "https://bbs.example/{area}/"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"index.html", "area-1.html", "area-2.html", "area-3.html"}));
  const nlohmann::json index = read(folder / "index.html");
  EXPECT_EQ(index.at("index"), nlohmann::json::parse(R"JSON([
    ["area-1.html", "Area 1: Main <&> été"], ["area-2.html", "Area 2: Empty"],
    ["area-3.html", "Area 3: Uploads"]])JSON"));
  EXPECT_EQ(index.at("sections"), nlohmann::json::array());
  EXPECT_EQ(index.at("totals"), whole.at("totals"));
  const Bytes index_bytes = testing::ReadFile(folder / "index.html");
  EXPECT_NE(std::string(index_bytes.begin(), index_bytes.end())
                .find("Area 1: Main &lt;&amp;&gt; été</a> (4 files, 418 B)</li>"),
            std::string::npos);
  for (int area = 1; area <= 3; ++area) {
    const nlohmann::json page = read(folder / ("area-" + std::to_string(area) + ".html"));
    SCOPED_TRACE(area);
    ASSERT_EQ(page.at("sections").size(), 1u);
    EXPECT_EQ(page.at("sections")[0], whole.at("sections")[area - 1]);
    EXPECT_EQ(page.at("outside"), nlohmann::json::array());
    EXPECT_EQ(page.at("scripts"), area == 2 ? 0 : 1);  // nothing to sort in an empty area
  }
  const Bytes area_1 = testing::ReadFile(folder / "area-1.html");
  EXPECT_NE(std::string(area_1.begin(), area_1.end())
                .find("<td><a href=\"https://bbs.example/1/CAF%C3%A9.TXT\">CAFé.TXT</a></td>"),
            std::string::npos);
}

// The pages go only into a new folder or an empty one of the user's own, and a run that fails
// leaves no page behind.
TEST_F(FilesRunTest, PagesGoOnlyWhereNothingCanBeOverwritten) {
  const fs::path empty_target = root_.path() / "target";
  fs::create_directories(empty_target);
  const fs::path full = root_.path() / "full";
  WriteFile(full / "index.html", Text("kept"));
  const fs::path foreign = root_.path() / "foreign";
  fs::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  struct Case {
    fs::path folder;
    const char* error;  // in the message; nullptr for a run that works
  };
  const Case cases[] = {
      {full, " is not empty"},
      {foreign, " belongs to another user"},
      {empty_target, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const RunResult run = Run({"files", "--pages", c.folder.string()});
    if (c.error == nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(fs::exists(c.folder / "index.html"));
      // Readable by a web server whatever the umask.
      EXPECT_EQ(fs::status(c.folder / "area-1.html").permissions(),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read);
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(testing::ReadFile(full / "index.html"), Text("kept"));
  EXPECT_TRUE(fs::is_empty(foreign));

  // An area that cannot be read: the pages written are removed.
  fs::remove(FileBase("UP.FBS"));
  fs::create_directories(FileBase("UP.FBS"));
  const fs::path made = root_.path() / "made";
  const RunResult run = Run({"files", "--pages", made.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no page is left in " + made.string()), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_directory(made) && fs::is_empty(made));
}

// An output file is replaced only by a complete list. The good run comes first, to show that the
// old content does get replaced when nothing fails.
TEST_F(FilesRunTest, AnUnreadableFileBaseFailsTheRunAndKeepsTheOldOutput) {
  const fs::path output = root_.path() / "out" / "files.txt";
  fs::create_directories(output.parent_path());
  WriteFile(output, Text("yesterday's list\n"));
  RunResult run = Run({"files", "--output", output.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The file receives exactly what standard output would.
  EXPECT_EQ(testing::ReadFile(output), Text(Run({"files"}).out));

  // Puts the old content back, so that the failing run has something to preserve.
  WriteFile(output, Text("yesterday's list\n"));
  fs::remove(FileBase("UP.FBS"));
  fs::create_directories(FileBase("UP.FBS"));  // a folder cannot be read as a file base
  run = Run({"files", "--output", output.string()});
  EXPECT_EQ(run.status, 2);
  // The error names the DOS path of the file base, while the output file is named by its host
  // path.
  EXPECT_EQ(run.err,
            "varnock-inspect: cannot read C:\\BBS\\ROBODATA\\UP.FBS: access denied (DOS error 5)\n"
            "varnock-inspect: " +
                output.string() + " is left as it was\n");
  // Areas 1 and 2 could be read, but a partial list must not take the place of a full one.
  EXPECT_EQ(testing::ReadFile(output), Text("yesterday's list\n"));
  std::set<std::string> names;
  // Looks through the whole output folder, whatever name a leftover might have.
  for (const auto& entry : fs::directory_iterator(output.parent_path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"files.txt"});  // no temporary file is left

  // On standard output the other areas are still listed, and the status says what is missing.
  run = Run({"files"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("Area 1: Main"), std::string::npos);
  // The unreadable area is left out altogether, without even a heading, so it cannot be mistaken
  // for an empty one like area 2.
  EXPECT_EQ(run.out.find("Area 3"), std::string::npos);

  // A failure to create the output ends with status 2 as well, the same as an unreadable file
  // base.
  run = Run({"files", "--output", (root_.path() / "no-such-folder" / "x.txt").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot create a file in"), std::string::npos) << run.err;
}

// What --output replaces and how: the replaced file keeps its owner, group and mode, an unchanged
// list leaves the file as it is, a link of the process's own user is followed to its target, and
// what is no plain file is refused without waiting on it.
TEST_F(FilesRunTest, OutputReplacesInPlaceAndRefusesWhatIsNoPlainFile) {
  const fs::path folder = root_.path() / "out";
  fs::create_directories(folder);
  const fs::path output = folder / "files.txt";
  WriteFile(output, Text("old\n"));
  ASSERT_EQ(chmod(output.c_str(), 0640), 0);
  ASSERT_EQ(chown(output.c_str(), 65534, 65534), 0);
  RunResult run = Run({"files", "--output", output.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string list = Run({"files"}).out;
  EXPECT_EQ(testing::ReadFile(output), Text(list));
  struct stat st {};
  ASSERT_EQ(lstat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);

  // The same list again: the file is not written (its inode stays).
  const ino_t inode = st.st_ino;
  run = Run({"files", "--output", output.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(lstat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);

  // A link of root's own (the sysop's) is followed: its target is replaced, the link stays.
  const fs::path target = folder / "real.txt";
  WriteFile(target, Text("old\n"));
  const fs::path link = folder / "link.txt";
  fs::create_symlink("real.txt", link);
  run = Run({"files", "--output", link.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(target), Text(list));

  // A FIFO, a folder: refused at once, and nothing is left in the folder.
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directory(folder / "sub");
  for (const fs::path& path : {fifo, folder / "sub"}) {
    run = Run({"files", "--output", path.string()});
    EXPECT_EQ(run.status, 2) << path;
    EXPECT_NE(run.err.find("not a plain file"), std::string::npos) << run.err;
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"fifo", "files.txt", "link.txt", "real.txt", "sub"}));
}

}  // namespace
}  // namespace varnock::inspect
