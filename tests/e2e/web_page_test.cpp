// The web page of varnock-inspect files, as a caller's browser shows it: headless Chromium lays it
// out at 360 and 1280 px, and the page itself is measured (every element within the viewport,
// every entry and description shown, the columns of all areas in line, the numbers right-aligned
// in the font of the rest) and worked (sorting by each column, finding). A screenshot of each
// width is kept in the build folder (web-page/). Skipped where Chromium is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo_system.h"
#include "e2e/e2e_support.h"
#include "e2e/headless_browser.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Entry {
  int area = 0;
  std::string name;
  std::string description;  // its lines, blanks at either end dropped, joined by "\n"
  bool operator==(const Entry&) const = default;
};

std::string Trimmed(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return line.substr(start, line.find_last_not_of(' ') + 1 - start);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class WebPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = FindChromium();
    if (chromium_.empty()) {
      GTEST_SKIP() << "no Chromium (Debian package chromium, or VARNOCK_CHROMIUM) to render the "
                      "page in";
    }
  }

  static RunOptions WithErrors() {
    RunOptions options;
    options.capture_errors = true;
    return options;
  }

  RunResult Inspect(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {VARNOCK_INSPECT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv,
                      {"PATH=/usr/bin:/bin", "TZ=UTC0", "ROBOFX=C:\\BBS",
                       "VARNOCK_DRIVE_C=" + system_.drive().string()},
                      WithErrors());
  }

  // The entries that the page must show, from the JSON list of the same system.
  std::vector<Entry> Expected() const {
    const RunResult run = Inspect({"files", "--format", "json"});
    EXPECT_EQ(run.status, 0) << run.errors;
    std::vector<Entry> entries;
    const json document = json::parse(run.output);
    for (const json& area : document.at("areas")) {
      for (const json& entry : area.at("entries")) {
        std::vector<std::string> lines = {entry.at("description").get<std::string>()};
        if (!entry.at("long_description").is_null()) lines = entry.at("long_description");
        std::string description;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          description += (i > 0 ? "\n" : "") + Trimmed(lines[i]);
        }
        entries.push_back({area.at("area").get<int>(), entry.at("name"), description});
      }
    }
    return entries;
  }

  // Renders the page of the system at each width and checks it; the measures at each width.
  std::vector<json> CheckPage(const std::string& label, const std::string& find_words) {
    const fs::path page = system_.drive().parent_path() / (label + ".html");
    const RunResult run = Inspect({"files", "--format", "html", "--output", page.string()});
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<Entry> expected = Expected();
    EXPECT_FALSE(expected.empty());
    std::vector<std::string> found;
    for (const Entry& entry : expected) {
      if (Lower(entry.name + "\n" + entry.description).find(find_words) != std::string::npos) {
        found.push_back(entry.name);
      }
    }
    EXPECT_FALSE(found.empty()) << find_words;
    EXPECT_LT(found.size(), expected.size()) << find_words;

    HeadlessBrowser browser;
    std::string error;
    const fs::path profile = system_.drive().parent_path() / ("chromium-" + label);
    EXPECT_TRUE(browser.Start(chromium_, profile.string(), error)) << error;
    const std::string measure =
        "(" + ReadText(fs::path(VARNOCK_SOURCE_DIR) / "tests" / "e2e" / "web_page_measure.js") +
        ")(" + json(find_words).dump() + ")";
    std::vector<json> measures;
    for (const int width : {360, 1280}) {
      SCOPED_TRACE(label + " at " + std::to_string(width) + " px");
      EXPECT_TRUE(browser.Open("file://" + page.string(), width, 900, error)) << error;
      // The page as it opens, before the measures sort and find.
      std::vector<unsigned char> png;
      EXPECT_TRUE(browser.Screenshot(png, error)) << error;
      const fs::path shot =
          fs::path(VARNOCK_BUILD_DIR) / "web-page" / (label + "-" + std::to_string(width) + ".png");
      fs::create_directories(shot.parent_path());
      std::ofstream(shot, std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()),
                 static_cast<std::streamsize>(png.size()));
      EXPECT_GT(png.size(), 1000u);
      json seen;
      EXPECT_TRUE(browser.Evaluate(measure, seen, error)) << error;
      if (!seen.is_object()) return measures;
      CheckLayout(seen, width, expected);
      CheckSortingAndFinding(seen, found, expected.size());
      measures.push_back(seen);
    }
    return measures;
  }

  static void CheckLayout(const json& seen, int width, const std::vector<Entry>& expected) {
    EXPECT_EQ(seen.at("width"), width);
    EXPECT_LE(seen.at("scroll_width").get<int>(), width);  // no horizontal scrolling
    EXPECT_EQ(seen.at("too_wide"), json::array());
    // Every entry and description, in order, shown whole.
    std::vector<Entry> shown;
    for (const json& entry : seen.at("entries")) {
      shown.push_back({entry.at("area"), entry.at("name"), entry.at("description")});
      EXPECT_TRUE(entry.at("visible").get<bool>()) << entry.dump();
      EXPECT_FALSE(entry.at("clipped").get<bool>()) << entry.dump();
    }
    EXPECT_TRUE(shown == expected) << seen.at("entries").dump().substr(0, 2000);
    // The same columns in every area, the numbers right-aligned under right-aligned headings,
    // one font for the rows and their headings.
    for (const json& columns : seen.at("columns")) {
      EXPECT_EQ(columns, seen.at("columns")[0]);
    }
    for (const json& fonts : seen.at("fonts")) {
      for (const json& font : fonts) EXPECT_EQ(font, seen.at("fonts")[0][0]);
    }
    for (const json& aligns : seen.at("aligns")) {
      EXPECT_EQ(aligns, json::parse(R"(["right right", "right right"])"));
    }
  }

  static void CheckSortingAndFinding(const json& seen, const std::vector<std::string>& found,
                                     std::size_t entries) {
    const json& sorting = seen.at("sorting");
    auto each_area = [&](const char* key, auto ordered) {
      for (const json& area : sorting.at(key)) {
        EXPECT_TRUE(std::is_sorted(area.begin(), area.end(), ordered)) << key << ": " << area;
      }
    };
    each_area("size_ascending", [](const json& a, const json& b) { return a < b; });
    each_area("size_descending", [](const json& a, const json& b) { return a > b; });
    each_area("name_ascending", [](const json& a, const json& b) { return Lower(a) < Lower(b); });
    each_area("count_ascending", [](const json& a, const json& b) { return a < b; });
    each_area("date_ascending", [](const json& a, const json& b) { return a < b; });
    EXPECT_EQ(sorting.at("sort_state"), "ascending");

    const json& finding = seen.at("finding");
    EXPECT_TRUE(finding.at("field").get<bool>());
    std::vector<std::string> shown = finding.at("shown");
    std::vector<std::string> wanted = found;
    std::sort(shown.begin(), shown.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(shown, wanted);
    EXPECT_EQ(finding.at("said"), std::to_string(found.size()) + " of " + std::to_string(entries) +
                                      (entries == 1 ? " entry" : " entries"));
    EXPECT_EQ(finding.at("shown_after_clearing"), entries);
  }

  std::string chromium_;
  TestSystem system_;
};

