#include "inspect/file_list_html.h"

#include <span>

#include "inspect/text_forms.h"
#include "platform/dos/dos_time.h"
#include "platform/host/output_files.h"

namespace varnock::inspect {
namespace {

// The columns have fixed widths in characters of the table's fixed font, the same in every area's
// table; numbers are right-aligned under right-aligned headings. Below 44em each entry becomes a
// block: name, size, date and count on a line (in the same fixed columns), the description
// beneath. The fixed font scales with the width, so that a description line of 50 characters
// (the longest a file base holds) fits unbroken from 360 px up and code page 437 art keeps its
// shape; longer lines of an extended description break. The browser lays out only the areas on
// the screen (content-visibility), so that a page of 20,000 entries opens and sorts at once.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:1em;color:#111;background:#fff}"
    "[hidden]{display:none!important}"
    "section{content-visibility:auto;contain-intrinsic-size:auto 30em}"
    "ul.index{columns:18em;padding-left:1.5em}"
    "table{border-collapse:collapse;width:100%;table-layout:fixed;font-family:monospace,monospace;"
    "font-size:clamp(10px,calc((100vw - 40px)/57),15px);line-height:1.3;"
    "font-variant-numeric:tabular-nums}"
    "th,td{text-align:left;vertical-align:top;padding:.15em .5ch;border-bottom:1px solid #ddd;"
    "overflow-wrap:anywhere}"
    "th{border-bottom:2px solid #888;white-space:nowrap}"
    "th:nth-child(1){width:13ch}th:nth-child(2),th:nth-child(3){width:10ch}"
    "th:nth-child(4){width:6ch}"
    "th:nth-child(2),td:nth-child(2),th:nth-child(4),td:nth-child(4){text-align:right}"
    "td:nth-child(1),td:nth-child(3){white-space:nowrap}"
    "td:nth-child(5){white-space:pre-wrap}"
    "tr.missing td{color:#666}"
    ".mark{color:#b00;font-weight:bold}"
    "th button{font:inherit;font-weight:bold;color:inherit;background:none;border:0;padding:0;"
    "cursor:pointer;text-decoration:underline dotted}"
    "th[aria-sort=ascending] button::after{content:\"\\2191\"}"
    "th[aria-sort=descending] button::after{content:\"\\2193\"}"
    ".tools input{font:inherit;width:16em;max-width:100%}"
    "@media (max-width:44em){"
    "body{margin:.5em}"
    "table{font-size:min(15px,calc((100vw - 20px)/31))}"
    "table,thead,tbody,tr,th,td{display:block}"
    "tr{display:grid;grid-template-columns:minmax(0,1fr) 10ch 10ch 6ch;column-gap:1ch;"
    "padding:.3em 0;border-bottom:1px solid #ddd}"
    "thead tr{display:flex;flex-wrap:wrap;column-gap:2ch;border-bottom:2px solid #888}"
    "th,td{width:auto!important;padding:0;border:0}"
    "td:nth-child(1){font-weight:bold}"
    "td:nth-child(5){grid-column:1/-1}"
    "}";

// Sorting by a column (the headings become buttons) and finding by name or description. The page
// holds every entry without it; it runs offline and fetches nothing.
constexpr std::string_view kScript = R"JS(
(function () {
  "use strict";
  var bodies = [].slice.call(document.querySelectorAll("section tbody"));
  if (!bodies.length) return;
  var rows = [];
  bodies.forEach(function (body) {
    [].forEach.call(body.rows, function (row) { row.n = rows.length; rows.push(row); });
  });
  var heads = [].slice.call(document.querySelectorAll("section thead th"));
  var sorted = -1, way = 1;
  function key(row, column) {
    var cell = row.cells[column];
    if (column === 1) return +cell.title.replace(/\D/g, "");
    if (column === 3) return +cell.textContent;
    return cell.textContent.toLowerCase();
  }
  function sort(column) {
    way = column === sorted ? -way : 1;
    sorted = column;
    rows.forEach(function (row) { row.k = key(row, column); });
    bodies.forEach(function (body) {
      var list = [].slice.call(body.rows).sort(function (a, b) {
        return (a.k < b.k ? -way : a.k > b.k ? way : 0) || a.n - b.n;
      });
      // Taken out of the page while its rows move, so that the browser restyles it once.
      var table = body.parentNode, next = body.nextSibling;
      table.removeChild(body);
      list.forEach(function (row) { body.appendChild(row); });
      table.insertBefore(body, next);
    });
    heads.forEach(function (head) {
      if (head.cellIndex !== column) head.removeAttribute("aria-sort");
      else head.setAttribute("aria-sort", way > 0 ? "ascending" : "descending");
    });
  }
  heads.forEach(function (head) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = head.textContent;
    button.onclick = function () { sort(head.cellIndex); };
    head.textContent = "";
    head.appendChild(button);
  });
  var tools = document.createElement("p");
  tools.className = "tools";
  tools.innerHTML = '<label>Find <input type="search" placeholder="name or description"></label> ' +
      '<output></output>';
  document.querySelector("p.made").after(tools);
  var input = tools.querySelector("input"), found = tools.querySelector("output");
  input.oninput = function () {
    var words = input.value.toLowerCase().trim(), shown = 0;
    rows.forEach(function (row) {
      if (row.t === undefined) {
        row.t = (row.cells[0].textContent + "\n" + row.cells[4].textContent).toLowerCase();
      }
      row.hidden = words !== "" && row.t.indexOf(words) < 0;
      shown += row.hidden ? 0 : 1;
    });
    document.querySelectorAll("section").forEach(function (section) {
      section.hidden = words !== "" && !section.querySelector("tbody tr:not([hidden])");
    });
    found.textContent = words === "" ? "" :
        shown + " of " + rows.length + (rows.length === 1 ? " entry" : " entries");
  };
})();
)JS";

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

