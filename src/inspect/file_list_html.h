// The file list as one self-contained HTML page for the web: no script, no outside file, a small
// style sheet of its own; code page 437 text as UTF-8 (every byte as its PC glyph, so that no
// control character reaches the page) and every text escaped.
#pragma once

#include "inspect/file_list.h"

namespace varnock::inspect {

// The text with & < > " ' as character references.
std::string HtmlEscaped(std::string_view utf8);

// The page: a heading, an index of the areas (links to their sections, with their counts of
// files), a section per area with its number, name, count of files and total size and a table of
// its entries (one row per entry: name, size, date, counter, description; the long description's
// lines when the entry has them; a row of a missing file has the class "missing" and says so),
// and the totals at the end.
class HtmlFileList : public FileListRenderer {
 public:
  explicit HtmlFileList(OutputSink& sink) : sink_(sink) {}
  bool WantsIndex() const override { return true; }
  void Begin(const ListHeading& heading) override;
  void Area(const ListedArea& area) override;
  void End(const ListTotals& totals) override;

 private:
  OutputSink& sink_;
  std::string chunk_;
};

}  // namespace varnock::inspect
