// varnock-inspect files run as a process, as a sysop runs it from cron for the BBS and the web.
#include <gtest/gtest.h>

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
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  status = pclose(pipe);
  return out;
}

// Three areas on drive C: area 1 with an HTML-hostile, code page 437 name and four entries (dated
// the day before the boundary, on it, after it and not at all; one with characters HTML must
// escape, one with high and control bytes, one whose file is missing, one with an extended
// description file); area 2 with an empty file base; area 3 with one entry on the boundary.
class FilesRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Drive() / "BBS" / "ROBODATA" / "FILEBASE.DAT",
              Join({AreaRecordBytes("Main <&> \x82t\x82", "C:\\FILES\\MAIN\\", "MAIN", 0),
                    AreaRecordBytes("Empty", "C:\\FILES\\EMPTY\\", "EMPTY", 0),
                    AreaRecordBytes("Uploads", "C:\\FILES\\UP\\", "UP", 1)}));
    WriteFile(FileBase("MAIN.FBS"),
              Join({EntryBytes("ABC.ZIP", PackedDate(2024, 3, 4), 100, 5,
                               "Plain <b>bold</b> & \"quoted\" 'single'"),
                    EntryBytes("CAF\x82.TXT", PackedDate(2024, 3, 5), 17, 0,
                               "Caf\x82 menu \x9c"
                               "5 \x01 smile"),
                    EntryBytes("GONE.ZIP", PackedDate(2024, 3, 6), 1, 3, "Gone from the disk"),
                    EntryBytes("LONG.ZIP", 0, 300, -2, "A long description that the file")}));
    WriteFile(FileBase("EMPTY.FBS"), {});
    WriteFile(FileBase("UP.FBS"), EntryBytes("NEW.ZIP", PackedDate(2024, 3, 5), 2048, 0, "Fresh"));
    WriteFile(Drive() / "BBS" / "Extended" / "long.exd",  // named in lower case on the host
              Text("A long description that the file holds in\r\nfull, with <tags> & \x82 "
                   "accents\r\n"));
    WriteFile(Drive() / "files" / "main" / "abc.zip", Text("a"));
    WriteFile(Drive() / "files" / "main" / "CAF\u00e9.TXT", Text("b"));
    WriteFile(Drive() / "files" / "main" / "LONG.ZIP", Text("c"));
    WriteFile(Drive() / "files" / "up" / "NEW.ZIP", Text("d"));
    fs::create_directories(Drive() / "files" / "empty");
  }

  fs::path Drive() const { return root_.path() / "c"; }
  fs::path FileBase(const std::string& name) const { return Drive() / "BBS" / "ROBODATA" / name; }

  RunResult Run(const std::vector<std::string>& arguments) const {
    return RunInspectProcess(arguments,
                             {"ROBOFX=C:\\BBS", "VARNOCK_DRIVE_C=" + Drive().string(), "TZ=UTC"});
  }

  // (area, name) of every entry of a JSON list.
  static std::vector<std::pair<int, std::string>> Listed(const std::string& json) {
    std::vector<std::pair<int, std::string>> listed;
    const nlohmann::json document = nlohmann::json::parse(json);
    for (const auto& area : document.at("areas")) {
      for (const auto& entry : area.at("entries")) {
        listed.emplace_back(area.at("area").get<int>(), entry.at("name").get<std::string>());
      }
    }
    return listed;
  }

  testing::TempFolder root_;
};