std::string TwoDigits(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
         static_cast<char>('0' + value % 10);
}

// "<p class="made">Made <time>YYYY-MM-DD HH:MM</time></p>", in local time.
std::string MadeLine(int64_t made_seconds) {
  const platform::DosDateTime made = platform::DosDateTimeFromEpoch(made_seconds);
  const std::string day = IsoDate(made.date).value_or("");
  const std::string clock = TwoDigits(made.time >> 11) + ":" + TwoDigits((made.time >> 5) & 0x3F);
  return "<p class=\"made\">Made <time datetime=\"" + day + "T" + clock + "\">" + day + " " +
         clock + "</time></p>\n";
}

// The start of a page up to its heading and the date of the list.
std::string PageStart(const std::string& title, int64_t made_seconds) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         title + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>" +
         title + "</h1>\n" + MadeLine(made_seconds);
}

// The end of a page: the totals, and the script on the pages with entries.
std::string PageEnd(const std::string& totals, bool script) {
  return "<footer>\n<p class=\"totals\">Totals: " + totals + "</p>\n</footer>\n" +
         (script ? "<script>" + std::string(kScript) + "</script>\n" : std::string()) +
         "</body>\n</html>\n";
}

void AppendEntry(const ListedEntry& entry, std::size_t area, const HtmlOptions& options,
                 std::string& chunk) {
  chunk += entry.missing ? "<tr class=\"missing\"><td>" : "<tr><td>";
  if (options.link_base.empty()) {
    chunk += Shown(entry.name);
  } else {
    chunk += "<a href=\"" + HtmlEscaped(DownloadUrl(options.link_base, area, entry.name)) + "\">" +
             Shown(entry.name) + "</a>";
  }
  chunk += "</td><td title=\"" + CountOf(entry.size, "byte", "bytes") + "\">" +
           SizeText(entry.size) + "</td><td>" + IsoDate(entry.date).value_or("") + "</td><td>" +
           std::to_string(entry.counter) + "</td><td>";
  if (entry.long_description.empty()) {
    chunk += ShownLine(entry.description);
  } else {
    for (std::size_t i = 0; i < entry.long_description.size(); ++i) {
      if (i > 0) chunk += "<br>";
      chunk += ShownLine(entry.long_description[i]);
    }
  }
  if (entry.missing) chunk += "<br><span class=\"mark\">(file missing)</span>";
  chunk += "</td></tr>\n";
}

// An area's section, written to the sink row by row past a size, so that the memory stays small
// whatever the area holds.
void WriteAreaSection(const ListedArea& area, const HtmlOptions& options, std::string& chunk,
                      OutputSink& sink) {
  chunk = "<section id=\"" + AreaId(area.number) + "\">\n<h2>" + AreaTitle(area.number, area.name) +
          "</h2>\n<p class=\"summary\">" + AreaSummary(area) + "</p>\n";
  if (!area.entries.empty()) {
    chunk +=
        "<table>\n<thead><tr><th>Name</th><th>Size</th><th>Date</th><th>Count</th>"
        "<th>Description</th></tr></thead>\n<tbody>\n";
    for (const ListedEntry& entry : area.entries) {
      AppendEntry(entry, area.number, options, chunk);
      if (chunk.size() >= 64 * 1024) {
        sink.Write(chunk);
        chunk.clear();
      }
    }
    chunk += "</tbody>\n</table>\n";
  }
  chunk += "</section>\n";
  sink.Write(chunk);
}

