/*
 * Writes a file list as an HTML page in steps that must come in order: Begin opens the document
 * and fills the index, Area adds one section for its area, and End closes what Begin left open.
 * The methods build their markup in chunk_ and pass it on to the sink, so that a long list is not
 * held whole. Names and descriptions from the system's files go through Shown, which turns them
 * into UTF-8 glyphs and then escapes them.
 */
#include "inspect/file_list_html.h"

#include "inspect/text_forms.h"

namespace varnock::inspect {
namespace {

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:1em 2em;color:#111;background:#fff}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;vertical-align:top;padding:2px 8px;border-bottom:1px solid #ddd}"
    "td.number{text-align:right;white-space:nowrap}"
    "td.name,td.date{white-space:nowrap;font-family:monospace}"
    "td.description{font-family:monospace;white-space:pre-wrap}"
    "tr.missing td{color:#777}"
    ".mark{color:#b00;font-weight:bold}";

// A code page 437 text of the system's files, as it shows on the PC screen, escaped.
std::string Shown(std::string_view cp437) {
  // Converted first and escaped last: the references that escaping adds are markup by then and
  // must not be changed again.
  return HtmlEscaped(Cp437GlyphsToUtf8(cp437));
}

// A line of a description, without the blanks that pad it at either end.
std::string ShownLine(std::string_view cp437) {
  // Only the blank (0x20) counts as padding. For "  ab " start is 2 and the last other character
  // is at 3, so 3 + 1 - 2 = 2 characters are kept. The test for npos must come first, since substr
  // throws for a start past the end.
  const std::size_t start = cp437.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return Shown(cp437.substr(start, cp437.find_last_not_of(' ') + 1 - start));
}

std::string AreaTitle(std::size_t number, std::string_view name) {
  return "Area " + std::to_string(number) + ": " + Shown(name);
}

// The index links of Begin and the section ids of Area both come from here; they must stay equal
// or the links lead nowhere.
std::string AreaId(std::size_t number) {
  return "area-" + std::to_string(number);
}

}  // namespace

std::string HtmlEscaped(std::string_view utf8) {
  std::string escaped;
  escaped.reserve(utf8.size());
  // Going byte by byte is right for UTF-8, as the bytes of a longer sequence are all 0x80 or above
  // and match no case. One pass also keeps the & of an added reference from being escaped again.
  for (char c : utf8) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

void HtmlFileList::Begin(const ListHeading& heading) {
  // The title goes in unescaped: it is fixed ASCII text with at most a date in it.
  const std::string title = ListTitle(heading.since);
  chunk_ =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      title + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>" +
      title + "</h1>\n<nav>\n<h2>Areas</h2>\n";
  if (heading.index.empty()) {
    chunk_ += "<p>No areas.</p>\n";
  } else {
    chunk_ += "<ul class=\"index\">\n";
    for (const ListHeading::IndexArea& area : heading.index) {
      chunk_ += "<li><a href=\"#" + AreaId(area.number) + "\">" +
                AreaTitle(area.number, area.name) + "</a> (" +
                CountOf(area.files, "file", "files") + ")</li>\n";
    }
    chunk_ += "</ul>\n";
  }
  chunk_ += "</nav>\n";
  sink_.Write(chunk_);
}

void HtmlFileList::Area(const ListedArea& area) {
  chunk_ = "<section id=\"" + AreaId(area.number) + "\">\n<h2>" +
           AreaTitle(area.number, area.name) + "</h2>\n<p class=\"summary\">" + AreaSummary(area) +
           "</p>\n";
  // An area without entries gets its heading and summary but no table, and its section is closed
  // here.
  if (area.entries.empty()) {
    chunk_ += "</section>\n";
    sink_.Write(chunk_);
    return;
  }
  chunk_ +=
      "<table>\n<thead><tr><th>Name</th><th>Size</th><th>Date</th><th>Count</th>"
      "<th>Description</th></tr></thead>\n<tbody>\n";
  for (const ListedEntry& entry : area.entries) {
    chunk_ += entry.missing ? "<tr class=\"missing\">" : "<tr>";
    chunk_ += "<td class=\"name\">" + Shown(entry.name) + "</td><td class=\"number\">" +
              std::to_string(entry.size) + "</td><td class=\"date\">" +
              IsoDate(entry.date).value_or("") + "</td><td class=\"number\">" +
              std::to_string(entry.counter) + "</td><td class=\"description\">";
    if (entry.long_description.empty()) {
      chunk_ += ShownLine(entry.description);
    } else {
      for (std::size_t i = 0; i < entry.long_description.size(); ++i) {
        if (i > 0) chunk_ += "<br>";
        chunk_ += ShownLine(entry.long_description[i]);
      }
    }
    if (entry.missing) chunk_ += "<br><span class=\"mark\">(file missing)</span>";
    // The size is tested only after a whole row, so a piece can exceed 64 KiB by the length of one
    // row.
    chunk_ += "</td></tr>\n";
    // Written row by row past a size, so that the memory stays small whatever the area holds.
    if (chunk_.size() >= 64 * 1024) {
      sink_.Write(chunk_);
      chunk_.clear();
    }
  }
  chunk_ += "</tbody>\n</table>\n</section>\n";
  sink_.Write(chunk_);
}

void HtmlFileList::End(const ListTotals& totals) {
  chunk_ = "<footer>\n<p class=\"totals\">Totals: " + TotalsSummary(totals) +
           "</p>\n</footer>\n</body>\n</html>\n";
  sink_.Write(chunk_);
}

}  // namespace varnock::inspect
