// The file list as self-contained HTML pages for the web: no outside file, a small style sheet and
// a small script of their own (the page is complete without the script, which only adds sorting
// and finding); code page 437 text as UTF-8 (every byte as its PC glyph, so that no control
// character reaches the page) and every text escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/file_list.h"

namespace varnock::platform {
class OutputFolder;
}

namespace varnock::inspect {

// The text with & < > " ' as character references.
std::string HtmlEscaped(std::string_view utf8);

// A size for people: "100 B" under 1 KiB, then KiB, MiB or GiB with one decimal ("46.1 KiB").
std::string SizeText(uint64_t bytes);

// Checks a --link-base URL: an http: or https: URL, or a relative one (no scheme); no control
// character. False with the reason otherwise.
bool CheckLinkBase(std::string_view url, std::string& error);

// The download URL of an entry: the link base with "{area}" replaced by the area number, followed
// by the file name (code page 437, as UTF-8) percent-encoded; the characters of the link base
// that a URL cannot hold as they are (blanks, quotes, non-ASCII bytes...) are percent-encoded too.
// Not yet escaped for HTML.
std::string DownloadUrl(std::string_view link_base, std::size_t area, std::string_view cp437_name);

struct HtmlOptions {
  int64_t made_seconds = 0;  // when the list is made (shown in local time)
  std::string link_base;     // names link to their download when not empty (checked)
};

// One page: a heading, the date of the list, an index of the areas (links to their sections, with
// their counts of files), a section per area with its number, name, count of files and total size
// and a table of its entries (one row per entry: name, size (with the exact bytes in its title),
// date, counter, description; the long description's lines when the entry has them; a row of a
// missing file has the class "missing" and says so), and the totals at the end. Every area's table
// has the same columns, so that they line up from area to area.
class HtmlFileList : public FileListRenderer {
 public:
  HtmlFileList(OutputSink& sink, HtmlOptions options) : sink_(sink), options_(std::move(options)) {}
  bool WantsIndex() const override { return true; }
  void Begin(const ListHeading& heading) override;
  void Area(const ListedArea& area) override;
  void End(const ListTotals& totals) override;

 private:
  OutputSink& sink_;
  HtmlOptions options_;
  std::string chunk_;
};

// Pages in a folder (--pages): area-N.html for each area, the page of that area alone, and
// index.html, which links to them with their counts of files and sizes and gives the totals.
// Written as new files (readable by all, for a web server) in an OutputFolder that is already
// open; after a failure the rest is dropped, and Error() says what failed.
class HtmlPages : public FileListRenderer {
 public:
  HtmlPages(platform::OutputFolder& folder, HtmlOptions options)
      : folder_(folder), options_(std::move(options)) {}
  void Begin(const ListHeading& heading) override;
  void Area(const ListedArea& area) override;
  void End(const ListTotals& totals) override;
  const std::string& Error() const { return error_; }
  // Removes the pages written, for a list that is not complete.
  void RemoveWritten();

  // The name of an area's page in the folder.
  static std::string PageName(std::size_t area);

 private:
  // Writes a whole file of the folder; false once anything failed.
  bool WriteFile(const std::string& name, const std::string& text);

  platform::OutputFolder& folder_;
  HtmlOptions options_;
  uint16_t since_ = 0;
  struct PageOfArea {
    std::size_t number = 0;
    std::string name;
    std::size_t files = 0;
    uint64_t bytes = 0;
  };
  std::vector<PageOfArea> pages_;
  std::vector<std::string> written_;
  std::string error_;
};

}  // namespace varnock::inspect