std::string IndexItem(const std::string& href, std::size_t number, std::string_view name,
                      const std::string& details) {
  return "<li><a href=\"" + href + "\">" + AreaTitle(number, name) + "</a> (" + details +
         ")</li>\n";
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string PercentEncoded(std::string_view bytes, bool keep_url_characters) {
  // The characters of a URL that may stand as they are besides the unreserved ones (RFC 3986's
  // reserved characters and the percent sign of an escape already made).
  constexpr std::string_view kUrlCharacters = ":/?#[]@!$&'()*+,;=%";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (Unreserved(byte) || (keep_url_characters && kUrlCharacters.find(c) != std::string::npos)) {
      encoded.push_back(c);
    } else {
      encoded += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    }
  }
  return encoded;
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

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  uint64_t unit_bytes = 1024;
  std::size_t unit = 0;
  // Tenths of the unit, rounded half up; a value that rounds to 1024.0 goes to the next unit.
  uint64_t tenths = (bytes * 10 + unit_bytes / 2) / unit_bytes;
  while (tenths >= 10240 && unit + 1 < std::size(kUnits)) {
    unit_bytes *= 1024;
    ++unit;
    tenths = (bytes * 10 + unit_bytes / 2) / unit_bytes;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

bool CheckLinkBase(std::string_view url, std::string& error) {
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      error = "--link-base holds a control character";
      return false;
    }
  }
  // A scheme is what stands before the first ':' when no '/', '?' or '#' comes earlier.
  const std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon < url.find_first_of("/?#")) {
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https") {
      error = "--link-base takes an http: or https: URL or a relative one, not \"" +
              std::string(url) + "\"";
      return false;
    }
  }
  return true;
}

std::string DownloadUrl(std::string_view link_base, std::size_t area, std::string_view cp437_name) {
  std::string base(link_base);
  const std::string area_text = std::to_string(area);
  for (std::size_t at = base.find("{area}"); at != std::string::npos;
       at = base.find("{area}", at + area_text.size())) {
    base.replace(at, 6, area_text);
  }
  return PercentEncoded(base, true) + PercentEncoded(Cp437GlyphsToUtf8(cp437_name), false);
}

void HtmlFileList::Begin(const ListHeading& heading) {
  chunk_ = PageStart(ListTitle(heading.since), options_.made_seconds) + "<nav>\n<h2>Areas</h2>\n";
  if (heading.index.empty()) {
    chunk_ += "<p>No areas.</p>\n";
  } else {
    chunk_ += "<ul class=\"index\">\n";
    for (const ListHeading::IndexArea& area : heading.index) {
      chunk_ += IndexItem("#" + AreaId(area.number), area.number, area.name,
                          CountOf(area.files, "file", "files"));
    }
    chunk_ += "</ul>\n";
  }
  chunk_ += "</nav>\n";
  sink_.Write(chunk_);
}

void HtmlFileList::Area(const ListedArea& area) {
  WriteAreaSection(area, options_, chunk_, sink_);
}

void HtmlFileList::End(const ListTotals& totals) {
  sink_.Write(PageEnd(TotalsSummary(totals), true));
}

std::string HtmlPages::PageName(std::size_t area) {
  return AreaId(area) + ".html";
}

bool HtmlPages::WriteFile(const std::string& name, const std::string& text) {
  if (!error_.empty()) return false;
  const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!folder_.WriteNewFile(name, bytes, 0644, error_)) return false;
  written_.push_back(name);
  return true;
}

void HtmlPages::RemoveWritten() {
  for (const std::string& name : written_) folder_.RemoveNewFile(name);
  written_.clear();
}

void HtmlPages::Begin(const ListHeading& heading) {
  since_ = heading.since;
}

void HtmlPages::Area(const ListedArea& area) {
  pages_.push_back({area.number, area.name, area.entries.size(), area.bytes});
  StringSink page;
  const std::string title = AreaTitle(area.number, area.name) + " - " + ListTitle(since_);
  const bool entries = !area.entries.empty();
  std::string chunk = PageStart(title, options_.made_seconds) +
                      "<nav><p><a href=\"index.html\">All areas</a></p></nav>\n";
  page.Write(chunk);
  WriteAreaSection(area, options_, chunk, page);
  ListTotals totals;
  totals.areas = 1;
  totals.files = area.entries.size();
  totals.bytes = area.bytes;
  for (const ListedEntry& entry : area.entries) totals.missing += entry.missing ? 1 : 0;
  page.Write(PageEnd(TotalsSummary(totals), entries));
  WriteFile(PageName(area.number), page.text);
}

void HtmlPages::End(const ListTotals& totals) {
  std::string text =
      PageStart(ListTitle(since_), options_.made_seconds) + "<nav>\n<h2>Areas</h2>\n";
  if (pages_.empty()) {
    text += "<p>No areas.</p>\n";
  } else {
    text += "<ul class=\"index\">\n";
    for (const PageOfArea& page : pages_) {
      text += IndexItem(PageName(page.number), page.number, page.name,
                        CountOf(page.files, "file", "files") + ", " + SizeText(page.bytes));
    }
    text += "</ul>\n";
  }
  text += "</nav>\n" + PageEnd(TotalsSummary(totals), false);
  WriteFile("index.html", text);
}

}  // namespace varnock::inspect