TEST_F(FilesRunTest, TextForATerminalOf80Columns) {
  const RunResult run = Run({"files"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string rule = std::string(79, '=') + "\n";
  const std::string dashes = std::string(79, '-') + "\n";
  const std::string heading = "Name               Size Date        Count Description\n";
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

TEST_F(FilesRunTest, SinceTakesTheBoundaryDayAndLeavesEmptyAreasOut) {
  using Entries = std::vector<std::pair<int, std::string>>;
  RunResult run = Run({"files", "--format", "json"});
  EXPECT_EQ(run.status, 0) << run.err;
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
  EXPECT_EQ(document.at("totals"),
            nlohmann::json::parse(R"({"areas": 2, "files": 3, "bytes": 2066, "missing": 1})"));

  run = Run({"files", "--format", "json", "--since", "2024-03-06"});
  EXPECT_EQ(Listed(run.out), (Entries{{1, "GONE.ZIP"}}));
  run = Run({"files", "--since", "2024-03-07"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "New files since 2024-03-07\n\n" + std::string(79, '=') +
                         "\nTotals: 0 areas, 0 files, 0 bytes\n");
}

TEST_F(FilesRunTest, NewCountsBackFromToday) {
  const std::time_t now = std::time(nullptr);
  auto packed_days_ago = [now](int days) {
    const std::time_t then = now - static_cast<std::time_t>(days) * 86400;
    std::tm utc{};
    gmtime_r(&then, &utc);
    return PackedDate(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  };
  WriteFile(FileBase("UP.FBS"), Join({EntryBytes("TODAY.ZIP", packed_days_ago(0), 1, 0, ""),
                                      EntryBytes("TWO.ZIP", packed_days_ago(2), 1, 0, ""),
                                      EntryBytes("THREE.ZIP", packed_days_ago(3), 1, 0, "")}));
  using Entries = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(Listed(Run({"files", "3", "--new", "2", "--format", "json"}).out),
            (Entries{{3, "TODAY.ZIP"}, {3, "TWO.ZIP"}}));
  EXPECT_EQ(Listed(Run({"files", "--new", "0", "--format", "json"}).out),
            (Entries{{3, "TODAY.ZIP"}}));
}

TEST_F(FilesRunTest, JsonHoldsEveryField) {
  const RunResult run = Run({"files", "1", "--format", "json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const nlohmann::json area = nlohmann::json::parse(run.out).at("areas").at(0);
  EXPECT_EQ(area.at("name"), "Main <&> \u00e9t\u00e9");
  EXPECT_EQ(area.at("path"), "C:\\FILES\\MAIN\\");
  EXPECT_EQ(area.at("files"), 4);
  EXPECT_EQ(area.at("bytes"), 418);
  const nlohmann::json& entries = area.at("entries");
  EXPECT_EQ(entries.at(1), nlohmann::json::parse(R"({"record": 2, "name": "CAFé.TXT",
      "date": "2024-03-05", "size": 17, "counter": 0, "description": "Café menu £5 \u0001 smile",
      "long_description": null, "missing": false})"));
  EXPECT_EQ(entries.at(2).at("missing"), true);
  EXPECT_EQ(entries.at(3).at("date"), nullptr);
  EXPECT_EQ(entries.at(3).at("counter"), -2);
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
    "outside": [e.tag for e in document.iter() if e.tag in ("script", "link", "iframe", "img")
                or "src" in e.attrib],
    "styles": len(document.findall("head/style")),
    "index": [[a.get("href"), text(a)] for a in document.findall("body/nav/ul/li/a")],
    "sections": [],
    "totals": text(document.find("body/footer/p")),
}
for section in document.findall("body/section"):
    rows = []
    for row in section.findall("table/tbody/tr"):
        rows.append([row.get("class") or ""] + [text(cell) for cell in row.findall("td")])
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

TEST_F(FilesRunTest, HtmlIsOneWellFormedPageWithTheRightRows) {
  // The first Python 3 that has html5lib: the one on the PATH, or the system's (where Debian's
  // python3-html5lib installs it).
  std::string python;
  int status = 0;
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    RunShell(std::string(candidate) + " -c 'import html5lib' 2>/dev/null", status);
    if (status == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty()) {
    GTEST_SKIP() << "no python3 with html5lib (Debian package python3-html5lib) to check the page";
  }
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
    "styles": 1,
    "index": [["#area-1", "Area 1: Main <&> été"], ["#area-2", "Area 2: Empty"],
              ["#area-3", "Area 3: Uploads"]],
    "sections": [
      {"id": "area-1", "title": "Area 1: Main <&> été", "summary": "4 files, 418 bytes", "rows": [
        ["", "ABC.ZIP", "100", "2024-03-04", "5", "Plain <b>bold</b> & \"quoted\" 'single'"],
        ["", "CAFé.TXT", "17", "2024-03-05", "0", "Café menu £5 ☺ smile"],
        ["missing", "GONE.ZIP", "1", "2024-03-06", "3", "Gone from the disk\n(file missing)"],
        ["", "LONG.ZIP", "300", "", "-2",
         "A long description that the file holds in\nfull, with <tags> & é accents"]]},
      {"id": "area-2", "title": "Area 2: Empty", "summary": "0 files, 0 bytes", "rows": []},
      {"id": "area-3", "title": "Area 3: Uploads", "summary": "1 file, 2048 bytes", "rows": [
        ["", "NEW.ZIP", "2048", "2024-03-05", "0", "Fresh"]]}],
    "totals": "Totals: 3 areas, 5 files, 2466 bytes, 1 file missing"
  })JSON");
  EXPECT_EQ(nlohmann::json::parse(parsed), expected) << parsed;

  // The index counts the files of each area (on stdout, the same page).
  const RunResult again = Run({"files", "--format", "html"});
  EXPECT_EQ(Text(again.out), testing::ReadFile(page));
  EXPECT_NE(again.out.find("Area 1: Main &lt;&amp;&gt; été</a> (4 files)</li>"), std::string::npos);
  // With --since, the empty area is neither in the index nor in the page.
  const RunResult since = Run({"files", "--format", "html", "--since", "2024-03-05"});
  EXPECT_EQ(since.out.find("area-2"), std::string::npos);
  EXPECT_NE(since.out.find("<h1>New files since 2024-03-05</h1>"), std::string::npos);
}

TEST_F(FilesRunTest, AnUnreadableFileBaseFailsTheRunAndKeepsTheOldOutput) {
  const fs::path output = root_.path() / "out" / "files.txt";
  fs::create_directories(output.parent_path());
  WriteFile(output, Text("yesterday's list\n"));
  RunResult run = Run({"files", "--output", output.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::ReadFile(output), Text(Run({"files"}).out));

  WriteFile(output, Text("yesterday's list\n"));
  fs::remove(FileBase("UP.FBS"));
  fs::create_directories(FileBase("UP.FBS"));  // a folder cannot be read as a file base
  run = Run({"files", "--output", output.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "varnock-inspect: cannot read C:\\BBS\\ROBODATA\\UP.FBS: access denied (DOS error 5)\n"
            "varnock-inspect: " +
                output.string() + " is left as it was\n");
  EXPECT_EQ(testing::ReadFile(output), Text("yesterday's list\n"));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(output.parent_path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"files.txt"});  // no temporary file is left

  // On standard output the other areas are still listed, and the status says what is missing.
  run = Run({"files"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("Area 1: Main"), std::string::npos);
  EXPECT_EQ(run.out.find("Area 3"), std::string::npos);

  run = Run({"files", "--output", (root_.path() / "no-such-folder" / "x.txt").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot create a file in"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace varnock::inspect