// Code page 437 art: a box of line-drawing and shade characters, 42 characters a line.
const std::string kArt[] = {
    "\xDA" + std::string(40, '\xC4') + "\xBF",
    "\xB3 \xB0\xB1\xB2\xDB  D O O M  s h a r e w a r e  \xDB\xB2\xB1\xB0 \xB3",
    "\xC3\xC4\xC4\xC2" + std::string(34, '\xC4') + "\xC2\xC4\xC4\xB4",
    "\xB3  \xB3 episode 1: Knee-Deep in the Dead \xB3  \xB3",
    "\xC0\xC4\xC4\xC1" + std::string(34, '\xC4') + "\xC1\xC4\xC4\xD9",
};

TEST_F(WebPageTest, TheDemoSystemAtBothWidths) {
  fs::remove_all(system_.drive());
  demo::LayOutDemoSystem(system_.drive());
  ASSERT_EQ(system_.Run({"ALL", "/W"}).status, 0);
  std::string art;
  for (const std::string& line : kArt) art += line + "\r\n";
  demo::WriteHostFile(system_.extended() / "doom19s.exd", art);

  for (const json& seen : CheckPage("demo", "amulet")) {
    // The art keeps its shape: every line on one line of the page, every character as wide.
    bool met = false;
    for (const json& entry : seen.at("entries")) {
      if (entry.at("name") != "DOOM19S.ZIP") continue;
      met = true;
      const json& lines = entry.at("lines");
      ASSERT_EQ(lines.size(), std::size(kArt));
      const double advance = lines[0].at("width").get<double>() / lines[0].at("chars").get<int>();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].at("boxes"), 1) << lines[i];
        EXPECT_EQ(lines[i].at("chars"), kArt[i].size()) << lines[i];
        EXPECT_NEAR(lines[i].at("width").get<double>() / kArt[i].size(), advance, 0.01) << lines[i];
      }
    }
    EXPECT_TRUE(met);
  }
}

// 20 areas of 1,024 entries, the size the page is made for: also how long the browser takes to
// open it and to sort it (printed, not judged: a figure for the record, not a timed test).
TEST_F(WebPageTest, AGeneratedSystemOfTwentyAreas) {
  fs::remove_all(system_.drive());
  const RunResult generated =
      RunProgram({VARNOCK_BENCH_GENERATE, "--root", system_.drive().parent_path().string(),
                  "--areas", "20", "--entries", "1024", "--seed", "7"},
                 {"PATH=/usr/bin:/bin"}, WithErrors());
  ASSERT_EQ(generated.status, 0) << generated.errors;
  const std::vector<json> measures = CheckPage("generated", "fa");
  for (const json& seen : measures) {
    std::cout << "20 areas at " << seen.at("width") << " px: " << seen.at("entries").size()
              << " entries, loaded in " << seen.at("load_ms") << " ms, sorted by size in "
              << seen.at("sorting").at("size_ms") << " ms, by name in "
              << seen.at("sorting").at("name_ms") << " ms\n";
  }
}

}  // namespace
}  // namespace varnock::e2e
